#pragma once
// Pieces of the local thumbnail maker that the tests and the benchmarks reach directly.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zm::media {

using Bytes = std::vector<std::uint8_t>;

// Pictures whose declared size passes these are refused before they are decoded.
inline constexpr std::int64_t kMaxPicturePixels = 60'000'000;
inline constexpr int kMaxPictureSide = 30'000;
inline constexpr std::size_t kPictureThumbLimit = 102'400;

// The picture passes: re-encoded as it is when small enough, else scaled until it fits or stops shrinking.
std::optional<Bytes> pictureThumbnail(const Bytes& data);
// One pass of the loop: the picture decoded and scaled by the square root of the limit over its length.
std::optional<Bytes> pictureScalePass(const Bytes& data);
// The embedded artwork of a music file, as embedded.
std::optional<Bytes> musicArtwork(const std::string& path);
// A frame from a third of a movie's length, fitted into 400 × 400, as JPEG.
std::optional<Bytes> movieFrameThumbnail(const std::string& path);
// The built-in cover "<coverName>_big" as JPEG.
std::optional<Bytes> builtInCover(const std::string& coverName);

// How many thumbnails are being made right now, and the most seen at once (for the tests).
int thumbnailsInProgress();
int thumbnailsInProgressPeak();
void resetThumbnailsInProgressPeak();

}  // namespace zm::media
