#pragma once
// The players' receivers of libVLC's log: every message to the system log (tokens masked), and the
// buffering messages turned into a progress callback on the main thread.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct libvlc_instance_t;

class MVVLCLogging {
public:
    using BufferingBlock = std::function<void(bool done, const std::string& text)>;

    MVVLCLogging();
    virtual ~MVVLCLogging();
    MVVLCLogging(const MVVLCLogging&) = delete;
    MVVLCLogging& operator=(const MVVLCLogging&) = delete;

    // The most detailed level asked for: 0 error, 1 warning, 2 info, 3 debug (every message).
    int level() const { return level_; }
    void setLevel(int level) { level_ = level; }
    BufferingBlock bufferingProgressB() const;
    void setBufferingProgressB(BufferingBlock block);

    // One message of the library; the level and the context are not used.
    void handleMessage(const std::string& message, int logLevel, const void* context);

    // libVLC could not make an audio output (no sound device or server): the first time, one line says so and
    // the block runs (on libVLC's thread), which gives libVLC an output it can open; libVLC would otherwise try
    // again, and fail again, for every block of sound.
    void setAudioOutputMissingBlock(std::function<void()> block);
    static constexpr const char* kAudioOutputMissingLine = "no sound output: playing without sound";

    // Receives the instance's log until detached (or destroyed); one receiver per instance.
    void attachToInstance(libvlc_instance_t* instance);
    void detach();

    // Where the lines go (the system log by default); tests read them.
    static void setSystemLogWriter(std::function<void(const std::string& line)> writer);
    // Masks the session's tokens and the values of token-like query members.
    static std::string maskSecrets(std::string text);

private:
    struct Shared {
        std::mutex mu;
        BufferingBlock block;
        std::function<void()> audioMissingBlock;
        std::atomic<bool> audioMissing{false};
    };
    int level_ = 3;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    libvlc_instance_t* instance_ = nullptr;
};

class MVVLCVideoLogging : public MVVLCLogging {};
class MVVLCAudioLogging : public MVVLCLogging {};
