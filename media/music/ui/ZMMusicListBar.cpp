/*
 * Builds the play list panel and its rows, finds a cover for each row and slides the panel in and
 * out. Records flow from the list given to initMusicList through reloadData and makeRow into row
 * objects, which are reused by index. Covers are decoded on a background queue and come back to
 * the main queue, where a row drops them if it has since taken another record. Clicks travel the
 * other way, from row block to panel block to the owner. Both slides end in slideDidStop, which
 * reloads or hides. Widgets exist only once view() is called, so state lives in fields that work
 * without a display.
 */
#include "media/music/ui/ZMMusicListBar.h"

#include "core/TextFormat.h"
#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "platform/Queues.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/eventcontrollermotion.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zm::musicui {

namespace anim = platform::animation;

namespace {

constexpr const char* kDefaultIcon = "music_list_defalut_icon";
// The key of the slide offset: the resting value, the animation and slideOffset must all use it,
// or the offset read would not be the one being animated.
constexpr const char* kPosition = "position";

// The error_code overload does not throw, so a missing or unreachable path counts as false, and so
// does a directory.
bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// A cache file read whole; nullopt when it is missing, empty or larger than a cover may be.
std::optional<std::string> readCacheFile(const std::string& path) {
    // The size is tested before the file is opened, so an oversized file is turned down without
    // being loaded into memory.
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size == 0 || size > static_cast<std::uintmax_t>(media::RBMusicCoverDesk::kMaxCoverBytes)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators read the stream's buffer directly, so what this catches is mainly a failed
    // open, for instance when the file was removed after its size was taken.
    if (!in.good() && !in.eof()) return std::nullopt;
    return bytes;
}

}  // namespace

// ---- the row's drawn part: icon, playing mark and name

class ZMMusicListCollectionViewItem::Cell : public ZMKitView {
public:
    // The cell spans the whole row but takes no input, so pointer events pass it by and reach the
    // row's container and buttons.
    explicit Cell(ZMMusicListCollectionViewItem& row) : row_(row) { set_can_target(false); }

protected:
    // The icon covers x 8 to 40. An unselected name starts at 40 + 8 = 48; a selected one starts
    // at 40 + 24 = 64, which leaves room for the 12 wide playing mark at 48 to 60.
    void drawContent(GtkSnapshot* s, double w, double h) override {
        const ZMRect iconRect{8, (h - 32) / 2, 32, 32};
        GdkTexture* tex = row_.icon_.texture();
        // Declared outside the branch so that the reference to the image lasts until its texture
        // has been appended below.
        ZMImageRef named;
        if (!tex) {
            named = ZMImage::named(row_.icon_.imageName().empty() ? kDefaultIcon : row_.icon_.imageName());
            if (named) tex = named->texture();
        }
        if (tex) {
            // A radius of 16 on a 32 square gives a circle. The push here and the pop after the
            // texture depend on the same flag and must stay paired, or the snapshot's clip stack
            // goes out of balance.
            if (row_.iconClipped_) {
                GskRoundedRect rr;
                graphene_rect_t g = zmdraw::rect(iconRect);
                gsk_rounded_rect_init_from_rect(&rr, &g, 16);
                gtk_snapshot_push_rounded_clip(s, &rr);
            }
            graphene_rect_t g = zmdraw::rect(iconRect);
            gtk_snapshot_append_texture(s, tex, &g);
            if (row_.iconClipped_) gtk_snapshot_pop(s);
        }
        const double textX = iconRect.maxX() + row_.nameLeft_;
        if (!row_.playingFlagHidden_) {
            if (auto mark = ZMImage::named("music_playing_state"))
                zmdraw::drawImage(s, mark, {iconRect.maxX() + 8, (h - 12) / 2, 12, 12});
        }
        const zmdraw::TextStyle style = textStyle(13, 0, row_.nameColor_);
        double line = zm_lineHeight(style.font);
        // The last 64 units belong to the two buttons, so in a row 300 wide an unselected name
        // gets 300 - 48 - 64 = 188. The lower bound of 0 keeps a very narrow row from producing a
        // negative width.
        graphene_rect_t clip = zmdraw::rect({textX, 0, std::max(0.0, w - textX - 64), h});
        gtk_snapshot_push_clip(s, &clip);
        zmdraw::drawText(s, row_.name_, style, {textX, (h - line) / 2, std::max(0.0, w - textX - 64), line});
        gtk_snapshot_pop(s);
    }

private:
    ZMMusicListCollectionViewItem& row_;
};

