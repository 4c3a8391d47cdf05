#pragma once
// The music window's playback controller: the play list and the current track, the play modes, the shared
// volume, the player's states, the keys, the edits of the list and the teardown. It drives the window's
// panels through RBMusicControllerUI (the window in media/music/ui implements it; tests record it) and one
// audio player (the process's libVLC one, or what the tests put in its slot). Main thread only.
#include "media/music/RBMusicAudioPlayer.h"
#include "media/music/RBMusicCoverDesk.h"
#include "media/runtime/RBFileModel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zm::media {

// The play list: one list object shared by the controller and the play list panel.
using RBMusicList = std::vector<RBFileModelPtr>;
using RBMusicListPtr = std::shared_ptr<RBMusicList>;

// What the controller asks of the window and its panels. Panels are made on first use by the implementation.
class RBMusicControllerUI {
public:
    virtual ~RBMusicControllerUI() = default;
    // Title bar.
    virtual void updateTitleWithString(const std::string& title) = 0;
    virtual void enterFullScreen() = 0;
    virtual void existFullScreen() = 0;
    // Control bar.
    virtual void updatePlayModel(std::int64_t mode) = 0;
    virtual void updatePlayerState(bool playing) = 0;
    virtual void updateVolumeState(bool audible) = 0;
    virtual void updateMediaProgressIsEnd(bool ended) = 0;
    // Volume pop-up (fraction 0..1).
    virtual void updateVolumeProgress(double volume) = 0;
    // Play list panel: takes the list object itself; reload calls `complate` 0.25 s after reloading.
    virtual void initMusicList(const RBMusicListPtr& list) = 0;
    virtual bool musicListIsHidden() = 0;
    virtual void reloadDataComplateB(std::function<void()> complate) = 0;
    virtual void cleanMusicList() = 0;
    // Idle listener.
    virtual void startListenForMusicWindow() = 0;
    virtual void resetListen() = 0;
    virtual void removeMonitor() = 0;
    // Window: whether it is the key window; the teardown's last step (content cleared, slot emptied).
    virtual bool windowIsKeyWindow() = 0;
    virtual void releaseMusicWindow() = 0;
};

// Key codes the listener hands over (the original platform's virtual key codes).
enum RBMusicKey : std::uint16_t {
    kKeySpace = 49,
    kKeyLeftArrow = 123,
    kKeyRightArrow = 124,
    kKeyDownArrow = 125,
    kKeyUpArrow = 126,
};

// Notifications; "MediaPlayerBegin" carries its user info as the object (a json {"MediaPlayerFilenameKey"}).
inline constexpr const char* kMusicMediaBeginNotification = "MediaPlayerBegin";
inline constexpr const char* kMusicMediaEndNotification = "MediaPlayerEnd";
inline constexpr const char* kMusicMediaFilenameKey = "MediaPlayerFilenameKey";
inline constexpr const char* kRBMusicPlaybackEndedNotification = "RBMusicPlaybackEndedNotification";
inline constexpr const char* kRBMusicPlaybackErrorNotification = "RBMusicPlaybackErrorNotification";
inline constexpr const char* kMusicPlayModelKey = "musicPlayModel";

class RBMusicController : public std::enable_shared_from_this<RBMusicController> {
public:
    static std::shared_ptr<RBMusicController> create(std::shared_ptr<RBMusicControllerUI> ui);
    ~RBMusicController();
    RBMusicController(const RBMusicController&) = delete;
    RBMusicController& operator=(const RBMusicController&) = delete;

    // View load: the mode, the control bar, the listener, the turntable; `play` 0.5 s later.
    void viewDidLoad();

    // Hand-over by the window controller, list first, then index.
    void setPlayMusics(const RBMusicListPtr& list);
    void setMusicIndex(std::int64_t index) { musicIndex_ = index; }
    const RBMusicListPtr& playMusics() const { return playMusics_; }
    std::int64_t musicIndex() const { return musicIndex_; }
    // The current record, or nullptr.
    RBFileModelPtr currentMusic() const;

