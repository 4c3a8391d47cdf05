/*
 * Loads one photo, shows it, and lets it be zoomed, turned and scrolled. prepareLoadModel resets
 * the page and starts a load; the bytes come from a local file or from the downloader, level by
 * level, are decoded on a background queue and reach present on the main thread. Each new record
 * raises generation_, and a result carrying an older number is not shown. The drawing widget keeps
 * nothing but textures and reads the rest from the controller at each frame: the turn from the
 * rotate layer, shrinking from the content layer, enlargement from the scroll values.
 */
#include "photo/RBOnePageViewController.h"

#include "core/ZMFunctionTools.h"
#include "photo/RBPhotoDownloader.h"
#include "platform/Queues.h"
#include "platform/Scheduler.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

using namespace zm::platform::animation;

namespace {

// Lower case and without the dot, the form photoName brings a name's ending into before comparing.
constexpr std::array<const char*, 10> kPhotoExtensions = {"bmp", "gif", "jpg", "jpeg", "png", "ico", "tif", "heic", "svg", "tga"};

// Only what follows the last dot counts: "a.b.PNG" is a photo, while "photo" and "photo." are not.
// The cast to unsigned char is needed because tolower is undefined for negative values.
bool photoName(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::find(kPhotoExtensions.begin(), kPhotoExtensions.end(), ext) != kPhotoExtensions.end();
}

// Also refuses NaN and infinity, which the zoom divisions give when a width is zero.
bool finitePositive(double v) { return std::isfinite(v) && v > 0; }

}  // namespace

// The page's drawing: the document view (scrolled and magnified), the turned rotate layer with the scaled
// content layer inside, then the ring over the page and the spinner in the middle of the document.
class RBOnePageView : public Gtk::Widget {
public:
    explicit RBOnePageView(RBOnePageViewController& page) : page_(page) {
        set_overflow(Gtk::Overflow::HIDDEN);
        set_hexpand(true);
        set_vexpand(true);
    }
    // An empty list keeps nothing, so the references still held in the map are released.
    ~RBOnePageView() override { keepTexturesOf({}); }

    // Drops every texture but those of `pictures` (the picture shown now and its frames): a texture keeps
    // its pixels, and those of a picture no longer presented are only memory.
    void keepTexturesOf(const std::vector<GdkPixbuf*>& pictures) {
        for (auto it = textures_.begin(); it != textures_.end();) {
            if (std::find(pictures.begin(), pictures.end(), it->first) != pictures.end()) {
                ++it;
                continue;
            }
            // Gives back the reference taken when the texture was made. A frame still being shown
            // holds its own, so the pixels stay as long as that frame needs them.
            g_object_unref(it->second);
            it = textures_.erase(it);
        }
    }
    // The pointers are borrowed: no reference is added, and they are good only until the next
    // keepTexturesOf.
    std::vector<GdkTexture*> textures() const {
        std::vector<GdkTexture*> all;
        for (auto& [k, t] : textures_) all.push_back(t);
        return all;
    }

protected:
    // The page learns its size only here; setViewSize ignores a repeated size, so an allocation
    // without a resize does not reset the zoom.
    void size_allocate_vfunc(int width, int height, int) override {
        page_.setViewSize(width, height);
    }
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snap) override {
        GtkSnapshot* s = snap->gobj();
        double w = get_width(), h = get_height();
        GdkRGBA black{0, 0, 0, 1};
        graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w), static_cast<float>(h));
        gtk_snapshot_append_color(s, &black, &all);
        auto image = page_.shownImage();
        RBRect b = page_.rotateLayerBounds();
        // flushImageView empties the layer bounds, so a page with nothing laid out stays black.
        if ((image || page_.showsErrorImage()) && b.width > 0 && b.height > 0) {
            double mag = page_.scrollMagnification();
            gtk_snapshot_save(s);
            // The scroll position is in document units and is multiplied by the magnification: 100
            // at a magnification of 2 shifts the drawing by 200. The shift comes before the
            // scaling and so is not scaled again.
            graphene_point_t p = GRAPHENE_POINT_INIT(static_cast<float>(-page_.scrollX() * mag), static_cast<float>(-page_.scrollY() * mag));
            gtk_snapshot_translate(s, &p);
            gtk_snapshot_scale(s, static_cast<float>(mag), static_cast<float>(mag));
            // The origin moves to the centre of the layer, so the turn and the content scale both
            // act around it; the picture is then drawn from minus half its size.
            graphene_point_t c = GRAPHENE_POINT_INIT(static_cast<float>(page_.rotateLayerX()), static_cast<float>(page_.rotateLayerY()));
            gtk_snapshot_translate(s, &c);
            // Angles are counter-clockwise with y up; on screen (y down) that is a negative turn.
            gtk_snapshot_rotate(s, static_cast<float>(-page_.shownRotation() * 180 / M_PI));
            float k = static_cast<float>(page_.shownContentScale());
            gtk_snapshot_scale(s, k, k);
            graphene_rect_t r = GRAPHENE_RECT_INIT(static_cast<float>(-b.width / 2), static_cast<float>(-b.height / 2),
                                                   static_cast<float>(b.width), static_cast<float>(b.height));
            if (image) {
                GdkTexture* t = textureFor(image.get());
                gtk_snapshot_append_texture(s, t, &r);
                // Without keeping, textureFor hands over the only reference of the page. It is
                // released after the append, when the snapshot has taken its own.
                if (!RBOnePageViewController::keepsTextures()) g_object_unref(t);
            } else {
                drawErrorImage(s, r);
            }
            gtk_snapshot_restore(s);
        }
        if (page_.spinnerVisible()) {
            // Centres a spinner of 50 by 50 in the document: at a width of 800 its left edge is at
            // 375, less the scroll position.
            RBRect d = page_.documentFrame();
            drawSpinner(s, page_.indicator(), (d.width - 50) / 2 - page_.scrollX(), (d.height - 50) / 2 - page_.scrollY());
        }
        // The ring takes the size of the widget rather than the document, so it stays in place
        // when the page is scrolled.
        if (page_.ringVisible()) drawProgressRing(s, page_.progressView(), w, h);
    }