// ---- rows

std::shared_ptr<ZMMusicListCollectionViewItem> ZMMusicListCollectionViewItem::create() {
    // setUp calls shared_from_this, which needs an owning shared_ptr to exist already; called from
    // the constructor it would throw.
    std::shared_ptr<ZMMusicListCollectionViewItem> row(new ZMMusicListCollectionViewItem());
    row->setUp();
    return row;
}

ZMMusicListCollectionViewItem::~ZMMusicListCollectionViewItem() {
    // A released row stops its downloads; their completions find no row.
    for (auto& t : tokens_)
        if (t) t->cancel();
}

void ZMMusicListCollectionViewItem::setUp() {
    nameColor_ = textColor();
    // The buttons get a weak target, so they do not keep the row alive. The target is erased to
    // void, and the casts back in the actions are valid because it was made from this very type.
    auto target = std::weak_ptr<void>(std::static_pointer_cast<void>(shared_from_this()));
    deleteBtn_.setImage("music_list_delete");
    deleteBtn_.logic().targetAction().setTarget(target);
    deleteBtn_.logic().targetAction().setAction({"deleteAction", [](const std::shared_ptr<void>& t, void*) {
                                                     static_cast<ZMMusicListCollectionViewItem*>(t.get())->deleteAction();
                                                 }});
    controlBtn_.setImage("music_list_start");
    controlBtn_.logic().targetAction().setTarget(target);
    controlBtn_.logic().targetAction().setAction(
        {"controlMusicAction", [](const std::shared_ptr<void>& t, void*) {
             static_cast<ZMMusicListCollectionViewItem*>(t.get())->controlMusicAction();
         }});
    controlBtn_.setHidden(true);
}

// Copies the look from the record as it is now; a later change to isSelected or isPlaying shows
// only after another call. A null record gives an empty, unselected row. The icon is left alone,
// and fileInfo_ must be set before startDownloadFileThumbImg, which reads it and tags its late
// results with it.
void ZMMusicListCollectionViewItem::setFileInfo(const RBFileModelPtr& record) {
    fileInfo_ = record;
    const bool selected = record && record->isSelected;
    playingFlagHidden_ = !selected;
    nameLeft_ = selected ? 24 : 8;
    nameColor_ = selected ? ZMColor{0, 0.4, 1.0, 1.0} : textColor();
    name_ = record ? record->name : std::string();
    updateControlState(record && record->isPlaying);
    if (cell_) cell_->queue_draw();
}

void ZMMusicListCollectionViewItem::updateControlState(bool playing) {
    controlBtn_.setImage(playing ? "music_list_stop" : "music_list_start");
}

void ZMMusicListCollectionViewItem::showIcon(media::RBCoverPicture picture, bool clipped) {
    icon_ = std::move(picture);
    iconClipped_ = clipped;
    if (cell_) cell_->queue_draw();
}

// Decodes off the main thread and shows the picture, clipped, while the row still shows the record; a picture
// that decodes is then kept in `cachePath` when one is given.
void ZMMusicListCollectionViewItem::showDecoded(const RBFileModelPtr& record, std::string bytes, std::string cachePath) {
    // The row may be released while the picture decodes, so the job holds it weakly and owns its
    // own record, bytes and path.
    std::weak_ptr<ZMMusicListCollectionViewItem> weak = weak_from_this();
    platform::dispatchGlobal([weak, record, bytes = std::move(bytes), cachePath = std::move(cachePath)] {
        auto picture = media::RBMusicCoverDesk::decodeCover(bytes);
        if (!picture) return;
        if (!cachePath.empty()) {
            GError* err = nullptr;
            // A failed write is only logged and the picture is still shown. The file is written
            // even if the row has moved on, since its name comes from the record and serves the
            // next lookup.
            if (!g_file_set_contents(cachePath.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), &err)) {
                g_message("music list cover not cached: %s", err ? err->message : "");
                g_clear_error(&err);
            }
        }
        platform::postToMain([weak, record, picture = std::move(*picture)]() mutable {
            auto self = weak.lock();
            // Records are compared by pointer, so a cover that arrives after the row was given
            // another record is dropped.
            if (self && self->fileInfo_ == record) self->showIcon(std::move(picture), true);
        });
    });
}

