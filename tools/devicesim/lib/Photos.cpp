// Pictures of the simulated devices: sample files made in code, the gateway's small and middle sizes of a
// picture, and the recycle task that a photo delete starts.
#include "Internal.h"
#include "devicesim/PhotoSamples.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zm::sim {

namespace photos {

namespace {

// Appends TIFF fields to out in one byte order chosen at construction; u32 and entry both go
// through u16, so be is consulted in one style throughout. Offsets handed to entry are worked out
// by the caller, as nothing here patches bytes already written.
struct TiffWriter {
    bool be;
    std::string out;
    void u16(unsigned v) {
        if (be) {
            out.push_back(static_cast<char>((v >> 8) & 0xff));
            out.push_back(static_cast<char>(v & 0xff));
        } else {
            out.push_back(static_cast<char>(v & 0xff));
            out.push_back(static_cast<char>((v >> 8) & 0xff));
        }
    }
    // The half that goes first depends on the order: 8 becomes 00 00 00 08 in big-endian and 08 00
    // 00 00 in little-endian.
    void u32(std::uint32_t v) {
        if (be) {
            u16(v >> 16);
            u16(v & 0xffff);
        } else {
            u16(v & 0xffff);
            u16(v >> 16);
        }
    }
    // One 12-byte directory entry; SHORT values sit in the first two bytes of the value field.
    void entry(unsigned tag, unsigned type, std::uint32_t value) {
        u16(tag);
        u16(type);
        u32(1);
        // Writing a SHORT through u32 would break big-endian files: orientation 6 would become 00
        // 00 00 06, and a reader taking the first two bytes would see 0. A value above 65535 loses
        // its high bits here.
        if (type == 3) {
            u16(value);
            u16(0);
        } else {
            u32(value);
        }
    }
};

// Returns a new pixbuf that the caller must unref, or null when the allocation fails. The pixels
// are a colour gradient, so scaled and rotated copies stay recognisable; for 1600x1200 the marker
// covers x below 400 and y below 300.
GdkPixbuf* pictureOf(int width, int height) {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (!pb) return nullptr;
    int stride = gdk_pixbuf_get_rowstride(pb);
    guchar* px = gdk_pixbuf_get_pixels(pb);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows may be padded, so the row offset uses the stride and not width * 3.
            guchar* p = px + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
            // A red square in the top-left quarter shows which way up the picture is shown.
            bool marker = x < width / 4 && y < height / 4;
            p[0] = marker ? 230 : static_cast<guchar>(40 + 120 * x / std::max(1, width));
            p[1] = marker ? 30 : static_cast<guchar>(60 + 150 * y / std::max(1, height));
            p[2] = marker ? 30 : 200;
        }
    return pb;
}

std::string encodeJpeg(GdkPixbuf* pb, int quality) {
    gchar* buf = nullptr;
    gsize len = 0;
    std::string q = std::to_string(quality);
    if (!gdk_pixbuf_save_to_buffer(pb, &buf, &len, "jpeg", nullptr, "quality", q.c_str(), nullptr)) return "";
    std::string out(buf, len);
    g_free(buf);
    return out;
}

// Returns a reference owned by the caller, or null when the bytes are not a complete picture. On
// failure *animated is left as it was, so callers initialise it first.
GdkPixbuf* decode(const std::string& bytes, bool* animated) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    // The loader has to be closed before its last unref even after a failed write, which is why
    // the close call stands on the left of &&.
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    GdkPixbuf* pb = nullptr;
    if (ok) {
        GdkPixbufAnimation* anim = gdk_pixbuf_loader_get_animation(loader);
        if (animated) *animated = anim && !gdk_pixbuf_animation_is_static_image(anim);
        pb = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns the pixbuf it hands out; without this extra reference the picture would
        // die with the loader below.
        if (pb) g_object_ref(pb);
    }
    g_object_unref(loader);
    return pb;
}

}  // namespace