private:
    // The texture of a picture of the page, kept while the page presents it; without keeping, a new one the
    // caller owns (the snapshot holds it as long as the frame needs it).
    GdkTexture* textureFor(GdkPixbuf* pb) {
        auto it = textures_.find(pb);
        if (it != textures_.end()) return it->second;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GdkTexture* t = gdk_texture_new_for_pixbuf(pb);
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (RBOnePageViewController::keepsTextures()) textures_[pb] = t;
        return t;
    }
    // "loading_image_fali": a grey frame with a broken-picture cross, filling the layer it is the contents of.
    static void drawErrorImage(GtkSnapshot* s, const graphene_rect_t& r) {
        RBSize sz = RBOnePageViewController::errorImageSize();
        cairo_t* cr = gtk_snapshot_append_cairo(s, &r);
        cairo_translate(cr, r.origin.x, r.origin.y);
        // Stretches the drawing from the error image's own size to the layer, so the coordinates
        // below can stay in image units.
        cairo_scale(cr, r.size.width / sz.width, r.size.height / sz.height);
        cairo_set_source_rgba(cr, 0.55, 0.55, 0.6, 1);
        cairo_set_line_width(cr, 4);
        cairo_rectangle(cr, 10, 10, sz.width - 20, sz.height - 20);
        cairo_stroke(cr);
        cairo_move_to(cr, 30, 30);
        cairo_line_to(cr, sz.width - 30, sz.height - 30);
        cairo_move_to(cr, sz.width - 30, 30);
        cairo_line_to(cr, 30, sz.height - 30);
        cairo_stroke(cr);
        cairo_destroy(cr);
    }

    RBOnePageViewController& page_;
    // The keys are plain addresses and hold no reference. pictureChanged must therefore run
    // whenever the pictures change, or a new pixbuf at a reused address would be drawn with the
    // old texture.
    std::map<GdkPixbuf*, GdkTexture*> textures_;
};

// One flag serves all pages of the process. Switch it only while no page holds textures, because
// snapshot_vfunc gives up a reference for each texture it draws with the flag off.
bool& RBOnePageViewController::keepsTexturesFlag() {
    static bool keeps = true;
    return keeps;
}

// Call it after originImg_ and gifFrames_ have their new values, since the textures to keep are
// chosen from these two.
void RBOnePageViewController::pictureChanged() {
    if (!view_) return;
    std::vector<GdkPixbuf*> pictures;
    if (originImg_) pictures.push_back(originImg_.get());
    for (auto& f : gifFrames_) pictures.push_back(f.get());
    view_->keepTexturesOf(pictures);
}

