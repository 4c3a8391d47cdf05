// Small pictures of local files for the music player: pictures shrunk to about 100 KB, music artwork, a movie
// frame, or the built-in cover of the file's kind; made once and kept in the small-image cache.
#include "media/runtime/Thumbnails.h"

#include "core/Records.h"
#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "media/runtime/PreviewSupport.h"
#include "platform/ImageHeader.h"
#include "platform/Xdg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <jpeglib.h>
#include <jerror.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

namespace zm::media {

namespace {

std::atomic<int> g_inProgress{0};
std::atomic<int> g_peak{0};

struct ProgressMark {
    ProgressMark() {
        int now = ++g_inProgress;
        int peak = g_peak.load();
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
        }
    }
    ~ProgressMark() { --g_inProgress; }
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
    return s;
}

std::string extensionOf(const std::string& path) {
    const std::string name = lastPathComponent(path);
    auto dot = name.rfind('.');
    return dot == std::string::npos ? "" : lower(name.substr(dot + 1));
}

// JPEG at the best quality; transparent parts go on white, as JPEG holds no alpha.
std::optional<Bytes> encodeJpeg(GdkPixbuf* pixbuf) {
    GdkPixbuf* opaque = pixbuf;
    if (gdk_pixbuf_get_has_alpha(pixbuf)) {
        const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
        opaque = gdk_pixbuf_composite_color_simple(pixbuf, w, h, GDK_INTERP_NEAREST, 255, 256, 0xffffff, 0xffffff);
        if (!opaque) return std::nullopt;
    }
    gchar* buf = nullptr;
    gsize len = 0;
    GError* err = nullptr;
    const bool ok = gdk_pixbuf_save_to_buffer(opaque, &buf, &len, "jpeg", &err, "quality", "100", nullptr);
    if (opaque != pixbuf) g_object_unref(opaque);
    g_clear_error(&err);
    if (!ok) return std::nullopt;
    Bytes out(reinterpret_cast<std::uint8_t*>(buf), reinterpret_cast<std::uint8_t*>(buf) + len);
    g_free(buf);
    return out;
}

struct LoadRequest {
    double scale = 1.0;  // of the declared size
    bool refused = false;
};

void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* req = static_cast<LoadRequest*>(data);
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
        static_cast<std::int64_t>(width) * height > kMaxPicturePixels) {
        req->refused = true;
        // A size of 0 makes the loaders stop before they allocate the picture.
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    if (req->scale < 1.0) {
        const int w = std::max(1, static_cast<int>(width * req->scale));
        const int h = std::max(1, static_cast<int>(height * req->scale));
        gdk_pixbuf_loader_set_size(loader, w, h);
    }
}

// Decodes the bytes, scaled at load by `scale`; nothing for undecodable data or a refused declared size.
GdkPixbuf* decode(const Bytes& data, double scale) {
    GdkPixbufLoader* loader = zm::platform::newCheckedLoader(
        {reinterpret_cast<const char*>(data.data()), data.size()}, {kMaxPictureSide, kMaxPicturePixels});
    if (!loader) return nullptr;
    LoadRequest req;
    req.scale = scale;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &req);
    GError* err = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, data.data(), data.size(), &err) && !req.refused;
    ok = gdk_pixbuf_loader_close(loader, ok ? &err : nullptr) && ok && !req.refused;
    g_clear_error(&err);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) {
        // The picture as it is meant to be seen.
        GdkPixbuf* oriented = gdk_pixbuf_apply_embedded_orientation(pixbuf);
        pixbuf = oriented ? oriented : GDK_PIXBUF(g_object_ref(pixbuf));
    }
    g_object_unref(loader);
    return pixbuf;
}

// The whole file in one buffer of its size.
// ---- JPEG pictures scaled at load, with the decoder's own scaling ----

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    // Freed when the decoder jumps out; kept here, in memory the decoder can see, rather than in locals.
    GdkPixbuf* picture = nullptr;
    guchar* rows = nullptr;
};

void onJpegError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void quietJpeg(j_common_ptr, int) {}

