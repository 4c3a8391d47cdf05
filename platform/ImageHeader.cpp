/*
 * Picks a parser by the leading magic bytes, reads the declared size straight from the raw bytes
 * and holds it against the caller's bounds before a gdk-pixbuf loader is created.
 * checkedImageHeader is the hub: it hands a Reader to the parser of the format, goes through
 * gifLayout for a GIF, and applies the checks common to all formats. The parsers answer nullopt
 * for a broken structure but can let a zero size through, so their results count only after those
 * common checks. No pixel data is decoded and no state is kept between calls.
 */
#include "platform/ImageHeader.h"

namespace zm::platform {

namespace {

// A view that does not own its bytes. The number readers do no bounds check, so a caller must
// first prove the range with has() or size().
class Reader {
public:
    explicit Reader(std::string_view b) : b_(b) {}
    // Subtracting instead of adding at + n keeps a huge offset or length from wrapping around and
    // passing.
    bool has(std::size_t at, std::size_t n) const { return at <= b_.size() && n <= b_.size() - at; }
    unsigned u8(std::size_t at) const { return static_cast<unsigned char>(b_[at]); }
    unsigned be16(std::size_t at) const { return (u8(at) << 8) | u8(at + 1); }
    unsigned le16(std::size_t at) const { return u8(at) | (u8(at + 1) << 8); }
    std::uint32_t be32(std::size_t at) const { return (std::uint32_t{be16(at)} << 16) | be16(at + 2); }
    std::uint32_t le32(std::size_t at) const { return (std::uint32_t{le16(at + 2)} << 16) | le16(at); }
    bool startsWith(std::string_view magic) const { return b_.substr(0, magic.size()) == magic; }
    std::size_t size() const { return b_.size(); }

private:
    std::string_view b_;
};

std::optional<ImageHeader> jpegHeader(const Reader& r) {
    // Segments from the start of image up to the first frame header; the scan may not come before it.
    std::size_t p = 2;
    while (r.has(p, 4)) {
        if (r.u8(p) != 0xff) return std::nullopt;
        const unsigned marker = r.u8(p + 1);
        if (marker == 0xff) {  // fill byte
            ++p;
            continue;
        }
        // None of these can be stepped over by a length to reach a frame header: 0xda opens the
        // scan, the others stand alone without a length field.
        if (marker == 0xd8 || marker == 0xd9 || marker == 0xda || (marker >= 0xd0 && marker <= 0xd7) || marker == 0x01)
            return std::nullopt;
        const unsigned len = r.be16(p + 2);
        if (len < 2 || !r.has(p + 2, len)) return std::nullopt;
        // 0xc4, 0xc8 and 0xcc lie in the frame range but are not frame headers (0xc4 holds Huffman
        // tables, for one).
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            if (len < 8) return std::nullopt;
            ImageHeader h;
            h.format = ImageFormat::Jpeg;
            h.height = static_cast<int>(r.be16(p + 5));
            h.width = static_cast<int>(r.be16(p + 7));
            return h;
        }
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16
        // puts the next marker at 20.
        p += 2 + len;
    }
    return std::nullopt;
}

std::optional<ImageHeader> pngHeader(const Reader& r) {
    // The signature, then the header chunk first.
    if (!r.has(8, 25) || r.be32(8) != 13 || !(r.be32(12) == 0x49484452)) return std::nullopt;
    const std::uint32_t w = r.be32(16), h = r.be32(20);
    if (w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
    return ImageHeader{ImageFormat::Png, static_cast<int>(w), static_cast<int>(h), 1};
}

std::optional<ImageHeader> bmpHeader(const Reader& r) {
    if (!r.has(0, 26)) return std::nullopt;
    const std::uint32_t info = r.le32(14);
    std::int64_t w = 0, h = 0;
    if (info == 12) {
        w = r.le16(18);
        h = r.le16(20);
    } else if (info >= 40 && r.has(14, 16)) {
        w = static_cast<std::int32_t>(r.le32(18));
        h = static_cast<std::int32_t>(r.le32(22));
        // Negated in 64 bits, so the lowest 32-bit value becomes 2147483648 and is refused below
        // instead of overflowing.
        if (h < 0) h = -h;  // rows from the top
    } else {
        return std::nullopt;
    }
    if (w <= 0 || w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
    return ImageHeader{ImageFormat::Bmp, static_cast<int>(w), static_cast<int>(h), 1};
}

std::optional<ImageHeader> tiffHeader(const Reader& r) {
    if (!r.has(0, 8)) return std::nullopt;
    // One byte decides the byte order, since checkedImageHeader has already matched all four magic
    // bytes.
    const bool little = r.u8(0) == 'I';
    auto u16 = [&](std::size_t at) { return little ? r.le16(at) : r.be16(at); };
    auto u32 = [&](std::size_t at) { return little ? r.le32(at) : r.be32(at); };
    const std::size_t ifd = u32(4);
    if (!r.has(ifd, 2)) return std::nullopt;
    const std::size_t count = u16(ifd);
    if (!r.has(ifd + 2, count * 12)) return std::nullopt;
    // -1 marks a tag not found yet; a directory lacking width or height is refused after the loop.
    // If a tag repeats, the last entry wins.
    std::int64_t w = -1, h = -1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t e = ifd + 2 + i * 12;
        const unsigned tag = u16(e), type = u16(e + 2);
        if ((tag != 256 && tag != 257) || u32(e + 4) != 1) continue;
        std::int64_t v = type == 3 ? u16(e + 8) : type == 4 ? u32(e + 8) : -1;
        if (v < 0) return std::nullopt;
        (tag == 256 ? w : h) = v;
    }
    if (w < 0 || h < 0 || w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
    return ImageHeader{ImageFormat::Tiff, static_cast<int>(w), static_cast<int>(h), 1};
}

}  // namespace

std::optional<GifLayout> gifLayout(std::string_view bytes, std::size_t maxFrames) {
    const Reader r(bytes);
    const std::size_t n = r.size();
    if (n < 13 || !(r.startsWith("GIF89a") || r.startsWith("GIF87a"))) return std::nullopt;
    GifLayout out;
    out.width = static_cast<int>(r.le16(6));
    out.height = static_cast<int>(r.le16(8));
    std::size_t p = 13;
    // The low three bits give the colour table size: flags 0xf7 mean 3 * 256 = 768 bytes, so the
    // first block starts at 781.
    if (r.u8(10) & 0x80) p += 3u * (1u << ((r.u8(10) & 7) + 1));
    // Steps over length-prefixed sub-blocks up to the empty one that ends them; false when the
    // bytes run out first.
    auto skipBlocks = [&]() {
        while (p < n) {
            const std::size_t len = r.u8(p);
            p += 1 + len;
            if (len == 0) return p <= n;
        }
        return false;
    };
    int pending = -1;
    while (p < n) {
        const unsigned tag = r.u8(p++);
        if (tag == 0x3b) break;
        if (tag == 0x21) {
            if (p >= n) return std::nullopt;
            const unsigned label = r.u8(p++);
            // Only peeks at the delay; p stays on the size byte so that skipBlocks walks this
            // extension like any other.
            if (label == 0xf9 && r.has(p, 6) && r.u8(p) == 4) pending = static_cast<int>(r.le16(p + 2));
            if (!skipBlocks()) return std::nullopt;
        } else if (tag == 0x2c) {
            if (!r.has(p, 9)) return std::nullopt;
            GifFrame f;
            f.left = static_cast<int>(r.le16(p));
            f.top = static_cast<int>(r.le16(p + 2));
            f.width = static_cast<int>(r.le16(p + 4));
            f.height = static_cast<int>(r.le16(p + 6));
            f.delay = pending;
            const unsigned flags = r.u8(p + 8);
            p += 9;
            if (flags & 0x80) p += 3u * (1u << ((flags & 7) + 1));
            p += 1;  // minimum code size
            if (p > n || !skipBlocks()) return std::nullopt;
            out.frames.push_back(f);
            // A delay belongs to the next image alone, so it must not carry over to a later frame.
            pending = -1;
            if (out.frames.size() > maxFrames) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // Also reached without a trailer byte, when the data ends exactly between two blocks.
    return out;
}

std::optional<ImageHeader> checkedImageHeader(std::string_view bytes, const ImageBounds& bounds) {
    const Reader r(bytes);
    std::optional<ImageHeader> h;
    if (r.startsWith("\xff\xd8")) {
        h = jpegHeader(r);
    } else if (r.startsWith("\x89PNG\r\n\x1a\n")) {
        h = pngHeader(r);
    } else if (r.startsWith("GIF8")) {
        auto layout = gifLayout(bytes, bounds.maxFrames);
        if (!layout || layout->frames.empty()) return std::nullopt;
        for (const auto& f : layout->frames)
            if (f.width <= 0 || f.height <= 0 || f.left + f.width > layout->width || f.top + f.height > layout->height)
                return std::nullopt;
        h = ImageHeader{ImageFormat::Gif, layout->width, layout->height, layout->frames.size()};
    } else if (r.startsWith("BM")) {
        // The explicit length of 4 below matters for TIFF: its magic contains a zero byte, at
        // which a plain literal would end.
        h = bmpHeader(r);
    } else if (r.startsWith(std::string_view("II*\0", 4)) || r.startsWith(std::string_view("MM\0*", 4))) {
        h = tiffHeader(r);
    }
    if (!h || h->width <= 0 || h->height <= 0 || h->width > bounds.maxSide || h->height > bounds.maxSide) return std::nullopt;
    // Widened before multiplying, as the bounds come from the caller and the product may exceed an
    // int.
    const std::int64_t pixels = std::int64_t{h->width} * h->height;
    if (pixels > bounds.maxPixels) return std::nullopt;
    // With the default bounds a 1000 x 1000 GIF passes with 100 frames and is refused with 101.
    if (h->format == ImageFormat::Gif && pixels * static_cast<std::int64_t>(h->frames) > bounds.maxFramePixels)
        return std::nullopt;
    return h;
}

const char* pixbufTypeName(ImageFormat format) {
    switch (format) {
        case ImageFormat::Jpeg: return "jpeg";
        case ImageFormat::Png: return "png";
        case ImageFormat::Gif: return "gif";
        case ImageFormat::Bmp: return "bmp";
        case ImageFormat::Tiff: return "tiff";
    }
    return "png";
}

GdkPixbufLoader* newCheckedLoader(std::string_view bytes, const ImageBounds& bounds, ImageHeader* header) {
    auto h = checkedImageHeader(bytes, bounds);
    if (!h) return nullptr;
    // Filled before the loader is made, so it can be set even when nullptr is returned; refused
    // bytes leave it untouched.
    if (header) *header = *h;
    GError* err = nullptr;
    // Yields nullptr when gdk-pixbuf has no loader for this type; the error detail is dropped and
    // the caller sees just the null.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(pixbufTypeName(h->format), &err);
    g_clear_error(&err);
    return loader;
}

}  // namespace zm::platform
