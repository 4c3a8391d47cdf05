#include "photo/RBNewPhotoController.h"

#include "core/ZMFunctionTools.h"
#include "photo/RBPhotoDownloader.h"
#include "photo/RBPhotoFileManager.h"

#include <malloc.h>
#include <gtkmm/button.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/gesturezoom.h>
#include <gtkmm/messagedialog.h>
#include <glibmm/main.h>

#include <algorithm>

namespace {
constexpr double kSlideSeconds = 0.24;
constexpr double kBarHideDelay = 3.0;
std::string text(const char* key) { return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key); }
}  // namespace

// Buttons.

RBPhotoBtn::RBPhotoBtn(std::string identifier) : identifier_(std::move(identifier)) { createUI(); }

// Rebuilds type and picture names from the identifier and resets the mouse state to 3, so a caller
// that wants to keep the state must save it first. images_ is indexed by mouse state: 0 entered, 1
// pressed, 2 released, 3 left.
void RBPhotoBtn::createUI() {
    static const std::pair<const char*, int> kinds[] = {
        {"CloseButton", 0},      {"MiniButton", 1},   {"ZoomButton", 2},       {"picview_previous", 3},
        {"picview_next", 4},     {"picview_left", 5}, {"picview_right", 6},    {"picview_download", 7},
        {"picview_delete", 8},   {"picview_maxsize", 9}};
    mouseState_ = 3;
    btnType_ = 0;
    images_ = {};
    disabledImage_.clear();
    for (auto& [id, kind] : kinds)
        if (identifier_ == id) btnType_ = kind;
    // An unknown identifier also ends up with type 0, so the names are compared again here;
    // without that check it would get the close button's pictures. It keeps four empty names
    // instead.
    if (btnType_ == 0 || btnType_ == 1 || btnType_ == 2) {
        static const char* base[] = {"btn_close", "btn_min", "btn_zoom"};
        if (identifier_ == "CloseButton" || identifier_ == "MiniButton" || identifier_ == "ZoomButton") {
            std::string b = base[btnType_];
            images_ = {b + "_hover", b + "_pressed", b + "_hover", b + "_normal"};
        }
    } else {
        // Only type 9 changes its base name: in full screen its entered picture is
        // picview_minisize_hover, otherwise picview_maxsize_hover. It gets no disabled picture,
        // unlike types 3 to 8.
        std::string b = fullScreenLook_ && btnType_ == 9 ? "picview_minisize" : identifier_;
        images_ = {b + "_hover", b + "_hover", b + "_hover", b};
        if (btnType_ >= 3 && btnType_ <= 8) disabledImage_ = identifier_ + "_disabled";
    }
    setCurrentImg();
}

// The mouse state is left alone, so a button enabled again shows the picture for where the pointer
// is now, not for where it was when the button was disabled.
void RBPhotoBtn::setMyEnabled(bool e) {
    myEnabled_ = e;
    setCurrentImg();
}

void RBPhotoBtn::setIsFullScreen(bool fs) {
    if (btnType_ != 9) return;
    fullScreenLook_ = fs;
    // createUI sets the state back to 3, so it is saved and put back; otherwise a button under the
    // pointer would lose its entered look when the full-screen look changes.
    int state = mouseState_;
    createUI();
    mouseState_ = state;
    setCurrentImg();
}

// A disabled button of type 0, 1, 2 or 9 has no disabled picture and keeps the one it showed last.
// States outside 0 to 3 change nothing, which also guards the array index.
void RBPhotoBtn::setCurrentImg() {
    if (myEnabled_) {
        if (mouseState_ >= 0 && mouseState_ < 4) currentImage_ = images_[mouseState_];
    } else if (btnType_ >= 3 && btnType_ <= 8) {
        currentImage_ = disabledImage_;
    }
}

RBPhotoControlBar::RBPhotoControlBar() {}

// The order here is the hit order: buttonAt divides the bar evenly by position in this list, so a
// drawn layout must follow it. The pointers refer to members of this bar and are valid only while
// it lives.
std::vector<std::pair<RBPhotoBtn*, std::function<void()>*>> RBPhotoControlBar::buttons() {
    return {{&leftRotationBtn, &makeLeftRotation}, {&previousBtn, &goLeft}, {&nextBtn, &goRight},
            {&rightRotationBtn, &makeRightRotation}, {&downloadBtn, &downloadPhoto}, {&deleteBtn, &deletePhoto},
            {&fullScreenBtn, &fullScreen}};
}

