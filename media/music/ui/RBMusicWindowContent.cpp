/*
 * Builds the music window's view and links each panel to the music controller in both directions.
 * The controller reaches the panels through the UI adapter, while a user action in a panel runs a
 * block that calls the controller. Panels are made on first use, with or without a view: attach()
 * puts a new panel into an existing view, and view() picks up those made earlier. Placement starts
 * when the toolkit allocates the content view: onLayout stores the new size, then frameAt()
 * computes each child's frame from it. Frame rules count y from the bottom, so topLeft() flips
 * them for the toolkit.
 */
#include "media/music/ui/RBMusicWindowContent.h"

#include <gtk/gtk.h>
#include <gtkmm/gestureclick.h>

#include <algorithm>
#include <cmath>

namespace zm::musicui {

using media::RBMusicCoverDesk;
using Layer = RBMusicCoverDesk::Layer;

namespace {

// Ranks of the view's children, bottom to top. The listener lies under the bars: the toolkit gives a click
// to the topmost widget only, so the bars must be above it to get theirs, and a click that reaches the
// listener is one that no bar took.
enum Rank { kDeskRank = 0, kListenerRank = 1, kControlRank = 2, kVolumeRank = 3, kTitleRank = 4, kListRank = 5 };

// The result is borrowed. A picture's own texture wins; otherwise the image is looked up by name
// and put in `keep`, which the caller must hold for as long as it uses the pointer. With neither a
// texture nor a known name the result is null.
GdkTexture* textureOf(const media::RBCoverPicture& p, ZMImageRef& keep) {
    if (p.texture()) return p.texture();
    if (p.imageName().empty()) return nullptr;
    keep = ZMImage::named(p.imageName());
    return keep ? keep->texture() : nullptr;
}

// A picture without a texture draws nothing. A radius above 0 clips the texture to rounded
// corners.
void drawPicture(GtkSnapshot* s, const media::RBCoverPicture& p, const ZMRect& r, double radius) {
    ZMImageRef keep;
    GdkTexture* tex = textureOf(p, keep);
    if (!tex) return;
    graphene_rect_t g = zmdraw::rect(r);
    if (radius > 0) {
        GskRoundedRect rr;
        gsk_rounded_rect_init_from_rect(&rr, &g, static_cast<float>(radius));
        gtk_snapshot_push_rounded_clip(s, &rr);
    }
    gtk_snapshot_append_texture(s, tex, &g);
    // Must match the push above under the same condition, or the snapshot's stack is left
    // unbalanced.
    if (radius > 0) gtk_snapshot_pop(s);
}

// Moves the origin to (cx, cy), turns, and moves it back, so that this point stays where it is.
// The transform stays on the snapshot, so callers wrap the call in save and restore. A turn of
// pi/2 becomes -90 degrees, which is counterclockwise on screen.
void rotateAbout(GtkSnapshot* s, double cx, double cy, double radiansYUp) {
    graphene_point_t c = GRAPHENE_POINT_INIT(static_cast<float>(cx), static_cast<float>(cy));
    gtk_snapshot_translate(s, &c);
    // The desk's y axis points up; on screen it points down, so the turn's sense flips.
    gtk_snapshot_rotate(s, static_cast<float>(-radiansYUp * 180.0 / M_PI));
    graphene_point_t back = GRAPHENE_POINT_INIT(static_cast<float>(-cx), static_cast<float>(-cy));
    gtk_snapshot_translate(s, &back);
}

}  // namespace

// ---- the record player

RBMusicCoverDeskView::RBMusicCoverDeskView(media::RBMusicCoverDesk& desk) : desk_(desk) {
    // The record player is only a picture, so the toolkit passes over it when it looks for the
    // widget under the pointer.
    set_can_target(false);
    // The desk model now holds a raw pointer to this widget and a callback into it; the destructor
    // takes both back.
    desk_.setHost(GTK_WIDGET(gobj()));
    desk_.setOnChange([this] { queue_draw(); });
}

// The desk belongs to the controller and can outlive this widget, so it must not keep a callback
// or host that points here.
RBMusicCoverDeskView::~RBMusicCoverDeskView() {
    desk_.setOnChange(nullptr);
    desk_.setHost(nullptr);
}

// The size is fixed, whatever space is offered. Minimum equals natural, so the parent's allocation
// never makes the desk smaller than its model's coordinates.
void RBMusicCoverDeskView::measure_vfunc(Gtk::Orientation o, int, int& minimum, int& natural, int& mb, int& nb) const {
    minimum = natural = static_cast<int>(o == Gtk::Orientation::HORIZONTAL ? RBMusicCoverDesk::kDeskWidth
                                                                           : RBMusicCoverDesk::kDeskHeight);
    // -1 tells the toolkit that there is no baseline.
    mb = nb = -1;
}

// Paints the layers in the order that layers() gives, so later ones cover earlier ones. Frames
// come with y pointing up and are flipped within the desk height H: a layer at y = 10 with height
// 20 starts at H - 30 from the top.
void RBMusicCoverDeskView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* s = snapshot->gobj();
    const double H = RBMusicCoverDesk::kDeskHeight;
    auto screen = [H](const media::RBDeskRect& f) { return ZMRect{f.x, H - f.y - f.height, f.width, f.height}; };
    for (Layer layer : RBMusicCoverDesk::layers()) {
        const auto f = RBMusicCoverDesk::frameOf(layer);
        const ZMRect r = screen(f);
        switch (layer) {
        case Layer::Record: {
            gtk_snapshot_save(s);
            rotateAbout(s, r.x + r.width / 2, r.y + r.height / 2, desk_.recordAngle());
            drawPicture(s, desk_.picture(Layer::Record), r, 0);
            // The label lies inside the record and turns with it.
            const auto lf = RBMusicCoverDesk::frameOf(Layer::Label);
            // The label's frame is relative to the record's, so its y is flipped within the
            // record's height and not within H. In a record 300 high, a label at y = 50 with
            // height 100 would start 150 below the record's top.
            const ZMRect lr{r.x + lf.x, r.y + (f.height - lf.y - lf.height), lf.width, lf.height};
            drawPicture(s, desk_.picture(Layer::Label), lr, RBMusicCoverDesk::cornerRadiusOf(Layer::Label));
            // Ends the turn here, so that the following layers are drawn upright.
            gtk_snapshot_restore(s);
            break;
        }
        // Already drawn with the record. Without this case the default branch would paint it a
        // second time, unturned and at the wrong place.
        case Layer::Label: break;
        case Layer::Spindle:
            zmdraw::fillRounded(s, r, RBMusicCoverDesk::cornerRadiusOf(Layer::Spindle), ZMColor::rgb255(29, 29, 31));
            break;
        case Layer::SwingArm: {
            gtk_snapshot_save(s);
            // The arm swings about its pivot, not its centre. The pivot is a point, so flipping it
            // needs no height.
            rotateAbout(s, RBMusicCoverDesk::kArmPositionX, H - RBMusicCoverDesk::kArmPositionY, desk_.armAngle());
            drawPicture(s, desk_.picture(layer), r, 0);
            gtk_snapshot_restore(s);
            break;
        }
        default: drawPicture(s, desk_.picture(layer), r, RBMusicCoverDesk::cornerRadiusOf(layer)); break;
        }
    }
}

