/*
 * Plays a list of tracks on the process's shared audio player and keeps the window, the cover and
 * the list marks in step with it. play() marks the record at musicIndex_ and makes an address of
 * its path, and openPlayer() checks the type and starts the player. States come back through
 * handleState(), where a track's natural end goes to moveByPlayMode() and so to play() again.
 * giveUpPlayer() detaches the controller when the window closes or the list empties, while the
 * player stays in its slot. Player callbacks hold weak references to the controller, and closed_
 * keeps late ones from acting on a closed window.
 */
#include "media/music/RBMusicController.h"

#include "core/ZMFunctionTools.h"
#include "core/session/ZMDeviceManager.h"
#include "media/runtime/MVVLCLogging.h"
#include "platform/NotificationCenter.h"
#include "platform/Queues.h"
#include "platform/UserDefaults.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <string_view>

namespace zm::media {

namespace {

std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
std::function<void(const std::string&)>& logWriter() {
    static std::function<void(const std::string&)> w;
    return w;
}
void systemLog(const std::string& line) {
    std::function<void(const std::string&)> w;
    {
        std::lock_guard lock(logMutex());
        // The writer is copied under the lock and called outside it, so a writer that logs or
        // calls setLogWriter() does not deadlock on this mutex.
        w = logWriter();
    }
    if (w)
        w(line);
    else
        g_message("%s", line.c_str());
}

std::string localized(const std::string& key) { return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key); }

// The music player's own extension check (the one the shell's tool makes for every player).
bool isSupportedMusicName(const std::string& name) {
    static constexpr std::array<std::string_view, 15> kMusic = {"aac", "m4a", "ac3", "ape", "flac", "m4r", "mp3", "ogg",
                                                                "wav", "wma", "dts", "ra",  "mid", "m3u", "ram"};
    // The folder part is cut off first, so a dot in a folder name is not taken for the start of an
    // extension.
    const auto slash = name.find_last_of('/');
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    const auto dot = last.find_last_of('.');
    // A name whose only dot comes first, such as ".mp3", counts as having no extension. "Song.MP3"
    // passes, since the extension is lowered before the comparison, and "song.mp3.part" fails
    // because only the last one counts.
    if (dot == std::string::npos || dot == 0) return false;
    gchar* ext = g_ascii_strdown(last.c_str() + dot + 1, -1);
    const bool ok = std::find(kMusic.begin(), kMusic.end(), std::string_view(ext)) != kMusic.end();
    g_free(ext);
    return ok;
}

// The address's path, unescaped, and its last component.
std::string lastPathComponentOfURL(const std::string& url) {
    std::string path = url;
    // The path is kept escaped by the parser and unescaped once below, so "My%20Song.mp3" becomes
    // "My Song.mp3" and a literal percent sign is not decoded twice. Text that does not parse as
    // an address is used as it stands, and a malformed escape leaves the path escaped.
    if (GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr)) {
        path = g_uri_get_path(uri);
        g_uri_unref(uri);
        if (gchar* un = g_uri_unescape_string(path.c_str(), nullptr)) {
            path = un;
            g_free(un);
        }
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void RBMusicController::setLogWriter(std::function<void(const std::string&)> writer) {
    std::lock_guard lock(logMutex());
    logWriter() = std::move(writer);
}

std::shared_ptr<RBMusicController> RBMusicController::create(std::shared_ptr<RBMusicControllerUI> ui) {
    // Callbacks are built on weak_from_this(), which works only for an object owned by a
    // shared_ptr, so controllers are made here. For the same reason the constructor registers no
    // player callbacks.
    return std::shared_ptr<RBMusicController>(new RBMusicController(std::move(ui)));
}

RBMusicController::RBMusicController(std::shared_ptr<RBMusicControllerUI> ui)
    : ui_(std::move(ui)), coverDesk_(std::make_unique<RBMusicCoverDesk>()) {
    networkStatus_ = [] { return ZMFunctionTools::singleDeviceManager().networkStatus(); };
}

RBMusicController::~RBMusicController() {
    firstPlay_.cancel();
    // player_ is null once giveUpPlayer() has run, so this block is skipped after a normal close.
    if (player_) {
        // Released without its window's close: leave the shared player silent and unobserved.
        player_->setStateObserver(nullptr);
        player_->setTimeChangedObserver(nullptr);
        player_->setBufferingObserver(nullptr);
        player_->pause();
        player_->stop();
    }
    systemLog("RBMusicController dealloc");
}

bool RBMusicController::isStream(const std::string& text) {
    for (const char* s : {"HTTP://", "http://", "https://", "HTTPS://", "rtmp://", "rtsp://", "mms://"})
        if (text.find(s) != std::string::npos) return true;
    return false;
}

std::int64_t RBMusicController::storedPlayMode() {
    return zm::platform::UserDefaults::standard().integerForKey(kMusicPlayModelKey);
}

RBFileModelPtr RBMusicController::currentMusic() const {
    // A missing list, an empty one and an index out of range all give null, so callers test the
    // record and not the index.
    if (!playMusics_ || musicIndex_ < 0 || musicIndex_ >= std::int64_t(playMusics_->size())) return nullptr;
    return (*playMusics_)[std::size_t(musicIndex_)];
}

void RBMusicController::viewDidLoad() {
    playModel_ = storedPlayMode();
    ui_->updatePlayModel(playModel_);
    ui_->startListenForMusicWindow();
    // One arrow key press changes the volume by 5 on the scale of 0 to 100.
    volumeStep_ = 0.05;
    coverDesk_->createLayerOnCoverDeskView();
    // The first track starts half a second after loading. The handle is kept so that closing or
    // destroying the controller can cancel it.
    firstPlay_ = zm::platform::postDelayed(0.5, [w = weak_from_this()] {
        if (auto self = w.lock(); self && !self->closed_) self->play();
    });
}

void RBMusicController::setPlayMusics(const RBMusicListPtr& list) {
    // Pointers are compared, so passing the same list again does nothing even if its contents have
    // changed. The list is shared with the caller, who sees the removals made by deleteMusic() and
    // cleanMusicListAction().
    if (list == playMusics_) return;
    playMusics_ = list;
    if (!list || list->empty())
        ui_->updateTitleWithString(localized("play_failed_check_network"));
    else
        RBMusicCoverDesk::acquireThumbImgPath(list, musicIndex_);
    ui_->initMusicList(list);
}

void RBMusicController::clearMarks() {
    if (!playMusics_) return;
    for (auto& r : *playMusics_)
        if (r && r->isSelected) {
            r->isSelected = false;
            r->isPlaying = false;
            break;
        }
}

void RBMusicController::reloadListIfShowing() {
    if (!ui_->musicListIsHidden()) ui_->reloadDataComplateB(nullptr);
}

void RBMusicController::play() {
    auto record = currentMusic();
    if (!record) return;
    // The error flag outlives the Error state until the Stopped that follows, so it is cleared for
    // each new track; otherwise one bad track would make the next one's end look like a failure.
    playerHasError_ = false;
    clearMarks();
    record->isSelected = true;
    record->isPlaying = true;
    reloadListIfShowing();
    if (player_ && player_->isPlaying()) player_->pause();
    // The progress and the title of the previous track are cleared now; the new name appears when
    // handleState() sees Playing.
    ui_->updateMediaProgressIsEnd(true);
    ui_->updateTitleWithString("");
    if (record->path.empty()) return;
    if (isStream(record->path)) {
        openPlayer(record->path);
        return;
    }
    // The player takes an address, so a local path is escaped into a file URI. A relative path
    // cannot be converted and gives null; openPlayer() then receives an empty string and stops
    // after logging it.
    gchar* uri = g_filename_to_uri(record->path.c_str(), nullptr, nullptr);
    openPlayer(uri ? std::string(uri) : std::string());
    g_free(uri);
}

void RBMusicController::observePlayer() {
    // openPlayer() comes here for every track, and the flag keeps the observer from being
    // registered again while it is in place.
    if (playerHasAddObserver_ || !player_) return;
    playerHasAddObserver_ = true;
    player_->setStateObserver([w = weak_from_this()](MVPlayerState s) {
        if (auto self = w.lock()) self->handleState(s);
    });
}

void RBMusicController::stopObservingPlayer() {
    if (!playerHasAddObserver_) return;
    playerHasAddObserver_ = false;
    if (player_) player_->setStateObserver(nullptr);
}

void RBMusicController::openPlayer(const std::string& url) {
    // Masked before logging, because an address can carry credentials.
    systemLog("path__" + MVVLCLogging::maskSecrets(url));
    if (url.empty()) return;
    auto record = currentMusic();
    if (!record) return;
    // Either the file type or the extension is enough. A track that fails both is not handed to
    // the player, and the previous one stays paused by play().
    if (record->fileType != RBFileModel::Music && !isSupportedMusicName(record->name)) {
        ui_->updateTitleWithString(localized("file_not_support_view_current"));
        return;
    }
    coverDesk_->updateCoverImageWithFile(record);
    // The shared player is made at the first track opened in the process and reused by later
    // windows. It may still be null after this, which prepareAndOpen() handles.
    if (!vlcAudioPlayer()) setVlcAudioPlayer(makeVLCAudioPlayer());
    auto delegate = [w = weak_from_this()] {
        if (auto self = w.lock(); self && !self->closed_) self->ui_->updateMediaProgressIsEnd(false);
    };
    // Once attached, later tracks change only the media; the buffering observer and the volume set
    // by prepareAndOpen() stay in force.
    if (player_) {
        observePlayer();
        player_->setMediaURL(url);
        player_->setTimeChangedObserver(delegate);
        player_->play();
        mediaBegin(url);
        return;
    }
    prepareAndOpen(url);
}

void RBMusicController::prepareAndOpen(const std::string& url) {
    player_ = vlcAudioPlayer();
    if (!player_) {
        // libVLC could not start: the track fails like one that cannot be played.
        playbackFailed();
        return;
    }
    // isLoading_ holds back seeking, play and pause, and the previous and next controls while the
    // player buffers. Volume changes and the choice of another track in the list go on.
    player_->setBufferingObserver([w = weak_from_this()](bool done) {
        if (auto self = w.lock()) self->isLoading_ = !done;
    });
    player_->setTimeChangedObserver([w = weak_from_this()] {
        if (auto self = w.lock(); self && !self->closed_) self->ui_->updateMediaProgressIsEnd(false);
    });
    // The observer is in place before the media is set and started, so the track's first states
    // are not missed.
    observePlayer();
    player_->setMediaURL(url);
    player_->play();
    player_->setAudioPassthrough(true);
    // The stored volume is applied when a window attaches to the shared player, then read back for
    // the display: 40 is shown as 0.4, and 0 as muted.
    player_->setVolume(ZMFunctionTools::shareFunctionTools().volumeValue());
    const double v = player_->volume() / 100.0;
    ui_->updateVolumeProgress(v);
    ui_->updateVolumeState(player_->volume() > 0);
    mediaBegin(url);
}

void RBMusicController::mediaBegin(const std::string& path) {
    nlohmann::ordered_json info = {{kMusicMediaFilenameKey, lastPathComponentOfURL(path)}};
    zm::platform::NotificationCenter::defaultCenter().post(kMusicMediaBeginNotification, info);
}

void RBMusicController::mediaEnd() { zm::platform::NotificationCenter::defaultCenter().post(kMusicMediaEndNotification); }

void RBMusicController::playbackFailed() {
    zm::platform::NotificationCenter::defaultCenter().post(kRBMusicPlaybackErrorNotification, this);
    ui_->updatePlayerState(false);
    coverDesk_->stopCoverRotationWithRestoreDefaultState(true);
    auto record = currentMusic();
    // The failed track stays current, so a list of unplayable tracks does not race through to its
    // end. Without a current record the title is just the message in brackets.
    ui_->updateTitleWithString((record ? record->name : std::string()) + "(" + localized("music_play_fail") + ")");
}

void RBMusicController::handleState(MVPlayerState state) {
    if (closed_) return;
    switch (state) {
    case MVPlayerState::Stopped: {
        // A finished track and a failed one both arrive as Stopped. It counts as finished only
        // with no earlier error, a network status other than 0 and 1, and a known length. With no
        // status reader the status is 0, so the track counts as failed.
        const std::int64_t status = networkStatus_ ? networkStatus_() : 0;
        const bool usable = status != 0 && status != 1;
        if (!playerHasError_ && usable && player_) {
            // The length is clamped before it is narrowed: 3,000,000,000 becomes 2,147,483,647,
            // where a bare cast would wrap to a negative number and be taken for a failure.
            const std::int32_t length = std::int32_t(std::clamp<std::int64_t>(player_->length(), INT32_MIN, INT32_MAX));
            if (length >= 1) {
                zm::platform::NotificationCenter::defaultCenter().post(kRBMusicPlaybackEndedNotification, this);
                playNextControlByUser(false);
                return;
            }
        }
        playbackFailed();
        return;
    }
    // Only remembered here; the Stopped that follows reports the failure, so the user is told
    // once.
    case MVPlayerState::Error: playerHasError_ = true; return;
    case MVPlayerState::Playing:
        if (auto record = currentMusic()) ui_->updateTitleWithString(record->name);
        ui_->updatePlayerState(true);
        coverDesk_->startCoverRotation();
        return;
    case MVPlayerState::Paused:
        ui_->updatePlayerState(false);
        coverDesk_->stopCoverRotationWithRestoreDefaultState(false);
        return;
    default: return;
    }
}

void RBMusicController::playNextControlByUser(bool byUser) { moveByPlayMode(byUser, +1); }
void RBMusicController::playPreviousControlByUser(bool byUser) { moveByPlayMode(byUser, -1); }

void RBMusicController::moveByPlayMode(bool byUser, int direction) {
    if (!playMusics_ || playMusics_->empty()) return;
    const std::int64_t mode = storedPlayMode();
    const std::int64_t count = std::int64_t(playMusics_->size());
    if (auto record = currentMusic()) {
        record->isSelected = false;
        record->isPlaying = false;
    }
    // Mode 0 steps through the list. Mode 1 steps only for the user, so a track that ends by
    // itself leaves the index alone and is played again by the call below.
    if ((byUser && mode == 1) || mode == 0) {
        // Adding count before the second remainder keeps the index from going negative: in a list
        // of 5, previous from 0 gives (-1 + 5) % 5 = 4, and next from 4 gives 0.
        musicIndex_ = ((musicIndex_ + direction) % count + count) % count;
    } else if (mode == 2) {
        std::int64_t r = std::int64_t(random_() % std::uint32_t(count));
        while (count > 1 && r == musicIndex_) r = std::int64_t(random_() % std::uint32_t(count));
        musicIndex_ = r;
    }
    play();
}

void RBMusicController::changePlayerStat() {
    if (!player_ || !playMusics_ || playMusics_->empty()) return;
    // Read before the command is sent: pause and play run on the player's worker, so asking
    // afterwards could still give the old answer. The button and the cover follow later through
    // handleState().
    const bool wasPlaying = player_->isPlaying();
    if (wasPlaying)
        player_->pause();
    else
        player_->play();
    clearMarks();
    if (auto record = currentMusic()) {
        record->isPlaying = !wasPlaying;
        record->isSelected = true;
    }
    reloadListIfShowing();
}

void RBMusicController::seekWithProgress(double fraction) {
    if (!player_ || isLoading_) return;
    ui_->resetListen();
    const std::int32_t length = std::int32_t(std::clamp<std::int64_t>(player_->length(), INT32_MIN, INT32_MAX));
    // The fraction is of the whole length, so 0.5 of 240,000 ms seeks to 120,000. An unknown
    // length of 0 seeks to the start.
    player_->setTime(std::int64_t(std::trunc(double(length) * fraction)));
    // Seeking in a paused track also resumes it, and the button, cover and list mark are updated
    // at once without waiting for the Playing state.
    if (!player_->isPlaying()) {
        player_->play();
        ui_->updatePlayerState(true);
        coverDesk_->startCoverRotation();
        if (auto record = currentMusic()) record->isPlaying = true;
        reloadListIfShowing();
    }
}

void RBMusicController::setVolumeFromFraction(double v, bool tellPopUp) {
    v = std::clamp(v, 0.0, 1.0);
    // The fraction is cut to a whole percent, so 0.456 sets 45. The number is stored even without
    // a player, and prepareAndOpen() applies it later.
    const int n = int(std::trunc(100.0 * v));
    if (player_) player_->setVolume(n);
    ZMFunctionTools::shareFunctionTools().setVolumeValue(n);
    // The pop-up is left alone when the change came from its own slider.
    if (tellPopUp) ui_->updateVolumeProgress(v);
    // The look follows the volume set, so a step that truncates to 0 shows muted.
    ui_->updateVolumeState(n > 0);
}

bool RBMusicController::listenedKeyDownEvent(std::uint16_t keyCode) {
    // The result tells whether the key was used: a key for another window, an unknown key or a
    // transport key during loading gives false.
    if (!ui_->windowIsKeyWindow()) return false;
    switch (keyCode) {
    case kKeyLeftArrow:
        if (isLoading_) return false;
        playPreviousControlByUser(true);
        return true;
    case kKeyRightArrow:
        if (isLoading_) return false;
        playNextControlByUser(true);
        return true;
    case kKeyDownArrow:
    case kKeyUpArrow: {
        // The step starts from the player's own volume, or from 0 without a player. Up at 98 asks
        // for 1.03, which the clamp turns into 100.
        const double current = player_ ? player_->volume() / 100.0 : 0.0;
        setVolumeFromFraction(keyCode == kKeyUpArrow ? current + volumeStep_ : current - volumeStep_, true);
        return true;
    }
    case kKeySpace:
        if (isLoading_) return false;
        changePlayerStat();
        return true;
    default: return false;
    }
}

void RBMusicController::volumeProgressChanged(double value) { setVolumeFromFraction(value / 100.0, false); }

void RBMusicController::playOrPauseAction() {
    if (!player_ || isLoading_) return;
    changePlayerStat();
    ui_->resetListen();
}

void RBMusicController::previousAction() {
    if (isLoading_) return;
    playPreviousControlByUser(true);
    ui_->resetListen();
}

void RBMusicController::nextAction() {
    if (isLoading_) return;
    playNextControlByUser(true);
    ui_->resetListen();
}

void RBMusicController::playModelChange() {
    playModel_ = playModel_ + 1 >= 3 ? 0 : playModel_ + 1;
    ui_->updatePlayModel(playModel_);
    ui_->resetListen();
    // The job may run after the controller is gone, so it captures a copy of the mode and not
    // this.
    const std::int64_t mode = playModel_;
    zm::platform::dispatchGlobal([mode] { zm::platform::UserDefaults::standard().setInteger(kMusicPlayModelKey, mode); });
}

void RBMusicController::controlMusic(const RBFileModelPtr& record) {
    if (!record || !playMusics_) return;
    // Choosing the current track toggles pause, while any other one is looked up by identity and
    // started from its beginning. A record that is not in the list is ignored.
    if (record == currentMusic()) {
        if (player_ && !isLoading_) {
            changePlayerStat();
            ui_->resetListen();
        }
        return;
    }
    auto it = std::find(playMusics_->begin(), playMusics_->end(), record);
    if (it == playMusics_->end()) return;
    musicIndex_ = std::int64_t(it - playMusics_->begin());
    play();
}

void RBMusicController::giveUpPlayer() {
    if (!player_) return;
    // Observation ends before the player is stopped; otherwise the Stopped caused here would be
    // taken for the end of the track and start the next one.
    stopObservingPlayer();
    player_->setBufferingObserver(nullptr);
    closePlayer();
    mediaEnd();
    // Drops only this controller's reference. The slot keeps the player for the next window, or
    // for the next track in this one.
    player_.reset();
}

void RBMusicController::deleteMusic(const RBFileModelPtr& record) {
    // One deletion at a time: the flag stays up until the list view reports its reload finished
    // through clearBusy, so a second click cannot act on rows that are still changing. Paths that
    // start no reload lower it themselves.
    if (deleting_) {
        systemLog("操作太快");
        return;
    }
    deleting_ = true;
    auto clearBusy = [w = weak_from_this()] {
        if (auto self = w.lock()) self->deleting_ = false;
    };
    if (!playMusics_ || !record) {
        deleting_ = false;
        return;
    }
    auto it = std::find(playMusics_->begin(), playMusics_->end(), record);
    if (it == playMusics_->end()) {
        deleting_ = false;
        return;
    }
    const std::int64_t i = std::int64_t(it - playMusics_->begin());
    if (i == musicIndex_) {
        playMusics_->erase(it);
        if (playMusics_->empty()) {
            musicIndex_ = 0;
            giveUpPlayer();
            coverDesk_->showDefaultCovers();
            ui_->updateTitleWithString(" ");
            coverDesk_->stopCoverRotationWithRestoreDefaultState(true);
            ui_->cleanMusicList();
            ui_->updateMediaProgressIsEnd(true);
            deleting_ = false;
            return;
        }
        // After the erase the index already points at the following track, which plays next. Only
        // when the last one was removed must it step back: deleting C from A, B, C at index 2
        // gives 1, and B plays.
        if (musicIndex_ >= std::int64_t(playMusics_->size())) musicIndex_ = std::int64_t(playMusics_->size()) - 1;
        ui_->reloadDataComplateB(clearBusy);
        play();
        return;
    }
    playMusics_->erase(it);
    // Removing a track before the current one shifts it down by one place, so the index follows
    // and playback goes on undisturbed.
    if (i < musicIndex_) --musicIndex_;
    ui_->reloadDataComplateB(clearBusy);
}

void RBMusicController::cleanMusicListAction() {
    if (playMusics_) playMusics_->clear();
    musicIndex_ = 0;
    // Does nothing if no track was ever opened, in which case no end of media is announced either.
    giveUpPlayer();
    coverDesk_->stopCoverRotationWithRestoreDefaultState(true);
    ui_->cleanMusicList();
    ui_->updateMediaProgressIsEnd(true);
    coverDesk_->showDefaultCovers();
    ui_->updateTitleWithString(" ");
}

void RBMusicController::closePlayer() {
    if (!player_) return;
    // Cleared first, so that a late time change cannot move the progress again after the callers
    // have reset it.
    player_->setTimeChangedObserver(nullptr);
    player_->pause();
    // The wrapper runs the stop on its worker after what was queued before it.
    player_->stop();
}

void RBMusicController::windowWillCloseMethed() {
    if (closed_) return;
    // Set before anything is torn down, so callbacks arriving during the close return at once and
    // a second close request has no effect.
    closed_ = true;
    firstPlay_.cancel();
    giveUpPlayer();
    ui_->removeMonitor();
    coverDesk_->stopCoverRotationWithRestoreDefaultState(true);
    // Last: this may release the window and, with it, this controller.
    auto keep = shared_from_this();
    ui_->releaseMusicWindow();
}

void RBMusicController::windowEnterFullScreen() { ui_->enterFullScreen(); }
void RBMusicController::windowExistFullScreen() { ui_->existFullScreen(); }

// ---- Control bar texts -----------------------------------------------------------------------------------

std::string RBMusicTimeText(double ms) {
    // Rounds to the nearest second before the format is chosen, so 59,500 ms reads "01:00". Hours
    // appear from 3600 seconds on: 3,725,000 ms gives "01:02:05". Negative times show as "00:00".
    const long s = std::lround(ms / 1000.0);
    char buf[32];
    if (s < 60)
        g_snprintf(buf, sizeof buf, "00:%02ld", s < 0 ? 0 : s);
    else if (s >= 3600)
        g_snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", s / 3600, (s % 3600) / 60, s % 60);
    else
        g_snprintf(buf, sizeof buf, "%02ld:%02ld", s / 60, s % 60);
    return buf;
}

std::int64_t RBMusicProgressPercent(std::int64_t timeMs, std::int64_t lengthMs) {
    // An unknown length of 0 would divide by zero. Otherwise the percent is cut to a whole number:
    // 90,500 of 180,000 ms gives 50.
    if (lengthMs == 0) return 0;
    return timeMs * 100 / lengthMs;
}

double RBMusicSeekFraction(double value) {
    if (value < 0) return 0;
    // Keeps a seek to the far end just short of it, so the last moment still plays; 98.5 passes
    // through as 0.985.
    if (value >= 99) return 0.999;
    return value / 100.0;
}

std::string RBMusicDragTimeText(std::int64_t lengthMs, double value) {
    // The value is a percentage, so 25 on a track of 240,000 ms reads "01:00".
    return RBMusicTimeText(double(float(lengthMs)) * value / 100.0);
}

}  // namespace zm::media