// Seven buttons share 400 units, about 57.14 each, so x = 120 gives 120 / 57.14 = 2.1 and picks
// index 2, the next button. x = 400 is already outside, which keeps the index at 6 or less.
// Disabled buttons are returned too.
std::pair<RBPhotoBtn*, std::function<void()>*> RBPhotoControlBar::buttonAt(double x) {
    auto all = buttons();
    double w = kWidth / all.size();
    if (x < 0 || x >= kWidth) return {nullptr, nullptr};
    return all[static_cast<size_t>(x / w)];
}

// A button is entered only from state 3, so moving within a pressed or released button does not
// reset it. Any other button not in state 3 is left, so at most one stays highlighted.
void RBPhotoControlBar::pointerMoved(double x) {
    RBPhotoBtn* under = buttonAt(x).first;
    for (auto& [b, action] : buttons()) {
        if (b == under && b->mouseState() == 3) b->mouse(0);
        else if (b != under && b->mouseState() != 3) b->mouse(3);
    }
}

void RBPhotoControlBar::pointerPressed(double x) {
    // The move comes first so that a press without an earlier move still clears the button that
    // was highlighted before.
    pointerMoved(x);
    if (auto* b = buttonAt(x).first) b->mouse(1);
}

void RBPhotoControlBar::pointerReleased(double x) {
    if (auto* b = buttonAt(x).first) b->mouse(2);
}

void RBPhotoControlBar::pointerLeft() {
    for (auto& [b, action] : buttons())
        if (b->mouseState() != 3) b->mouse(3);
}

// Input catcher.

void RBListenMousePicView::mouseMoved(double x, double y, double viewWidth) {
    if (!needListen) return;
    if (x > 0 && x < viewWidth && y > 0 && y < 200) {
        if (showBarBlock) showBarBlock();
    } else if (hideBarBlock) {
        hideBarBlock();
    }
}

void RBListenMousePicView::mouseExited() {
    if (needListen && hideBarBlock) hideBarBlock();
}

bool RBListenMousePicView::mouseDown(double x, double y, int clickCount, double windowWidth) {
    if (!needListen) return true;
    // The bar's rectangle is 400 wide, centred, and 20 to 80 from the bottom: in a window 1000
    // wide it covers x from 300 to 700. Clicks inside it neither show the bar nor count as a
    // double click on the photo.
    double left = (windowWidth - 400) / 2;
    bool inBar = x > left && x < left + 400 && y > 20 && y < 80;
    if (clickCount == 2) {
        if (!inBar && doubleClicked) doubleClicked();
        return false;
    }
    if (clickCount == 1 && !inBar && showBarBlock) showBarBlock();
    return true;
}

bool RBListenMousePicView::keyDown(unsigned keyCode, bool command) {
    if (!needListen || !keyDownBlock) return false;
    return keyDownBlock(keyCode, command);
}

// A swipe starts with a report inside a gesture that is more horizontal than vertical; equal
// amounts do not count. Its direction is fixed by that first dx, whatever follows. For example dx
// = 5, dy = 1 starts it, a report with phaseEnded arms swipeFlag_, and the next report calls
// swipeRight once.
void RBListenMousePicView::scrollWheel(double dx, double dy, bool inGesture, bool phaseEnded) {
    if (!needListen) return;
    if (!swipeTracking_) {
        if (!inGesture || !(std::abs(dy) < std::abs(dx))) return;
        swipeTracking_ = true;
        swipeFlag_ = false;
        swipeStartDx_ = dx;
    }
    // One swipe callback, on the first report after the gesture ended.
    if (swipeFlag_) {
        swipeTracking_ = false;
        swipeFlag_ = false;
        if (swipeStartDx_ > 0) {
            if (swipeRight) swipeRight();
        } else if (swipeLeft) {
            swipeLeft();
        }
        return;
    }
    if (phaseEnded) swipeFlag_ = true;
}

void RBListenMousePicView::pinch(int phase, double amount) {
    if (needListen && magnify) magnify(phase, amount);
}

// The viewer.


