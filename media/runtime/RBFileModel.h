#pragma once
// The one record of a media file that the movie player, the music player and the photo viewer work on.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class RBFileModel {
public:
    RBFileModel() = default;

    std::int64_t downloadPhotoType = 0;  // 0 original, 1 middle, 2 small
    std::int64_t locationType = 0;       // 0 on the device, 1 a local file
    std::string diskPath;                // path on the device; empty for local files and address-only items
    std::string path;                    // address of a device file, or the local path
    bool isSecretFile = false;
    std::string name;
    std::int64_t fileType = 0;  // 1 photo, 2 video, 3 music
    std::string ipAddress;
    std::int32_t portValue = 0;
    std::uint64_t fileSize = 0;
    bool isSelected = false;
    bool isPlaying = false;
    std::string thumbImgPath;
    // Unset until the device was asked which resolutions it offers; an empty list is an answer.
    std::optional<std::vector<std::int64_t>> resolutionArray;
    std::int64_t resolutionType = 0;  // 0 original, 1 standard, 2 high, 3 super

    // Localised label of resolutionType; "" for any other value (no lookup made).
    std::string resolutionTypeString() const;
    std::string description() const;

    enum Kind : std::int64_t { Photo = 1, Video = 2, Music = 3 };
};

using RBFileModelPtr = std::shared_ptr<RBFileModel>;
