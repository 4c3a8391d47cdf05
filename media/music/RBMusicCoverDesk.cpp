/*
 * Keeps the state of the music window's turntable: layer pictures, record and arm angles, and the
 * cover requests that fill the pictures in. Turning and rocking are chains of short animations:
 * the stop callback of each goes to animationDidStop, which starts the next one while
 * needShowAnimation_ is set. Cover requests take a generation number, decode on a worker queue and
 * return to the main thread, where setPicture stores the result and reports a change. Late
 * callbacks test a weak reference to alive_ before touching the desk. createLayerOnCoverDeskView
 * belongs before the first cover request, because its first call overwrites the pictures.
 */
#include "media/music/RBMusicCoverDesk.h"

#include "core/JsonValues.h"
#include "core/ZMFunctionTools.h"
#include "media/music/RBMusicController.h"
#include "media/runtime/Thumbnails.h"
#include "platform/ImageDownloader.h"
#include "platform/ImageHeader.h"
#include "platform/Queues.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <cmath>

namespace zm::media {

namespace anim = zm::platform::animation;
using json = nlohmann::ordered_json;

namespace {

constexpr const char* kTransform = "transform";
constexpr const char* kDefaultSmall = "music_default_small_cover";
constexpr const char* kDefaultBig = "music_default_big_cover";
constexpr const char* kDefaultRecordCover = "music_default_cover";

// Made on first use and shared by the desks that keep the default fetch. It is given the same byte
// limit that decodeCover checks again, since decodeCover also receives bytes from the local
// thumbnail maker.
std::shared_ptr<zm::platform::ImageDownloader> coverDownloader() {
    // The covers' own reader, so a slow device never holds up the list rows' downloads.
    static std::shared_ptr<zm::platform::ImageDownloader> d =
        zm::platform::ImageDownloader::make(2, 15.0, RBMusicCoverDesk::kMaxCoverBytes);
    return d;
}

}  // namespace

// ---- RBCoverPicture ----------------------------------------------------------------------------------

RBCoverPicture RBCoverPicture::fromTexture(GdkTexture* texture) {
    RBCoverPicture p;
    p.texture_ = texture ? GDK_TEXTURE(g_object_ref(texture)) : nullptr;
    return p;
}
// Each picture holds its own texture reference, so a copy and its source can be destroyed in
// either order. Declaring the copy operations leaves the class without an implicit move, so
// std::move on a picture still copies it and takes another reference.
RBCoverPicture::RBCoverPicture(const RBCoverPicture& o)
    : imageName_(o.imageName_), texture_(o.texture_ ? GDK_TEXTURE(g_object_ref(o.texture_)) : nullptr) {}
RBCoverPicture& RBCoverPicture::operator=(const RBCoverPicture& o) {
    if (this == &o) return *this;
    GdkTexture* old = texture_;
    imageName_ = o.imageName_;
    texture_ = o.texture_ ? GDK_TEXTURE(g_object_ref(o.texture_)) : nullptr;
    if (old) g_object_unref(old);
    return *this;
}
RBCoverPicture::~RBCoverPicture() {
    if (texture_) g_object_unref(texture_);
}

// Touches no desk state, which lets the worker queue call it. Empty, oversized, refused or
// undecodable bytes give nullopt, and the callers then show a default picture.
std::optional<RBCoverPicture> RBMusicCoverDesk::decodeCover(const std::string& bytes) {
    if (bytes.empty() || std::int64_t(bytes.size()) > kMaxCoverBytes) return std::nullopt;
    GdkPixbufLoader* loader = zm::platform::newCheckedLoader(bytes, {kMaxPictureSide, kMaxPicturePixels});
    if (!loader) return std::nullopt;
    struct Bound {
        bool refused = false;
    } bound;
    // The declared size is checked before anything is decoded; large covers are decoded at the shown size.
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer data) {
                         auto* b = static_cast<Bound*>(data);
                         // The product is taken in 64 bits, so two large sides cannot overflow
                         // before the comparison with the pixel limit.
                         if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide ||
                             std::int64_t(w) * h > kMaxPicturePixels) {
                             // The handler has no return value to stop the loader with, so the
                             // refusal travels in this flag and is tested after both the write and
                             // the close.
                             b->refused = true;
                             gdk_pixbuf_loader_set_size(l, 1, 1);
                             return;
                         }
                         const int side = 2 * kCoverSide;  // sharp on a doubled scale
                         // Smaller pictures keep their size; larger ones shrink by one factor for
                         // both sides. A 2080 by 1040 cover gives s = min(0.25, 0.5) = 0.25 and is
                         // loaded at 520 by 260. The lower bound of 1 serves very thin pictures:
                         // 5200 by 4 would otherwise get a height of 0.
                         if (w > side || h > side) {
                             const double s = std::min(double(side) / w, double(side) / h);
                             gdk_pixbuf_loader_set_size(l, std::max(1, int(w * s)), std::max(1, int(h * s)));
                         }
                     }),
                     &bound);
    GError* err = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &err) &&
              !bound.refused;
    // GLib expects an empty error pointer at each call, so the write's error is cleared before the
    // close reuses the variable.
    g_clear_error(&err);
    // The close stands first in the expression so that it also runs after a failed write; a loader
    // has to be closed before its last reference is dropped. A truncated picture may only be
    // reported here.
    ok = gdk_pixbuf_loader_close(loader, &err) && ok && !bound.refused;
    g_clear_error(&err);
    std::optional<RBCoverPicture> out;
    if (ok)
        if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) {
            // The pixbuf belongs to the loader and is not released here. The new texture is ours,
            // and since fromTexture takes its own reference, the local one is dropped right after.
            GdkTexture* tex = gdk_texture_new_for_pixbuf(pb);
            out = RBCoverPicture::fromTexture(tex);
            g_object_unref(tex);
        }
    g_object_unref(loader);
    return out;
}

