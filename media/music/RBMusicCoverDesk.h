#pragma once
// The record player on the music window's cover desk, as a model the window draws: the layers with their
// pictures and fixed frames, the turning record and the rocking arm (animated on the scheduler's clock, so
// tests run them on the virtual clock), and the cover pictures of the track being opened.
//
// Drawing (media/music/ui) reads, per layer, `picture(layer)` and the frame of `frameOf(layer)`, and the two
// rotations from `record().presentationValue("transform")[0]` and `arm().presentationValue("transform")[0]`
// (radians about z, desk coordinates with y up); `setOnChange` tells when to redraw.
#include "media/runtime/RBFileModel.h"
#include "platform/Scheduler.h"
#include "platform/animation/Animation.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GdkTexture GdkTexture;
typedef struct _GtkWidget GtkWidget;

namespace zm::media {

// A layer's picture: a named image of the program's images, or a decoded cover.
class RBCoverPicture {
public:
    RBCoverPicture() = default;
    explicit RBCoverPicture(std::string imageName) : imageName_(std::move(imageName)) {}
    // Takes a reference of the texture.
    static RBCoverPicture fromTexture(GdkTexture* texture);
    RBCoverPicture(const RBCoverPicture& o);
    RBCoverPicture& operator=(const RBCoverPicture& o);
    ~RBCoverPicture();

    // Empty for a decoded cover.
    const std::string& imageName() const { return imageName_; }
    // nullptr for a named image; owned by the picture.
    GdkTexture* texture() const { return texture_; }
    bool isDecoded() const { return texture_ != nullptr; }

private:
    std::string imageName_;
    GdkTexture* texture_ = nullptr;
};

// Frames in desk points, origin at the bottom left.
struct RBDeskRect {
    double x, y, width, height;
};

class RBMusicCoverDesk {
public:
    enum class Layer { Record, Label, Sleeve, Spindle, SwingArm, ArmAxis };
    static constexpr double kDeskWidth = 384, kDeskHeight = 260;
    static constexpr const char* kAnimationKey = "rotationAnimation";

    RBMusicCoverDesk();
    ~RBMusicCoverDesk();
    RBMusicCoverDesk(const RBMusicCoverDesk&) = delete;
    RBMusicCoverDesk& operator=(const RBMusicCoverDesk&) = delete;

    // Layers from bottom to top; the label is drawn inside the record and turns with it.
    static std::vector<Layer> layers();
    // The label's frame is inside the record; the arm's is its bounds placed by `armPosition`/`armAnchor`.
    static RBDeskRect frameOf(Layer layer);
    static constexpr double kArmPositionX = 207, kArmPositionY = 228, kArmAnchorX = 0, kArmAnchorY = 0.94;
    // Corner radius of a layer (the label is a circle, the sleeve rounded).
    static double cornerRadiusOf(Layer layer);
    // Only the record, the label, the sleeve, the arm and its axis have pictures.
    const RBCoverPicture& picture(Layer layer) const;

    // Drawing host: steps the animations on its frame clock once realized.
    void setHost(GtkWidget* widget);
    void setOnChange(std::function<void()> f);
    zm::platform::animation::AnimationTarget& record() { return *record_; }
    zm::platform::animation::AnimationTarget& arm() { return *arm_; }
    double recordAngle() const;
    double armAngle() const;

    // ---- The turntable ---------------------------------------------------------------------------------
    // Builds the layers once, then starts turning.
    void createLayerOnCoverDeskView();
    bool layersBuilt() const { return built_; }
    void startCoverRotation();
    void stopCoverRotationWithRestoreDefaultState(bool restore);
    void makeCoverRotation();
    void makeSwingArmFlutter();
    double rotateValue() const { return rotateValue_; }
    double swingArmRotateValue() const { return swingArmRotateValue_; }
    bool needShowAnimation() const { return needShowAnimation_; }
    bool inRotating() const { return inRotating_; }
    bool inSwingArm() const { return inSwingArm_; }

    // ---- Cover pictures --------------------------------------------------------------------------------
    // The cover of the track being opened. Only the answer for the latest call is shown: a late answer for
    // an earlier track is dropped.
    void updateCoverImageWithFile(const RBFileModelPtr& record);
    // The label and the sleeve back to their default pictures (list emptied or cleaned).
    void showDefaultCovers();
    // Cover addresses of the whole list into each record's thumbImgPath (for the list rows), when the
    // track at `index` is a device track.
    static void acquireThumbImgPath(const std::shared_ptr<std::vector<RBFileModelPtr>>& list, std::int64_t index);
    // Calls of updateCoverImageWithFile whose answer is still outstanding (tests).
    int pendingCoverAnswers() const { return pendingAnswers_; }
    // Covers larger than this are not read (bytes), nor decoded beyond this size (pixels a side).
    static constexpr std::int64_t kMaxCoverBytes = 32LL * 1024 * 1024;
    static constexpr int kCoverSide = 260;

    // The fetch of a cover address and the local thumbnail maker; tests replace them. Both may run off the
    // main thread and call back on any thread.
    using Fetch = std::function<void(const std::string& url, std::function<void(std::optional<std::string>)> done)>;
    using LocalThumb = std::function<std::optional<std::vector<std::uint8_t>>(const std::string& path)>;
    void setCoverFetch(Fetch f) { fetch_ = std::move(f); }
    void setLocalThumb(LocalThumb f) { localThumb_ = std::move(f); }

    // A picture decoded from bytes at most kCoverSide a side; nullopt when they are not a picture. Any thread.
    static std::optional<RBCoverPicture> decodeCover(const std::string& bytes);

private:
    void animationDidStop(const std::shared_ptr<zm::platform::animation::Animation>& a);
    void setPicture(Layer layer, RBCoverPicture p);
    void changed();

    std::unique_ptr<zm::platform::animation::AnimationTarget> record_, arm_;
    RBCoverPicture record_picture_, label_, sleeve_, armPicture_, axis_, none_;
    std::function<void()> onChange_;
    bool built_ = false;
    double rotateValue_ = 0;
    double swingArmRotateValue_ = 0;
    bool needShowAnimation_ = false;
    bool inRotating_ = false;
    bool inSwingArm_ = false;
    zm::platform::TimerHandle flutterTimer_;
    std::uint64_t coverGeneration_ = 0;
    int pendingAnswers_ = 0;
    Fetch fetch_;
    LocalThumb localThumb_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zm::media
