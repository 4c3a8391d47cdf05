// The photo decoder on any bytes: our own header check (format, declared size, the GIF block walk and its
// frames), then the viewer's decode (frames and delays, the EXIF orientation turn) and the thumbnail. Nothing
// the check refuses ever decodes, and what decodes keeps within the bounds.
#include "FuzzSupport.h"
#include "photo/PhotoImage.h"
#include "platform/ImageHeader.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    zm::fuzz::home();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const zm::platform::ImageBounds bounds{zm::photo::kMaxSide, zm::photo::kMaxPixels, zm::photo::kMaxFrames,
                                           zm::photo::kMaxGifPixelFrames};
    auto header = zm::platform::checkedImageHeader(bytes, bounds);
    auto layout = zm::platform::gifLayout(bytes, zm::photo::kMaxFrames);
    if (layout && layout->frames.size() > zm::photo::kMaxFrames) __builtin_trap();
    if (header && header->format == zm::platform::ImageFormat::Gif) {
        if (!layout || layout->frames.size() != header->frames) __builtin_trap();
        for (const auto& f : layout->frames)
            if (f.width <= 0 || f.height <= 0 || f.left + f.width > layout->width || f.top + f.height > layout->height)
                __builtin_trap();
    }
    auto delays = zm::photo::gifFrameDelays(bytes);
    if (delays)
        for (double d : *delays)
            if (!(d >= 0.02 || d == 0.1)) __builtin_trap();
    const auto d = zm::photo::decodePhoto(bytes);
    if (d.image) {
        if (!header) __builtin_trap();  // decoded although our check refused it
        if (d.pixelWidth <= 0 || d.pixelHeight <= 0 || d.pixelWidth > bounds.maxSide || d.pixelHeight > bounds.maxSide)
            __builtin_trap();
        if (d.orientation < 0 || d.orientation > 8) __builtin_trap();  // 0: the file names none
        if (d.isGIF) {
            if (d.frames.size() != d.delays.size() || d.percentages.size() != d.frames.size()) __builtin_trap();
            double last = 0;
            for (double p : d.percentages) {
                if (!(p >= last) || p > 1 + 1e-9) __builtin_trap();
                last = p;
            }
        }
        const std::int64_t pixels = std::int64_t{d.pixelWidth} * d.pixelHeight;
        if (pixels <= 1 << 20) {
            for (int o = 2; o <= 8; ++o) {
                auto turned = zm::photo::fixOrientation(d.image, o);
                if (!turned) __builtin_trap();
            }
            (void)zm::photo::thumbnailData(bytes, 100);
        }
    }
    return 0;
}
