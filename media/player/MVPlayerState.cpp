#include "media/player/MVPlayerState.h"

namespace zm::media {

void MVPlayerEventMapper::beginGeneration(std::uint64_t generation) {
    generation_ = generation;
    ended_ = false;
    state_ = MVPlayerState::Opening;
}

bool MVPlayerEventMapper::report(Reports& r, MVPlayerState s) {
    if (state_ == s && s != MVPlayerState::Stopped) return false;
    state_ = s;
    r.states[r.count++] = s;
    return true;
}

MVPlayerEventMapper::Reports MVPlayerEventMapper::onEvent(std::uint64_t generation, MVPlayerEvent event) {
    Reports r;
    if (generation != generation_) return r;
    switch (event) {
    case MVPlayerEvent::Opening:
        // A new run of the same media (play after an end) may end again.
        ended_ = false;
        report(r, MVPlayerState::Opening);
        break;
    case MVPlayerEvent::Buffering:
        // libVLC keeps sending buffering while it plays; only the wait before the first picture is a state.
        if (!ended_ && state_ == MVPlayerState::Opening) report(r, MVPlayerState::Buffering);
        break;
    case MVPlayerEvent::Playing:
        if (ended_) {
            ended_ = false;  // played again without a new media
        }
        report(r, MVPlayerState::Playing);
        break;
    case MVPlayerEvent::Paused:
        if (!ended_) report(r, MVPlayerState::Paused);
        break;
    case MVPlayerEvent::Stopped:
    case MVPlayerEvent::EndReached:
        if (ended_) break;
        ended_ = true;
        report(r, MVPlayerState::Stopped);
        break;
    case MVPlayerEvent::Error:
        if (ended_) break;
        ended_ = true;
        report(r, MVPlayerState::Error);
        report(r, MVPlayerState::Stopped);
        break;
    }
    return r;
}

}  // namespace zm::media
