#pragma once
// One photo of the native photo viewer: progressive loading (cached level, small, middle, the original on
// request, or a local file), decoding off the main thread, EXIF orientation, fitting, GIF frames by their
// delays, zoom, quarter turns and the layout pass. The geometry (document view, scroll magnification, the
// rotate and content layers) is kept here as numbers; RBOnePageView draws it.
#include "media/runtime/RBFileModel.h"
#include "photo/PhotoImage.h"
#include "photo/RBPhotoProgressView.h"
#include "platform/animation/Animation.h"

#include <gtkmm/widget.h>
#include <gtkmm/snapshot.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct RBRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const RBRect&) const = default;
};
struct RBSize {
    double width = 0, height = 0;
    bool operator==(const RBSize&) const = default;
};

class RBOnePageView;

class RBOnePageViewController {
public:
    using LoadOver = std::function<void(bool failed)>;
    // Address lookup (device path, URL type, private flag) -> map path -> address; replaced by tests.
    using AddressLookup = std::function<void(const std::string& diskPath, std::int64_t type, bool isSecret,
                                             std::function<void(const std::string& url)> done)>;

    RBOnePageViewController();
    ~RBOnePageViewController();

    // Viewer calls (main thread).
    void prepareLoadModel(const std::shared_ptr<RBFileModel>& model, LoadOver complateBlock);
    void showOriginImageWithComplateBlock(LoadOver complateBlock);
    void flushImageView();
    void showLoading();
    void hiddenLoading();
    void setUserName(const std::string& n) { userName_ = n; }
    std::shared_ptr<RBFileModel> pageFileModel() const { return pageFileModel_; }

    // Zoom, turns, layout.
    double pageMagnification() const { return pageMagnification_; }
    void setPageMagnification(double m);
    void enterDefault();
    void willResizeImageViewFullScreen(bool fullScreen);
    void resizeImageView();
    void makeLeftRotation();
    void makeRightRotation();
    void viewDidLayout();
    // The page's size changed (the widget calls it; tests too).
    void setViewSize(double width, double height);

    static RBRect rectForOriginImgSize(RBSize image, RBSize desk);
    // Full-screen fit scale of a fitted size on a screen, never wider than the upright width.
    static double fullScreenFitScale(RBSize fitted, RBSize screen, double uprightWidth);

    // State, for the widget and tests.
    bool isError() const { return isError_; }
    bool isGIF() const { return isGIF_; }
    bool hasImage() const { return static_cast<bool>(originImg_); }
    bool showsErrorImage() const { return showsErrorImage_; }
    bool loadingOriginImg() const { return loadingOriginImg_; }
    bool showProgressView() const { return showProgressView_; }
    bool ringVisible() const { return ringVisible_; }
    bool spinnerVisible() const { return spinnerVisible_; }
    int imageFillingType() const { return imageFillingType_; }
    bool fullScreen() const { return fullScreen_; }
    double rotateValue() const { return rotateValue_; }
    bool isAnimation() const { return isAnimation_; }
    RBSize originImageSize() const { return originImageSize_; }
    RBSize originContentLayerSize() const { return originContentLayerSize_; }
    double gifTotalTime() const { return gifTotalTime_; }
    const std::vector<double>& gifPercentageArray() const { return gifPercentages_; }
    size_t gifFrameCount() const { return gifFrames_.size(); }
    double rasterizationScale() const { return rasterizationScale_; }
    RBRect documentFrame() const { return documentFrame_; }
    double scrollMagnification() const { return scrollMagnification_; }
    double scrollX() const { return scrollX_; }
    double scrollY() const { return scrollY_; }
    RBRect rotateLayerBounds() const { return rotateBounds_; }
    double rotateLayerX() const { return rotateX_; }
    double rotateLayerY() const { return rotateY_; }
    double contentScale() const { return contentScale_; }
    double shownRotation() const;
    double shownContentScale() const;
    // The frame of the GIF shown now (0 for a still picture).
    size_t shownFrame() const;
    zm::photo::Pixbuf shownImage() const;
    RBPhotoProgressView& progressView() { return progress_; }
    RBCircularIndicator& indicator() { return indicator_; }

