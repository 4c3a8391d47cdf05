#pragma once
// The player's states as the playback core sees them, and the mapping of libVLC's events onto them.
#include <cstdint>
#include <optional>

namespace zm::media {

enum class MVPlayerState : int {
    Stopped = 0,
    Stopping = 1,
    Opening = 2,
    Buffering = 3,
    Error = 4,
    Playing = 5,
    Paused = 6,
};

// What libVLC tells, reduced to what the states need.
enum class MVPlayerEvent { Opening, Buffering, Playing, Paused, Stopped, EndReached, Error };

// Main-thread state of one player. Each set media starts a generation; events tagged with another
// generation belong to an earlier media and are dropped. libVLC sends end-reached and then stopped for one
// end: the first of them reports Stopped, the rest of that run is dropped. An error reports Error and then
// Stopped, so an observer sees the failure and its end exactly once even when libVLC sends no end after it.
class MVPlayerEventMapper {
public:
    void beginGeneration(std::uint64_t generation);
    std::uint64_t generation() const { return generation_; }
    MVPlayerState state() const { return state_; }

    // The states to report for this event, in order (none, one, or Error then Stopped).
    struct Reports {
        int count = 0;
        MVPlayerState states[2]{};
    };
    Reports onEvent(std::uint64_t generation, MVPlayerEvent event);

private:
    bool report(Reports& r, MVPlayerState s);
    std::uint64_t generation_ = 0;
    MVPlayerState state_ = MVPlayerState::Stopped;
    bool ended_ = false;
};

}  // namespace zm::media