void RBNewPhotoController::viewDidLoad() {
    // The pages must exist before anything below runs, since the callbacks and the layout reach
    // them through the role indexes without a null check.
    for (auto& p : pages_) p = std::make_unique<RBOnePageViewController>();
    std::weak_ptr<int> alive = alive_;
    controlBar_.makeLeftRotation = [this] { currentShowPageVC().makeLeftRotation(); };
    controlBar_.makeRightRotation = [this] { currentShowPageVC().makeRightRotation(); };
    controlBar_.goLeft = [this] { goPrevious(); };
    controlBar_.goRight = [this] { goNext(); };
    controlBar_.fullScreen = [this] {
        if (toggleFullScreenBlock) toggleFullScreenBlock();
    };
    controlBar_.deletePhoto = [this] { deletePhoto(); };
    controlBar_.downloadPhoto = [this] { downloadPhoto(); };
    listen_.doubleClicked = [this] { currentShowPageVC().enterDefault(); };
    // Returning false leaves the key unhandled, so a window that is not the key window does not
    // consume it. With no isKeyWindowBlock set, keys are handled regardless.
    listen_.keyDownBlock = [this](unsigned code, bool command) {
        if (isKeyWindowBlock && !isKeyWindowBlock()) return false;
        return handleKey(code, command);
    };
    listen_.swipeLeft = [this] { goNext(true); };
    listen_.swipeRight = [this] { goPrevious(true); };
    listen_.showBarBlock = [this] {
        autoHiddenBar_ = false;
        showBar();
    };
    listen_.hideBarBlock = [this] {
        if (canHiddenControllBar_) hiddenBar();
    };
    listen_.magnify = [this](int phase, double amount) {
        // The amount is relative to the magnification at phase 0, not to the previous step: a base
        // of 1.5 and an amount of 0.3 give 1.8, and a later amount of 0.5 gives 2.0. Phases 1 and
        // 2 rely on the base stored here.
        if (phase == 0) magnifyBase_ = currentShowPageVC().pageMagnification();
        if (phase < 0 || phase > 2) return;
        currentShowPageVC().setPageMagnification(std::clamp(magnifyBase_ + amount, 0.25, 4.0));
    };
    canHiddenControllBar_ = false;
    autoHiddenBar_ = true;
    // For the first three seconds hide requests are ignored. When the time is up the bar hides by
    // itself, unless showBarBlock has run meanwhile and cleared autoHiddenBar_.
    zm::platform::postDelayed(kBarHideDelay, [this, alive] {
        if (alive.expired()) return;
        canHiddenControllBar_ = true;
        if (autoHiddenBar_) hiddenBar();
    });
    animation_.duration = kSlideSeconds;
    animation_.shouldStart = [this] { return slideShouldStart(); };
    animation_.onProgress = [this](double p) { slideProgress(p); };
    animation_.onEnd = [this] { slideEnded(); };
    setCurrentShowIndex(0);
    animating_ = false;
    setDeleting(false);
    relayoutPages();
}

std::int64_t RBNewPhotoController::allPhotoNumber() {
    auto d = delegate();
    return d ? d->numberOfPhotosInNewShowVC(this) : 0;
}

std::shared_ptr<RBFileModel> RBNewPhotoController::record(std::int64_t i) {
    auto d = delegate();
    return d ? d->fileModelForIndex(this, i) : nullptr;
}

// Changes only the index and the two arrow buttons; loading pages is left to the callers. An index
// outside 0 to count - 1 becomes -1, meaning no photo, and the arrows then keep their former
// state.
void RBNewPhotoController::setCurrentShowIndex(std::int64_t index) {
    std::int64_t count = allPhotoNumber();
    if (index >= 0 && index < count) {
        currentShowIndex_ = index;
        controlBar_.previousBtn.setMyEnabled(index != 0);
        controlBar_.nextBtn.setMyEnabled(index != count - 1);
    } else {
        currentShowIndex_ = -1;
    }
    changed();
}

void RBNewPhotoController::showWithIndex(std::int64_t index, const std::string& userName) {
    setCurrentShowIndex(index);
    userName_ = userName;
    showPhotoWithIndex(currentShowIndex_);
}