// The EXIF orientation of a JPEG (1 when there is none or it cannot be read).
int exifOrientation(const jpeg_saved_marker_ptr markers) {
    for (jpeg_saved_marker_ptr m = markers; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
        const JOCTET* t = m->data + 6;
        const std::size_t n = m->data_length - 6;
        const bool le = t[0] == 'I';
        auto u16 = [&](std::size_t at) -> unsigned { return at + 2 > n ? 0 : le ? t[at] | t[at + 1] << 8 : t[at] << 8 | t[at + 1]; };
        auto u32 = [&](std::size_t at) -> std::size_t {
            return at + 4 > n ? n : le ? t[at] | t[at + 1] << 8 | t[at + 2] << 16 | std::size_t(t[at + 3]) << 24
                                       : std::size_t(t[at]) << 24 | t[at + 1] << 16 | t[at + 2] << 8 | t[at + 3];
        };
        const std::size_t ifd = u32(4);
        const unsigned count = u16(ifd);
        for (unsigned i = 0; i < count && i < 512; ++i) {
            const std::size_t e = ifd + 2 + 12 * i;
            if (e + 12 > n) break;
            if (u16(e) == 0x0112) return static_cast<int>(u16(e + 8));
        }
    }
    return 1;
}

// Feeds the decoder from a file in blocks, so that a large picture's first pass neither holds nor copies the
// whole file. A file that ends early is an error here; the caller then reads it whole and decodes it as before.
struct FileSource {
    jpeg_source_mgr mgr{};
    int fd = -1;
    JOCTET buffer[64 * 1024];
};

boolean fillFromFile(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<FileSource*>(cinfo->src);
    ssize_t n;
    do n = ::read(src->fd, src->buffer, sizeof src->buffer);
    while (n < 0 && errno == EINTR);
    if (n <= 0) ERREXIT(cinfo, JERR_INPUT_EOF);
    src->mgr.next_input_byte = src->buffer;
    src->mgr.bytes_in_buffer = static_cast<std::size_t>(n);
    return TRUE;
}

void skipInFile(j_decompress_ptr cinfo, long count) {
    auto& mgr = *cinfo->src;
    while (count > 0 && static_cast<std::size_t>(count) > mgr.bytes_in_buffer) {
        count -= static_cast<long>(mgr.bytes_in_buffer);
        fillFromFile(cinfo);
    }
    if (count > 0) {
        mgr.next_input_byte += count;
        mgr.bytes_in_buffer -= static_cast<std::size_t>(count);
    }
}

void useFileSource(j_decompress_ptr cinfo, FileSource& src) {
    src.mgr.init_source = [](j_decompress_ptr) {};
    src.mgr.fill_input_buffer = fillFromFile;
    src.mgr.skip_input_data = skipInFile;
    src.mgr.resync_to_restart = jpeg_resync_to_restart;
    src.mgr.term_source = [](j_decompress_ptr) {};
    cinfo->src = &src.mgr;
}

bool startsAsJpeg(const std::uint8_t* head, std::size_t n) { return n >= 4 && head[0] == 0xFF && head[1] == 0xD8; }