    std::int64_t playModel() const { return playModel_; }
    const std::shared_ptr<RBMusicAudioPlayer>& player() const { return player_; }
    bool isLoading() const { return isLoading_; }
    bool playerHasError() const { return playerHasError_; }
    bool playerHasAddObserver() const { return playerHasAddObserver_; }
    double volumeStep() const { return volumeStep_; }
    RBMusicCoverDesk& coverDesk() { return *coverDesk_; }

    void play();
    void openPlayer(const std::string& url);
    void playNextControlByUser(bool byUser);
    void playPreviousControlByUser(bool byUser);
    void changePlayerStat();
    bool listenedKeyDownEvent(std::uint16_t keyCode);
    void mediaBegin(const std::string& path);
    void mediaEnd();
    void closePlayer();
    // The controller's own window is closing.
    void windowWillCloseMethed();
    void windowEnterFullScreen();
    void windowExistFullScreen();
    static bool isStream(const std::string& text);

    // ---- The panels' callbacks -------------------------------------------------------------------------
    // Control bar.
    void playOrPauseAction();                      // with a player, while not loading
    void previousAction();                         // while not loading
    void nextAction();                             // while not loading
    void playModelChange();                        // the mode button
    void seekWithProgress(double fraction);        // 0..1
    // Volume pop-up (0..100).
    void volumeProgressChanged(double value);
    // Play list panel.
    void controlMusic(const RBFileModelPtr& record);
    void deleteMusic(const RBFileModelPtr& record);
    void cleanMusicListAction();
    bool deleteInProgress() const { return deleting_; }

    // The network status the end of a track is judged by (default: the session manager's); tests replace it.
    void setNetworkStatusProvider(std::function<std::int64_t()> f) { networkStatus_ = std::move(f); }
    // The random draws of the random mode (tests seed it).
    void setRandomSeed(std::uint32_t seed) { random_.seed(seed); }
    // Lines of the system log (tests read them).
    static void setLogWriter(std::function<void(const std::string&)> writer);

private:
    explicit RBMusicController(std::shared_ptr<RBMusicControllerUI> ui);
    void prepareAndOpen(const std::string& url);
    void moveByPlayMode(bool byUser, int direction);
    void observePlayer();
    void stopObservingPlayer();
    void handleState(MVPlayerState state);
    void playbackFailed();
    void setVolumeFromFraction(double v, bool tellPopUp);
    void giveUpPlayer();
    void clearMarks();
    void reloadListIfShowing();
    static std::int64_t storedPlayMode();

    std::shared_ptr<RBMusicControllerUI> ui_;
    std::unique_ptr<RBMusicCoverDesk> coverDesk_;
    RBMusicListPtr playMusics_;
    std::int64_t musicIndex_ = 0;
    std::int64_t playModel_ = 0;
    std::shared_ptr<RBMusicAudioPlayer> player_;
    bool isLoading_ = false;
    bool playerHasAddObserver_ = false;
    bool playerHasError_ = false;
    double volumeStep_ = 0.05;
    bool deleting_ = false;
    bool closed_ = false;
    std::function<std::int64_t()> networkStatus_;
    std::mt19937 random_{std::random_device{}()};
    zm::platform::TimerHandle firstPlay_;
};

// ---- Control bar texts and values (shared by the bar and the tests) -----------------------------------
// Whole seconds rounded to the nearest: "00:ss", "mm:ss" or "hh:mm:ss".
std::string RBMusicTimeText(double ms);
// The slider's whole percent for a time and length (0 when the length is 0).
std::int64_t RBMusicProgressPercent(std::int64_t timeMs, std::int64_t lengthMs);
// The fraction a release of the slider at `value` (0..100) asks for: 0 below 0, 0.999 from 99.
double RBMusicSeekFraction(double value);
// The label during a drag at `value` (0..100) of a length.
std::string RBMusicDragTimeText(std::int64_t lengthMs, double value);

}  // namespace zm::media