// ---- the content view

RBMusicContentView::RBMusicContentView() { set_overflow(Gtk::Overflow::HIDDEN); }

// A GTK widget must let go of its children before it is finalized. The list holds plain pointers
// that are read here, so the children have to outlive this view; one that has already been moved
// elsewhere is left alone.
RBMusicContentView::~RBMusicContentView() {
    for (auto& c : children_)
        if (c.widget->get_parent() == this) c.widget->unparent();
}

void RBMusicContentView::addChild(Gtk::Widget& child, int rank, Frame frame) {
    // The child goes directly above the highest child of a rank not above its own.
    Gtk::Widget* below = nullptr;
    // Starts below the lowest rank, so that a child of rank 0 can match. With ranks 0, 2 and 4
    // present, a new child of rank 3 ends with best = 2 and goes between the control bar and the
    // title bar.
    int best = -1;
    for (auto& c : children_)
        if (c.rank <= rank && c.rank > best) {
            best = c.rank;
            below = c.widget;
        }
    // The first sibling is the bottom one, so a child with nothing of its rank or lower beneath it
    // goes to the start.
    if (below)
        child.insert_after(*this, *below);
    else
        child.insert_at_start(*this);
    // This list keeps the order of adding; the stacking order lives only in the toolkit's sibling
    // chain.
    children_.push_back({&child, rank, std::move(frame)});
    queue_allocate();
}

