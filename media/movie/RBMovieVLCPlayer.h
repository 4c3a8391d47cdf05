#pragma once
// The playback core's player on libVLC: an MVVideoPlayer seen through RBMoviePlayer.
#include "media/movie/RBMoviePlayerController.h"
#include "media/player/MVVideoPlayer.h"

#include <memory>
#include <string>
#include <vector>

namespace zm::media {

class RBMovieVLCPlayer : public RBMoviePlayer {
public:
    // `options` are libVLC arguments added to the player's defaults.
    explicit RBMovieVLCPlayer(const std::vector<std::string>& options = {});
    ~RBMovieVLCPlayer() override;

    // Gives access to what the interface leaves out. The reference is valid only as long as this
    // adapter lives, since the adapter owns the player.
    MVVideoPlayer& backend() { return *player_; }

    void setStateObserver(std::function<void(MVPlayerState)> observer) override;
    void setTimeChangedObserver(std::function<void()> observer) override;
    void setBufferingObserver(std::function<void(bool done, const std::string& text)> observer) override;
    void setMediaURL(const std::string& url) override;
    bool hasMedia() const override { return hasMedia_; }
    void play() override { player_->play(); }
    void pause() override { player_->pause(); }
    void stop() override { player_->stop(); }
    bool isPlaying() const override { return player_->isPlaying(); }
    bool isSeekable() const override { return player_->isSeekable(); }
    std::int32_t time() const override;
    std::int32_t length() const override;
    void setTime(std::int32_t ms) override { player_->setTime(ms); }
    float position() const override { return player_->position(); }
    void setPosition(float position) override { player_->setPosition(position); }
    float rate() const override { return player_->rate(); }
    void setRate(float rate) override { player_->setRate(rate); }
    int volume() const override { return player_->volume(); }
    void setVolume(int volume) override { player_->setVolume(volume); }
    int videoWidth() const override { return player_->videoWidth(); }
    int videoHeight() const override { return player_->videoHeight(); }
    GdkPaintable* paintable() const override { return player_->paintable(); }
    void releaseFrames() override { player_->releaseFrames(); }

private:
    // Made in the constructor and not replaced afterwards, which is why the methods use it without
    // a null check.
    std::unique_ptr<MVVideoPlayer> player_;
    // Tells whether setMediaURL() was ever called, not whether the media opened; stop() leaves it
    // true.
    bool hasMedia_ = false;
};

}  // namespace zm::media