// The button is offered only for a record that has a disk path and whose original the photo
// manager does not report as present. Passing -1 hides it without asking the delegate.
void RBNewPhotoController::applyShowOriginRule(std::int64_t index) {
    auto m = index >= 0 ? record(index) : nullptr;
    if (m && !m->diskPath.empty() && !RBPhotoFileManager::sharePhotoManager().originImgDataIsExistWithFileModel(*m)) {
        showOriginTitle_ = text("image_original_painting") + ZMFunctionTools::formattedFileSize(m->fileSize);
        showOriginVisible_ = true;
    } else {
        showOriginVisible_ = false;
    }
    changed();
}

void RBNewPhotoController::showPhotoWithIndex(std::int64_t i) {
    std::int64_t count = allPhotoNumber();
    // A negative index means nothing is left to show: the page is emptied and the window is asked
    // to close a second later. An index past the end only empties the page and leaves the window
    // open.
    if (i < 0) {
        currentShowPageVC().flushImageView();
        showOriginVisible_ = false;
        std::weak_ptr<int> alive = alive_;
        zm::platform::postDelayed(1.0, [this, alive] {
            if (!alive.expired() && closeWindowBlock) closeWindowBlock();
        });
        changed();
        return;
    }
    if (i >= count) {
        currentShowPageVC().flushImageView();
        showOriginVisible_ = false;
        changed();
        return;
    }
    std::shared_ptr<RBFileModel> shown, leftRec, rightRec;
    if (delegate() && currentShowIndex_ >= 0) {
        shown = record(i);
        leftRec = i > 0 ? record(i - 1) : nullptr;
        rightRec = i + 1 < count ? record(i + 1) : nullptr;
    }
    applyShowOriginRule(shown ? i : -1);
    // Every page gets its record; a side without a neighbour gets none, so it keeps nothing stale.
    currentShowPageVC().setUserName(userName_);
    leftPreloadPageVC().setUserName(userName_);
    rightPreloadPageVC().setUserName(userName_);
    currentShowPageVC().prepareLoadModel(shown, [](bool) {});
    leftPreloadPageVC().prepareLoadModel(leftRec, [](bool) {});
    rightPreloadPageVC().prepareLoadModel(rightRec, [](bool) {});
}

// The index moves before the slide starts, because slideShouldStart and slideEnded both read the
// new one. Calls during a slide are dropped, not queued. A swipe is also ignored while the page is
// magnified above 1.0, but keys and buttons still move on.
void RBNewPhotoController::goNext(bool bySwipe) {
    std::int64_t count = allPhotoNumber();
    if (count <= 0 || animating_) return;
    if (bySwipe && currentShowPageVC().pageMagnification() > 1.0) return;
    if (currentShowIndex_ == count - 1) return;
    aniType_ = 1;
    setCurrentShowIndex(currentShowIndex_ + 1);
    animation_.start();
}

void RBNewPhotoController::goPrevious(bool bySwipe) {
    std::int64_t count = allPhotoNumber();
    if (count <= 0 || animating_) return;
    if (bySwipe && currentShowPageVC().pageMagnification() > 1.0) return;
    if (currentShowIndex_ == 0) return;
    aniType_ = 0;
    setCurrentShowIndex(currentShowIndex_ - 1);
    animation_.start();
}

// The result says whether the key was consumed, so it is true for 123 and 124 even when the move
// is refused at an end of the list. Zoom steps stop at the limits: 3.95 + 0.1 becomes 4.0.
bool RBNewPhotoController::handleKey(unsigned keyCode, bool command) {
    auto& page = currentShowPageVC();
    if (command && keyCode == 24) {
        page.setPageMagnification(std::min(page.pageMagnification() + 0.1, 4.0));
        return true;
    }
    if (command && keyCode == 27) {
        page.setPageMagnification(std::max(page.pageMagnification() - 0.1, 0.25));
        return true;
    }
    if (keyCode == 123) {
        goPrevious();
        return true;
    }
    if (keyCode == 124) {
        goNext();
        return true;
    }
    return false;
}

// aniType_ 1 brings in the right page and 0 the left one; the incoming page is parked just outside
// the view first. The original button is updated now, for the photo sliding in.
bool RBNewPhotoController::slideShouldStart() {
    animating_ = true;
    if (aniType_ == 1) pageXs_[right_] = viewWidth_;
    else if (aniType_ == 0) pageXs_[left_] = -viewWidth_;
    else return true;
    applyShowOriginRule(currentShowIndex_);
    return true;
}

