// Shell helpers: media types by name, keep-awake on sleep, the fade's course.
#include "platform/IdleInhibitor.h"
#include "shell/app/RBKeepWake.h"
#include "shell/app/VavuvUzovivTool.h"
#include "shell/app/ZMAlertPresentAnimator.h"

#include <gtest/gtest.h>

#include <vector>

// Case is ignored and only the text after the last dot of the last path component counts:
// "x.tar.ts" is judged by "ts", while the dot in "dir.mp3/readme" belongs to the folder and gives
// no type.
TEST(MediaTypes, ByLowerCasedExtensionOfTheLastComponent) {
    struct {
        const char* name;
        bool music, movie, photo;
    } rows[] = {
        {"Movie.MKV", false, true, false},
        {"song.Flac", true, false, false},
        {"clip.mpeg", false, false, false},  // a movie to the file type codes, not to the players
        {"/a.b/photo.JPEG", false, false, true},
        {"dir.mp3/readme", false, false, false},
        {"noextension", false, false, false},
        {"trailingdot.", false, false, false},
        {"", false, false, false},
        {"x.tar.ts", false, true, false},
        {"cover.heic", false, false, true},
        {"list.m3u", true, false, false},
    };
    for (const auto& r : rows) {
        // All three questions are asked for each name, so a name may not fall into a second group
        // unnoticed.
        EXPECT_EQ(VavuvUzovivTool::isSupportMusicType(r.name), r.music) << r.name;
        EXPECT_EQ(VavuvUzovivTool::isSupportMovieType(r.name), r.movie) << r.name;
        EXPECT_EQ(VavuvUzovivTool::isSupportPhotoType(r.name), r.photo) << r.name;
    }
}

TEST(KeepWake, SleepTakesAndReleasesAnAssertionOnlyWhilePlaying) {
    std::vector<std::string> calls;
    // Both functions hold a reference to the local calls vector, so they have to be uninstalled
    // before the test returns.
    zm::platform::setIdleInhibitBackend(
        [&](const std::string& reason) {
            calls.push_back("take " + reason);
            return 7u;
        },
        [&](std::uint32_t id) {
            calls.push_back("release " + std::to_string(id));
            return true;
        });
    auto& keep = RBKeepWake::shareManager();
    EXPECT_EQ(&keep, &RBKeepWake::shareManager());
    // The manager is shared by the whole process, so the test sets the flag itself and does not
    // rely on its starting state.
    keep.setKeepWake(false);
    keep.receiveSleepNote();
    EXPECT_TRUE(calls.empty());
    keep.setKeepWake(true);
    keep.receiveSleepNote();
    // One sleep note both takes and releases: the id 7 returned by the first function comes back
    // in the second.
    EXPECT_EQ(calls, (std::vector<std::string>{"take Describe Activity Type", "release 7"}));
    keep.receiveWakeNote("PrepareForSleep");  // only logs
    keep.setKeepWake(false);
    zm::platform::setIdleInhibitBackend(nullptr, nullptr);
}

TEST(FadePresentation, GoesFromHalfToFullOpacityInAQuarterSecond) {
    // Opacity grows in a straight line from 0.5: halfway, at 0.125 s, it is 0.5 + 0.5 * 0.125 /
    // 0.25 = 0.75. After 0.25 s it stays at 1.
    EXPECT_DOUBLE_EQ(ZMAlertPresentAnimator::opacityAt(0), 0.5);
    EXPECT_DOUBLE_EQ(ZMAlertPresentAnimator::opacityAt(0.125), 0.75);
    EXPECT_DOUBLE_EQ(ZMAlertPresentAnimator::opacityAt(0.25), 1.0);
    EXPECT_DOUBLE_EQ(ZMAlertPresentAnimator::opacityAt(3), 1.0);
    ZMAlertPresentAnimator a;
    EXPECT_EQ(a.rectEdge().top + a.rectEdge().left + a.rectEdge().bottom + a.rectEdge().right, 0);
}
