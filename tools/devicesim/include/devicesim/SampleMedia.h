#pragma once
// Movies and songs for the demo device's sample folder, made once by the ffmpeg program and kept in the user's
// cache folder. Only the demo program uses them; test simulators start without.
#include <string>

namespace zm::sim {

// The folder of sample files, laid out as on the device ("Music/…", "Movies/…"), made on the first call and
// reused afterwards. Empty, with the reason, when ffmpeg is missing
// or fails.
std::string sampleMediaFolder(std::string* why = nullptr);

// Links (or copies) the sample media into a device folder; false when nothing could be placed.
bool placeSampleMedia(const std::string& mediaFolder, const std::string& deviceFolder);

}  // namespace zm::sim
