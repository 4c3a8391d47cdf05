#pragma once
// The music window's content: the music controller's view with the record player on its cover desk and the
// five panels (title bar, control bar, idle listener, play list panel, volume pop-up), each made on first use,
// placed by the window's rules and wired to the controller. It is the controller's RBMusicControllerUI.
//
// Frames are in the view's coordinates with the origin at the bottom left, as the panels' rules give them.
#include "media/movie/ui/RBListenMouseView.h"
#include "media/music/RBMusicController.h"
#include "media/music/ui/RBMusicPlayerControlBar.h"
#include "media/music/ui/RBMusicPlayerTitleBar.h"
#include "media/music/ui/ZMMusicListBar.h"
#include "media/music/ui/ZMMusicVolumeBar.h"

#include <functional>
#include <map>
#include <memory>

namespace zm::musicui {

// The record player drawn from the controller's cover desk model.
class RBMusicCoverDeskView : public Gtk::Widget {
public:
    explicit RBMusicCoverDeskView(media::RBMusicCoverDesk& desk);
    ~RBMusicCoverDeskView() override;

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    void measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural, int& minimum_baseline,
                       int& natural_baseline) const override;

private:
    media::RBMusicCoverDesk& desk_;
};

// A view whose children lie at frames computed from its size, in a fixed order from bottom to top.
class RBMusicContentView : public Gtk::Widget {
public:
    using Frame = std::function<ZMRect(ZMSize)>;  // origin at the top left
    RBMusicContentView();
    ~RBMusicContentView() override;
    // Adds the child at its rank (higher ranks lie above lower ones).
    void addChild(Gtk::Widget& child, int rank, Frame frame);
    std::function<void(ZMSize)> onLayout;

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    void measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural, int& minimum_baseline,
                       int& natural_baseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    struct Child {
        Gtk::Widget* widget;
        int rank;
        Frame frame;
    };
    std::vector<Child> children_;
};

class RBMusicWindowContent : public std::enable_shared_from_this<RBMusicWindowContent> {
public:
    static constexpr double kWidth = 1000, kHeight = 600;

    static std::shared_ptr<RBMusicWindowContent> create();
    ~RBMusicWindowContent();
    RBMusicWindowContent(const RBMusicWindowContent&) = delete;
    RBMusicWindowContent& operator=(const RBMusicWindowContent&) = delete;

    const std::shared_ptr<media::RBMusicController>& musicCtr() const { return controller_; }

    // The panels, each made (placed and wired) on first use.
    RBMusicPlayerTitleBar& playTitleBar();
    RBMusicPlayerControlBar& playControlBar();
    RBListenMouseLogic& listenMouseView();
    ZMMusicListBar& musicListBar();
    ZMMusicVolumeBar& musicVolumeBar();
    bool hasTitleBar() const { return static_cast<bool>(titleBar_); }
    bool hasControlBar() const { return static_cast<bool>(controlBar_); }
    bool hasListener() const { return listenerLogic_ != nullptr; }
    bool hasMusicListBar() const { return static_cast<bool>(listBar_); }
    bool hasMusicVolumeBar() const { return static_cast<bool>(volumeBar_); }

    // Frames by the placement rules, for the view's size now.
    ZMSize viewSize() const { return size_; }
    ZMRect titleBarFrame() const;
    ZMRect controlBarFrame() const;
    ZMRect musicListBarFrame() const;  // at rest, without the slide
    ZMRect musicVolumeBarFrame() const;
    ZMRect coverDeskFrame() const;

    // The view loaded: the controller's own load (mode, bars, listener, turntable, the first play 0.5 s later).
    void viewDidLoad();
    // The view's size changed (the volume pop-up is placed again).
    void viewDidLayout(ZMSize size);
    // A single click outside the control-bar zone, at a point of the view.
    void oneClickedAt(ZMPoint point);
    // The volume pop-up goes on a click outside its frame grown 25 points downward, on the bars as well.
    void hideVolumeBarOutside(ZMPoint point);
    // A new list for the open window: a copy of the list, the index, then play.
    void playMusics(const std::vector<RBFileModelPtr>& musics, std::int64_t index);
    // The hand-over at the window's load (list, then index, no play).
    void setMusics(const std::vector<RBFileModelPtr>& musics, std::int64_t index);

    // The window's part, set by the window controller.
    std::function<bool()> isKeyWindowBlock;
    std::function<void()> releaseBlock;

    // The view (made on first use; nullptr without a display).
    Gtk::Widget* view();

private:
    class UI;
    RBMusicWindowContent() = default;
    void attach(Gtk::Widget* widget, int rank);
    ZMRect frameAt(int rank) const;
    ZMRect topLeft(const ZMRect& bottomLeft) const;

    std::shared_ptr<media::RBMusicController> controller_;
    ZMSize size_{kWidth, kHeight};
    bool loaded_ = false;
    std::unique_ptr<RBMusicContentView> root_;
    std::unique_ptr<RBMusicCoverDeskView> desk_;
    std::unique_ptr<RBMusicPlayerTitleBar> titleBar_;
    std::shared_ptr<RBMusicPlayerControlBar> controlBar_;
    std::unique_ptr<RBListenMouseView> listenerView_;
    std::unique_ptr<RBListenMouseLogic> ownListener_;
    RBListenMouseLogic* listenerLogic_ = nullptr;
    std::shared_ptr<ZMMusicListBar> listBar_;
    std::shared_ptr<ZMMusicVolumeBar> volumeBar_;
};

}  // namespace zm::musicui