// The window's design size is also its minimum, so the frame rules can count on at least this much
// room when the toolkit honours it.
void RBMusicContentView::measure_vfunc(Gtk::Orientation o, int, int& minimum, int& natural, int& mb, int& nb) const {
    minimum = natural = static_cast<int>(o == Gtk::Orientation::HORIZONTAL ? RBMusicWindowContent::kWidth
                                                                           : RBMusicWindowContent::kHeight);
    mb = nb = -1;
}

// onLayout has to run before the loop: the frame functions given by attach() ignore their argument
// and read the size that the callback stores.
void RBMusicContentView::size_allocate_vfunc(int width, int height, int) {
    const ZMSize size{static_cast<double>(width), static_cast<double>(height)};
    if (onLayout) onLayout(size);
    for (auto& c : children_) {
        if (!c.widget->get_visible()) continue;
        ZMRect r = c.frame(size);
        int minW = 0, natW = 0, minH = 0, natH = 0, b1, b2;
        // GTK expects a widget to be measured before it is allocated, and the minimum sizes are
        // needed below.
        c.widget->measure(Gtk::Orientation::HORIZONTAL, -1, minW, natW, b1, b2);
        c.widget->measure(Gtk::Orientation::VERTICAL, -1, minH, natH, b1, b2);
        // A child must not get less than its minimum. If a frame is 40 wide and the minimum is 50,
        // the child gets 50 and grows to the right, since its origin stays.
        Gtk::Allocation a(static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
                          std::max(minW, static_cast<int>(std::lround(r.width))),
                          std::max(minH, static_cast<int>(std::lround(r.height))));
        c.widget->size_allocate(a, -1);
    }
}

// Overriding this replaces the toolkit's own drawing of children, so they are drawn here:
// background first, then siblings from bottom to top.
void RBMusicContentView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    zmdraw::fillRect(snapshot->gobj(), {0, 0, static_cast<double>(get_width()), static_cast<double>(get_height())},
                     ZMColor::rgb255(29, 29, 31));
    for (auto* w = get_first_child(); w; w = w->get_next_sibling()) snapshot_child(*w, snapshot);
}

// ---- the controller's window and panels

