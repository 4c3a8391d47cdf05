#pragma once
// The movie window's content: the picture, the centre button, the idle listener, the loading view, the bottom
// toast, the error view, the title bar, the control bar and the three pop-ups, laid over one another, with
// their callbacks wired to the playback core. It is the core's view (RBMoviePlayerView).
#include "media/movie/RBMoviePlayerController.h"
#include "media/movie/ui/RBListenMouseView.h"
#include "media/movie/ui/RBMoviePopups.h"
#include "media/movie/ui/RBPlayerControlBar.h"
#include "media/movie/ui/RBPlayerTitleBar.h"
#include "kit/ZMKitTypes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Gtk {
class Widget;
class Overlay;
class Picture;
class Label;
}  // namespace Gtk
class RBBarView;
class ZMHoverImgBtn;

// Where everything lies in a player view of a given size (top-down coordinates, origin at the top left).
namespace RBMoviePlayerLayout {
ZMRect titleBar(ZMSize view, double lift);
// The control bar centred in the view's width, its bottom edge `bottomY` above the view's bottom.
ZMRect controlBar(ZMSize view, double bottomY = RBPlayerControlBar::kShownY);
// A pop-up of `size` whose left edge is the control bar's right edge minus `fromRight`, its bottom edge 41 below
// the control bar's top edge.
ZMRect popup(ZMSize view, const ZMRect& controlBar, double fromRight, ZMSize size);
inline constexpr double kVolumeFromRight = 100, kSpeedFromRight = 198, kResolutionFromRight = 208;
ZMRect loadingView(ZMSize view, double labelWidth);
// The toast's width follows its content; its bottom edge lies 130 above the view's bottom.
ZMRect bottomToast(ZMSize view, double width);
// The error view is 76 high, taller when its message takes more than one line.
ZMRect errorView(ZMSize view, double height = 76);
ZMRect centered(ZMSize view, ZMSize size);
// A pop-up keeps clicks inside its frame grown 25 points downward.
bool keepsPopupOpen(const ZMRect& popup, ZMPoint click);
}  // namespace RBMoviePlayerLayout

class RBMoviePlayerContent : public zm::media::RBMoviePlayerView {
public:
    explicit RBMoviePlayerContent(std::shared_ptr<zm::media::RBMoviePlayerController> controller);
    ~RBMoviePlayerContent() override;
    RBMoviePlayerContent(const RBMoviePlayerContent&) = delete;
    RBMoviePlayerContent& operator=(const RBMoviePlayerContent&) = delete;

    // Makes the widgets and tells the core its view loaded.
    Gtk::Widget& view();
    // The bars, the listener's wiring and the pop-ups, in this order; then the core starts playing.
    void viewDidAppear();
    void windowSizeChanged();
    void windowEnterFullScreen();
    void windowExistFullScreen();

    // The window's part, set by the window controller.
    std::function<void()> toggleFullScreenBlock;
    std::function<bool()> isKeyWindowBlock;
    std::function<void()> didCloseBlock;
    // The title bar's text changed (the movie shown).
    std::function<void(const std::string&)> titleChangedBlock;

    zm::media::RBMoviePlayerController& controller() { return *controller_; }
    RBPlayerTitleBar* playTitleBar() { return titleBar_.get(); }
    RBPlayerControlBar* playControlBar() { return controlBar_.get(); }
    RBMovieVolumeBar* movieVolumeBar() { return volumeBar_.get(); }
    RBMoviePlaySpeedBar* movieSpeedBar() { return speedBar_.get(); }
    RBMovieResolutionBar* movieResolutionBar() { return resolutionBar_.get(); }
    RBListenMouseView* listenMouseView() { return listener_; }
    ZMHoverImgBtn* centerStartBtn() { return centerBtn_; }
    Gtk::Picture* holderView() { return picture_; }
    // The overlays as shown now (nullptr when not in the view).
    Gtk::Widget* loadingView() const;
    Gtk::Widget* bottomTipDeskView() const;
    Gtk::Widget* playErrorView() const;
    std::string loadingText() const;
    std::string toastText() const;
    std::int64_t toastType() const { return toastType_; }
    // The frame of a placed child, top-down in the content.
    std::optional<ZMRect> frameOf(Gtk::Widget* child) const;

    // ---- RBMoviePlayerView
    void attachVideo(GdkPaintable* paintable) override;
    void detachVideo() override;
    void setHolderViewHidden(bool hidden) override;
    void setCenterStartBtnHidden(bool hidden) override;
    void showLoadingView(const std::string& label) override;
    void hideLoadingView() override;
    void showBottomToast(std::int64_t type, const std::string& text) override;
    void hideBottomToast() override;
    void showPlayErrorView() override;
    void removePlayErrorView() override;
    void setTitleStr(const std::string& title) override;
    void changePlayOrPauseImage(bool playing) override;
    void setMediaProgressIsEnd(bool ended) override;
    void playEnd(bool ended) override;
    void updateResolutionWithTitle(const std::string& title) override;
    void updateVolumeState(bool audible) override;
    void updateVolumeProgress(double fraction) override;
    void updatePlaySpeedTitle(int speedIndex) override;
    void resetSubViewWithSupportResolution(const std::vector<std::int64_t>& types) override;
    void toggleResolutionPopup() override;
    void hidePopups() override;
    void resetListen() override;
    void removeMonitor() override;
    void setStopListenBarAction(bool stop) override;
    bool isKeyWindow() const override;
    void movieWindowDidClose() override;

private:
    void loadPlayTitleBar();
    void loadControlBar();
    void loadListenViewEvent();
    void loadMovieVolumeBar();
    void loadMovieSpeedBar();
    void loadMovieResolutionBar();
    void addOverlay(Gtk::Widget& w);
    void relayout();
    bool placeChild(Gtk::Widget* child, Gdk::Rectangle& allocation);
    ZMSize viewSize() const;
    void hideShowingPopups();
    void oneClicked(const RBMouseDownEvent& e);
    void pressButtonAt(double x, double y);

    std::shared_ptr<zm::media::RBMoviePlayerController> controller_;
    std::unique_ptr<RBPlayerTitleBar> titleBar_;
    std::unique_ptr<RBPlayerControlBar> controlBar_;
    std::unique_ptr<RBMovieVolumeBar> volumeBar_;
    std::unique_ptr<RBMoviePlaySpeedBar> speedBar_;
    std::unique_ptr<RBMovieResolutionBar> resolutionBar_;

    Gtk::Overlay* root_ = nullptr;
    Gtk::Picture* picture_ = nullptr;
    RBListenMouseView* listener_ = nullptr;
    ZMHoverImgBtn* centerBtn_ = nullptr;
    RBBarView* loading_ = nullptr;
    Gtk::Label* loadingLabel_ = nullptr;
    RBBarView* toast_ = nullptr;  // made on first use and kept
    bool toastShown_ = false;
    Gtk::Label* toastLabel_ = nullptr;
    std::int64_t toastType_ = -1;
    double toastWidth_ = 0;
    zm::platform::animation::AnimationTarget toastLayer_;
    RBBarView* error_ = nullptr;
    double errorHeight_ = 0;
    bool appeared_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
