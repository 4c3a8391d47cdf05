#pragma once
// The movie window's playback core: plays an ordered list of movies in the process-wide video player,
// chooses the source of each (device address, a transcoding session on the device, a local file), resumes
// from the saved position, reacts to the player's states, moves on after an end, keeps the transcoding
// session alive and tears everything down when the window closes. It also holds the logic of the overlays
// and of the user's input (loading gate, toasts and their timing, keys, seeks, the resolution menu); the
// widgets themselves sit behind RBMoviePlayerView, which the window implements.
//
// Everything runs on the main context; delayed steps go through platform::scheduler(), so tests run them on
// the virtual clock.
#include "media/player/MVPlayerState.h"
#include "media/runtime/MediaWindows.h"
#include "media/runtime/RBFileModel.h"
#include "platform/Scheduler.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GdkPaintable GdkPaintable;

namespace zm::media {

// Notifications of the players (platform::NotificationCenter). "MediaPlayerBegin" carries its user info
// {"MediaPlayerFilenameKey": file name} as an nlohmann::ordered_json in the notification's object;
// "MediaPlayerEnd" has no object. The error notification's object is the RBMoviePlayerController*.
inline constexpr const char* kMediaPlayerBeginNotification = "MediaPlayerBegin";
inline constexpr const char* kMediaPlayerEndNotification = "MediaPlayerEnd";
inline constexpr const char* kMediaPlayerFilenameKey = "MediaPlayerFilenameKey";
inline constexpr const char* kRBMPMoviePlaybackErrorNotification = "RBMPMoviePlaybackErrorNotification";

// The key codes listenedKeyDownEvent() takes (the window maps its keys onto them).
namespace movie_key {
inline constexpr std::int16_t kLeft = 123;
inline constexpr std::int16_t kRight = 124;
inline constexpr std::int16_t kDown = 125;
inline constexpr std::int16_t kUp = 126;
inline constexpr std::int16_t kSpace = 49;
}  // namespace movie_key

// Toast types of showBottomToastViewWithType().
inline constexpr std::int64_t kToastResume = 0;   // label and the play-from-start button
inline constexpr std::int64_t kToastMessage = 1;  // a plain message

// The media player the core drives: MVVideoPlayer in the program (RBMovieVLCPlayer.h), a fake in tests.
// Observers are called on the main context; commands return at once.
class RBMoviePlayer {
public:
    virtual ~RBMoviePlayer() = default;

    // One observer each; nullptr stops the observation.
    virtual void setStateObserver(std::function<void(MVPlayerState)> observer) = 0;
    virtual void setTimeChangedObserver(std::function<void()> observer) = 0;
    // The log receiver's buffering progress: done, or the received text (a percentage).
    virtual void setBufferingObserver(std::function<void(bool done, const std::string& text)> observer) = 0;

    virtual void setMediaURL(const std::string& url) = 0;
    virtual bool hasMedia() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    virtual bool isSeekable() const = 0;
    virtual std::int32_t time() const = 0;    // ms
    virtual std::int32_t length() const = 0;  // ms, 0 while unknown
    virtual void setTime(std::int32_t ms) = 0;
    virtual float position() const = 0;  // 0..1
    virtual void setPosition(float position) = 0;
    virtual float rate() const = 0;
    virtual void setRate(float rate) = 0;
    virtual int volume() const = 0;  // 0..100
    virtual void setVolume(int volume) = 0;
    virtual int videoWidth() const = 0;
    virtual int videoHeight() const = 0;
    // The picture the window shows; nullptr for a player without one.
    virtual GdkPaintable* paintable() const { return nullptr; }
    // The window closed: once the commands queued before have run, the last frame goes, and so does the
    // memory the decoder gave back.
    virtual void releaseFrames() {}
};

// What the core needs of the window's widgets. Every operation has an empty default, so a window can grow
// into it. Texts handed over are final (localised and formatted). Called on the main context only.
class RBMoviePlayerView {
public:
    virtual ~RBMoviePlayerView() = default;

    // The picture in `holderView` (step 5 of the open; removed at close).
    virtual void attachVideo(GdkPaintable* /*paintable*/) {}
    virtual void detachVideo() {}
    virtual void setHolderViewHidden(bool /*hidden*/) {}
    // `centerStartBtn`; its action is RBMoviePlayerController::centerBtnAction().
    virtual void setCenterStartBtnHidden(bool /*hidden*/) {}