std::vector<GdkTexture*> RBOnePageViewController::heldTextures() const {
    return view_ ? view_->textures() : std::vector<GdkTexture*>{};
}

// Empties the page but leaves its record in place. The frames are cleared before flushImageView,
// whose call to pictureChanged would otherwise keep their textures.
void RBOnePageViewController::releasePicture() {
    // Whatever is still loading or decoding for the record is dropped too.
    ++generation_;
    stopGifAnimation();
    gifFrames_.clear();
    gifPercentages_.clear();
    isGIF_ = false;
    hiddenLoading();
    ringVisible_ = false;
    flushImageView();
}

RBOnePageViewController::RBOnePageViewController() {
    auto redraw = [this] { changed(); };
    rotateLayer_.setOnChange(redraw);
    contentLayer_.setOnChange(redraw);
    progress_.layer().setOnChange(redraw);
    indicator_.layer().setOnChange(redraw);
    // Both layers get a starting value, so drawing has a scale and an angle before anything is
    // animated.
    contentLayer_.setValue("scale", {1});
    rotateLayer_.setValue("transform", {0});
    lookup_ = [](const std::string& diskPath, std::int64_t type, bool isSecret, std::function<void(const std::string&)> done) {
        ZMFunctionTools::acquireFileHttpPathsWithOriginPaths({diskPath}, type, isSecret, [diskPath, done](const auto& map) {
            std::string url;
            // A missing entry or one that is not a string gives an empty address, which the
            // callers treat as a failed lookup.
            if (map.is_object() && map.contains(diskPath) && map[diskPath].is_string()) url = map[diskPath].template get<std::string>();
            done(url);
        });
    };
    imageFillingType_ = 0;
    flushImageView();
}

RBOnePageViewController::~RBOnePageViewController() {
    // The layers lose their host and callback while both still exist, so none of them can reach
    // the widget or the page during destruction.
    for (auto* t : {&rotateLayer_, &contentLayer_, &progress_.layer(), &indicator_.layer()}) {
        t->setHost(nullptr);
        t->setOnChange(nullptr);
    }
    view_.reset();
    originImg_ = nullptr;
    g_message("RBOnePageViewController dealloc");
}

// The widget is made on first use and handed to the layers as their host; until then the page can
// load and lay out without one.
Gtk::Widget& RBOnePageViewController::view() {
    if (!view_) {
        view_ = std::make_unique<RBOnePageView>(*this);
        onChanged = [this] {
            if (view_) view_->queue_draw();
        };
        GtkWidget* host = GTK_WIDGET(view_->gobj());
        for (auto* t : {&rotateLayer_, &contentLayer_, &progress_.layer(), &indicator_.layer()}) t->setHost(host);
    }
    return *view_;
}

// Reads the angle on screen, which during a turn lies between the old and the new value, while
// rotateValue_ already holds the final one.
double RBOnePageViewController::shownRotation() const {
    auto v = rotateLayer_.presentationValue("transform");
    return v.empty() ? 0 : v[0];
}

double RBOnePageViewController::shownContentScale() const {
    auto v = contentLayer_.presentationValue("scale");
    return v.empty() ? contentScale_ : v[0];
}

// The index is held between 0 and the last frame, so a value left over from a longer animation
// cannot read past the end.
size_t RBOnePageViewController::shownFrame() const {
    if (gifFrames_.empty()) return 0;
    auto v = contentLayer_.presentationValue("contents");
    size_t i = v.empty() ? 0 : static_cast<size_t>(std::max(0.0, v[0]));
    return std::min(i, gifFrames_.size() - 1);
}

zm::photo::Pixbuf RBOnePageViewController::shownImage() const {
    if (!originImg_) return nullptr;
    // Frames are used only while the GIF animation is on the layer; otherwise the still picture is
    // shown.
    if (!gifFrames_.empty() && contentLayer_.animationForKey("gifAnimation")) return gifFrames_[shownFrame()];
    return originImg_;
}