// Builds the Exif block in one pass, so every offset is computed before the first entry is
// written. Offsets count from the byte order mark, not from the "Exif" prefix. With orientation
// and dimensions set, IFD0 takes 2 + 12 * 2 + 4 = 30 bytes, the Exif directory starts at 8 + 30 =
// 38, IFD1 at 68 and the thumbnail at 98. A part that is left out has size 0, so the later ones
// move up.
std::string exifPayload(const ExifSpec& spec, const std::string& thumbnail) {
    TiffWriter w{spec.bigEndian, {}};
    w.out += spec.bigEndian ? "MM" : "II";
    w.u16(42);
    w.u32(8);
    const bool dims = spec.pixelWidth > 0 || spec.pixelHeight > 0;
    // This count must match the entries written below, or all later offsets point to the wrong
    // place. The entries also go in ascending tag order, as TIFF requires.
    const unsigned n0 = (spec.orientation ? 1 : 0) + (dims ? 1 : 0);
    const std::uint32_t ifd0Size = 2 + 12 * n0 + 4;
    const std::uint32_t exifAt = 8 + ifd0Size;
    const std::uint32_t exifSize = dims ? 2 + 12 * 2 + 4 : 0;
    const std::uint32_t ifd1At = exifAt + exifSize;
    const bool thumb = !thumbnail.empty();
    const std::uint32_t ifd1Size = thumb ? 2 + 12 * 2 + 4 : 0;
    const std::uint32_t thumbAt = ifd1At + ifd1Size;
    w.u16(n0);
    if (spec.orientation) w.entry(0x0112, 3, static_cast<std::uint32_t>(spec.orientation));
    if (dims) w.entry(0x8769, 4, exifAt);
    // The link to the next directory; 0 ends the chain when there is no thumbnail.
    w.u32(thumb ? ifd1At : 0);
    if (dims) {
        w.u16(2);
        unsigned type = spec.longDimensions ? 4 : 3;
        w.entry(0xA002, type, static_cast<std::uint32_t>(spec.pixelWidth));
        w.entry(0xA003, type, static_cast<std::uint32_t>(spec.pixelHeight));
        w.u32(0);
    }
    if (thumb) {
        w.u16(2);
        w.entry(0x0201, 4, thumbAt);
        w.entry(0x0202, 4, static_cast<std::uint32_t>(thumbnail.size()));
        w.u32(0);
        w.out += thumbnail;
    }
    // The explicit length keeps the two zero bytes, which a plain C string conversion would cut
    // off.
    return std::string("Exif\0\0", 6) + w.out;
}

// Inserts the payload as an APP1 segment and leaves the rest of the JPEG as it is. The 16-bit
// length field also counts itself, so a payload above 65533 bytes does not fit, and the picture
// then comes back without it.
std::string withApp1(const std::string& jpegBytes, const std::string& payload) {
    if (jpegBytes.size() < 2 || payload.size() + 2 > 0xffff) return jpegBytes;
    std::string seg = "\xff\xe1";
    size_t len = payload.size() + 2;
    seg.push_back(static_cast<char>(len >> 8));
    seg.push_back(static_cast<char>(len & 0xff));
    seg += payload;
    // Behind the start of image and a JFIF APP0 segment when there is one, as cameras and encoders write them.
    size_t at = 2;
    if (jpegBytes.size() > 6 && static_cast<unsigned char>(jpegBytes[2]) == 0xff &&
        static_cast<unsigned char>(jpegBytes[3]) == 0xe0) {
        size_t app0 = (static_cast<unsigned char>(jpegBytes[4]) << 8) | static_cast<unsigned char>(jpegBytes[5]);
        // The APP0 length counts from its own field at offset 4: a usual length of 16 puts the new
        // segment at 20. The min keeps substr in range when the length runs past the end.
        at = std::min(jpegBytes.size(), 4 + app0);
    }
    return jpegBytes.substr(0, at) + seg + jpegBytes.substr(at);
}

// The orientation goes into the tag alone; the pixels are not turned to match it. Returns an empty
// string when the picture cannot be allocated.
std::string jpeg(int width, int height, const std::optional<ExifSpec>& exif, int quality) {
    GdkPixbuf* pb = pictureOf(width, height);
    if (!pb) return "";
    std::string out = encodeJpeg(pb, quality);
    if (exif) {
        std::string thumb;
        if (exif->thumbnailSide > 0) {
            // Scales by the longer side: 1600x1200 with a thumbnail side of 160 gives 160x120. The
            // lower bound of 1 keeps very narrow pictures from rounding down to nothing.
            double k = static_cast<double>(exif->thumbnailSide) / std::max(width, height);
            int tw = std::max(1, static_cast<int>(width * k)), th = std::max(1, static_cast<int>(height * k));
            GdkPixbuf* small = gdk_pixbuf_scale_simple(pb, tw, th, GDK_INTERP_BILINEAR);
            if (small) {
                thumb = encodeJpeg(small, 80);
                g_object_unref(small);
            }
        }
        out = withApp1(out, exifPayload(*exif, thumb));
    }
    g_object_unref(pb);
    return out;
}