// ---- Layers --------------------------------------------------------------------------------------------

RBMusicCoverDesk::RBMusicCoverDesk()
    : record_(std::make_unique<anim::AnimationTarget>()), arm_(std::make_unique<anim::AnimationTarget>()) {
    record_->setValue(kTransform, {0.0});
    arm_->setValue(kTransform, {0.0});
    fetch_ = [](const std::string& url, std::function<void(std::optional<std::string>)> done) {
        coverDownloader()->download(url, false, nullptr,
                                    [done](const std::optional<std::string>& data, const std::string&) { done(data); });
    };
    localThumb_ = [](const std::string& path) {
        return ZMFunctionTools::shareFunctionTools().acquireLocalFileThumbImgWithPath(path, true);
    };
}

// The flag turns false before the members are torn down, so a stop callback raised while the
// animation targets are being destroyed returns without using the desk.
RBMusicCoverDesk::~RBMusicCoverDesk() {
    *alive_ = false;
    flutterTimer_.cancel();
}

std::vector<RBMusicCoverDesk::Layer> RBMusicCoverDesk::layers() {
    return {Layer::Record, Layer::Label, Layer::Sleeve, Layer::Spindle, Layer::SwingArm, Layer::ArmAxis};
}

RBDeskRect RBMusicCoverDesk::frameOf(Layer layer) {
    switch (layer) {
    case Layer::Record: return {136, 6, 248, 248};
    case Layer::Label: return {64, 64, 120, 120};
    case Layer::Sleeve: return {0, 0, 260, 260};
    case Layer::Spindle: return {250, 120, 20, 20};
    case Layer::SwingArm:
        // The anchor, a fraction of the 125 by 41 bounds, must land on the arm's position. That
        // puts the origin at x = 207 - 0 * 125 = 207 and y = 228 - 0.94 * 41 = 189.46.
        return {kArmPositionX - kArmAnchorX * 125, kArmPositionY - kArmAnchorY * 41, 125, 41};
    case Layer::ArmAxis: return {194, 207, 36, 36};
    }
    return {0, 0, 0, 0};
}

double RBMusicCoverDesk::cornerRadiusOf(Layer layer) {
    switch (layer) {
    // Half of the label's 120 point side, which makes it a circle; the spindle's 10 is likewise
    // half of its 20.
    case Layer::Label: return 60;
    case Layer::Sleeve: return 20;
    case Layer::Spindle: return 10;
    default: return 0;
    }
}