    // Overlays. The core keeps isLoading and the toast's self-hiding timer; the view only shows and removes.
    virtual void showLoadingView(const std::string& /*label*/) {}
    virtual void hideLoadingView() {}
    // Type kToastResume: the label and the "play_start" button whose action is playFromHead(); type
    // kToastMessage: a label. Showing the same type again only changes its text; the other type replaces it.
    virtual void showBottomToast(std::int64_t /*type*/, const std::string& /*text*/) {}
    // Fades the toast out (0.25 s to opacity 0.25) and removes it; nothing when it is not shown.
    virtual void hideBottomToast() {}
    // Label "movie_load_error_tray_again" and the "btn_replay" button, whose action is play().
    virtual void showPlayErrorView() {}
    virtual void removePlayErrorView() {}

    // Title bar and control bar.
    virtual void setTitleStr(const std::string& /*title*/) {}
    virtual void changePlayOrPauseImage(bool /*playing*/) {}
    virtual void setMediaProgressIsEnd(bool /*ended*/) {}
    virtual void playEnd(bool /*ended*/) {}
    virtual void updateResolutionWithTitle(const std::string& /*title*/) {}
    virtual void updateVolumeState(bool /*audible*/) {}

    // Pop-ups.
    virtual void updateVolumeProgress(double /*fraction*/) {}  // 0..1
    virtual void updatePlaySpeedTitle(int /*speedIndex*/) {}
    virtual void resetSubViewWithSupportResolution(const std::vector<std::int64_t>& /*types*/) {}
    virtual void toggleResolutionPopup() {}
    // Hides the volume, speed and resolution pop-ups that are showing.
    virtual void hidePopups() {}

    // The idle listener.
    virtual void resetListen() {}
    virtual void removeMonitor() {}
    virtual void setStopListenBarAction(bool /*stop*/) {}

    // The window: whether it is the key window (keys act only then).
    virtual bool isKeyWindow() const { return true; }
    // Last step of the close: the window clears its content and the application's movie window slot.
    virtual void movieWindowDidClose() {}
};

class RBMoviePlayerController : public std::enable_shared_from_this<RBMoviePlayerController> {
public:
    using json = nlohmann::ordered_json;
    using ReplyBlock = std::function<void(std::int64_t code, const json& data, const std::string& message)>;

    static std::shared_ptr<RBMoviePlayerController> create();
    ~RBMoviePlayerController();
    RBMoviePlayerController(const RBMoviePlayerController&) = delete;
    RBMoviePlayerController& operator=(const RBMoviePlayerController&) = delete;

    // ---- the process-wide video player --------------------------------------------------------------------
    // The slot of the one video player; empty until the first open makes one with playerFactory().
    static std::shared_ptr<RBMoviePlayer> vlcVideoPlayer();
    static void setVlcVideoPlayer(std::shared_ptr<RBMoviePlayer> player);
    // Makes the player at the first open (default: an MVVideoPlayer with no options). Tests replace it.
    static std::function<std::shared_ptr<RBMoviePlayer>()>& playerFactory();
    // Hooks of the layers above, set at start-up: the sleep observer's flag (RBKeepWake::setKeepWake), and
    // whether another user still needs the keep-awake assertion when the controller goes (a running
    // transfer, a camera window).
    static std::function<void(bool)>& keepWakeFlag();
    static std::function<bool()>& keepAwakeStillNeeded();
    // The internet status the end of a stream is judged by (default: the device manager's networkStatus).
    static std::function<std::int64_t()>& networkStatusSource();