// Writes one full-size, single-colour frame per delay, in hundredths of a second, cycling through
// the four palette colours. Delays 10, 20, 10 give a red, a green and a blue frame. A negative
// delay leaves out the frame's control block, so that frame states no delay.
std::string gif(int width, int height, const std::vector<int>& delaysCs) {
    static const unsigned char palette[4][3] = {{220, 40, 40}, {40, 180, 60}, {40, 80, 220}, {240, 220, 60}};
    std::string o = "GIF89a";
    auto u16 = [&](unsigned v) {
        o.push_back(static_cast<char>(v & 0xff));
        o.push_back(static_cast<char>((v >> 8) & 0xff));
    };
    u16(width);
    u16(height);
    o.push_back(static_cast<char>(0xf1));  // global table of 4 colours
    o.push_back(0);
    o.push_back(0);
    for (auto& c : palette) o.append(reinterpret_cast<const char*>(c), 3);
    // Loop extension with count 0, which means repeat forever. The length of 19 is needed because
    // the data holds zero bytes.
    o += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (size_t i = 0; i < delaysCs.size(); ++i) {
        if (delaysCs[i] >= 0) {
            o += std::string("\x21\xf9\x04\x04", 4);
            u16(static_cast<unsigned>(delaysCs[i]));
            o.push_back(0);
            o.push_back(0);
        }
        o.push_back(0x2c);
        u16(0);
        u16(0);
        u16(width);
        u16(height);
        o.push_back(0);
        // LZW without compression: 3-bit codes, a clear code before every two pixels keeps the width fixed.
        const unsigned clear = 4, eoi = 5, colour = static_cast<unsigned>(i % 4);
        std::string data;
        unsigned long acc = 0;
        int bits = 0;
        // Packs codes from the lowest bit up, as GIF expects. Clear, 1, 1 gives 4 + (1 << 3) + (1
        // << 6) = 76, one whole byte, with one bit carried over.
        auto put = [&](unsigned code) {
            acc |= static_cast<unsigned long>(code) << bits;
            bits += 3;
            while (bits >= 8) {
                data.push_back(static_cast<char>(acc & 0xff));
                acc >>= 8;
                bits -= 8;
            }
        };
        long pixels = static_cast<long>(width) * height;
        for (long p = 0; p < pixels; ++p) {
            if (p % 2 == 0) put(clear);
            put(colour);
        }
        put(eoi);
        if (bits > 0) data.push_back(static_cast<char>(acc & 0xff));
        o.push_back(2);  // minimum code size
        // Image data travels in blocks of at most 255 bytes, each led by its length, and a zero
        // length ends them. A 96x64 frame packs into 3457 bytes: 13 full blocks and one of 142.
        for (size_t at = 0; at < data.size(); at += 255) {
            size_t n = std::min<size_t>(255, data.size() - at);
            o.push_back(static_cast<char>(n));
            o.append(data, at, n);
        }
        o.push_back(0);
    }
    o.push_back(0x3b);
    return o;
}

// Shrinks a picture so that its longer side equals side. Undecodable, animated or already small
// pictures come back byte for byte, orientation tag included, and callers can compare the bytes to
// notice this.
std::string scaledForLevel(const std::string& bytes, int side) {
    bool animated = false;
    GdkPixbuf* raw = decode(bytes, &animated);
    if (!raw) return bytes;
    // The smaller sizes are served upright, as a device renders them.
    GdkPixbuf* pb = animated ? g_object_ref(raw) : gdk_pixbuf_apply_embedded_orientation(raw);
    g_object_unref(raw);
    if (!pb) return bytes;
    // Measured after turning: a 1600x1200 picture with orientation 6 counts as 1200x1600, and side
    // 400 makes it 300x400.
    int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    std::string out = bytes;
    if (!animated && std::max(w, h) > side) {
        double k = static_cast<double>(side) / std::max(w, h);
        GdkPixbuf* s = gdk_pixbuf_scale_simple(pb, std::max(1, static_cast<int>(w * k)), std::max(1, static_cast<int>(h * k)),
                                               GDK_INTERP_BILINEAR);
        if (s) {
            // JPEG has no transparency, so pictures with an alpha channel are written as PNG. flat
            // is a second name for s, not a second reference, hence the single unref.
            GdkPixbuf* flat = gdk_pixbuf_get_has_alpha(s) ? nullptr : s;
            if (flat) out = encodeJpeg(flat, 85);
            else {
                gchar* buf = nullptr;
                gsize len = 0;
                if (gdk_pixbuf_save_to_buffer(s, &buf, &len, "png", nullptr, nullptr)) out.assign(buf, len);
                g_free(buf);
            }
            g_object_unref(s);
        }
    }
    g_object_unref(pb);
    return out;
}

}  // namespace photos