const RBCoverPicture& RBMusicCoverDesk::picture(Layer layer) const {
    switch (layer) {
    case Layer::Record: return record_picture_;
    case Layer::Label: return label_;
    case Layer::Sleeve: return sleeve_;
    case Layer::SwingArm: return armPicture_;
    case Layer::ArmAxis: return axis_;
    // The spindle has no picture, so it gets the empty one: no image name and no texture.
    default: return none_;
    }
}

void RBMusicCoverDesk::setHost(GtkWidget* widget) {
    record_->setHost(widget);
    arm_->setHost(widget);
}

void RBMusicCoverDesk::setOnChange(std::function<void()> f) {
    onChange_ = std::move(f);
    // The targets are owned by the desk, so capturing this is enough. They go through changed(),
    // which reads onChange_ at the time of the call.
    record_->setOnChange([this] { changed(); });
    arm_->setOnChange([this] { changed(); });
}

void RBMusicCoverDesk::changed() {
    if (onChange_) onChange_();
}

double RBMusicCoverDesk::recordAngle() const {
    auto v = record_->presentationValue(kTransform);
    return v.empty() ? 0.0 : v[0];
}
double RBMusicCoverDesk::armAngle() const {
    auto v = arm_->presentationValue(kTransform);
    return v.empty() ? 0.0 : v[0];
}

void RBMusicCoverDesk::setPicture(Layer layer, RBCoverPicture p) {
    switch (layer) {
    case Layer::Record: record_picture_ = std::move(p); break;
    case Layer::Label: label_ = std::move(p); break;
    case Layer::Sleeve: sleeve_ = std::move(p); break;
    // The arm and its axis get their pictures only in createLayerOnCoverDeskView; a request for
    // another layer is ignored and reports no change.
    default: return;
    }
    changed();
}

// ---- The turntable -----------------------------------------------------------------------------------

void RBMusicCoverDesk::createLayerOnCoverDeskView() {
    // Later calls skip this block, so covers already shown survive and only the motion is started
    // again.
    if (!built_) {
        built_ = true;
        record_picture_ = RBCoverPicture("music_roration_backImage");
        label_ = RBCoverPicture(kDefaultSmall);
        sleeve_ = RBCoverPicture(kDefaultBig);
        armPicture_ = RBCoverPicture("music_switch_swingArm");
        axis_ = RBCoverPicture("music_switch_axis");
        record_->setValue(kTransform, {0.0});
        arm_->setValue(kTransform, {0.0});
        changed();
    }
    startCoverRotation();
}

void RBMusicCoverDesk::startCoverRotation() {
    needShowAnimation_ = true;
    arm_->setValue(kTransform, {0.0});
    swingArmRotateValue_ = 0;
    arm_->removeAllAnimations();
    flutterTimer_.cancel();
    // The record turns at once while the arm rests at 0 for two seconds. An earlier timer is
    // cancelled first, so repeated starts leave one pending flutter.
    flutterTimer_ = zm::platform::postDelayed(2.0, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (auto a = alive.lock(); a && *a) makeSwingArmFlutter();
    });
    makeCoverRotation();
}

// Turns the record by one step of pi/8 in half a second, so 16 steps, or 8 seconds, make a full
// turn. The angle falls without wrapping (0, -0.39, -0.79 and so on); wrapping it would make a
// step run backwards across the seam.
void RBMusicCoverDesk::makeCoverRotation() {
    if (inRotating_) return;
    inRotating_ = true;
    // The finished step still holds the record at its end angle. The underlying value has to match
    // that angle before the animation is removed, or the record would jump back between steps.
    if (record_->value(kTransform) != anim::Value{rotateValue_}) record_->setValue(kTransform, {rotateValue_});
    record_->removeAllAnimations();
    const double from = rotateValue_;
    rotateValue_ -= M_PI / 8;
    auto a = anim::BasicAnimation::make(kTransform, {from}, {rotateValue_}, 0.5, anim::Timing::Linear);
    a->removedOnCompletion = false;
    a->fillMode = anim::FillMode::Forwards;
    a->onStop = [this, alive = std::weak_ptr<bool>(alive_)](const std::shared_ptr<anim::Animation>& s, bool) {
        if (auto l = alive.lock(); l && *l) animationDidStop(s);
    };
    record_->addAnimation(a, kAnimationKey);
}