void RBOnePageViewController::flushImageView() {
    originImg_ = nullptr;
    showsErrorImage_ = false;
    rotateLayer_.removeAllAnimations();
    contentLayer_.removeAllAnimations();
    // Empty bounds make the drawing skip the layer, while its centre stays in the middle of the
    // document for the next picture.
    rotateBounds_ = {};
    rotateX_ = documentFrame_.width / 2;
    rotateY_ = documentFrame_.height / 2;
    pictureChanged();
    changed();
}

void RBOnePageViewController::showLoading() {
    spinnerVisible_ = true;
    indicator_.startAnimation();
    changed();
}

void RBOnePageViewController::hiddenLoading() {
    indicator_.stopAnimation();
    spinnerVisible_ = false;
    changed();
}

// Clears what the previous record left, then starts loading. loadOverBlock_ is replaced first, so
// the outcome of this load goes to the new caller.
void RBOnePageViewController::prepareLoadModel(const std::shared_ptr<RBFileModel>& model, LoadOver complateBlock) {
    pageFileModel_ = model;
    loadOverBlock_ = std::move(complateBlock);
    isGIF_ = false;
    stopGifAnimation();
    gifFrames_.clear();
    gifPercentages_.clear();
    gifTotalTime_ = 0;
    rotateValue_ = 0;
    rotateLayer_.removeAllAnimations();
    isAnimation_ = false;
    // Has to come before isError_ is set, because setPageMagnification does nothing on a page in
    // error.
    setPageMagnification(1.0);
    isError_ = true;
    originContentLayerSize_ = {};
    imageFillingType_ = 0;
    originImg_ = nullptr;
    showsErrorImage_ = false;
    ringVisible_ = false;
    hiddenLoading();
    showProgressView_ = false;
    // Raised before loadImage, so the new load carries the new number and answers still under way
    // for the old record no longer match.
    ++generation_;
    pictureChanged();
    changed();
    loadImage();
}

void RBOnePageViewController::lookup(std::int64_t type, std::function<void(const std::string&)> done) {
    auto m = pageFileModel_;
    unsigned gen = generation_;
    // The weak pointer tells whether the page still exists without keeping it alive. It is tested
    // before generation_, because reading that field already needs a living page.
    std::weak_ptr<int> alive = alive_;
    lookup_(m ? m->diskPath : "", type, m && m->isSecretFile, [this, gen, alive, done](const std::string& url) {
        // An answer for an earlier record is dropped.
        if (alive.expired() || gen != generation_) return;
        done(url);
    });
}

void RBOnePageViewController::loadImage() {
    auto m = pageFileModel_;
    // No record is not a photo either: the page is emptied and the load reported failed.
    if (!m || !(m->fileType == RBFileModel::Photo || photoName(m->name))) {
        flushImageView();
        ringVisible_ = false;
        if (loadOverBlock_) loadOverBlock_(true);
        return;
    }
    if (m->locationType != 0) {
        // A local file needs no download, so those under way in the shared downloader are stopped.
        RBPhotoDownloader::shareSourceDonwnloader().cancelAll();
        ringVisible_ = false;
        showLoading();
        std::string path = m->path;
        unsigned gen = generation_;
        std::weak_ptr<int> alive = alive_;
        // Reading and decoding run off the main thread on a copy of the path. The page's fields
        // are touched only in the posted part, once the page is known to exist.
        zm::platform::dispatchGlobal([this, path, gen, alive] {
            // A file over the bound, or not a regular file, is refused before any of it is read: the error picture.
            auto bytes = readPhotoFile(path, zm::photo::kMaxPhotoFileBytes);
            // A refused file goes on as empty bytes and so takes the same route as one that cannot
            // be decoded.
            auto decoded = std::make_shared<zm::photo::DecodedPhoto>(zm::photo::decodePhoto(bytes.value_or("")));
            zm::platform::postToMain([this, decoded, gen, alive] {
                if (alive.expired()) return;
                present(*decoded, true, gen);
            });
        });
        return;
    }
    if (m->diskPath.empty()) {
        m->downloadPhotoType = 0;
        realDownloadImageComplate(nullptr);
        return;
    }
    auto& cache = RBPhotoFileManager::sharePhotoManager();
    // The level is written into the record before each test because the cache looks it up there.
    // The first level found is loaded through the usual download call, with no lookup before it.
    for (std::int64_t level : {0, 1, 2}) {
        m->downloadPhotoType = level;
        if (cache.downloadImgDataIsExistWithFileModel(*m)) {
            realDownloadImageComplate(nullptr);
            return;
        }
    }
    // Nothing is cached, so loading starts at level 2. Lookup types and levels are numbered
    // differently: type 1 belongs to level 2 here, while levelEnd asks for type 2 and sets level
    // 1.
    m->downloadPhotoType = 2;
    lookup(1, [this](const std::string& url) {
        if (url.empty()) return showErrorImg();
        pageFileModel_->path = url;
        realDownloadImageComplate(nullptr);
    });
}

