#pragma once
// The volume and mute state of the default audio output, through a backend that tests replace (the default
// one speaks to the sound server with PulseAudio's client library).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zm::media {

// The properties of the default output: the device itself (the "dOut" read), its volume 0…1 and its mute.
class AudioOutputBackend {
public:
    enum class Property { Volume, Mute };
    virtual ~AudioOutputBackend() = default;
    // 0 when there is none.
    virtual std::uint32_t defaultOutputDevice() = 0;
    virtual bool hasProperty(std::uint32_t device, Property p) = 0;
    virtual bool isSettable(std::uint32_t device, Property p) = 0;
    virtual std::optional<float> readVolume(std::uint32_t device) = 0;
    virtual std::optional<std::uint32_t> readMute(std::uint32_t device) = 0;
    virtual bool writeVolume(std::uint32_t device, float value) = 0;
    virtual bool writeMute(std::uint32_t device, std::uint32_t value) = 0;
};

void registerAudioOutputBackend(std::shared_ptr<AudioOutputBackend> backend);
std::shared_ptr<AudioOutputBackend> audioOutputBackend();
// Lines for the standard output and the system log (tests read them).
void setVolumeLogWriter(std::function<void(bool toStandardOutput, const std::string& line)> writer);

}  // namespace zm::media

class RBVolumeControl {
public:
    static std::uint32_t getDefaultOutputDeviceID();
    static bool volumeMute();
    static float getVolume();
    static void setSystemVolumeValue(float value);
    static void realSetSystemVolumeValue(float value);
};
