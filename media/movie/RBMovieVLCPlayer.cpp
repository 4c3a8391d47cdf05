/*
 * Adapts MVVideoPlayer to the RBMoviePlayer interface by handing calls on, narrowing its times to
 * 32 bits and routing the buffering observer to its logging object.
 */
#include "media/movie/RBMovieVLCPlayer.h"

#include "media/runtime/MVVLCLogging.h"

#include <algorithm>
#include <limits>

namespace zm::media {

namespace {
// Saturates instead of wrapping: 3,000,000,000 ms becomes 2,147,483,647, where a plain cast would
// typically come out negative.
std::int32_t clampMs(std::int64_t ms) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(ms, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}
}  // namespace

RBMovieVLCPlayer::RBMovieVLCPlayer(const std::vector<std::string>& options)
    : player_(std::make_unique<MVVideoPlayer>(options)) {}

// Clears the buffering callback while player_ still exists; members are destroyed only after this
// body.
RBMovieVLCPlayer::~RBMovieVLCPlayer() {
    player_->logging().setBufferingProgressB(nullptr);
}

void RBMovieVLCPlayer::setStateObserver(std::function<void(MVPlayerState)> observer) {
    player_->setStateObserver(std::move(observer));
}

void RBMovieVLCPlayer::setTimeChangedObserver(std::function<void()> observer) {
    player_->setTimeChangedObserver(std::move(observer));
}

void RBMovieVLCPlayer::setBufferingObserver(std::function<void(bool, const std::string&)> observer) {
    player_->logging().setBufferingProgressB(std::move(observer));
}

// The flag is set first, so an observer running during the call below already sees hasMedia() as
// true.
void RBMovieVLCPlayer::setMediaURL(const std::string& url) {
    hasMedia_ = true;
    player_->setMediaURL(url);
}

std::int32_t RBMovieVLCPlayer::time() const { return clampMs(player_->time()); }
std::int32_t RBMovieVLCPlayer::length() const { return clampMs(player_->length()); }

}  // namespace zm::media
