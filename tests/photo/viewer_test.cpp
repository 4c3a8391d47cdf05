// The viewer's rules without a display, on the virtual clock: index and buttons, keys at the ends, the slide's
// page positions, the bar's auto-hide, the input catcher's zones and swipes, delete of the last photo.
#include "core/ZMFunctionTools.h"
#include "photo/RBNewPhotoController.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Records without device paths or names that load: the pages stay empty, which is all these rules need.
class ListSource : public RBNewPhotoVCDelegate {
public:
    explicit ListSource(int n) : count(n) {}
    std::int64_t numberOfPhotosInNewShowVC(RBNewPhotoController*) override { return count; }
    std::shared_ptr<RBFileModel> fileModelForIndex(RBNewPhotoController*, std::int64_t i) override {
        auto m = std::make_shared<RBFileModel>();
        m->name = "item" + std::to_string(i) + ".txt";
        m->fileType = 2;
        return m;
    }
    bool answersDelete() const override { return true; }
    void conformDeleteBtnDidClickedWithIndex(RBNewPhotoController*, std::int64_t, std::function<void(bool)> r) override {
        if (ok) --count;
        r(ok);
    }
    int count;
    bool ok = true;
};

std::string text(const char* key) { return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key); }

}  // namespace

TEST(PhotoViewerTest, IndexButtonsKeysAndSlide) {
    zm::test::VirtualClock clock;
    auto source = std::make_shared<ListSource>(3);
    RBNewPhotoController vc;
    vc.setPhotoVCDelegate(source);
    vc.setViewSize(1000, 700);
    vc.showWithIndex(0, "u");
    EXPECT_EQ(vc.currentShowIndex(), 0);
    EXPECT_FALSE(vc.controlBar().previousBtn.myEnabled());
    EXPECT_EQ(vc.controlBar().previousBtn.currentImage(), "picview_previous_disabled");
    EXPECT_TRUE(vc.controlBar().nextBtn.myEnabled());
    // Left arrow on the first photo: consumed, nothing moves.
    EXPECT_TRUE(vc.handleKey(123, false));
    EXPECT_FALSE(vc.animating());
    EXPECT_FALSE(vc.handleKey(50, false));
    // Right arrow: the slide moves the right page in from +width and the shown one out.
    auto* before = &vc.currentShowPageVC();
    auto* incoming = &vc.rightPreloadPageVC();
    EXPECT_TRUE(vc.handleKey(124, false));
    EXPECT_TRUE(vc.animating());
    EXPECT_EQ(vc.currentShowIndex(), 1);
    EXPECT_TRUE(vc.handleKey(124, false));  // consumed, but no second slide while one runs
    clock.advance(0.12);
    EXPECT_NEAR(vc.pageX(*incoming), 500, 40);
    EXPECT_NEAR(vc.pageX(*before), -500, 40);
    clock.advance(0.2);
    EXPECT_FALSE(vc.animating());
    EXPECT_EQ(&vc.currentShowPageVC(), incoming);
    EXPECT_EQ(vc.pageX(*incoming), 0);
    EXPECT_EQ(vc.pageX(vc.leftPreloadPageVC()), -1000);
    EXPECT_EQ(vc.pageX(vc.rightPreloadPageVC()), 1000);
    vc.goNext();
    clock.advance(0.3);
    EXPECT_EQ(vc.currentShowIndex(), 2);
    EXPECT_FALSE(vc.controlBar().nextBtn.myEnabled());
    vc.goNext();
    EXPECT_FALSE(vc.animating());
    // Shown again at the end: the side without a neighbour gets no record, so it holds nothing stale.
    vc.showWithIndex(2, "u");
    EXPECT_EQ(vc.rightPreloadPageVC().pageFileModel(), nullptr);
    ASSERT_TRUE(vc.leftPreloadPageVC().pageFileModel());
    EXPECT_EQ(vc.leftPreloadPageVC().pageFileModel()->name, "item1.txt");
    // At or past the count the page is emptied and the window stays.
    int closes = 0;
    vc.closeWindowBlock = [&] { ++closes; };
    vc.showPhotoWithIndex(7);
    clock.advance(1.1);
    EXPECT_EQ(closes, 0);
    // An index out of range for showing: -1, and the window closes a second later.
    vc.showWithIndex(7, "u");
    EXPECT_EQ(vc.currentShowIndex(), -1);
    clock.advance(0.9);
    EXPECT_EQ(closes, 0);
    clock.advance(0.2);
    EXPECT_EQ(closes, 1);
}