void RBOnePageViewController::realDownloadImageComplate(LoadOver complate) {
    auto m = pageFileModel_;
    // Remembered now, because the record's path may change before the answer comes. An answer that
    // reports another key is ignored, and an empty key never matches.
    const std::string key = !m->path.empty() ? m->path : m->diskPath;
    unsigned gen = generation_;
    std::weak_ptr<int> alive = alive_;
    RBPhotoDownloader::shareSourceDonwnloader().downLoadImageWithModel(
        m,
        [this, gen, alive](double fraction) {
            // showProgressView_ is set only by showOriginImageWithComplateBlock, so the ordinary
            // levels load without a ring.
            if (alive.expired() || gen != generation_ || !showProgressView_) return;
            ringVisible_ = true;
            progress_.setProgress(fraction);
            changed();
        },
        [this, gen, alive, key, complate](const std::optional<std::string>& data, const std::string& error,
                                          const std::string& reported) {
            if (alive.expired()) return;
            // Told even when the record has changed since, so a caller waiting for the end of its
            // download is not left waiting.
            if (complate) complate(!error.empty());
            // A late answer for an earlier record is dropped, so it can neither show nor move this page.
            if (gen != generation_) return;
            ringVisible_ = false;
            changed();
            if (!key.empty() && key == reported) levelOutcome(data, error, gen);
        });
}

void RBOnePageViewController::levelOutcome(const std::optional<std::string>& data, const std::string& error,
                                           unsigned gen) {
    if (!error.empty() || !data) {
        // Only a failure at level 2 puts up the error picture; at another level the picture
        // already shown stays. levelEnd runs either way, so level 1 is still tried after level 2
        // has failed and can replace the error picture.
        if (pageFileModel_->downloadPhotoType == 2) showErrorImg();
        levelEnd(true);
        return;
    }
    decodeAndPresent(*data, false, gen);
}

void RBOnePageViewController::decodeAndPresent(std::string data, bool local, unsigned gen) {
    std::weak_ptr<int> alive = alive_;
    zm::platform::dispatchGlobal([this, data = std::move(data), local, gen, alive] {
        // Shared, so handing the result to the main thread copies a pointer and not the decoded
        // picture.
        auto decoded = std::make_shared<zm::photo::DecodedPhoto>(zm::photo::decodePhoto(data));
        zm::platform::postToMain([this, decoded, local, gen, alive] {
            if (alive.expired()) return;
            present(*decoded, local, gen);
        });
    });
}

// The meeting point of local files and downloads, on the main thread. A local result ends the load
// at once; a downloaded one goes on to levelEnd, which may start another level.
void RBOnePageViewController::present(const zm::photo::DecodedPhoto& d, bool local, unsigned gen) {
    if (gen != generation_) return;
    if (!local && !d.image) {
        // Bytes from the network that do not decode are a failed level, not an empty picture.
        if (pageFileModel_ && pageFileModel_->downloadPhotoType == 2) showErrorImg();
        levelEnd(true);
        return;
    }
    if (!local) isError_ = false;
    if (d.image) {
        // The size in pixels has to be set before layoutLayers, which derives the fitted size from
        // it.
        originImageSize_ = {static_cast<double>(gdk_pixbuf_get_width(d.image.get())),
                            static_cast<double>(gdk_pixbuf_get_height(d.image.get()))};
        isGIF_ = d.isGIF;
        gifFrames_ = d.isGIF ? d.frames : std::vector<zm::photo::Pixbuf>{};
        gifPercentages_ = d.percentages;
        gifTotalTime_ = d.totalTime;
        originImg_ = d.image;
        showsErrorImage_ = false;
        layoutLayers();
        if (isGIF_) startGifAnimation();
        // Runs once the new picture and frames are in place, so the textures of the previous level
        // are dropped and no others.
        pictureChanged();
    }
    changed();
    if (local) {
        hiddenLoading();
        isError_ = false;
        if (!d.image) {
            isError_ = true;
            showErrorImg();
            if (loadOverBlock_) loadOverBlock_(true);
        } else if (loadOverBlock_) {
            loadOverBlock_(false);
        }
        return;
    }
    levelEnd(false);
}