// Looks in the small image cache first, then falls back to the default icon while a cover is
// fetched: a stream's from its cover address, a local file's from the file itself. Results are
// tied to the record held at the time of the call, not to the row.
void ZMMusicListCollectionViewItem::startDownloadFileThumbImg() {
    RBFileModelPtr record = fileInfo_;
    if (!record) return;
    const std::string small = ZMFunctionTools::smallImageCacheFolderPath();
    std::weak_ptr<ZMMusicListCollectionViewItem> weak = weak_from_this();
    if (isStream(record->path)) {
        // A reused row drops the downloads of its previous record.
        platform::postToMain([weak] {
            auto self = weak.lock();
            if (!self) return;
            // The tokens are moved to a local first, so nothing set off by a cancel can alter the
            // vector being walked.
            auto tokens = std::move(self->tokens_);
            self->tokens_.clear();
            for (auto& t : tokens)
                if (t) t->cancel();
        });
        if (record->diskPath.empty()) {
            showIcon(media::RBCoverPicture(kDefaultIcon), false);
            return;
        }
        const std::string cache = small + "/" + ZMSDKTools::md5ForString(record->diskPath) + ".jpg";
        // On a cache hit the default icon is not set, so reloading the same record keeps its
        // picture on screen while the file is read and decoded again.
        if (fileExists(cache)) {
            platform::dispatchGlobal([weak, record, cache] {
                auto bytes = readCacheFile(cache);
                if (!bytes) return;
                // Back to the main queue before decoding, so a row that has changed its record in
                // the meantime costs no decode.
                platform::postToMain([weak, record, bytes = std::move(*bytes)]() mutable {
                    if (auto self = weak.lock(); self && self->fileInfo_ == record) self->showDecoded(record, std::move(bytes));
                });
            });
            return;
        }
        showIcon(media::RBCoverPicture(kDefaultIcon), false);
        // Without a cover address (not asked yet, or the device gave none) there is nothing to fetch.
        if (!record->thumbImgPath.empty()) realDownloadImgFromNetWorkWithFileModel(record, cache, record->thumbImgPath);
        return;
    }
    // Local files are keyed by their path and without the ".jpg" that stream covers get. No cache
    // path is passed to showDecoded on this branch, so the row itself writes nothing for them.
    const std::string cache = small + "/" + ZMSDKTools::md5ForString(record->path);
    if (fileExists(cache)) {
        if (auto bytes = readCacheFile(cache)) showDecoded(record, std::move(*bytes));
        return;
    }
    showIcon(media::RBCoverPicture(kDefaultIcon), false);
    const std::string path = record->path;
    platform::dispatchGlobal([weak, record, path] {
        auto data = ZMFunctionTools::shareFunctionTools().acquireLocalFileThumbImgWithPath(path, true);
        if (!data || data->empty()) return;
        std::string bytes(data->begin(), data->end());
        platform::postToMain([weak, record, bytes = std::move(bytes)]() mutable {
            if (auto self = weak.lock(); self && self->fileInfo_ == record) self->showDecoded(record, std::move(bytes));
        });
    });
}

