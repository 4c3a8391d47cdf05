// The cover picture a device gives for a song: the picture embedded in its tag, or one drawn for it.
#include "Internal.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <fstream>
#include <functional>

namespace zm::sim {

namespace {

// A tag larger than this is not read for its picture.
constexpr std::size_t kMaxTagBytes = 32u << 20;

std::uint32_t synchsafe(const unsigned char* p) {
    return (std::uint32_t(p[0] & 0x7f) << 21) | (std::uint32_t(p[1] & 0x7f) << 14) | (std::uint32_t(p[2] & 0x7f) << 7) |
           std::uint32_t(p[3] & 0x7f);
}

std::uint32_t plain(const unsigned char* p, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// The picture bytes of one APIC (or, in version 2.2, PIC) frame body; empty when it is malformed.
std::string pictureOfFrame(const std::string& body, bool v22, int* pictureType) {
    if (body.size() < 4) return {};
    const unsigned char encoding = static_cast<unsigned char>(body[0]);
    std::size_t at = 1;
    if (v22) {
        at += 3;  // image format, e.g. "JPG"
    } else {
        const std::size_t end = body.find('\0', at);
        if (end == std::string::npos) return {};
        at = end + 1;
    }
    if (at >= body.size()) return {};
    *pictureType = static_cast<unsigned char>(body[at++]);
    // The description ends with one zero byte, or two at an even place in the UTF-16 encodings.
    if (encoding == 1 || encoding == 2) {
        for (;; at += 2) {
            if (at + 1 >= body.size()) return {};
            if (body[at] == '\0' && body[at + 1] == '\0') break;
        }
        at += 2;
    } else {
        const std::size_t end = body.find('\0', at);
        if (end == std::string::npos) return {};
        at = end + 1;
    }
    return at < body.size() ? body.substr(at) : std::string();
}

// A square in two colours picked from the path, so songs without a picture still tell apart.
std::string drawnCover(const std::string& localPath) {
    const std::size_t h = std::hash<std::string>{}(localPath);
    const int side = 400;
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, side, side);
    if (!pb) return {};
    const int stride = gdk_pixbuf_get_rowstride(pb);
    guchar* px = gdk_pixbuf_get_pixels(pb);
    const int r0 = 40 + int(h & 0x7f), g0 = 40 + int((h >> 7) & 0x7f), b0 = 40 + int((h >> 14) & 0x7f);
    const int r1 = 255 - r0 / 2, g1 = 255 - g0 / 2, b1 = 255 - b0 / 2;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int t = (x + y) * 255 / (2 * side - 2);
            // A ring in the middle, where the record's label shows.
            const int dx = x - side / 2, dy = y - side / 2;
            const bool ring = dx * dx + dy * dy < 90 * 90 && dx * dx + dy * dy > 70 * 70;
            guchar* p = px + y * stride + x * 3;
            p[0] = ring ? 250 : guchar(r0 + (r1 - r0) * t / 255);
            p[1] = ring ? 250 : guchar(g0 + (g1 - g0) * t / 255);
            p[2] = ring ? 250 : guchar(b0 + (b1 - b0) * t / 255);
        }
    gchar* buf = nullptr;
    gsize len = 0;
    std::string out;
    if (gdk_pixbuf_save_to_buffer(pb, &buf, &len, "jpeg", nullptr, "quality", "85", nullptr)) out.assign(buf, len);
    g_free(buf);
    g_object_unref(pb);
    return out;
}

}  // namespace

std::string embeddedPicture(const std::string& tagBytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(tagBytes.data());
    if (tagBytes.size() < 10 || tagBytes.compare(0, 3, "ID3") != 0) return {};
    const int version = b[3];
    const unsigned flags = b[5];
    if (version < 2 || version > 4 || (flags & 0x80)) return {};  // unsynchronised tags are not undone here
    const std::size_t end = std::min<std::size_t>(tagBytes.size(), 10 + std::size_t(synchsafe(b + 6)));
    std::size_t at = 10;
    if (version >= 3 && (flags & 0x40)) {
        if (at + 4 > end) return {};
        const std::size_t ext = version == 4 ? synchsafe(b + at) : plain(b + at, 4) + 4;
        at += ext;
    }
    const bool v22 = version == 2;
    const std::size_t headerSize = v22 ? 6 : 10;
    std::string best;
    while (at + headerSize <= end && b[at] != 0) {
        const std::string id = tagBytes.substr(at, v22 ? 3 : 4);
        const std::size_t size = v22 ? plain(b + at + 3, 3) : version == 4 ? synchsafe(b + at + 4) : plain(b + at + 4, 4);
        at += headerSize;
        if (size > end - at) break;
        if (id == (v22 ? "PIC" : "APIC")) {
            int type = -1;
            std::string pic = pictureOfFrame(tagBytes.substr(at, size), v22, &type);
            // The front cover wins over any other picture.
            if (!pic.empty() && (best.empty() || type == 3)) best = std::move(pic);
            if (type == 3 && !best.empty()) break;
        }
        at += size;
    }
    return best;
}

std::optional<std::string> audioCoverPicture(const std::string& localPath) {
    if (mimeTypeForName(localPath).rfind("audio/", 0) != 0) return std::nullopt;
    std::ifstream in(localPath, std::ios::binary);
    if (!in) return std::nullopt;
    std::string head(10, '\0');
    if (!in.read(head.data(), 10)) return drawnCover(localPath);
    std::string pic;
    if (head.compare(0, 3, "ID3") == 0) {
        const std::size_t size = synchsafe(reinterpret_cast<const unsigned char*>(head.data()) + 6);
        if (size <= kMaxTagBytes) {
            std::string tag(size, '\0');
            in.read(tag.data(), std::streamsize(size));
            tag.resize(std::size_t(in.gcount()));
            pic = embeddedPicture(head + tag);
        }
    }
    return pic.empty() ? drawnCover(localPath) : pic;
}

}  // namespace zm::sim
