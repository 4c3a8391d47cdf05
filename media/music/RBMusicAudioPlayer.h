#pragma once
// The audio media player the music controller drives, and the one the process keeps for every music window.
// The libVLC one has its own library instance; set media, play, pause, stop and seeks run on its worker, and
// states and time changes reach the observers on the main context, never for an earlier media.
#include "media/player/MVPlayerState.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zm::media {

class RBMusicAudioPlayer {
public:
    using StateObserver = std::function<void(MVPlayerState)>;
    using TimeObserver = std::function<void()>;
    using BufferingObserver = std::function<void(bool done)>;

    virtual ~RBMusicAudioPlayer() = default;

    // Observation of the state (an empty one stops it); an end is reported as one Stopped.
    virtual void setStateObserver(StateObserver o) = 0;
    // The delegate's time-changed callback (an empty one clears the delegate).
    virtual void setTimeChangedObserver(TimeObserver o) = 0;
    // The log receiver's buffering signal on the main context: done, or still buffering.
    virtual void setBufferingObserver(BufferingObserver o) = 0;

    virtual void setMediaURL(const std::string& url) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Runs after every command queued before it.
    virtual void stop() = 0;
    virtual void setTime(std::int64_t ms) = 0;
    virtual void setAudioPassthrough(bool on) = 0;

    virtual bool hasMedia() const = 0;
    virtual bool isPlaying() const = 0;
    // Milliseconds; 0 or less when unknown.
    virtual std::int64_t time() const = 0;
    virtual std::int64_t length() const = 0;

    // 0..100, as last set.
    virtual int volume() const = 0;
    virtual void setVolume(int volume) = 0;
    // What the audio output was last given (0..100), -1 when it does not tell.
    virtual int outputVolume() const { return -1; }
};

// The process's audio player: empty until the first music open stores one; never cleared by the players.
std::shared_ptr<RBMusicAudioPlayer> vlcAudioPlayer();
void setVlcAudioPlayer(std::shared_ptr<RBMusicAudioPlayer> player);

// A libVLC audio player (no video output, no keep-awake); `options` are added to its instance's arguments
// (tests pass "--aout=dummy"). Answers nullptr when libVLC could not start.
std::shared_ptr<RBMusicAudioPlayer> makeVLCAudioPlayer(const std::vector<std::string>& options = {});
// The same with its audio handed to `onSamples` (libVLC's audio thread) instead of the sound output.
std::shared_ptr<RBMusicAudioPlayer> makeVLCAudioPlayer(const std::vector<std::string>& options,
                                                       std::function<void()> onSamples);

}  // namespace zm::media