// A JPEG decoded at `scale` of its declared size through the decoder's DCT scaling and a last bilinear step;
// `source` gives the decoder its bytes. Nothing when it is not a plain upright JPEG or the declared size is
// refused; the caller then decodes it the general way.
GdkPixbuf* decodeJpegScaled(const std::function<void(j_decompress_ptr)>& source, double scale, bool& refused) {
    refused = false;
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onJpegError;
    err.mgr.emit_message = quietJpeg;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        if (err.picture) g_object_unref(err.picture);
        g_free(err.rows);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    source(&cinfo);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    const long w = cinfo.image_width, h = cinfo.image_height;
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide || w * h > kMaxPicturePixels) {
        refused = true;
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    if (exifOrientation(cinfo.marker_list) != 1 ||
        (cinfo.jpeg_color_space != JCS_YCbCr && cinfo.jpeg_color_space != JCS_GRAYSCALE && cinfo.jpeg_color_space != JCS_RGB)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    const int tw = std::max(1, static_cast<int>(w * scale)), th = std::max(1, static_cast<int>(h * scale));
    // The smallest of the decoder's eighths that still covers the pass's size: less to transform and scale.
    unsigned eighths = 8;
    for (unsigned m = 1; m < 8; ++m)
        if ((w * m + 7) / 8 >= tw && (h * m + 7) / 8 >= th) {
            eighths = m;
            break;
        }
    cinfo.scale_num = eighths;
    cinfo.scale_denom = 8;
    cinfo.out_color_space = JCS_RGB;
    // The picture is shrunk a good deal after this, which hides the faster transform's small errors.
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3) std::longjmp(err.jump, 1);
    const int sw = static_cast<int>(cinfo.output_width), sh = static_cast<int>(cinfo.output_height);
    // Left to shrink by at most half: two rows at a time, blended as they come out of the decoder, so the
    // decoded picture is never held whole. Larger steps (only below an eighth) take the general scaler.
    const bool blend = (sw != tw || sh != th) && 2 * tw >= sw && 2 * th >= sh;
    err.picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, blend ? tw : sw, blend ? th : sh);
    if (!err.picture) std::longjmp(err.jump, 1);
    guchar* pixels = gdk_pixbuf_get_pixels(err.picture);
    const int stride = gdk_pixbuf_get_rowstride(err.picture);
    if (!blend) {
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = pixels + static_cast<std::size_t>(cinfo.output_scanline) * stride;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
    } else {
        // Bilinear weights out of 256 for each output column and row: the two source samples around its centre.
        auto taps = [](int from, int to, int* first, unsigned* weight) {
            for (int i = 0; i < to; ++i) {
                const double at = std::max(0.0, (i + 0.5) * from / to - 0.5);
                first[i] = std::min(static_cast<int>(at), from - 1);
                weight[i] = first[i] + 1 < from ? static_cast<unsigned>((at - first[i]) * 256 + 0.5) : 0;
            }
        };
        const std::size_t rowBytes = static_cast<std::size_t>(sw) * 3;
        err.rows = static_cast<guchar*>(g_malloc(2 * rowBytes + rowBytes * sizeof(std::uint16_t) +
                                                 (2 * static_cast<std::size_t>(tw) + 2 * th) * sizeof(int)));
        guchar* raw[2] = {err.rows, err.rows + rowBytes};
        auto* mixed = reinterpret_cast<std::uint16_t*>(err.rows + 2 * rowBytes);
        int* x0 = reinterpret_cast<int*>(mixed + rowBytes);
        auto* wx = reinterpret_cast<unsigned*>(x0 + tw);
        int* y0 = reinterpret_cast<int*>(wx + tw);
        auto* wy = reinterpret_cast<unsigned*>(y0 + th);
        taps(sw, tw, x0, wx);
        taps(sh, th, y0, wy);
        int y = 0;
        while (cinfo.output_scanline < cinfo.output_height) {
            const int r = static_cast<int>(cinfo.output_scanline);
            JSAMPROW row = raw[r & 1];
            jpeg_read_scanlines(&cinfo, &row, 1);
            // Every output row whose lower source row has just arrived.
            while (y < th && std::min(y0[y] + 1, sh - 1) <= r) {
                const guchar* a = raw[y0[y] & 1];
                const guchar* b = raw[std::min(y0[y] + 1, sh - 1) & 1];
                const unsigned wb = wy[y], wa = 256 - wb;
                for (std::size_t i = 0; i < rowBytes; ++i) mixed[i] = static_cast<std::uint16_t>(a[i] * wa + b[i] * wb);
                guchar* out = pixels + static_cast<std::size_t>(y) * stride;
                for (int x = 0; x < tw; ++x) {
                    const std::uint16_t* p = mixed + static_cast<std::size_t>(x0[x]) * 3;
                    const std::uint16_t* q = x0[x] + 1 < sw ? p + 3 : p;
                    const unsigned wq = wx[x], wp = 256 - wq;
                    for (int c = 0; c < 3; ++c) out[3 * x + c] = static_cast<guchar>((p[c] * wp + q[c] * wq + 32768) >> 16);
                }
                ++y;
            }
        }
        g_free(err.rows);
        err.rows = nullptr;
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    GdkPixbuf* decoded = err.picture;
    if (gdk_pixbuf_get_width(decoded) == tw && gdk_pixbuf_get_height(decoded) == th) return decoded;
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(decoded, tw, th, GDK_INTERP_BILINEAR);
    g_object_unref(decoded);
    return scaled;
}

