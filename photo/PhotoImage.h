#pragma once
// Decoding of outside pictures for the photo viewer, bounded before any loader runs: only JPEG, PNG, GIF, BMP
// and TIFF are read, and a picture is refused when its declared size exceeds kMaxPixels or kMaxSide, an
// animation when it has more than kMaxFrames frames, frames x pixels over kMaxGifPixelFrames, or a frame that
// does not lie inside its canvas.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zm::photo {

constexpr std::int64_t kMaxPixels = 120'000'000;
constexpr int kMaxSide = 32768;
constexpr size_t kMaxFrames = 1000;
constexpr std::int64_t kMaxGifPixelFrames = 100'000'000;  // frames x width x height of one animation
// The largest photo file taken whole into memory: a download, the thumbnail pipeline's full fetch, a local file.
constexpr std::int64_t kMaxPhotoFileBytes = 256LL * 1024 * 1024;

std::optional<std::vector<double>> gifFrameDelays(const std::string& bytes);

struct PixbufUnref {
    void operator()(GdkPixbuf* p) const {
        if (p) g_object_unref(p);
    }
};
using Pixbuf = std::shared_ptr<GdkPixbuf>;
Pixbuf adopt(GdkPixbuf* p);

struct DecodedPhoto {
    Pixbuf image;                   // frame 0, turned upright for orientations 2 to 8 (nullptr: not a picture)
    int orientation = 1;            // EXIF orientation of a still picture (1 for animations)
    int pixelWidth = 0;             // the decoded bitmap before the turn
    int pixelHeight = 0;
    bool isGIF = false;             // several frames, each with its own delay
    std::vector<Pixbuf> frames;     // every frame of an animation
    std::vector<double> delays;     // seconds, one per frame
    double totalTime = 0;           // sum of the delays
    std::vector<double> percentages;  // running sum of the delays divided by the total, one per frame
};

// Decodes bytes (whole); a picture over the bounds or bytes that do not decode give image == nullptr.
DecodedPhoto decodePhoto(const std::string& bytes);
// Whether the bytes are one whole picture within the bounds (what the cache accepts).
bool isDecodablePicture(const std::string& bytes);
// The bitmap turned upright for an EXIF orientation (2 to 8); the input unchanged for others.
Pixbuf fixOrientation(const Pixbuf& image, int orientation);
// A thumbnail of at most `maxSide` pixels on its longer side, as TIFF (PNG where TIFF cannot be written).
std::optional<std::string> thumbnailData(const std::string& bytes, int maxSide = 100);
// The same thumbnail made from an uncompressed block of width x height RGB pixels (3 bytes each, rows without
// padding); nothing when the block's length is not exactly that.
std::optional<std::string> pixelBlockThumbnail(const std::string& rgb, int width, int height, int maxSide = 100);

// GIF key times: frame delays in seconds -> total and the running-sum fractions.
struct GifTiming {
    double total = 0;
    std::vector<double> percentages;
};
GifTiming gifTiming(const std::vector<double>& delays);
// The frame delays of a GIF file's blocks; nothing for another format, a broken block structure or more than
// kMaxFrames frames.
std::optional<std::vector<double>> gifFrameDelays(const std::string& bytes);

}  // namespace zm::photo