// Level 2 is a step on the way: whether it failed or not, an address for level 1 is looked up and
// loaded. That sets the level to 1, so the next call ends here and reports to loadOverBlock_.
// Levels 0 and 1 report at once.
void RBOnePageViewController::levelEnd(bool failed) {
    auto m = pageFileModel_;
    if (!m) return;
    if (m->downloadPhotoType == 2) {
        lookup(2, [this](const std::string& url) {
            if (url.empty()) return showErrorImg();
            pageFileModel_->path = url;
            pageFileModel_->downloadPhotoType = 1;
            realDownloadImageComplate(nullptr);
        });
        return;
    }
    if (loadOverBlock_) loadOverBlock_(failed);
}

void RBOnePageViewController::layoutLayers() {
    RBSize upright = originImg_ ? originImageSize_ : errorImageSize();
    RBRect fit = rectForOriginImgSize(upright, {documentFrame_.width, documentFrame_.height});
    originContentLayerSize_ = {fit.width, fit.height};
    double s = backingScale_;
    // Never below the backing scale and never above four times it. At a backing scale of 2, a
    // picture 4000 wide fitted to 1000 gives 4, one 16000 wide is held at 8, and one 500 wide
    // stays at 2.
    rasterizationScale_ = originImg_ && fit.width > 0 ? std::max(s, std::min(upright.width / fit.width, 4 * s)) : s;
    rotateBounds_ = {0, 0, fit.width, fit.height};
    rotateX_ = documentFrame_.width / 2;
    rotateY_ = documentFrame_.height / 2;
}

void RBOnePageViewController::showErrorImg() {
    // Laid out like a decoded picture of the error image's size, at the backing scale.
    originImg_ = nullptr;
    showsErrorImage_ = true;
    // Follows the clearing of originImg_, by which layoutLayers chooses the size of the error
    // image.
    layoutLayers();
    pictureChanged();
    changed();
}

// A second request during a running one is ignored. The flag set here lets the progress callback
// show the ring, and level 0 is then loaded from the address found.
void RBOnePageViewController::showOriginImageWithComplateBlock(LoadOver complateBlock) {
    if (loadingOriginImg_) return;
    showProgressView_ = true;
    loadingOriginImg_ = true;
    ringVisible_ = true;
    progress_.setUp();
    changed();
    lookup(0, [this, complateBlock](const std::string& url) {
        if (url.empty()) {
            showErrorImg();
            loadingOriginImg_ = false;
            if (complateBlock) complateBlock(true);
            return;
        }
        pageFileModel_->path = url;
        pageFileModel_->downloadPhotoType = 0;
        realDownloadImageComplate([this, complateBlock](bool failed) {
            if (complateBlock) complateBlock(failed);
            loadingOriginImg_ = false;
        });
    });
}

// Zoom, turns and layout.

RBRect RBOnePageViewController::rectForOriginImgSize(RBSize i, RBSize d) {
    // Written as negated comparisons so that NaN is refused along with zero and negative sizes.
    if (!(i.width > 0) || !(i.height > 0) || !(d.width > 0) || !(d.height > 0)) return {};
    // The tighter side decides: 4000 by 3000 in 800 by 800 is limited by width and becomes 800 by
    // 600 at y = 100. A picture 3000 by 4000 becomes 600 by 800 at x = 100. Smaller pictures are
    // enlarged in the same way.
    if (i.width / i.height > d.width / d.height) {
        double h = i.height * d.width / i.width;
        return {0, (d.height - h) / 2, d.width, h};
    }
    double w = i.width * d.height / i.height;
    return {(d.width - w) / 2, 0, w, d.height};
}