void addSamplePhotos(const std::string& dir) {
    std::error_code ec;
    // The error code overload does not throw; an existing directory is fine.
    std::filesystem::create_directories(dir, ec);
    auto put = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    };
    photos::ExifSpec le;
    le.orientation = 6;
    le.pixelWidth = 1600;
    le.pixelHeight = 1200;
    put("camera_le.jpg", photos::jpeg(1600, 1200, le));
    photos::ExifSpec be = le;
    be.bigEndian = true;
    be.orientation = 1;
    be.longDimensions = false;
    put("camera_be.jpg", photos::jpeg(1200, 900, be));
    put("plain.jpg", photos::jpeg(1024, 768));
    put("anim.gif", photos::gif(96, 64, {10, 20, 10}));
}

namespace {

// Guards the map below and the task counter in recycleStarted.
std::mutex g_recycleMu;
std::map<std::string, int> g_recycleQueries;  // task -> progress queries answered

Reply recycleReply(int code, const std::string& msg, const json& data) {
    // The recycle service answers like a device ("error_code"); "code" too, for readers of the cloud form.
    Reply r;
    r.body = json{{"error_code", code}, {"code", code}, {"error_msg", msg}, {"msg", msg}, {"data", data}}.dump();
    return r;
}

}  // namespace

// Answers the requests it recognises; nullopt means the request was not handled here.
std::optional<Reply> photoCloudApi(Simulator::Impl& impl, const Request& req) {
    const std::string& path = req.path;
    if (path == "/gateway/file/download") {
        const std::string type = req.param("type");
        int side = type == "2" ? photos::kSmallSide : type == "1" ? photos::kMiddleSide : 0;
        DeviceState* d = impl.deviceById(req.param("deviceId"));
        if (!side || !d) return std::nullopt;
        const std::string local = localPathFor(d->filesDir, req.param("path"));
        // Comes before the image type check, which would turn a song away.
        if (auto cover = audioCoverPicture(local)) {
            // A song's picture sizes are its cover's.
            Reply r;
            r.body = cover->empty() ? *cover : photos::scaledForLevel(*cover, side);
            r.contentType = r.body.rfind("\x89PNG", 0) == 0 ? "image/png" : "image/jpeg";
            if (r.body.empty()) r.status = 404;
            return r;
        }
        if (mimeTypeForName(local).rfind("image/", 0) != 0) return std::nullopt;
        std::ifstream in(local, std::ios::binary);
        if (!in) return std::nullopt;
        std::stringstream ss;
        ss << in.rdbuf();
        Reply r;
        r.body = photos::scaledForLevel(ss.str(), side);
        r.contentType = r.body == ss.str() ? mimeTypeForName(local) : "image/jpeg";
        return r;
    }
    if (path == "/ota/v1/device/queryRecycleProgress") {
        if (!impl.accountTokenValid(req.param("accessToken"))) return recycleReply(code::kTokenExpired, "token expired", nullptr);
        if (!impl.deviceById(req.param("deviceId"))) return recycleReply(code::kNotFound, "no such device", nullptr);
        const std::string task = text(req.bodyJson(), "taskId");
        std::lock_guard lock(g_recycleMu);
        auto it = g_recycleQueries.find(task);
        if (task.empty() || it == g_recycleQueries.end()) return recycleReply(code::kNotFound, "no such task", nullptr);
        // The first query finds the task running, the next one finished.
        int status = it->second++ == 0 ? 1 : 2;
        return recycleReply(0, "success", {{"taskId", task}, {"status", status}});
    }
    return std::nullopt;
}

// Registers a new task with zero queries, which is what lets queryRecycleProgress find it. The
// lock is taken before the counter moves, so parallel deletes get different ids.
Reply recycleStarted() {
    static int counter = 0;
    std::lock_guard lock(g_recycleMu);
    const std::string taskId = "recycle-" + std::to_string(++counter);
    g_recycleQueries[taskId] = 0;
    return recycleReply(0, "success", {{"taskId", taskId}});
}

}  // namespace zm::sim