class RBMusicWindowContent::UI final : public media::RBMusicControllerUI {
public:
    // The content owns the controller, which is given this adapter, so a strong pointer back would
    // form a cycle. Calls that arrive after the content has gone do nothing or return a fixed
    // answer. Calls that use a panel make it if it does not exist yet.
    explicit UI(std::weak_ptr<RBMusicWindowContent> content) : content_(std::move(content)) {}
    void updateTitleWithString(const std::string& title) override {
        if (auto c = content_.lock()) c->playTitleBar().updateTitleWithString(title);
    }
    void enterFullScreen() override {
        if (auto c = content_.lock()) c->playTitleBar().enterFullScreen();
    }
    void existFullScreen() override {
        if (auto c = content_.lock()) c->playTitleBar().existFullScreen();
    }
    void updatePlayModel(std::int64_t mode) override {
        if (auto c = content_.lock()) c->playControlBar().updatePlayModel(mode);
    }
    void updatePlayerState(bool playing) override {
        if (auto c = content_.lock()) c->playControlBar().updatePlayerState(playing);
    }
    void updateVolumeState(bool audible) override {
        if (auto c = content_.lock()) c->playControlBar().updateVolumeState(audible);
    }
    void updateMediaProgressIsEnd(bool ended) override {
        if (auto c = content_.lock()) c->playControlBar().updateMediaProgressIsEnd(ended);
    }
    void updateVolumeProgress(double volume) override {
        if (auto c = content_.lock()) c->musicVolumeBar().updateVolumeProgress(volume);
    }
    void initMusicList(const media::RBMusicListPtr& list) override {
        if (auto c = content_.lock()) {
            // The title bar comes first, so that the panel lies directly above it.
            c->playTitleBar();
            c->musicListBar().initMusicList(list);
        }
    }
    bool musicListIsHidden() override {
        auto c = content_.lock();
        // Without a content the list counts as hidden.
        return !c || c->musicListBar().isHidden();
    }
    // If the content has gone, the completion is dropped without being called.
    void reloadDataComplateB(std::function<void()> complate) override {
        if (auto c = content_.lock()) c->musicListBar().reloadDataComplateB(std::move(complate));
    }
    void cleanMusicList() override {
        if (auto c = content_.lock()) c->musicListBar().cleanMusicList();
    }
    void startListenForMusicWindow() override {
        if (auto c = content_.lock()) c->listenMouseView().startListenForMusicWindow();
    }
    void resetListen() override {
        if (auto c = content_.lock()) c->listenMouseView().resetListen();
    }
    void removeMonitor() override {
        if (auto c = content_.lock()) c->listenMouseView().removeMonitor();
    }
    bool windowIsKeyWindow() override {
        auto c = content_.lock();
        // While no block is set the window counts as key; once the content has gone it does not.
        return c && (!c->isKeyWindowBlock || c->isKeyWindowBlock());
    }
    void releaseMusicWindow() override {
        auto c = content_.lock();
        // The local shared pointer keeps the content alive during the block, even if the block
        // drops the owner's last reference.
        if (c && c->releaseBlock) c->releaseBlock();
    }

private:
    std::weak_ptr<RBMusicWindowContent> content_;
};

std::shared_ptr<RBMusicWindowContent> RBMusicWindowContent::create() {
    // The constructor is private, which rules out make_shared. The object must be held by a shared
    // pointer before the adapter can take its weak one. The panels' wiring reads controller_, so
    // it is set before the content is handed out.
    std::shared_ptr<RBMusicWindowContent> c(new RBMusicWindowContent());
    c->controller_ = media::RBMusicController::create(std::make_shared<UI>(c));
    return c;
}

// The control bar is shared and might outlast this object, so its blocks that read from and seek
// in the player are cut first.
RBMusicWindowContent::~RBMusicWindowContent() {
    if (controlBar_) {
        controlBar_->readMediaInfoBlock = nullptr;
        controlBar_->playProgressChangedBlock = nullptr;
    }
    if (listenerLogic_) {
        listenerLogic_->keyDownBlock = nullptr;
        listenerLogic_->oneClicked = nullptr;
    }
    // The widgets leave the view before their panels go.
    root_.reset();
}

// At height 600 the control bar, 100 high with its bottom at 20, starts 480 from the top.
ZMRect RBMusicWindowContent::topLeft(const ZMRect& r) const { return {r.x, size_.height - r.y - r.height, r.width, r.height}; }