// Starts the download and keeps its token in tokens_, so that the row can cancel it when it is
// reused or released. The picture is cached by showDecoded, not here, and a missing downloader
// leaves the default icon in place.
void ZMMusicListCollectionViewItem::realDownloadImgFromNetWorkWithFileModel(const RBFileModelPtr& record,
                                                                           const std::string& cachePath,
                                                                           const std::string& downloadPath) {
    auto downloader = ZMFunctionTools::shareFunctionTools().webImageDownloader();
    if (!downloader) return;
    std::weak_ptr<ZMMusicListCollectionViewItem> weak = weak_from_this();
    // The completion has to find its own token, which does not exist until download returns, so it
    // captures this shared box that is filled afterwards. The box holds the token weakly, so the
    // completion does not keep it alive.
    auto holder = std::make_shared<std::weak_ptr<platform::ImageDownloadToken>>();
    auto token = downloader->download(
        downloadPath, true, nullptr,
        [weak, record, cachePath, holder](const std::optional<std::string>& data, const std::string& error) {
            platform::postToMain([weak, record, cachePath, holder, data, error] {
                auto self = weak.lock();
                if (!self) return;
                auto token = holder->lock();
                auto& tokens = self->tokens_;
                // The token is removed before the result is judged, so failed and outdated
                // downloads leave the list as well.
                tokens.erase(std::remove(tokens.begin(), tokens.end(), token), tokens.end());
                if (!error.empty() || !data || data->empty() || self->fileInfo_ != record) return;
                // Only what decodes as a picture is kept, so a wrong answer is asked again next time.
                self->showDecoded(record, *data, cachePath);
            });
        });
    *holder = token;
    // If the row has gone before this runs, its destructor never saw the token, so the download is
    // cancelled here instead. A token that was already cancelled is not stored.
    platform::postToMain([weak, token] {
        auto self = weak.lock();
        if (!self) {
            if (token) token->cancel();
            return;
        }
        if (token && !token->cancelled()) self->tokens_.push_back(token);
    });
}

// The row passes itself, and the handler set in makeRow reads the record and index from it.
void ZMMusicListCollectionViewItem::deleteAction() {
    if (deleteMusicBlock) deleteMusicBlock(this);
}

void ZMMusicListCollectionViewItem::controlMusicAction() {
    if (controlMusicBlock) controlMusicBlock(this);
}

void ZMMusicListCollectionViewItem::mouseEntered() { controlBtn_.setHidden(false); }
void ZMMusicListCollectionViewItem::mouseExited() { controlBtn_.setHidden(true); }

// Builds the widgets on the first call. Later calls find the container as the cell's parent,
// because the row keeps no pointer to it. Returns nullptr without a display, so callers must test
// the result.
Gtk::Widget* ZMMusicListCollectionViewItem::view() {
    if (!hasDisplay() || !controlBtn_.widget()) return nullptr;
    if (cell_) return cell_->get_parent();
    auto* root = Gtk::make_managed<Gtk::Fixed>();
    root->set_size_request(static_cast<int>(kWidth), static_cast<int>(kHeight));
    cell_ = std::make_unique<Cell>(*this);
    // The cell goes in first so that the buttons are drawn above it. The control button spans
    // kWidth - 64 to kWidth - 40 and the delete button kWidth - 34 to kWidth - 10, all within the
    // strip the name is clipped away from.
    placeFromTop(*root, *cell_, {0, 0, kWidth, kHeight});
    placeFromTop(*root, *controlBtn_.widget(), {kWidth - 64, (kHeight - 24) / 2, 24, 24});
    placeFromTop(*root, *deleteBtn_.widget(), {kWidth - 34, (kHeight - 24) / 2, 24, 24});
    // Carries over a hidden state that was set before the widget was placed.
    controlBtn_.widget()->set_visible(!controlBtn_.hidden());
    auto motion = Gtk::EventControllerMotion::create();
    // The motion controller belongs to the container, which the row does not own, so its handlers
    // must cope with the row being gone.
    std::weak_ptr<ZMMusicListCollectionViewItem> weak = weak_from_this();
    motion->signal_enter().connect([weak](double, double) {
        if (auto self = weak.lock()) self->mouseEntered();
    });
    motion->signal_leave().connect([weak] {
        if (auto self = weak.lock()) self->mouseExited();
    });
    root->add_controller(motion);
    return root;
}

// ---- the panel

std::shared_ptr<ZMMusicListBar> ZMMusicListBar::create() {
    std::shared_ptr<ZMMusicListBar> bar(new ZMMusicListBar());
    bar->viewDidLoad();
    return bar;
}