// Swings the arm to the other side of its rest angle. From 0 the first target is -pi/32, then
// +pi/32, then -pi/32 again, so the first swing covers half the distance of the later ones in the
// same two seconds.
void RBMusicCoverDesk::makeSwingArmFlutter() {
    if (inSwingArm_) return;
    inSwingArm_ = true;
    if (arm_->value(kTransform) != anim::Value{swingArmRotateValue_}) arm_->setValue(kTransform, {swingArmRotateValue_});
    arm_->removeAllAnimations();
    const double from = swingArmRotateValue_;
    swingArmRotateValue_ = swingArmRotateValue_ < 0 ? M_PI / 32 : -M_PI / 32;
    auto a = anim::BasicAnimation::make(kTransform, {from}, {swingArmRotateValue_}, 2.0, anim::Timing::Linear);
    a->removedOnCompletion = false;
    a->fillMode = anim::FillMode::Forwards;
    a->onStop = [this, alive = std::weak_ptr<bool>(alive_)](const std::shared_ptr<anim::Animation>& s, bool) {
        if (auto l = alive.lock(); l && *l) animationDidStop(s);
    };
    arm_->addAnimation(a, kAnimationKey);
}

void RBMusicCoverDesk::animationDidStop(const std::shared_ptr<anim::Animation>& a) {
    if (!needShowAnimation_) {
        flutterTimer_.cancel();
        return;
    }
    // Steps stay attached under their key after finishing because removedOnCompletion is false, so
    // comparing pointers tells the record's step from the arm's. The matching in-progress flag
    // must be cleared first, or the next step would return at its guard.
    if (a == record_->animationForKey(kAnimationKey)) {
        inRotating_ = false;
        makeCoverRotation();
    } else {
        inSwingArm_ = false;
        makeSwingArmFlutter();
    }
}

// Without restore, the record's current step is left to finish and rotateValue_ is kept, so a
// later start continues from that angle. With restore, the next turn begins at 0.
void RBMusicCoverDesk::stopCoverRotationWithRestoreDefaultState(bool restore) {
    flutterTimer_.cancel();
    arm_->removeAllAnimations();
    needShowAnimation_ = false;
    inRotating_ = false;
    inSwingArm_ = false;
    // At rest the arm lies at angle 0.
    arm_->setValue(kTransform, {0.0});
    swingArmRotateValue_ = 0;
    if (restore) {
        rotateValue_ = 0;
        // needShowAnimation_ is already false here, so a stop reported for this removal cannot
        // start another step.
        record_->removeAnimation(kAnimationKey);
    }
    changed();
}

// ---- Cover pictures -------------------------------------------------------------------------------------

void RBMusicCoverDesk::showDefaultCovers() {
    ++coverGeneration_;  // an answer still on its way is for a track no longer shown
    setPicture(Layer::Label, RBCoverPicture(kDefaultSmall));
    setPicture(Layer::Sleeve, RBCoverPicture(kDefaultBig));
}

