#pragma once
// Our own reading of what an outside picture declares, done before any system image loader sees its bytes.
// Only the formats below are accepted, each by its own header: its size, and for a GIF every frame, which must
// lie inside the canvas. A loader is then made for that format alone, so that the bytes are never handed to
// another loader by guessing (one that ignores the size it is asked for, or one with its own faults).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zm::platform {

enum class ImageFormat { Jpeg, Png, Gif, Bmp, Tiff };

struct ImageBounds {
    int maxSide = 32768;
    std::int64_t maxPixels = 120'000'000;
    std::size_t maxFrames = 1000;
    std::int64_t maxFramePixels = 100'000'000;  // frames x canvas pixels, as every frame is composed whole
};

struct ImageHeader {
    ImageFormat format = ImageFormat::Png;
    int width = 0;
    int height = 0;
    std::size_t frames = 1;
};

// One image block of a GIF: its place on the canvas and the delay of the graphic control block before it
// (hundredths of a second; -1 without one).
struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    int delay = -1;
};
struct GifLayout {
    int width = 0, height = 0;  // the logical screen
    std::vector<GifFrame> frames;
};
// The GIF's screen and image blocks, walked block by block; nothing for another format, a broken block
// structure or more than `maxFrames` frames.
std::optional<GifLayout> gifLayout(std::string_view bytes, std::size_t maxFrames);

// What the bytes declare; nothing when the format is not one of ours, the header is broken, a size is 0 or
// over the bounds, or a GIF frame lies (partly) outside its canvas.
std::optional<ImageHeader> checkedImageHeader(std::string_view bytes, const ImageBounds& bounds = {});
// The gdk-pixbuf type name of a format ("jpeg", "png", ...).
const char* pixbufTypeName(ImageFormat format);
// A loader of the bytes' own format when checkedImageHeader accepts them, else nullptr (and no loader runs).
// The caller writes the bytes to it and unreferences it.
GdkPixbufLoader* newCheckedLoader(std::string_view bytes, const ImageBounds& bounds = {}, ImageHeader* header = nullptr);

}  // namespace zm::platform