ZMMusicListBar::~ZMMusicListBar() {
    pendingScroll_.cancel();
    // The change handler set in view() captures a bare this, so it is taken off before the members
    // are destroyed.
    slider_.setOnChange(nullptr);
    slider_.setHost(nullptr);
    // Rows' widgets go with the list box; their row objects go after.
    if (list_)
        while (auto* child = list_->get_first_child()) list_->remove(*child);
}

void ZMMusicListBar::viewDidLoad() {
    // isHidden_ is the state last asked for and viewHidden_ is that of the widget. They differ
    // during a slide out, when isHidden_ is already true but the panel must stay visible.
    isHidden_ = true;
    viewHidden_ = true;
    slider_.setValue(kPosition, {0.0});
    emptyTip_ = localized("music_list_empty_tip");
    cleanBtn_.logic().setHoverShowBackDesk(true);
    cleanBtn_.setImage("music_list_clean");
    auto target = std::weak_ptr<void>(std::static_pointer_cast<void>(shared_from_this()));
    cleanBtn_.logic().targetAction().setTarget(target);
    cleanBtn_.logic().targetAction().setAction({"cleanListAction", [](const std::shared_ptr<void>& t, void*) {
                                                    static_cast<ZMMusicListBar*>(t.get())->cleanListAction();
                                                }});
    hideBtn_ = std::make_unique<ZMOutlet<ZMHoverTitleBtn, ZMHoverTitleBtnLogic>>();
    auto& hide = hideBtn_->logic();
    hide.setFrameSize({64, 26});
    hide.setCornerRadius(6);
    hide.setNormalBackColor(ZMBackValue{ZMColor::white(0)});
    hide.setHoverBackColor(ZMBackValue{ZMColor::white(0.1)});
    hide.setTitleColor(textColor());
    hide.setTitleSize(12);
    hide.setTextAlignment(2);
    hide.setTitle(localized("collapse"));
    hide.targetAction().setTarget(target);
    hide.targetAction().setAction({"hideListBarAction:", [](const std::shared_ptr<void>& t, void*) {
                                       static_cast<ZMMusicListBar*>(t.get())->hideListBarAction();
                                   }});
    updateCount();
}

// The text is also kept in countText_, from which view() fills the label it creates later.
void ZMMusicListBar::updateCount() {
    countText_ = fillFormat(localized("total_music_number"), {std::to_string(numberOfItems())});
    countLab_.setText(countText_);
}

// Keeps the list by pointer, so cleanMusicList empties the very list given here. Only the count
// and the empty tip are updated; the rows stay as they were until reloadData.
void ZMMusicListBar::initMusicList(const RBMusicListPtr& list) {
    musicList_ = list;
    updateCount();
    emptyTipHidden_ = numberOfItems() > 0;
    if (tipLab_.widget()) tipLab_.widget()->set_visible(!emptyTipHidden_);
}

// Returns the row object already at this index, or a new one past the end, and refreshes its
// index, record and blocks. Without a list, or with an index beyond it, the row gets its index
// only.
std::shared_ptr<ZMMusicListCollectionViewItem> ZMMusicListBar::makeRow(std::size_t index) {
    std::shared_ptr<ZMMusicListCollectionViewItem> row =
        index < rows_.size() ? rows_[index] : ZMMusicListCollectionViewItem::create();
    row->setIndexPath(index);
    if (!musicList_ || index >= musicList_->size()) return row;
    row->setFileInfo((*musicList_)[index]);
    std::weak_ptr<ZMMusicListBar> weak = weak_from_this();
    row->deleteMusicBlock = [weak](ZMMusicListCollectionViewItem* item) {
        auto self = weak.lock();
        // Record and index are read at the click, not captured. If item 2 of 5 is deleted and the
        // list reloaded, row 2 shows the former item 3 and reports index 2.
        if (self && self->deleteMusicBlock && item->fileInfo()) self->deleteMusicBlock(item->fileInfo(), item->indexPath());
    };
    row->controlMusicBlock = [weak](ZMMusicListCollectionViewItem* item) {
        auto self = weak.lock();
        if (self && self->controlMusicBlock && item->fileInfo()) self->controlMusicBlock(item->fileInfo());
    };
    row->startDownloadFileThumbImg();
    return row;
}