void RBMusicCoverDesk::updateCoverImageWithFile(const RBFileModelPtr& record) {
    if (!record) return;
    // If track A takes number 5 and track B then takes 6, A's late answer compares 5 with 6 and is
    // dropped.
    const std::uint64_t generation = ++coverGeneration_;
    std::weak_ptr<bool> alive = alive_;
    // Answers for an earlier call are dropped, whatever order they arrive in.
    auto current = [this, alive, generation] {
        auto l = alive.lock();
        return l && *l && generation == coverGeneration_;
    };
    auto answered = [this, alive] {
        if (auto l = alive.lock(); l && *l) --pendingAnswers_;
    };
    if (record->diskPath.empty()) {
        setPicture(Layer::Label, RBCoverPicture(kDefaultSmall));
        setPicture(Layer::Sleeve, RBCoverPicture(kDefaultBig));
        return;
    }
    // Counted only once a request is really made; the empty diskPath case above is settled at
    // once. While the desk lives, each answer must reach answered() exactly once, even when its
    // picture is dropped.
    ++pendingAnswers_;
    if (RBMusicController::isStream(record->path)) {
        const std::string diskPath = record->diskPath;
        // Counts the answer before testing whether it is current, so outdated ones still bring
        // pendingAnswers_ down. No picture means the default label and sleeve.
        auto showCovers = [this, current, answered](std::optional<RBCoverPicture> pic) {
            answered();
            if (!current()) return;
            setPicture(Layer::Label, pic ? *pic : RBCoverPicture(kDefaultSmall));
            setPicture(Layer::Sleeve, pic ? *pic : RBCoverPicture(kDefaultBig));
        };
        ZMFunctionTools::acquireFileHttpPathsWithOriginPaths(
            {diskPath}, 4, record->isSecretFile, [this, alive, diskPath, showCovers, current](const json& map) {
                auto l = alive.lock();
                if (!l || !*l) return;
                if (!current()) {
                    showCovers(std::nullopt);  // counted; dropped as not current
                    return;
                }
                const std::string url = map.is_object() ? zm::jsonv::text(map, diskPath.c_str()) : std::string();
                if (url.empty()) {
                    showCovers(std::nullopt);
                    return;
                }
                // Decoding is moved to a low priority worker, and the result is posted to the main
                // thread because showCovers changes the desk's pictures and counter.
                fetch_(url, [showCovers](std::optional<std::string> data) {
                    zm::platform::dispatchGlobal(
                        [showCovers, data = std::move(data)] {
                            std::optional<RBCoverPicture> pic;
                            if (data) pic = decodeCover(*data);
                            zm::platform::postToMain([showCovers, pic] { showCovers(pic); });
                        },
                        zm::platform::QueuePriority::Low);
                });
            });
        return;
    }
    const std::string path = record->path;
    // The worker gets its own copy of the function, so it never reads localThumb_, which the main
    // thread may replace or destroy meanwhile.
    LocalThumb thumb = localThumb_;
    zm::platform::dispatchGlobal([this, thumb, path, current, answered] {
        std::optional<RBCoverPicture> pic;
        if (auto data = thumb(path)) pic = decodeCover(std::string(data->begin(), data->end()));
        zm::platform::postToMain([this, pic, current, answered] {
            answered();
            if (!current()) return;
            // A local track's cover goes on the record layer, with its own default picture; the
            // label and the sleeve are left as they are.
            setPicture(Layer::Record, pic ? *pic : RBCoverPicture(kDefaultRecordCover));
        });
    });
}

void RBMusicCoverDesk::acquireThumbImgPath(const std::shared_ptr<std::vector<RBFileModelPtr>>& list,
                                           std::int64_t index) {
    // An out-of-range index, an empty record, a track that is not a stream or one without a
    // diskPath ends the call with the list untouched.
    if (!list || index < 0 || index >= std::int64_t(list->size())) return;
    const RBFileModelPtr& at = (*list)[std::size_t(index)];
    if (!at || !RBMusicController::isStream(at->path) || at->diskPath.empty()) return;
    std::vector<std::string> paths;
    for (const auto& r : *list)
        if (r && !r->diskPath.empty()) paths.push_back(r->diskPath);
    // The request covers the whole list but uses the secret flag of the track at index. The
    // callback shares ownership of the list, so it stays valid after the caller lets go, and it
    // walks the records present when the answer arrives.
    ZMFunctionTools::acquireFileHttpPathsWithOriginPaths(paths, 4, at->isSecretFile, [list](const json& map) {
        // An empty answer keeps the addresses the records already have.
        if (!map.is_object() || map.empty()) return;
        for (auto& r : *list) {
            if (!r) continue;
            const std::string url = r->diskPath.empty() ? std::string() : zm::jsonv::text(map, r->diskPath.c_str());
            // Also runs for records without a diskPath, whose address is thereby emptied.
            r->thumbImgPath = url;
        }
    });
}

}  // namespace zm::media