ZMRect RBMusicWindowContent::titleBarFrame() const {
    return {0, size_.height - RBMusicPlayerTitleBar::kHeight, size_.width, RBMusicPlayerTitleBar::kHeight};
}
ZMRect RBMusicWindowContent::controlBarFrame() const {
    return {RBMusicPlayerControlBar::kOriginX, RBMusicPlayerControlBar::kOriginY, RBMusicPlayerControlBar::kWidth,
            RBMusicPlayerControlBar::kHeight};
}
// Pinned to the right edge: at width 1000 its left side is at 692.
ZMRect RBMusicWindowContent::musicListBarFrame() const {
    return {size_.width - 308, 8, ZMMusicListBar::kWidth, ZMMusicListBar::kHeight};
}
// Hangs on the control bar's upper right corner. The bar ends at x = 219 + 562 = 781 and y = 20 +
// 100 = 120, which puts the pop-up's lower left corner at (681, 55), overlapping the bar.
ZMRect RBMusicWindowContent::musicVolumeBarFrame() const {
    ZMRect bar = controlBarFrame();
    return {bar.maxX() - 100, bar.maxY() - 65, ZMMusicVolumeBar::kWidth, ZMMusicVolumeBar::kHeight};
}
// Centred across the view, and upright between the control bar and the title bar. At height 600
// that gap runs from 120 to 560. If the desk is taller than the gap, it rests on the control bar
// and its upper part runs under the title bar.
ZMRect RBMusicWindowContent::coverDeskFrame() const {
    const double bottom = controlBarFrame().maxY();
    const double top = size_.height - RBMusicPlayerTitleBar::kHeight;
    return {(size_.width - RBMusicCoverDesk::kDeskWidth) / 2,
            bottom + std::max(0.0, (top - bottom - RBMusicCoverDesk::kDeskHeight) / 2), RBMusicCoverDesk::kDeskWidth,
            RBMusicCoverDesk::kDeskHeight};
}

// Gives the frame with a top-left origin, as the content view needs it.
ZMRect RBMusicWindowContent::frameAt(int rank) const {
    switch (rank) {
    case kDeskRank: return topLeft(coverDeskFrame());
    case kListenerRank: return {0, 0, size_.width, size_.height};
    case kControlRank: return topLeft(controlBarFrame());
    case kVolumeRank: return topLeft(musicVolumeBarFrame());
    case kTitleRank: return topLeft(titleBarFrame());
    case kListRank: {
        ZMRect r = topLeft(musicListBarFrame());
        // Only the drawn place moves with the slide. Click tests use musicListBarFrame(), the
        // place at rest.
        if (listBar_) r.x += listBar_->slideOffset();
        return r;
    }
    default: return {};
    }
}

// Does nothing while there is no view, when there is no widget (no display), or when the widget
// already has a parent. It can therefore be called both when a panel is made and when the view is
// made.
void RBMusicWindowContent::attach(Gtk::Widget* widget, int rank) {
    if (!root_ || !widget || widget->get_parent()) return;
    root_->addChild(*widget, rank, [this, rank](ZMSize) { return frameAt(rank); });
}

// The bar gets the present width at once; later widths reach it through viewDidLayout().
RBMusicPlayerTitleBar& RBMusicWindowContent::playTitleBar() {
    if (!titleBar_) {
        titleBar_ = std::make_unique<RBMusicPlayerTitleBar>();
        titleBar_->setWidth(size_.width);
        attach(titleBar_->view(), kTitleRank);
    }
    return *titleBar_;
}

RBMusicPlayerControlBar& RBMusicWindowContent::playControlBar() {
    if (!controlBar_) {
        controlBar_ = RBMusicPlayerControlBar::create();
        auto& bar = *controlBar_;
        // The blocks hold the controller weakly, so a panel never keeps it alive, and a late
        // action finds nothing to call.
        std::weak_ptr<media::RBMusicController> weak = controller_;
        // Shows the present mode from the start; later changes arrive through the UI adapter.
        bar.updatePlayModel(controller_->playModel());
        bar.playOrPauseBlock = [weak] {
            if (auto c = weak.lock()) c->playOrPauseAction();
        };
        bar.playProgressChangedBlock = [weak](RBMusicPlayerControlBar*, double fraction) {
            if (auto c = weak.lock()) c->seekWithProgress(fraction);
        };
        bar.readMediaInfoBlock = [weak]() -> std::optional<RBMusicMediaInfo> {
            auto c = weak.lock();
            // No value when the controller has gone or has no player yet, which differs from a
            // player that has no media.
            if (!c || !c->player()) return std::nullopt;
            const auto& p = *c->player();
            return RBMusicMediaInfo{p.hasMedia(), p.length(), p.time()};
        };
        bar.proviousMusicBlock = [weak] {
            if (auto c = weak.lock()) c->previousAction();
        };
        bar.nextMusicBlock = [weak] {
            if (auto c = weak.lock()) c->nextAction();
        };
        bar.playModelChangeBlock = [weak](RBMusicPlayerControlBar*) {
            if (auto c = weak.lock()) c->playModelChange();
        };
        // These two blocks act on sibling panels, so they go through the content. The first press
        // also makes the panel, and its own hidden state then decides between showing and hiding.
        std::weak_ptr<RBMusicWindowContent> self = weak_from_this();
        bar.showMusicListBlock = [self] {
            auto s = self.lock();
            if (!s) return;
            auto& list = s->musicListBar();
            if (list.isHidden())
                list.showWithAnimation(true);
            else
                list.hiddenWithAnimation(true);
        };
        bar.clickVolumeBlock = [self] {
            auto s = self.lock();
            if (!s) return;
            auto& volume = s->musicVolumeBar();
            if (volume.isHidden())
                volume.showVolumeBar();
            else
                volume.hiddenVolumeBar();
        };
        attach(bar.view(), kControlRank);
    }
    return *controlBar_;
}