// The new vector is filled while rows_ is still the old one, because makeRow reuses from it and
// the loops below compare the two counts. Going from 5 rows to 3 removes the widgets at 3 and 4;
// going from 3 to 5 appends those at 3 and 4.
void ZMMusicListBar::reloadData() {
    ++reloads_;
    const std::size_t n = numberOfItems();
    std::vector<std::shared_ptr<ZMMusicListCollectionViewItem>> rows;
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) rows.push_back(makeRow(i));
    if (list_) {
        // Rows that stay keep their widgets; rows past the end are removed with theirs.
        for (std::size_t i = n; i < rows_.size(); ++i)
            if (auto* w = rows_[i]->view(); w && w->get_parent() == list_.get()) list_->remove(*w);
        for (std::size_t i = rows_.size(); i < n; ++i)
            if (auto* w = rows[i]->view()) list_->append(*w);
    }
    // Surplus rows are released here, after their widgets have left the box, and their destructors
    // cancel downloads still running.
    rows_ = std::move(rows);
}

// The callback comes after a fixed delay once the rows are rebuilt; it does not wait for covers to
// arrive.
void ZMMusicListBar::reloadDataComplateB(std::function<void()> complate) {
    updateCount();
    reloadData();
    if (complate) platform::postDelayed(0.25, std::move(complate));
}

void ZMMusicListBar::cleanMusicList() {
    if (musicList_) musicList_->clear();
    updateCount();
    emptyTipHidden_ = false;
    if (tipLab_.widget()) tipLab_.widget()->set_visible(true);
    reloadData();
}

void ZMMusicListBar::setViewHidden(bool hidden) {
    viewHidden_ = hidden;
    if (root_) root_->set_visible(!hidden);
}

// Reads the offset as it is in mid-animation, not just the resting value; no value counts as 0,
// the panel's own place.
double ZMMusicListBar::slideOffset() const {
    auto v = slider_.presentationValue(kPosition);
    return v.empty() ? 0 : v[0];
}

// The plain path reloads at once. The animated one leaves that to slideDidStop, so the panel
// slides in with the rows of the last reload.
void ZMMusicListBar::showWithAnimation(bool animated) {
    isHidden_ = false;
    if (!animated) {
        setViewHidden(false);
        reloadData();
        return;
    }
    slide(true);
}

void ZMMusicListBar::hiddenWithAnimation(bool animated) {
    isHidden_ = true;
    if (!animated) {
        setViewHidden(true);
        return;
    }
    slide(false);
}

void ZMMusicListBar::slide(bool show) {
    // A request made during a slide starts no second one, but the caller has already changed
    // isHidden_. A hide asked for during a slide in lets that slide finish, and slideDidStop then
    // hides the panel directly.
    if (isAnimation_) return;
    // The offset to the right of the panel's place: the view's width when out of sight.
    auto a = anim::BasicAnimation::make(kPosition, {show ? kWidth : 0.0}, {show ? 0.0 : kWidth}, kSlideDuration,
                                        show ? anim::Timing::EaseIn : anim::Timing::EaseInEaseOut);
    // Holds the end offset until slideDidStop removes the animation. Otherwise a panel that has
    // slid out would fall back to its resting offset of 0 and could show in place before it is
    // hidden.
    a->removedOnCompletion = false;
    a->fillMode = anim::FillMode::Forwards;
    std::weak_ptr<ZMMusicListBar> weak = weak_from_this();
    a->onStop = [weak](const std::shared_ptr<anim::Animation>& stopped, bool) {
        if (auto self = weak.lock()) self->slideDidStop(stopped);
    };
    // Stored before the animation is added, so that slideDidStop can recognise it however soon the
    // stop arrives.
    slideAnimation_ = a;
    setViewHidden(false);
    isAnimation_ = true;
    slider_.addAnimation(a, show ? "show" : "hidden");
    if (onSlide) onSlide();
}