    // Environment: the screen's backing scale and size in points (tests set them).
    void setBackingScale(double s) { backingScale_ = s; }
    void setMainScreenSize(RBSize s) { mainScreen_ = s; }
    void setAddressLookup(AddressLookup l) { lookup_ = std::move(l); }
    // The error picture's size in points.
    static RBSize errorImageSize() { return {120, 120}; }

    // Told when something drawn changed.
    std::function<void()> onChanged;
    Gtk::Widget& view();

    // Drops the picture and its textures, and whatever is still loading for the record: the window closed.
    void releasePicture();
    // The textures the page's view keeps now (tests).
    std::vector<GdkTexture*> heldTextures() const;
    // Whether pages keep the textures of the picture they present between drawings (on; off makes one per
    // drawing, the baseline of the memory benchmark).
    static bool keepsTextures() { return keepsTexturesFlag(); }
    static void setKeepsTextures(bool keeps) { keepsTexturesFlag() = keeps; }

    // Presents a decoded picture as the network variant does (used by tests of the layout).
    void presentForTest(const zm::photo::DecodedPhoto& d) { present(d, false, generation_); }

private:
    void loadImage();
    void realDownloadImageComplate(LoadOver complate);
    void levelOutcome(const std::optional<std::string>& data, const std::string& error, unsigned generation);
    void levelEnd(bool failed);
    void decodeAndPresent(std::string data, bool local, unsigned generation);
    void present(const zm::photo::DecodedPhoto& d, bool local, unsigned generation);
    void showErrorImg();
    void layoutLayers();
    void turn(double step);
    void turnEnded();
    void startGifAnimation();
    void stopGifAnimation();
    void lookup(std::int64_t type, std::function<void(const std::string&)> done);
    void changed() {
        if (onChanged) onChanged();
    }
    // The picture or its frames changed: the view keeps only the textures of what is presented now.
    void pictureChanged();
    static bool& keepsTexturesFlag();
    RBSize visibleSize() const;
    void clampScroll();
    void scrollToCentre();

    std::shared_ptr<RBFileModel> pageFileModel_;
    LoadOver loadOverBlock_;
    std::string userName_;
    bool showProgressView_ = false;
    bool loadingOriginImg_ = false;
    bool isError_ = false;
    bool showsErrorImage_ = false;
    zm::photo::Pixbuf originImg_;
    RBSize originImageSize_;
    RBSize originContentLayerSize_;
    bool isGIF_ = false;
    std::vector<zm::photo::Pixbuf> gifFrames_;
    std::vector<double> gifPercentages_;
    double gifTotalTime_ = 0;
    bool ringVisible_ = false;
    bool spinnerVisible_ = false;
    double pageMagnification_ = 1.0;
    int imageFillingType_ = 0;
    bool fullScreen_ = false;
    double rotateValue_ = 0;
    bool isAnimation_ = false;
    double rasterizationScale_ = 1;

    // Geometry.
    RBSize viewSize_{800, 600};
    RBRect documentFrame_{0, 0, 800, 600};
    double scrollMagnification_ = 1;
    double scrollX_ = 0, scrollY_ = 0;
    RBRect rotateBounds_;
    double rotateX_ = 400, rotateY_ = 300;
    double contentScale_ = 1;
    double backingScale_ = 1;
    RBSize mainScreen_{1440, 900};

    zm::platform::animation::AnimationTarget rotateLayer_;
    zm::platform::animation::AnimationTarget contentLayer_;
    RBPhotoProgressView progress_;
    RBCircularIndicator indicator_;
    AddressLookup lookup_;
    // Every record handed in starts a new generation; results of an older one are dropped.
    unsigned generation_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::unique_ptr<RBOnePageView> view_;
};
