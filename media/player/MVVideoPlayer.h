#pragma once
// A libVLC media player with its own library instance. Commands that may wait on the device (set media,
// play, pause, stop, seeks) run in order on the player's own worker thread; states and time changes reach
// the observers on the main context, never for an earlier media than the one last set.
#include "media/player/MVPlayerState.h"
#include "media/player/MVVideoPaintable.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct libvlc_instance_t;
struct libvlc_media_player_t;
class MVVLCLogging;

namespace zm::media {

class MVVideoPlayer {
public:
    using StateObserver = std::function<void(MVPlayerState)>;
    using TimeObserver = std::function<void()>;

    // `options` are libVLC arguments added to the defaults (tests pass "--aout=dummy").
    explicit MVVideoPlayer(const std::vector<std::string>& options = {});
    ~MVVideoPlayer();
    MVVideoPlayer(const MVVideoPlayer&) = delete;
    MVVideoPlayer& operator=(const MVVideoPlayer&) = delete;

    bool valid() const;
    // The receiver of this instance's log (token-masked), for the buffering progress.
    MVVLCLogging& logging();
    // The picture; owned by the player, valid as long as it.
    GdkPaintable* paintable() const;

    void setStateObserver(StateObserver o);
    void setTimeChangedObserver(TimeObserver o);
    MVPlayerState state() const;
    // Whether this player holds the keep-awake request (while playing).
    bool holdsKeepAwake() const;
    // On by default; a player of music leaves the keep-awake alone.
    void setKeepsAwakeWhilePlaying(bool on);
    // The memory output, and `onSamples` called on libVLC's audio thread for each buffer of the media last
    // set (measurements). Set before the first media.
    void routeAudioToCallback(std::function<void()> onSamples);

    // A new media from an address (or a file:// address); starts a generation.
    void setMediaURL(const std::string& url);
    void play();
    void pause();
    void stop();
    void setPosition(float position);
    void setTime(std::int64_t ms);
    void setRate(float rate);

    bool isPlaying() const;
    bool isSeekable() const;
    std::int64_t time() const;
    std::int64_t length() const;
    float position() const;
    float rate() const;
    int videoWidth() const;
    int videoHeight() const;

    // 0..100; kept and applied again once the audio output exists.
    int volume() const { return volume_.load(); }
    void setVolume(int volume);
    // What libVLC reports (-1 without an audio output).
    int outputVolume() const;
    // False once libVLC found no sound output: the media plays on without sound.
    bool hasAudioOutput() const;
    // How many times the volume was handed to libVLC's output.
    std::uint64_t outputVolumeSets() const;

    // Routes the sound to memory instead of an audio device (tests and benchmarks): libVLC's memory output,
    // whose volume is applied through a callback. Call before the first play.
    void useMemoryAudioOutput();
    // The volume the memory output was last given (0..100; -1 before any) and the audio frames it took.
    int memoryAudioVolume() const;
    std::uint64_t memoryAudioFrames() const;

    // Once the commands queued before have run (a stop): the picture shown last is dropped, unless a media set
    // since has started showing its own, and the heap gives the memory freed by the decoder back to the system.
    void releaseFrames();

    // Frame buffers out now (decoding, queued, shown or held by a drawing) and kept for the next frames.
    std::size_t framesLent() const;
    std::size_t framesIdle() const;

    // Runs after the commands queued before it (tests and teardown).
    void waitIdle();

    struct Shared;

private:
    void enqueue(std::function<void()> task);
    void workerLoop();

    libvlc_instance_t* vlc_ = nullptr;
    libvlc_media_player_t* mp_ = nullptr;
    std::unique_ptr<MVVLCLogging> logging_;
    std::shared_ptr<Shared> shared_;
    std::atomic<int> volume_{100};

    std::mutex qmu_;
    std::condition_variable qcv_;
    std::deque<std::function<void()>> queue_;
    bool quit_ = false;
    bool released_ = false;  // worker only
    bool busy_ = false;
    std::condition_variable idleCv_;
    std::thread worker_;
};

}  // namespace zm::media