std::optional<Bytes> readWhole(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<Bytes> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        Bytes b(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < b.size()) {
            ssize_t n = ::read(fd, b.data() + got, b.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        b.resize(got);
        out = std::move(b);
    }
    ::close(fd);
    return out;
}

// A temporary file renamed into place: readers see the whole entry or none. Not flushed to disk, as a lost
// entry is only made again.
void writeCacheFile(const std::string& path, const Bytes& bytes) {
    std::string tmp = path + ".XXXXXX";
    int fd = g_mkstemp_full(tmp.data(), O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool ok = zm::platform::writeAll(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}


}  // namespace

int thumbnailsInProgress() { return g_inProgress.load(); }
int thumbnailsInProgressPeak() { return g_peak.load(); }
void resetThumbnailsInProgressPeak() { g_peak.store(g_inProgress.load()); }

namespace {

// The passes after the first, which started from `passStart` bytes and gave `current`.
std::optional<Bytes> remainingPasses(Bytes current, std::size_t passStart) {
    while (current.size() > kPictureThumbLimit && current.size() != passStart) {
        passStart = current.size();
        auto next = pictureScalePass(current);
        if (!next) return std::nullopt;
        current = std::move(*next);
    }
    return current;
}

float passScale(std::size_t length) { return std::sqrt(static_cast<float>(kPictureThumbLimit) / static_cast<float>(length)); }

// A picture file's thumbnail; a large JPEG's first pass reads the file as it decodes.
std::optional<Bytes> pictureFileThumbnail(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::uint8_t head[4] = {};
    const bool large = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       static_cast<std::size_t>(st.st_size) > kPictureThumbLimit;
    if (large && ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && startsAsJpeg(head, sizeof head)) {
        const auto length = static_cast<std::size_t>(st.st_size);
        auto src = std::make_unique<FileSource>();
        src->fd = fd;
        bool refused = false;
        GdkPixbuf* p = decodeJpegScaled([&](j_decompress_ptr c) { useFileSource(c, *src); }, passScale(length), refused);
        if (refused || p) {
            ::close(fd);
            if (!p) return std::nullopt;
            auto first = encodeJpeg(p);
            g_object_unref(p);
            if (!first) return std::nullopt;
            return remainingPasses(std::move(*first), length);
        }
    }
    ::close(fd);
    auto data = readWhole(path);
    return data ? pictureThumbnail(*data) : std::nullopt;
}

}  // namespace

std::optional<Bytes> pictureThumbnail(const Bytes& data) {
    if (data.empty()) return std::nullopt;
    if (data.size() <= kPictureThumbLimit) {
        GdkPixbuf* p = decode(data, 1.0);
        if (!p) return std::nullopt;
        auto out = encodeJpeg(p);
        g_object_unref(p);
        return out;
    }
    auto first = pictureScalePass(data);
    if (!first) return std::nullopt;
    return remainingPasses(std::move(*first), data.size());
}

std::optional<Bytes> pictureScalePass(const Bytes& data) {
    if (data.empty()) return std::nullopt;
    const float s = passScale(data.size());
    // Scaling while decoding gives the pass's size without holding the full picture.
    bool refused = false;
    GdkPixbuf* p = nullptr;
    if (startsAsJpeg(data.data(), data.size()))
        p = decodeJpegScaled([&](j_decompress_ptr c) { jpeg_mem_src(c, data.data(), static_cast<unsigned long>(data.size())); },
                             s, refused);
    if (refused) return std::nullopt;
    if (!p) p = decode(data, s);
    if (!p) return std::nullopt;
    auto jpeg = encodeJpeg(p);
    g_object_unref(p);
    return jpeg;
}

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

FormatPtr openMedia(const std::string& path) {
    // Broken files are expected here and end in the cover; the library need not print about them.
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_FATAL);
        return true;
    }();
    (void)quiet;
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    return FormatPtr(ctx);
}