// Both pages move by the same distance and so stay edge to edge. With a width of 1000, going next
// at p = 0.25 puts the right page at 750 and the current one at -250.
void RBNewPhotoController::slideProgress(double p) {
    if (aniType_ == 1) {
        pageXs_[right_] = (1 - p) * viewWidth_;
        pageXs_[current_] = -p * viewWidth_;
    } else {
        pageXs_[left_] = (p - 1) * viewWidth_;
        pageXs_[current_] = p * viewWidth_;
    }
    changed();
}

// The incoming page was already preloaded, so it only takes over the current role. Going from
// photo 3 to 4, the old current page becomes the right one and loads 5, while the left page, which
// held 2, loads 3. Swapping must come before the loads, which address pages by role.
void RBNewPhotoController::slideEnded() {
    if (aniType_ == 1) std::swap(current_, right_);
    else std::swap(current_, left_);
    std::int64_t i = currentShowIndex_, count = allPhotoNumber();
    if (i >= 0 && delegate()) {
        if (i >= 1)
            if (auto m = record(i - 1)) leftPreloadPageVC().prepareLoadModel(m, [](bool) {});
        if (i + 1 < count)
            if (auto m = record(i + 1)) rightPreloadPageVC().prepareLoadModel(m, [](bool) {});
    }
    animating_ = false;
    relayoutPages();
}

void RBNewPhotoController::relayoutPages() {
    pageXs_[current_] = 0;
    pageXs_[left_] = -viewWidth_;
    pageXs_[right_] = viewWidth_;
    changed();
}

double RBNewPhotoController::pageX(const RBOnePageViewController& page) const {
    for (int i = 0; i < 3; ++i)
        if (pages_[i].get() == &page) return pageXs_[i];
    return 0;
}

void RBNewPhotoController::setViewSize(double w, double h) {
    viewWidth_ = w;
    viewHeight_ = h;
    for (auto& p : pages_) p->setViewSize(w, h);
    // During a slide the positions are left alone; the next progress step uses the new width and
    // slideEnded lays the pages out again.
    if (!animating_) relayoutPages();
}

void RBNewPhotoController::showBar() {
    controlBar_.hidden = false;
    // The model comes from the page itself, not the delegate, and the title is not rebuilt: it
    // stays as applyShowOriginRule last set it.
    auto m = currentShowIndex_ >= 0 ? currentShowPageVC().pageFileModel() : nullptr;
    showOriginVisible_ = m && !m->diskPath.empty() &&
                         !RBPhotoFileManager::sharePhotoManager().originImgDataIsExistWithFileModel(*m);
    changed();
}

void RBNewPhotoController::hiddenBar() {
    controlBar_.hidden = true;
    showOriginVisible_ = false;
    changed();
}

void RBNewPhotoController::showOriginAction() {
    std::weak_ptr<int> alive = alive_;
    currentShowPageVC().showOriginImageWithComplateBlock([this, alive](bool failed) {
        if (!alive.expired() && !failed) {
            showOriginVisible_ = false;
            changed();
        }
    });
}

// The full-screen button is left out and stays usable during a delete. Passing false enables both
// arrows even at the ends of the list, so deletePhoto calls setCurrentShowIndex afterwards to set
// them right.
void RBNewPhotoController::setDeleting(bool deleting) {
    for (auto* b : {&controlBar_.previousBtn, &controlBar_.nextBtn, &controlBar_.downloadBtn, &controlBar_.deleteBtn,
                    &controlBar_.leftRotationBtn, &controlBar_.rightRotationBtn})
        b->setMyEnabled(!deleting);
    changed();
}

