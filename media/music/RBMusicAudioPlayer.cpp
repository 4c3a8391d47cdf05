/*
 * Wraps the movie player as a sound-only player and keeps one shared instance for the process in a
 * slot behind a mutex. Most calls go straight to the wrapped player; the class adds the remembered
 * length, the media flag and the choice of where the output volume is read. The factories give
 * back a player only if its library instance started, and storing it in the slot is left to the
 * caller.
 */
#include "media/music/RBMusicAudioPlayer.h"

#include "media/player/MVVideoPlayer.h"
#include "media/runtime/MVVLCLogging.h"

#include <mutex>

namespace zm::media {

namespace {

// Guards the pointer in slot(), not the player behind it. Callers get their own shared_ptr copy,
// so a player in use survives a replacement of the slot.
std::mutex slotMutex;
std::shared_ptr<RBMusicAudioPlayer>& slot() {
    static std::shared_ptr<RBMusicAudioPlayer> p;
    return p;
}

// The movie wrapper without a picture: libVLC decodes no video (cover art of a track is not shown as a
// picture by the player) and the keep-awake request is left alone.
class VLCAudioPlayer final : public RBMusicAudioPlayer {
public:
    explicit VLCAudioPlayer(std::vector<std::string> options) {
        // Pass-through is an output setting of the library instance in libVLC 3, so it is given at creation.
        options.insert(options.begin(), {"--no-video", "--spdif"});
        // options is this constructor's own copy, with the fixed arguments placed first: a
        // caller's "--aout=dummy" follows "--no-video" and "--spdif".
        player_ = std::make_unique<MVVideoPlayer>(options);
        player_->setKeepsAwakeWhilePlaying(false);
        player_->setTimeChangedObserver([this] {
            // The length stays readable after the input has ended.
            const std::int64_t l = player_->length();
            if (l > 0) lastLength_ = l;
            if (timeObserver_) timeObserver_();
        });
        player_->setStateObserver([this](MVPlayerState s) {
            if (s == MVPlayerState::Playing) {
                const std::int64_t l = player_->length();
                if (l > 0) lastLength_ = l;
            }
            // The observer is copied before the call, because it may set or clear the state
            // observer and would otherwise destroy the function it is running in.
            if (auto o = stateObserver_) o(s);
        });
    }
    bool valid() const { return player_->valid(); }
    void routeAudio(std::function<void()> onSamples) {
        memoryOutput_ = true;
        player_->routeAudioToCallback(std::move(onSamples));
    }

    void setStateObserver(StateObserver o) override { stateObserver_ = std::move(o); }
    void setTimeChangedObserver(TimeObserver o) override { timeObserver_ = std::move(o); }
    void setBufferingObserver(BufferingObserver o) override {
        // An empty observer has to clear the signal; wrapped in the lambda below it would throw
        // when called.
        if (!o) {
            player_->logging().setBufferingProgressB(nullptr);
            return;
        }
        player_->logging().setBufferingProgressB([o = std::move(o)](bool done, const std::string&) { o(done); });
    }
    void setMediaURL(const std::string& url) override {
        hasMedia_ = true;
        // Without this reset length() would report the previous track until the new one's length
        // is known.
        lastLength_ = 0;
        player_->setMediaURL(url);
    }
    void play() override { player_->play(); }
    void pause() override { player_->pause(); }
    void stop() override { player_->stop(); }
    void setTime(std::int64_t ms) override { player_->setTime(ms); }
    void setAudioPassthrough(bool on) override { passthrough_ = on; }
    bool hasMedia() const override { return hasMedia_; }
    bool isPlaying() const override { return player_->isPlaying(); }
    std::int64_t time() const override { return player_->time(); }
    std::int64_t length() const override {
        // The remembered value fills in when the wrapped player reports no length, so a handler of
        // Stopped can still tell a track that played from one that never opened.
        const std::int64_t l = player_->length();
        return l > 0 ? l : lastLength_;
    }
    int volume() const override { return player_->volume(); }
    void setVolume(int volume) override { player_->setVolume(volume); }
    int outputVolume() const override { return memoryOutput_ ? player_->memoryAudioVolume() : player_->outputVolume(); }

private:
    std::unique_ptr<MVVideoPlayer> player_;
    StateObserver stateObserver_;
    TimeObserver timeObserver_;
    bool hasMedia_ = false;
    bool passthrough_ = false;
    bool memoryOutput_ = false;
    std::int64_t lastLength_ = 0;
};

}  // namespace

std::shared_ptr<RBMusicAudioPlayer> vlcAudioPlayer() {
    std::lock_guard lock(slotMutex);
    return slot();
}

void setVlcAudioPlayer(std::shared_ptr<RBMusicAudioPlayer> player) {
    std::lock_guard lock(slotMutex);
    slot() = std::move(player);
}

std::shared_ptr<RBMusicAudioPlayer> makeVLCAudioPlayer(const std::vector<std::string>& options) {
    auto p = std::make_shared<VLCAudioPlayer>(options);
    // A wrapper that failed to start is released here, so callers need to test only for null.
    if (!p->valid()) return nullptr;
    return p;
}

std::shared_ptr<RBMusicAudioPlayer> makeVLCAudioPlayer(const std::vector<std::string>& options,
                                                       std::function<void()> onSamples) {
    auto p = std::make_shared<VLCAudioPlayer>(options);
    if (!p->valid()) return nullptr;
    // The audio is redirected before the caller gets the player, so nothing can have been played
    // to the sound output by then.
    p->routeAudio(std::move(onSamples));
    return p;
}

}  // namespace zm::media