RBListenMouseLogic& RBMusicWindowContent::listenMouseView() {
    if (!listenerLogic_) {
        // With a display the logic belongs to the listener widget; without one it is owned on its
        // own. Either way listenerLogic_ points at it, and the wiring below is the same.
        if (hasDisplay()) {
            listenerView_ = std::make_unique<RBListenMouseView>();
            listenerLogic_ = &listenerView_->logic();
        } else {
            ownListener_ = std::make_unique<RBListenMouseLogic>();
            listenerLogic_ = ownListener_.get();
        }
        std::weak_ptr<media::RBMusicController> weak = controller_;
        listenerLogic_->keyDownBlock = [weak](std::int16_t key) {
            auto c = weak.lock();
            // A negative key is refused before the cast, because -1 would otherwise turn into
            // 65535.
            return c && key >= 0 && c->listenedKeyDownEvent(static_cast<std::uint16_t>(key));
        };
        // The music window's bars never hide.
        listenerLogic_->hideBarBlock = [](RBListenMouseLogic&) {};
        listenerLogic_->showBarBlock = [] {};
        std::weak_ptr<RBMusicWindowContent> self = weak_from_this();
        listenerLogic_->oneClicked = [self](const RBMouseDownEvent& e) {
            // The content fills the window below its title band, so window points with the origin at the
            // bottom left are the view's points.
            if (auto s = self.lock()) s->oneClickedAt({e.windowX, e.windowY});
        };
        attach(listenerView_.get(), kListenerRank);
    }
    return *listenerLogic_;
}

ZMMusicListBar& RBMusicWindowContent::musicListBar() {
    if (!listBar_) {
        listBar_ = ZMMusicListBar::create();
        std::weak_ptr<media::RBMusicController> weak = controller_;
        listBar_->controlMusicBlock = [weak](const RBFileModelPtr& r) {
            if (auto c = weak.lock()) c->controlMusic(r);
        };
        // The row index is not passed on; the controller identifies the track by its file model.
        listBar_->deleteMusicBlock = [weak](const RBFileModelPtr& r, std::size_t) {
            if (auto c = weak.lock()) c->deleteMusic(r);
        };
        listBar_->cleanMusicListBlock = [weak] {
            if (auto c = weak.lock()) c->cleanMusicListAction();
        };
        // Each slide step asks for a new allocation, in which frameAt() adds the current slide
        // offset.
        listBar_->onSlide = [this] {
            if (root_) root_->queue_allocate();
        };
        attach(listBar_->view(), kListRank);
    }
    return *listBar_;
}

ZMMusicVolumeBar& RBMusicWindowContent::musicVolumeBar() {
    if (!volumeBar_) {
        volumeBar_ = ZMMusicVolumeBar::create();
        std::weak_ptr<media::RBMusicController> weak = controller_;
        volumeBar_->volumeProgressChangedBlock = [weak](double v) {
            if (auto c = weak.lock()) c->volumeProgressChanged(v);
        };
        attach(volumeBar_->view(), kVolumeRank);
    }
    return *volumeBar_;
}

