// The movie window controller's own rules without a display: the title-bar strip and buttons, the reuse of its
// controller for a new list, the player delegate handed on.
#include "shell/app_fakes.h"
#include "media/runtime/Subtitles.h"
#include "shell/movie/RBMoviePlayerWindowController.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

struct NoSubtitles : zm::media::RBMoviePlayerDelegate {
    void moviePlayerRequestSubtitleWithModel(const RBFileModel&,
                                             std::function<void(bool, std::vector<RBSubtitleModel>)>) override {}
};

// Records that open nothing: neither typed as a video nor named like one.
std::vector<RBFileModelPtr> notMovies(int n) {
    std::vector<RBFileModelPtr> out;
    for (int i = 0; i < n; ++i) {
        auto m = std::make_shared<RBFileModel>();
        m->name = "notes" + std::to_string(i) + ".txt";
        m->path = "/tmp/notes" + std::to_string(i) + ".txt";
        out.push_back(m);
    }
    return out;
}

}  // namespace

TEST(MovieWindowController, StripAndButtonsTwentyBelowTheTopReusedControllerAndDelegate) {
    zm::test::VirtualClock clock;
    auto frame = std::make_unique<zm::test::FakeFrame>(ZMWindowKind::PhotoViewer);
    auto* f = frame.get();
    auto w = RBMoviePlayerWindowController::initWithMovies(notMovies(1), 0, std::move(frame));
    EXPECT_TRUE(f->light);
    EXPECT_EQ(f->accessory, RBMoviePlayerWindowController::kAccessoryHeight);
    EXPECT_EQ(w->windowControlBtnDesTop(), 20);
    EXPECT_EQ(f->placements, 0);
    clock.advance(0.1);
    ASSERT_EQ(f->placements, 1);
    for (const auto& b : f->buttons) EXPECT_EQ(b.y, 20);
    f->onDidResize();
    EXPECT_EQ(f->placements, 2);

    auto core = w->playerVC();
    ASSERT_TRUE(core);
    EXPECT_EQ(core->playMoives().size(), 1u);
    w->playMovies(notMovies(3), 2);
    EXPECT_EQ(w->playerVC(), core);  // the same controller takes the new list
    EXPECT_EQ(core->playMoives().size(), 3u);
    EXPECT_EQ(core->movieIndex(), 2);
    EXPECT_EQ(w->playIndex(), 2);

    auto delegate = std::make_shared<NoSubtitles>();
    w->setPlayerDelegate(delegate);
    EXPECT_EQ(core->myDelegate(), delegate);

    // Closing runs the core's teardown on the next turn; the controller goes with its last owner.
    std::weak_ptr<RBMoviePlayerWindowController> weak = w;
    f->close();
    clock.advance(0.1);
    w.reset();
    clock.advance(0.1);
    EXPECT_TRUE(weak.expired());
}