void RBNewPhotoController::deletePhoto() {
    std::weak_ptr<int> alive = alive_;
    auto onAnswer = [this, alive](bool first) {
        if (alive.expired() || !first) return;
        auto d = delegate();
        if (!d || !d->answersDelete()) return;
        setDeleting(true);
        currentShowPageVC().showLoading();
        d->conformDeleteBtnDidClickedWithIndex(this, currentShowIndex_, [this, alive](bool ok) {
            if (alive.expired()) return;
            setDeleting(false);
            currentShowPageVC().hiddenLoading();
            std::int64_t i = currentShowIndex_;
            if (!ok) {
                setCurrentShowIndex(i);
                showToastWithMessage(text("delete_failed_retry"), 120);
                return;
            }
            // The count is read again after the delete. Removing index 4 of 5 leaves 4 photos, so
            // the index drops to 3; removing the only photo gives -1, and the delayed
            // showPhotoWithIndex then leads to closing the window. In the middle of the list the
            // index stays and now names the following photo.
            if (i >= allPhotoNumber()) setCurrentShowIndex(i - 1);
            setCurrentShowIndex(currentShowIndex_);
            showToastWithMessage(text(currentShowIndex_ < 0 ? "all_image_deleted" : "delete_success"), 120);
            zm::platform::postDelayed(0.5, [this, alive] {
                if (!alive.expired()) showPhotoWithIndex(currentShowIndex_);
            });
        });
    };
    if (confirmDeleteBlock) return confirmDeleteBlock(onAnswer);
    auto* win = root_ ? dynamic_cast<Gtk::Window*>(root_->get_root()) : nullptr;
    auto* dialog = new Gtk::MessageDialog(text("sure_delete_selecte_files"), false, Gtk::MessageType::QUESTION,
                                          Gtk::ButtonsType::NONE, true);
    if (win) dialog->set_transient_for(*win);
    dialog->add_button(text("btn_ok"), Gtk::ResponseType::OK);
    dialog->add_button(text("cancel"), Gtk::ResponseType::CANCEL);
    dialog->signal_response().connect([dialog, onAnswer](int r) {
        dialog->hide();
        onAnswer(r == Gtk::ResponseType::OK);
        // The dialog is still emitting its response signal here, so deleting it is put off to the
        // main loop's next idle moment.
        Glib::signal_idle().connect_once([dialog] { delete dialog; });
    });
    dialog->show();
}

void RBNewPhotoController::downloadPhoto() {
    auto d = delegate();
    if (d && d->answersDownload()) d->downLoadBtnDidClickedWithIndex(this, currentShowIndex_, currentShowPageVC().pageFileModel());
}

void RBNewPhotoController::showToastWithMessage(const std::string& message, double offset) {
    lastToast_ = message;
    if (toastBlock) toastBlock(message, offset);
}
void RBNewPhotoController::showAmazingLoading() {
    loadingShown_ = true;
    if (loadingBlock) loadingBlock(true);
}
void RBNewPhotoController::hiddenAmazingLoading() {
    loadingShown_ = false;
    if (loadingBlock) loadingBlock(false);
}

void RBNewPhotoController::viewDidAppear() { listen_.startListen(); }
void RBNewPhotoController::viewDidDisappear() {
    RBPhotoDownloader::shareSourceDonwnloader().cancelAll();
    listen_.stopListen();
}
void RBNewPhotoController::windowWillClose() {
    // A closed viewer holds no decoded picture: the next show loads its pages again.
    for (auto& p : pages_) p->releasePicture();
    // The decoders' threads freed their buffers into heaps that keep them resident until trimmed.
    malloc_trim(0);
    auto d = delegate();
    if (d && d->answersWillClose()) d->newShowVCWillClose(this);
}
void RBNewPhotoController::windowWillEnterFullScreen() { currentShowPageVC().willResizeImageViewFullScreen(true); }
void RBNewPhotoController::windowWillExitFullScreen() { currentShowPageVC().willResizeImageViewFullScreen(false); }
void RBNewPhotoController::windowDidEnterFullScreen() {
    controlBar_.fullScreenBtn.setMouseState(3);
    controlBar_.fullScreenBtn.setIsFullScreen(true);
    currentShowPageVC().resizeImageView();
    changed();
}
void RBNewPhotoController::windowDidExitFullScreen() {
    controlBar_.fullScreenBtn.setMouseState(3);
    controlBar_.fullScreenBtn.setIsFullScreen(false);
    currentShowPageVC().resizeImageView();
    changed();
}
void RBNewPhotoController::windowFullScreenChanged(bool fullScreen) {
    if (fullScreen) {
        windowWillEnterFullScreen();
        windowDidEnterFullScreen();
    } else {
        windowWillExitFullScreen();
        windowDidExitFullScreen();
    }
}