void ZMMusicListBar::slideDidStop(const std::shared_ptr<anim::Animation>& a) {
    // Only the current slide counts. As the pointer is reset next, a further stop of the same
    // animation, such as one caused by the removal below, ends here.
    if (a != slideAnimation_) return;
    slideAnimation_.reset();
    isAnimation_ = false;
    if (isHidden_) {
        setViewHidden(true);
    } else {
        reloadData();
        std::weak_ptr<ZMMusicListBar> weak = weak_from_this();
        pendingScroll_.cancel();
        // Posted rather than called, since rows just appended are not laid out yet and the scroll
        // range is still that of the old content. Cancelling the earlier one keeps a single scroll
        // pending.
        pendingScroll_ = platform::postDelayed(0, [weak] {
            if (auto self = weak.lock()) self->scrollToSelected();
        });
    }
    // Comes after the panel is hidden, because removing the animation puts the offset back to 0.
    // The onSlide call that follows lets the owner pick up the final offset.
    slider_.removeAllAnimations();
    if (onSlide) onSlide();
}

// The first selected record wins and null records are skipped. With none selected, both
// scrolledTo_ and the scroll position stay as they are.
void ZMMusicListBar::scrollToSelected() {
    if (!musicList_) return;
    for (std::size_t i = 0; i < musicList_->size(); ++i) {
        if (!(*musicList_)[i] || !(*musicList_)[i]->isSelected) continue;
        scrolledTo_ = i;
        if (scrollView_) {
            auto adj = scrollView_->scrolledWindow().get_vadjustment();
            // Puts the row at the top, but no further than the end of the content: with an upper
            // of 1000 and a page of 400 the value stops at 600.
            adj->set_value(std::min(i * ZMMusicListCollectionViewItem::kHeight, adj->get_upper() - adj->get_page_size()));
        }
        return;
    }
}

// Clears nothing itself; the owner decides in its block, and cleanMusicList does the emptying.
void ZMMusicListBar::cleanListAction() {
    if (cleanMusicListBlock) cleanMusicListBlock();
}

void ZMMusicListBar::hideListBarAction() { hiddenWithAnimation(true); }

// Builds the panel once from the state kept in the fields, so calls made before it still take
// effect. Returns nullptr without a display.
Gtk::Widget* ZMMusicListBar::view() {
    if (!hasDisplay() || !cleanBtn_.widget()) return nullptr;
    if (root_) return root_.get();
    ZMLayerStyle style;
    style.background = ZMColor::rgb255(14, 18, 26);
    style.cornerRadius = 12;
    makePanel(root_, back_, {kWidth, kHeight}, style);
    root_->set_overflow(Gtk::Overflow::HIDDEN);
    back_->setClipsToBounds(true);
    countLab_.widget()->setStyle(textStyle(13, 0));
    countLab_.setText(countText_);
    placeFromTop(*root_, *countLab_.widget(), {16, 14, 180, 22});
    placeFromTop(*root_, *cleanBtn_.widget(), {kWidth - 44, 12, 28, 26});
    scrollView_ = std::make_unique<ZMMusicListScrollView>();
    list_ = std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL);
    scrollView_->setDocumentView(*list_);
    // The list starts at 48, below the count and clean button, and leaves 44 at the bottom for the
    // collapse button, which begins at kHeight - 36. The empty tip is placed after it and so lies
    // above the list.
    placeFromTop(*root_, *scrollView_, {8, 48, kWidth - 16, kHeight - 48 - 44});
    tipLab_.widget()->setStyle(textStyle(13, 2, ZMColor::rgb255(221, 221, 226, 0.6)));
    tipLab_.setText(emptyTip_);
    placeFromTop(*root_, *tipLab_.widget(), {0, kHeight / 2 - 12, kWidth, 24});
    tipLab_.widget()->set_visible(!emptyTipHidden_);
    placeFromTop(*root_, *hideBtn_->widget(), {kWidth / 2 - 32, kHeight - 36, 64, 26});
    // Rows loaded before the panel had widgets get theirs now; from here on reloadData keeps the
    // box in step with rows_.
    for (auto& row : rows_)
        if (auto* w = row->view()) list_->append(*w);
    slider_.setHost(GTK_WIDGET(root_->gobj()));
    slider_.setOnChange([this] {
        if (onSlide) onSlide();
    });
    root_->set_visible(!viewHidden_);
    return root_.get();
}

}  // namespace zm::musicui
