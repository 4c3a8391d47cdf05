// The player's state mapping: libVLC's events of one media turned into the states the playback core acts on.
#include "media/player/MVPlayerState.h"

#include <gtest/gtest.h>

#include <vector>

using zm::media::MVPlayerEvent;
using zm::media::MVPlayerEventMapper;
using zm::media::MVPlayerState;

namespace {

using E = MVPlayerEvent;
using S = MVPlayerState;

// One libVLC event and the media it belongs to, relative to the current one.
struct Step {
    int generation;  // 0: the current one, -1: the one before
    E event;
};

// A named event sequence and the exact states the mapper must report for it, in order.
struct Row {
    const char* name;
    std::vector<Step> steps;
    std::vector<S> reported;
};

// Feeds the steps to a fresh mapper whose current generation is 2. A step marked 0 is sent as
// generation 2, any other as generation 1. One event may report no state at all, so the result can
// be shorter than the input.
std::vector<S> run(const std::vector<Step>& steps) {
    MVPlayerEventMapper m;
    m.beginGeneration(1);
    m.beginGeneration(2);  // generation 1 is an earlier media
    std::vector<S> out;
    for (auto& st : steps) {
        auto r = m.onEvent(st.generation == 0 ? 2 : 1, st.event);
        for (int i = 0; i < r.count; ++i) out.push_back(r.states[i]);
    }
    return out;
}

}  // namespace

TEST(PlayerStateMapping, EventsOfOneMediaBecomeTheCoresStates) {
    // A new media already counts as Opening, so in the ordinary run the first Opening event
    // reports nothing. Buffering and Playing follow, EndReached becomes Stopped, and the Stopped
    // event after it adds nothing: five events, three states. Opening is reported only when it
    // follows an end, as in the row that plays again.
    const std::vector<Row> rows = {
        {"ordinary run", {{0, E::Opening}, {0, E::Buffering}, {0, E::Playing}, {0, E::EndReached}, {0, E::Stopped}},
         {S::Buffering, S::Playing, S::Stopped}},
        {"end then stop counts once", {{0, E::Playing}, {0, E::EndReached}, {0, E::Stopped}, {0, E::Stopped}},
         {S::Playing, S::Stopped}},
        {"a stop without an end", {{0, E::Playing}, {0, E::Stopped}}, {S::Playing, S::Stopped}},
        {"buffering while playing is no state",
         {{0, E::Playing}, {0, E::Buffering}, {0, E::Buffering}, {0, E::Paused}, {0, E::Playing}},
         {S::Playing, S::Paused, S::Playing}},
        {"error then its end once", {{0, E::Opening}, {0, E::Error}, {0, E::EndReached}, {0, E::Stopped}},
         {S::Error, S::Stopped}},
        {"events of the earlier media are dropped",
         {{-1, E::Playing}, {-1, E::EndReached}, {-1, E::Stopped}, {-1, E::Error}, {0, E::Playing}},
         {S::Playing}},
        {"a late end of the earlier media never ends the next",
         {{0, E::Playing}, {-1, E::EndReached}, {-1, E::Stopped}}, {S::Playing}},
        {"played again after an end ends again",
         {{0, E::Playing}, {0, E::EndReached}, {0, E::Stopped}, {0, E::Opening}, {0, E::Playing}, {0, E::EndReached},
          {0, E::Stopped}},
         {S::Playing, S::Stopped, S::Opening, S::Playing, S::Stopped}},
        {"no pause after the end", {{0, E::Playing}, {0, E::EndReached}, {0, E::Paused}}, {S::Playing, S::Stopped}},
        {"repeated states are reported once", {{0, E::Playing}, {0, E::Playing}, {0, E::Paused}, {0, E::Paused}},
         {S::Playing, S::Paused}},
    };
    for (auto& row : rows) EXPECT_EQ(run(row.steps), row.reported) << row.name;
}

// The end of generation 1 must not swallow the end of generation 2: beginGeneration puts the state
// back to Opening, so EndReached reports Stopped once more, even though the media never reached
// Playing.
TEST(PlayerStateMapping, ANewMediaStartsOpeningWithItsOwnEnd) {
    MVPlayerEventMapper m;
    m.beginGeneration(1);
    EXPECT_EQ(m.onEvent(1, E::EndReached).count, 1);
    m.beginGeneration(2);
    EXPECT_EQ(m.state(), S::Opening);
    auto r = m.onEvent(2, E::EndReached);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.states[0], S::Stopped);
}
