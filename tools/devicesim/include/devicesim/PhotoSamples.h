#pragma once
// Picture files made in code for the simulated devices, the tests and the benchmarks: JPEGs with or without
// an EXIF block (either byte order, an orientation, the pixel dimensions and an embedded JPEG thumbnail) and
// animated GIFs with per-frame delays.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zm::sim::photos {

struct ExifSpec {
    bool bigEndian = false;  // "MM" when true, "II" otherwise
    int orientation = 1;     // 0 leaves the tag out
    int pixelWidth = 0;      // the EXIF sub-directory's dimensions; 0 leaves them out
    int pixelHeight = 0;
    bool longDimensions = true;  // dimensions as LONG (type 4), else SHORT (type 3)
    int thumbnailSide = 160;     // longer side of the embedded thumbnail; 0: no thumbnail directory
};

// A JPEG of width x height pixels (a colour gradient with a marker square), with an APP1 EXIF segment right
// after the start-of-image marker when `exif` is given.
std::string jpeg(int width, int height, const std::optional<ExifSpec>& exif = std::nullopt, int quality = 85);

// The APP1 payload alone (from "Exif\0\0" on), with `thumbnail` as the embedded JPEG (may be empty).
std::string exifPayload(const ExifSpec& spec, const std::string& thumbnail);

// Inserts an APP1 segment holding `payload` after the start-of-image marker of a JPEG.
std::string withApp1(const std::string& jpegBytes, const std::string& payload);

// An animated GIF of width x height; frame i is filled with colour i of a fixed palette and shown for
// delaysCs[i] hundredths of a second (a negative delay leaves the frame's graphic control block out). Loops
// for ever.
std::string gif(int width, int height, const std::vector<int>& delaysCs);

// The longer side the simulated gateway scales a picture to for a size level ("type" 2 small, 1 middle).
inline constexpr int kSmallSide = 240;
inline constexpr int kMiddleSide = 1080;

// The picture scaled to fit `side` (JPEG, or the bytes unchanged when they are not a picture or already fit).
std::string scaledForLevel(const std::string& bytes, int side);

}  // namespace zm::sim::photos