// Fills the screen but does not go beyond the picture's own width: 800 by 600 on 1920 by 1200
// gives 2, and with an own width of 1200 the result is lowered to 1.5.
double RBOnePageViewController::fullScreenFitScale(RBSize fitted, RBSize screen, double uprightWidth) {
    if (!(fitted.width > 0) || !(fitted.height > 0)) return 1;
    double f = std::min(screen.width / fitted.width, screen.height / fitted.height);
    if (fitted.width * f > uprightWidth) f = uprightWidth / fitted.width;
    // Without a picture the cap would be 0: the page keeps its scale then.
    return finitePositive(f) ? f : 1;
}

void RBOnePageViewController::setPageMagnification(double m) {
    if (isError_) return;
    if (!finitePositive(m)) return;
    // Above 1 the scroll view enlarges and the content scale stays as it is; at 1 or below the
    // scroll view rests at 1 and the content layer shrinks. A running scale animation is removed,
    // as it would hide the value set here.
    if (m > 1.0) {
        scrollMagnification_ = m;
    } else {
        scrollMagnification_ = 1.0;
        contentScale_ = m;
        contentLayer_.removeAnimation("scale");
        contentLayer_.setValue("scale", {m});
    }
    pageMagnification_ = m;
    // The visible part depends on the new magnification, so the scroll position is brought back
    // into range only now.
    clampScroll();
    changed();
}

// Each call switches between the picture's own size and the fitted one. From the fitted state at
// scale 1, a picture 4000 wide in a layer 800 wide gets a magnification of 5.
void RBOnePageViewController::enterDefault() {
    imageFillingType_ = imageFillingType_ == 1 ? 0 : 1;
    if (imageFillingType_ == 1) {
        double upright = originImg_ ? originImageSize_.width : 0;
        double frameWidth = originContentLayerSize_.width * contentScale_;
        double m = upright / (frameWidth * pageMagnification_);
        // Nothing presented (loading or the error picture): no zero or undefined magnification.
        if (finitePositive(m)) setPageMagnification(m);
        return;
    }
    if (!fullScreen_) {
        setPageMagnification(1.0);
        return;
    }
    // Set field by field because setPageMagnification would overwrite the content scale. The page
    // magnification stays 1, by which willResizeImageViewFullScreen later knows that the page is
    // not zoomed.
    scrollMagnification_ = 1.0;
    double f = fullScreenFitScale(originContentLayerSize_, mainScreen_, originImg_ ? originImageSize_.width : 0);
    contentScale_ = f;
    contentLayer_.setValueAnimated("scale", {f});
    pageMagnification_ = 1.0;
    clampScroll();
    changed();
}

void RBOnePageViewController::willResizeImageViewFullScreen(bool fs) {
    // Stored even when the page is zoomed or empty, since enterDefault reads it later. Such a page
    // keeps its scale.
    fullScreen_ = fs;
    if (pageMagnification_ != 1.0 || !originImg_) return;
    double f = fs ? fullScreenFitScale(originContentLayerSize_, mainScreen_, originImageSize_.width) : 1.0;
    contentScale_ = f;
    contentLayer_.removeAnimation("scale");
    contentLayer_.setValue("scale", {f});
    changed();
}

void RBOnePageViewController::resizeImageView() {
    if (pageMagnification_ > 1.0) scrollToCentre();
}

RBSize RBOnePageViewController::visibleSize() const {
    // In document units: a view 800 wide at a magnification of 2 shows 400 of them.
    return {viewSize_.width / scrollMagnification_, viewSize_.height / scrollMagnification_};
}

void RBOnePageViewController::clampScroll() {
    RBSize v = visibleSize();
    // The inner max keeps the upper limit from falling below 0, which std::clamp does not allow. A
    // document 800 wide with 400 visible can scroll from 0 to 400.
    scrollX_ = std::clamp(scrollX_, 0.0, std::max(0.0, documentFrame_.width - v.width));
    scrollY_ = std::clamp(scrollY_, 0.0, std::max(0.0, documentFrame_.height - v.height));
}

void RBOnePageViewController::scrollToCentre() {
    RBSize v = visibleSize();
    scrollX_ = (documentFrame_.width - v.width) / 2;
    scrollY_ = (documentFrame_.height - v.height) / 2;
    // A document smaller than the visible part would be centred at a negative position; the clamp
    // makes that 0.
    clampScroll();
    changed();
}

void RBOnePageViewController::makeLeftRotation() { turn(M_PI / 2); }
void RBOnePageViewController::makeRightRotation() { turn(-M_PI / 2); }