void RBMusicWindowContent::viewDidLoad() {
    if (loaded_) return;
    // Set before the call, so that a nested call cannot load the controller twice.
    loaded_ = true;
    controller_->viewDidLoad();
}

void RBMusicWindowContent::viewDidLayout(ZMSize size) {
    // Every frame rule reads this size, so it is stored before anything is placed.
    size_ = size;
    if (titleBar_) titleBar_->setWidth(size.width);
    // The volume pop-up is placed again by its rule at each layout; the frames are computed from size_.
}

// Clicks on the list or the control bar leave the list open; the bar counts because its list
// button does its own toggling. In a 1000 by 600 view a click at (500, 300) lies outside both and
// closes the list.
void RBMusicWindowContent::oneClickedAt(ZMPoint p) {
    auto& list = musicListBar();
    if (!list.isHidden() && !musicListBarFrame().contains(p) && !controlBarFrame().contains(p))
        list.hiddenWithAnimation(true);
    hideVolumeBarOutside(p);
}

void RBMusicWindowContent::hideVolumeBarOutside(ZMPoint p) {
    auto& volume = musicVolumeBar();
    ZMRect zone = musicVolumeBarFrame();
    // y points up, so lowering y and adding the same amount to the height grows the zone downward
    // and keeps its top. With the pop-up's bottom at 55 the zone begins at 30.
    zone.y -= 25;
    zone.height += 25;
    if (!volume.isHidden() && !zone.contains(p)) volume.hiddenVolumeBar();
}

// The controller gets a new list object, so later changes to the caller's vector do not reach it.
// The list is set before the index that selects from it.
void RBMusicWindowContent::setMusics(const std::vector<RBFileModelPtr>& musics, std::int64_t index) {
    controller_->setPlayMusics(std::make_shared<media::RBMusicList>(musics));
    controller_->setMusicIndex(index);
}

void RBMusicWindowContent::playMusics(const std::vector<RBFileModelPtr>& musics, std::int64_t index) {
    setMusics(musics, index);
    controller_->play();
}

// root_ is set before any attach() call, because attach() ignores panels while there is no view.
// Later calls return the same widget.
Gtk::Widget* RBMusicWindowContent::view() {
    if (!hasDisplay()) return nullptr;
    if (root_) return root_.get();
    root_ = std::make_unique<RBMusicContentView>();
    std::weak_ptr<RBMusicWindowContent> self = weak_from_this();
    root_->onLayout = [self](ZMSize size) {
        if (auto s = self.lock()) s->viewDidLayout(size);
    };
    // The listener lies under the bars and hears only clicks that no bar took: the pop-up's rule watches every
    // press on its way down to whatever takes it, and lets it through.
    auto press = Gtk::GestureClick::create();
    // 0 listens to every mouse button, not just the primary one.
    press->set_button(0);
    // In the capture phase the parent sees the press before the child under the pointer. The
    // handler does not claim it, so the child still gets it.
    press->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    press->signal_pressed().connect([self](int, double x, double y) {
        auto s = self.lock();
        if (!s || !s->root_) return;
        // Into the frames' coordinates (origin at the bottom left).
        s->hideVolumeBarOutside({x, s->root_->get_height() - y});
    });
    root_->add_controller(press);
    desk_ = std::make_unique<RBMusicCoverDeskView>(controller_->coverDesk());
    attach(desk_.get(), kDeskRank);
    // Panels made before the view get their places now.
    if (listenerView_) attach(listenerView_.get(), kListenerRank);
    // Panels not made yet attach themselves when they are. The order of these calls is free, since
    // addChild() stacks by rank.
    if (controlBar_) attach(controlBar_->view(), kControlRank);
    if (volumeBar_) attach(volumeBar_->view(), kVolumeRank);
    if (titleBar_) attach(titleBar_->view(), kTitleRank);
    if (listBar_)
        attach(listBar_->view(), kListRank);
    return root_.get();
}

}  // namespace zm::musicui