    // ---- data ---------------------------------------------------------------------------------------------
    // The widgets; not owned. They must stay alive until movieWindowDidClose() after a close (the close runs on
    // a later turn of the main loop), or be reset to nullptr first.
    void setView(RBMoviePlayerView* view) { view_ = view; }
    RBMoviePlayerView* view() const { return view_; }
    const std::vector<RBFileModelPtr>& playMoives() const { return playMoives_; }
    void setPlayMoives(std::vector<RBFileModelPtr> movies) { playMoives_ = std::move(movies); }
    std::int64_t movieIndex() const { return movieIndex_; }
    void setMovieIndex(std::int64_t index) { movieIndex_ = index; }
    std::shared_ptr<RBMoviePlayerDelegate> myDelegate() const { return myDelegate_.lock(); }
    void setMyDelegate(const std::shared_ptr<RBMoviePlayerDelegate>& d) { myDelegate_ = d; }
    // The player of this controller (nullptr before its first open); the control bar reads time and length.
    RBMoviePlayer* player() const { return player_.get(); }
    double speedType() const { return speedType_; }
    double volumeStep() const { return volumeStep_; }
    bool isLoading() const { return isLoading_; }
    bool playerHasError() const { return playerHasError_; }
    bool isPauseByUser() const { return isPauseByUser_; }
    bool playerHasAddObserver() const { return playerHasAddObserver_; }
    const std::string& tsSessionId() const { return tsSessionId_; }
    std::int64_t offsetTime() const { return offsetTime_; }
    std::int64_t needShowTransformSuccess() const { return needShowTransformSuccess_; }
    // The current record, nullptr when movieIndex is not valid.
    RBFileModelPtr currentMovie() const;

    // ---- lifecycle -----------------------------------------------------------------------------------------
    // Keep-awake, volume step. Call once the view exists.
    void viewDidLoad();
    // speedType becomes 1, then play(). Call when the view appears (after the bars were made).
    void viewDidAppear();
    // The controller's own window is about to close: teardown on the next turn of the main context, ending
    // with the view's movieWindowDidClose().
    void windowWillCloseMethed();

    // ---- playback road -------------------------------------------------------------------------------------
    void play();
    void playFromHead();
    void openPlayer(const std::string& url, std::uint64_t seekTime, double position);
    void startHeart();
    void stopHeardBeatWithComplate(ReplyBlock complate);
    void queryRealTimeTransformProgressWithVideoOffset(std::int64_t videoOffset, bool needShowTransformSuccess);
    void realQueryRealTimeTransformProgress();
    float realPlaySpeed() const;
    // The player's state (observed, on the main context) and its time-changed callback.
    void stateChanged(MVPlayerState state);
    void mediaPlayerTimeChanged();
    void changePlayerStat();
    void centerBtnAction() { changePlayerStat(); }
    void closePlayer();
    void mediaBegin(const std::string& path);
    void mediaEnd();
    static std::string savePathFromFileModel(const RBFileModel& model);
    static bool isStream(const std::string& path);
    // The largest size of the video's aspect that fits into (width, height); the given size when the video's
    // size is not known.
    std::pair<double, double> getSuitableSize(double width, double height) const;

    // ---- overlays ------------------------------------------------------------------------------------------
    void showLoadingViewWithProgress(const std::string& progress);
    void hiddenLoadingView();
    void showBottomToastViewWithType(std::int64_t type, const std::string& text, bool autoHide);
    void hideBottomToastView();
    void showPlayErrorView();

    // ---- input: control bar, pop-ups, listener, keys -------------------------------------------------------
    void playOrPauseAction();
    void progressChanged(double fraction);  // 0..1 of the slider
    void previousMovie();
    void nextMovie();
    // Resolution button: asks the device for the profiles when the record has none yet, then toggles.
    void resolutionButtonAction();
    void volumeChanged(double value);  // 0..100 of the volume pop-up
    void speedChanged(int index);      // 0..4 of the speed pop-up
    void resolutionChanged(std::int64_t type);
    bool listenedKeyDownEvent(std::int16_t keyCode);
    void seekBack();
    void seekForward();

private:
    RBMoviePlayerController();
    void chooseSource();
    void transformStarted(const RBFileModelPtr& model, std::int64_t code, const json& data, const std::string& message);
    void seekToPosition(double position);
    void moveToNextMovie();
    void seekTo(std::int32_t target);
    struct Impl;
    std::unique_ptr<Impl> impl_;

    RBMoviePlayerView* view_ = nullptr;
    std::vector<RBFileModelPtr> playMoives_;
    std::int64_t movieIndex_ = 0;
    std::weak_ptr<RBMoviePlayerDelegate> myDelegate_;
    std::shared_ptr<RBMoviePlayer> player_;
    double volumeStep_ = 0.05;
    bool isLoading_ = false;
    bool playerHasAddObserver_ = false;
    std::string tsSessionId_;
    std::int64_t offsetTime_ = 0;
    std::int64_t needShowTransformSuccess_ = 0;
    double speedType_ = 1;
    bool playerHasError_ = false;
    bool isPauseByUser_ = false;
};

}  // namespace zm::media