void RBOnePageViewController::turn(double step) {
    // A turn during a running one is ignored; turnEnded opens the way again.
    if (isAnimation_) return;
    isAnimation_ = true;
    // A basic animation without a timing curve runs at an even pace.
    auto a = BasicAnimation::make("transform", {rotateValue_}, {rotateValue_ + step}, 0.2, Timing::Linear);
    // The angle is summed and not brought back under a full turn, so the fourth left turn runs on
    // from 270 to 360 degrees and not backwards to 0.
    rotateValue_ += step;
    a->removedOnCompletion = false;
    a->fillMode = FillMode::Forwards;
    std::weak_ptr<int> alive = alive_;
    a->onStop = [this, alive](const std::shared_ptr<Animation>&, bool) {
        if (!alive.expired()) turnEnded();
    };
    rotateLayer_.setValue("transform", {rotateValue_});
    rotateLayer_.addAnimation(a, "rotationAnimation");
}

void RBOnePageViewController::turnEnded() {
    isAnimation_ = false;
    // Rounding takes up the small errors of the summed angle. A turn to the right gives -1, whose
    // remainder is not 0, so it counts as odd too.
    long quarters = std::lround(rotateValue_ / (M_PI / 2));
    double lw = originContentLayerSize_.width;
    double newHeight;
    if (quarters % 2 != 0) {
        // A picture lying on its side is as tall as its layer is wide, so the document grows to
        // let it scroll: a layer 800 wide in a document 600 high makes it 800 high. The next turn
        // sets the height back to the visible one.
        if (!(lw > documentFrame_.height)) return;
        newHeight = lw;
    } else {
        double vh = visibleSize().height;
        if (!(lw > vh)) return;
        newHeight = vh;
    }
    documentFrame_.height = newHeight;
    rotateX_ = documentFrame_.width / 2;
    rotateY_ = documentFrame_.height / 2;
    scrollToCentre();
}

void RBOnePageViewController::setViewSize(double width, double height) {
    // Laying out resets the zoom, so a repeated size must not get that far.
    if (viewSize_.width == width && viewSize_.height == height) return;
    viewSize_ = {width, height};
    viewDidLayout();
}

void RBOnePageViewController::viewDidLayout() {
    documentFrame_ = {0, 0, viewSize_.width, viewSize_.height};
    if (originImg_) {
        layoutLayers();
        // enterDefault flips this value, so starting from 1 lands on 0, the fitted state. The
        // layers are laid out first because the full-screen scale is computed from their size.
        imageFillingType_ = 1;
        enterDefault();
    } else {
        rotateX_ = documentFrame_.width / 2;
        rotateY_ = documentFrame_.height / 2;
    }
    clampScroll();
    changed();
}

void RBOnePageViewController::startGifAnimation() {
    // A single frame or a total time of zero leaves the still picture.
    if (gifFrames_.size() < 2 || !(gifTotalTime_ > 0)) return;
    auto a = std::make_shared<KeyframeAnimation>();
    a->keyPath = "contents";
    a->mode = KeyframeAnimation::Mode::Discrete;
    // Each frame starts where the delays before it end, and time runs evenly, so every frame keeps its delay.
    a->timing = Timing::Linear;
    double start = 0;
    for (size_t i = 0; i < gifFrames_.size(); ++i) {
        // The value is the index of the frame, which shownFrame reads back; the discrete mode
        // keeps it from passing through values in between.
        a->values.push_back({static_cast<double>(i)});
        a->keyTimes.push_back(start);
        // The percentages are the ends of the frames as parts of the whole: with ends at 0.25, 0.5
        // and 1 the three frames start at 0, 0.25 and 0.5.
        if (i < gifPercentages_.size()) start = gifPercentages_[i];
    }
    a->duration = gifTotalTime_;
    a->repeatCount = 1000;
    std::weak_ptr<int> alive = alive_;
    a->onStop = [this, alive](const std::shared_ptr<Animation>&, bool) {
        if (!alive.expired()) turnEnded();
    };
    contentLayer_.setValue("contents", {0});
    contentLayer_.addAnimation(a, "gifAnimation");
}

// With the animation gone, shownImage falls back to originImg_ even while the frames are still
// there.
void RBOnePageViewController::stopGifAnimation() { contentLayer_.removeAnimation("gifAnimation"); }