constexpr std::size_t kMaxArtworkBytes = 32 * 1024 * 1024;

}  // namespace

std::optional<Bytes> musicArtwork(const std::string& path) {
    FormatPtr ctx = openMedia(path);
    if (!ctx) return std::nullopt;
    std::optional<Bytes> art;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        const AVPacket& pkt = st->attached_pic;
        if (pkt.size <= 0 || static_cast<std::size_t>(pkt.size) > kMaxArtworkBytes) continue;
        art = Bytes(pkt.data, pkt.data + pkt.size);  // a later picture replaces an earlier one
    }
    return art;
}

namespace {

struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

constexpr int kFrameBox = 400;
constexpr std::int64_t kMaxVideoPixels = 8192LL * 8192LL;

void freePixels(guchar* pixels, gpointer) { g_free(pixels); }

// One RGB picture of the frame fitted into the box, turned by the stream's display rotation.
GdkPixbuf* fittedPicture(const AVFrame* frame, double rotation) {
    const int w = frame->width, h = frame->height;
    if (w <= 0 || h <= 0) return nullptr;
    const double fit = std::min({1.0, static_cast<double>(kFrameBox) / w, static_cast<double>(kFrameBox) / h});
    const bool quarter = std::fabs(std::fmod(std::fabs(rotation), 180.0) - 90.0) < 1.0;
    double fitW = fit, fitH = fit;
    if (quarter) fitW = fitH = std::min({1.0, static_cast<double>(kFrameBox) / h, static_cast<double>(kFrameBox) / w});
    const int dw = std::max(1, static_cast<int>(std::lround(w * fitW)));
    const int dh = std::max(1, static_cast<int>(std::lround(h * fitH)));
    SwsContext* sws = sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), dw, dh, AV_PIX_FMT_RGB24,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return nullptr;
    const int stride = dw * 3;
    auto* pixels = static_cast<guchar*>(g_malloc(static_cast<gsize>(stride) * dh));
    uint8_t* dst[4] = {pixels, nullptr, nullptr, nullptr};
    int dstStride[4] = {stride, 0, 0, 0};
    sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dstStride);
    sws_freeContext(sws);
    GdkPixbuf* pic = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, FALSE, 8, dw, dh, stride, freePixels, nullptr);
    // The display matrix turns counter-clockwise by `rotation` degrees.
    int turn = static_cast<int>(std::lround(rotation)) % 360;
    if (turn < 0) turn += 360;
    GdkPixbufRotation r = GDK_PIXBUF_ROTATE_NONE;
    if (turn == 90) r = GDK_PIXBUF_ROTATE_COUNTERCLOCKWISE;
    if (turn == 180) r = GDK_PIXBUF_ROTATE_UPSIDEDOWN;
    if (turn == 270) r = GDK_PIXBUF_ROTATE_CLOCKWISE;
    if (r != GDK_PIXBUF_ROTATE_NONE) {
        GdkPixbuf* turned = gdk_pixbuf_rotate_simple(pic, r);
        g_object_unref(pic);
        pic = turned;
    }
    return pic;
}

}  // namespace