TEST(PhotoViewerTest, BarButtonsFollowThePointer) {
    zm::test::VirtualClock clock;
    auto source = std::make_shared<ListSource>(3);
    RBNewPhotoController vc;
    vc.setPhotoVCDelegate(source);
    vc.showWithIndex(0, "u");
    auto& bar = vc.controlBar();
    auto centreOf = [&](const RBPhotoBtn& b) {
        auto all = bar.buttons();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].first == &b) return (i + 0.5) * RBPhotoControlBar::kWidth / all.size();
        return -1.0;
    };
    // Entering, pressing, releasing and leaving a button: its images for states 0, 1, 2 and 3.
    bar.pointerMoved(centreOf(bar.nextBtn));
    EXPECT_EQ(bar.nextBtn.currentImage(), "picview_next_hover");
    bar.pointerPressed(centreOf(bar.nextBtn));
    EXPECT_EQ(bar.nextBtn.mouseState(), 1);
    bar.pointerReleased(centreOf(bar.nextBtn));
    EXPECT_EQ(bar.nextBtn.mouseState(), 2);
    bar.pointerMoved(centreOf(bar.downloadBtn));
    EXPECT_EQ(bar.nextBtn.currentImage(), "picview_next");
    EXPECT_EQ(bar.downloadBtn.currentImage(), "picview_download_hover");
    bar.pointerLeft();
    EXPECT_EQ(bar.downloadBtn.currentImage(), "picview_download");
    // A disabled button keeps its disabled image whatever the pointer does, and shows its state when enabled.
    bar.pointerMoved(centreOf(bar.previousBtn));
    EXPECT_EQ(bar.previousBtn.currentImage(), "picview_previous_disabled");
    bar.previousBtn.setMyEnabled(true);
    EXPECT_EQ(bar.previousBtn.currentImage(), "picview_previous_hover");
}

TEST(PhotoViewerTest, BarHidesAfterThreeSecondsUnlessShownAndCatcherZones) {
    zm::test::VirtualClock clock;
    auto source = std::make_shared<ListSource>(2);
    {
        RBNewPhotoController vc;
        vc.setPhotoVCDelegate(source);
        clock.advance(3.1);
        EXPECT_TRUE(vc.controlBar().hidden);
    }
    RBNewPhotoController vc;
    vc.setPhotoVCDelegate(source);
    vc.setViewSize(1000, 700);
    auto& in = vc.listenActionView();
    in.startListen();
    in.mouseMoved(500, 150, 1000);  // the bottom strip shows the bar
    clock.advance(3.1);
    EXPECT_FALSE(vc.controlBar().hidden);
    in.mouseMoved(500, 200, 1000);
    EXPECT_TRUE(vc.controlBar().hidden);
    in.mouseMoved(500, 199, 1000);
    EXPECT_FALSE(vc.controlBar().hidden);
    // Double click in the bar zone does nothing; outside it toggles the fit (the page swallows it without a picture).
    EXPECT_FALSE(in.mouseDown(500, 50, 2, 1000));
    EXPECT_TRUE(in.mouseDown(500, 50, 1, 1000));
    // Keys reach the viewer only while listening and while its window is key.
    EXPECT_TRUE(in.keyDown(124, false));
    clock.advance(0.3);
    vc.isKeyWindowBlock = [] { return false; };
    EXPECT_FALSE(in.keyDown(123, false));
    vc.isKeyWindowBlock = nullptr;
    in.stopListen();
    EXPECT_FALSE(in.keyDown(123, false));
    in.startListen();
    // A mostly vertical scroll makes no swipe; a horizontal one swipes once, after the gesture ended.
    int swipes = 0;
    in.swipeLeft = [&] { ++swipes; };
    in.swipeRight = [&] { ++swipes; };
    in.scrollWheel(1, 5, true, false);
    in.scrollWheel(0, 0, true, true);
    in.scrollWheel(0, 0, true, false);
    EXPECT_EQ(swipes, 0);
    in.scrollWheel(-6, 1, true, false);
    in.scrollWheel(-3, 0, true, false);
    EXPECT_EQ(swipes, 0);
    in.scrollWheel(0, 0, true, true);
    in.scrollWheel(0, 0, true, false);
    EXPECT_EQ(swipes, 1);
    // Full screen look of the full-screen button.
    vc.windowDidEnterFullScreen();
    EXPECT_EQ(vc.controlBar().fullScreenBtn.currentImage(), "picview_minisize");
    vc.windowDidExitFullScreen();
    EXPECT_EQ(vc.controlBar().fullScreenBtn.currentImage(), "picview_maxsize");
}

TEST(PhotoViewerTest, DeletingTheLastAndTheOnlyPhoto) {
    zm::test::VirtualClock clock;
    auto source = std::make_shared<ListSource>(2);
    RBNewPhotoController vc;
    vc.setPhotoVCDelegate(source);
    vc.confirmDeleteBlock = [](std::function<void(bool)> answer) { answer(true); };
    int closes = 0;
    vc.closeWindowBlock = [&] { ++closes; };
    vc.showWithIndex(1, "u");
    source->ok = false;
    vc.deletePhoto();
    EXPECT_EQ(vc.lastToast(), text("delete_failed_retry"));
    EXPECT_EQ(vc.currentShowIndex(), 1);
    EXPECT_TRUE(vc.controlBar().deleteBtn.myEnabled());
    source->ok = true;
    vc.deletePhoto();
    EXPECT_EQ(vc.lastToast(), text("delete_success"));
    EXPECT_EQ(vc.currentShowIndex(), 0);
    clock.advance(0.6);  // the photo before it is shown
    vc.deletePhoto();
    EXPECT_EQ(vc.lastToast(), text("all_image_deleted"));
    EXPECT_EQ(vc.currentShowIndex(), -1);
    clock.advance(1.4);
    EXPECT_EQ(closes, 0);
    clock.advance(0.2);
    EXPECT_EQ(closes, 1);  // 1.5 s after the result
}