std::optional<Bytes> movieFrameThumbnail(const std::string& path) {
    FormatPtr ctx = openMedia(path);
    if (!ctx) return std::nullopt;
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0) return std::nullopt;
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) return std::nullopt;
    AVStream* st = ctx->streams[index];
    if (static_cast<std::int64_t>(st->codecpar->width) * st->codecpar->height > kMaxVideoPixels) return std::nullopt;
    std::unique_ptr<AVCodecContext, CodecCloser> dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) return std::nullopt;
    dec->thread_count = 1;
    if (avcodec_open2(dec.get(), codec, nullptr) < 0) return std::nullopt;

    // A third of the length; the key frame before it will do.
    std::int64_t target = 0;
    if (st->duration > 0 && st->duration != AV_NOPTS_VALUE) {
        target = st->duration / 3;
    } else if (ctx->duration > 0) {
        target = av_rescale_q(ctx->duration / 3, AVRational{1, AV_TIME_BASE}, st->time_base);
    }
    if (st->start_time != AV_NOPTS_VALUE) target += st->start_time;
    if (target > 0) av_seek_frame(ctx.get(), index, target, AVSEEK_FLAG_BACKWARD);

    double rotation = 0;
    if (const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr))
        rotation = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(rotation)) rotation = 0;

    std::unique_ptr<AVPacket, PacketCloser> pkt(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    bool got = false;
    int packets = 0;
    // Bounded: a broken file that never yields a frame ends after this many packets.
    while (!got && packets < 2000 && av_read_frame(ctx.get(), pkt.get()) >= 0) {
        ++packets;
        if (pkt->stream_index == index && avcodec_send_packet(dec.get(), pkt.get()) >= 0)
            got = avcodec_receive_frame(dec.get(), frame.get()) >= 0;
        av_packet_unref(pkt.get());
    }
    if (!got && avcodec_send_packet(dec.get(), nullptr) >= 0) got = avcodec_receive_frame(dec.get(), frame.get()) >= 0;
    if (!got) return std::nullopt;
    GdkPixbuf* pic = fittedPicture(frame.get(), rotation);
    if (!pic) return std::nullopt;
    auto out = encodeJpeg(pic);
    g_object_unref(pic);
    return out;
}

std::optional<Bytes> builtInCover(const std::string& coverName) {
    const std::string base = zm::platform::resourcePath("images") + "/" + coverName + "_big";
    for (const char* ext : {".png", ".svg", ".jpg"}) {
        const std::string file = base + ext;
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) continue;
        GError* err = nullptr;
        GdkPixbuf* p = gdk_pixbuf_new_from_file(file.c_str(), &err);
        g_clear_error(&err);
        if (!p) continue;
        auto out = encodeJpeg(p);
        g_object_unref(p);
        return out;
    }
    return std::nullopt;
}

}  // namespace zm::media

std::optional<std::vector<std::uint8_t>> ZMFunctionTools::acquireLocalFileThumbImgWithPath(const std::string& path,
                                                                                          bool needAccessFile) {
    using namespace zm::media;
    const std::string cache = smallImageCacheFolderPath() + "/" + ZMSDKTools::md5ForString(path);
    // An empty entry (a write cut short by a crash) counts as none.
    if (auto cached = readWhole(cache); cached && !cached->empty()) return cached;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;

    thumbImg_semaphore().acquire();
    std::optional<Bytes> result;
    {
        ProgressMark mark;
        ZMFileInfo kind;
        const std::uint64_t type = kind.acquireFileTypeWithName(lastPathComponent(path));
        auto withAccess = [&](auto&& work) {
            if (needAccessFile) accessFileWithFilePaths({path}, false);
            auto out = work();
            if (needAccessFile) stopFileAccessWithFilePaths({path}, false);
            return out;
        };
        if (type == ZMFileInfo::Picture) {
            result = withAccess([&] { return pictureFileThumbnail(path); });
        } else if (type == ZMFileInfo::Music) {
            result = withAccess([&] { return musicArtwork(path); });
        } else if (type == ZMFileInfo::Movie) {
            const std::string ext = extensionOf(path);
            if (ext == "mov" || ext == "mp4" || ext == "m4v" || ext == "mpv")
                result = withAccess([&] { return movieFrameThumbnail(path); });
        }
        if (!result) result = builtInCover(kind.defaultCoverImgName);
    }
    thumbImg_semaphore().release();
    if (result) writeCacheFile(cache, *result);
    return result;
}
