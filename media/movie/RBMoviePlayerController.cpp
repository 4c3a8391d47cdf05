#include "media/movie/RBMoviePlayerController.h"

#include "core/JsonValues.h"
#include "core/TextFormat.h"
#include "core/ZMFunctionTools.h"
#include "core/session/ZMDeviceManager.h"
#include "media/movie/RBMovieVLCPlayer.h"
#include "media/runtime/MVVLCLogging.h"
#include "media/runtime/PreviewSupport.h"
#include "platform/NotificationCenter.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace zm::media {

namespace {

using json = nlohmann::ordered_json;

// Delays and intervals here are in seconds, while the player's times and kEndTolerance are in
// milliseconds.
constexpr double kNextMovieDelay = 1.0;
constexpr double kToastHideDelay = 3.0;
constexpr double kHeartBeatInterval = 4.0;
constexpr double kProgressPollInterval = 1.5;
constexpr double kSeekCheckInterval = 0.25;
// With kSeekCheckInterval this bounds the wait for a seekable input: 13 * 0.25 s = 3.25 s.
constexpr int kSeekChecks = 13;
// The reply code that selects the "busy" message instead of the general error when a session
// cannot start.
constexpr std::int64_t kTranscoderBusy = 60005;
// An end counts as the end of the movie only this close to its length; an input that stops earlier (a
// dropped connection, a truncated file) keeps the movie and its record and shows the error view.
constexpr std::int32_t kEndTolerance = 5000;

// The line goes in as an argument, so a percent sign in a file name or address is not read as a
// format.
void sysLog(const std::string& line) { g_message("%s", line.c_str()); }

std::string text(const char* key) { return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key); }

// Folds ASCII letters only and ignores the locale; the bytes of other UTF-8 characters stay as
// they are.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
    return s;
}

// Goes by the text after the last dot, in any case: "Film.MKV" passes, "film.mkv.part" does not,
// and a name without a dot is refused.
bool isSupportMovieName(const std::string& name) {
    static const char* kMovie[] = {"3gp", "avi", "flv", "mkv", "mov", "mp4", "mpg", "rm",
                                   "rmvb", "wmv", "m2ts", "ts", "tp", "swf", "asf", "vob"};
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = lower(name.substr(dot + 1));
    return std::find(std::begin(kMovie), std::end(kMovie), ext) != std::end(kMovie);
}

// The path of an address (what the begin notification names), or the text itself for a plain path.
std::string urlPath(const std::string& url) {
    // A plain path has no scheme, so parsing fails and the text is returned. The ENCODED flag
    // leaves the percent escapes in the path, so that they are undone just once, below.
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return url;
    // Unescaping gives null for a malformed escape; the path is then used with its escapes.
    char* unescaped = g_uri_unescape_string(g_uri_get_path(uri), nullptr);
    std::string path = unescaped ? unescaped : g_uri_get_path(uri);
    g_free(unescaped);
    g_uri_unref(uri);
    return path;
}

std::string fileURL(const std::string& path) {
    GError* err = nullptr;
    char* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
    if (!uri) {
        g_clear_error(&err);
        return {};
    }
    std::string out = uri;
    g_free(uri);
    return out;
}

ZMFunctionTools& records() { return ZMFunctionTools::sharePlayRecordHandle(); }

// Where to continue a movie. The time, in milliseconds, serves the toast and the transcoding
// offset; the position, a fraction from 0 to 1, is what moves the player. Zeros mean a start from
// the beginning.
struct Resume {
    std::uint64_t time = 0;
    double position = 0.0;
};

Resume readResume(const std::string& key) {
    Resume r;
    auto rec = records().acquirePlayRecordInfoWithFilePath(key);
    if (!rec) return r;
    const json& t = rec->value("recordTime", json(0));
    const json& p = rec->value("recordPosition", json(0.0));
    if (t.is_number()) r.time = zm::jsonv::unsignedInteger(t);
    if (p.is_number()) r.position = std::clamp(p.get<double>(), 0.0, 1.0);
    return r;
}

// A function-local static, so the slot is created on first use and lives as long as the process,
// beyond any single controller.
std::shared_ptr<RBMoviePlayer>& playerSlot() {
    static std::shared_ptr<RBMoviePlayer> slot;
    return slot;
}

}  // namespace

struct RBMoviePlayerController::Impl {
    platform::TimerHandle delayedPlay, heart, progress, toastHide, toastRemove, seekCheck;
    // Each play() and each open count up; a continuation of an earlier one is dropped.
    std::uint64_t playGeneration = 0;
    std::uint64_t openGeneration = 0;
    bool sawProgress = false;  // the player reported a time or a length for this open
    bool isLocalOpen = false;  // this open plays a local file
    bool closed = false;
    bool holdsWake = false;
    std::int32_t lastTime = 0, lastLength = 0;
    // What the bar shows of the progress (second, length in seconds, percent), as last sent to it.
    std::optional<std::array<std::int64_t, 3>> shownProgress;
};

// ---- hooks and the shared player -------------------------------------------------------------------------

std::shared_ptr<RBMoviePlayer> RBMoviePlayerController::vlcVideoPlayer() { return playerSlot(); }
// Changes the slot only: a controller that has already opened a movie keeps the player it took.
void RBMoviePlayerController::setVlcVideoPlayer(std::shared_ptr<RBMoviePlayer> player) {
    playerSlot() = std::move(player);
}

// Returned by reference so that another player can be put in. openPlayer() calls it when the slot
// is empty; an empty function leaves the slot empty and nothing is opened.
std::function<std::shared_ptr<RBMoviePlayer>()>& RBMoviePlayerController::playerFactory() {
    static std::function<std::shared_ptr<RBMoviePlayer>()> f = [] {
        return std::static_pointer_cast<RBMoviePlayer>(std::make_shared<RBMovieVLCPlayer>());
    };
    return f;
}

// Empty until someone sets it; mediaBegin() calls it with true and mediaEnd() with false.
std::function<void(bool)>& RBMoviePlayerController::keepWakeFlag() {
    static std::function<void(bool)> f;
    return f;
}

// Asked in the destructor: true means something else still needs the computer awake, so the
// assertion is left in place.
std::function<bool()>& RBMoviePlayerController::keepAwakeStillNeeded() {
    static std::function<bool()> f = [] { return false; };
    return f;
}

// stateChanged() reads the values 0 and 1 as "not reachable" and every other value as reachable.
std::function<std::int64_t()>& RBMoviePlayerController::networkStatusSource() {
    static std::function<std::int64_t()> f = [] { return ZMFunctionTools::singleDeviceManager().networkStatus(); };
    return f;
}

// ---- lifecycle -------------------------------------------------------------------------------------------

RBMoviePlayerController::RBMoviePlayerController() : impl_(std::make_unique<Impl>()) {}

// The callbacks rely on weak_from_this(), which works only for an object owned by a shared_ptr, so
// controllers have to be made through this function.
std::shared_ptr<RBMoviePlayerController> RBMoviePlayerController::create() {
    return std::shared_ptr<RBMoviePlayerController>(new RBMoviePlayerController());
}

RBMoviePlayerController::~RBMoviePlayerController() {
    for (auto* t : {&impl_->delayedPlay, &impl_->heart, &impl_->progress, &impl_->toastHide, &impl_->toastRemove,
                    &impl_->seekCheck})
        t->cancel();
    // After a close the shared player may already serve the next window's controller: leave it alone.
    if (player_ && !impl_->closed) {
        // The player can outlive this object in the shared slot, so its callbacks are taken off
        // here.
        player_->setStateObserver(nullptr);
        player_->setTimeChangedObserver(nullptr);
        player_->setBufferingObserver(nullptr);
    }
    if (impl_->holdsWake) {
        auto& still = keepAwakeStillNeeded();
        if (!(still && still())) ZMFunctionTools::destoryComputerKeepWakeAssertionID();
    }
    sysLog("RBMoviePlayerController dealloc");
}

// Null for an empty list or an index outside it; callers have to check.
RBFileModelPtr RBMoviePlayerController::currentMovie() const {
    if (movieIndex_ < 0 || movieIndex_ >= static_cast<std::int64_t>(playMoives_.size())) return nullptr;
    return playMoives_[static_cast<std::size_t>(movieIndex_)];
}

void RBMoviePlayerController::viewDidLoad() {
    // The destructor releases this again, depending on holdsWake and keepAwakeStillNeeded().
    ZMFunctionTools::computerKeepWake();
    impl_->holdsWake = true;
    // A fraction of full volume: one key press moves it by 5 of 100.
    volumeStep_ = 0.05;
}

void RBMoviePlayerController::viewDidAppear() {
    // Index 1 is normal speed in realPlaySpeed(), so a newly shown window does not start at
    // another rate.
    speedType_ = 1;
    play();
}

// ---- playback road ---------------------------------------------------------------------------------------

void RBMoviePlayerController::play() {
    if (impl_->closed) return;
    playerHasError_ = false;
    impl_->delayedPlay.cancel();
    if (view_) view_->hidePopups();
    if (playerHasAddObserver_ && player_) player_->setStateObserver(nullptr);
    playerHasAddObserver_ = false;
    if (player_ && player_->isPlaying()) {
        isPauseByUser_ = true;
        player_->pause();
    }
    // A seek still waiting for the previous movie must not move this one.
    impl_->seekCheck.cancel();
    ++impl_->openGeneration;
    if (view_) {
        view_->setMediaProgressIsEnd(true);
        impl_->shownProgress.reset();
        view_->setCenterStartBtnHidden(true);
        view_->updatePlaySpeedTitle(static_cast<int>(speedType_));
    }
    const std::uint64_t generation = ++impl_->playGeneration;
    std::weak_ptr<RBMoviePlayerController> weak = weak_from_this();
    stopHeardBeatWithComplate([weak, generation](std::int64_t, const json&, const std::string&) {
        auto self = weak.lock();
        if (!self || self->impl_->closed || generation != self->impl_->playGeneration) return;
        self->chooseSource();
    });
}

void RBMoviePlayerController::chooseSource() {
    // Three roads lead from here: the original address of a stream, a transcoding session for a
    // stream with a disk path and another resolution, and a file URL for a local movie.
    auto model = currentMovie();
    if (!model) return;
    const std::string key = savePathFromFileModel(*model);
    const bool stream = isStream(model->path);
    // Transcoding works on the disk path, so a stream without one can only be played from its
    // address, further down.
    if (stream && !model->diskPath.empty()) {
        // Resolution 0 is the original: no session is needed and the address is opened directly.
        if (model->resolutionType == 0) {
            if (view_) view_->updateResolutionWithTitle(model->resolutionTypeString());
            const Resume r = readResume(key);
            openPlayer(model->path, r.time, r.position);
            return;
        }
        showLoadingViewWithProgress("");
        // Not counted up here, only remembered. A play() that comes while the session is being set
        // up makes this reply outdated, and its session is ended below.
        const std::uint64_t generation = impl_->playGeneration;
        std::weak_ptr<RBMoviePlayerController> weak = weak_from_this();
        ZMFunctionTools::shareFunctionTools().startRealTimeTransformWithFilePath(
            model->diskPath, static_cast<std::uint64_t>(model->resolutionType), 0, 1,
            [weak, generation, model](std::int64_t code, const json& data, const std::string& message) {
                // With the controller gone nobody is left to open the stream.
                auto self = weak.lock();
                if (!self) return;
                if (self->impl_->closed || generation != self->impl_->playGeneration) {
                    // Started for a movie that is no longer wanted: end it at once.
                    if (code == 0 && data.is_object() && data.value("sessionid", json()).is_string())
                        ZMFunctionTools::shareFunctionTools().stopRealTimeTransformWithSessionId(
                            data["sessionid"].get<std::string>(), nullptr);
                    return;
                }
                self->transformStarted(model, code, data, message);
            });
        return;
    }
    if (view_) view_->updateResolutionWithTitle(model->resolutionTypeString());
    if (stream) {
        Resume r;
        // Without a disk path only resolution 0 looks up the record; any other value starts from
        // the beginning without a toast.
        if (model->resolutionType == 0) r = readResume(key);
        openPlayer(model->path, r.time, r.position);
        return;
    }
    // The record is looked up by the plain path, while the player gets the file URL.
    const Resume r = readResume(key);
    openPlayer(fileURL(model->path), r.time, r.position);
}

void RBMoviePlayerController::transformStarted(const RBFileModelPtr& model, std::int64_t code, const json& data,
                                               const std::string&) {
    // Takes over once the session request is answered: a good reply leads to heartbeat, playback
    // and progress polling, every failure to the original address.
    const std::string key = savePathFromFileModel(*model);
    // Playing the original is the way out of each failure. Dropping the resolution list makes the
    // next press of the button ask the device again. The time is passed as 0 so that no resume
    // toast replaces the error message, but the saved position is still restored.
    auto fallBack = [&](const char* toastKey) {
        model->resolutionType = 0;
        model->resolutionArray.reset();
        if (view_) view_->updateResolutionWithTitle(model->resolutionTypeString());
        showBottomToastViewWithType(kToastMessage, text(toastKey), true);
        openPlayer(model->path, 0, readResume(key).position);
    };
    if (code != 0) {
        fallBack(code == kTranscoderBusy ? "bitrate_trans_busy" : "bitrate_trans_error");
        return;
    }
    // The id may arrive as a string or a number; 42 becomes "42". Anything else gives an empty id
    // and ends in the fallback.
    const json sid = data.is_object() ? data.value("sessionid", json()) : json();
    tsSessionId_ = sid.is_string() ? sid.get<std::string>() : (sid.is_number() ? sid.dump() : std::string());
    std::optional<std::string> address;
    if (!tsSessionId_.empty()) address = ZMFunctionTools::shareFunctionTools().acquireFileM3u8FilePathWithSessionId(tsSessionId_);
    if (!address || address->empty()) {
        // The session did start but has no playable address, so it is ended rather than left
        // running. With an empty id this does nothing but cancel the heartbeat.
        stopHeardBeatWithComplate(nullptr);
        fallBack("bitrate_trans_error");
        return;
    }
    // Beats begin before the player opens the address, so that the session is kept alive while the
    // input loads.
    startHeart();
    const Resume r = readResume(key);
    // Time 0 suppresses the resume toast, because the progress toast requested next uses the same
    // place.
    openPlayer(*address, 0, r.position);
    // The offset is in whole seconds: a record at 95500 ms asks about second 95.
    queryRealTimeTransformProgressWithVideoOffset(static_cast<std::int64_t>(r.time / 1000), true);
}

void RBMoviePlayerController::playFromHead() {
    // With the record gone, readResume() finds nothing, and play() starts at the beginning without
    // a toast.
    if (auto model = currentMovie()) records().removePlayRecordWithFilePath(savePathFromFileModel(*model));
    // The resume toast has served its purpose, so it and its timer go before the movie is opened
    // again.
    impl_->toastHide.cancel();
    hideBottomToastView();
    play();
}

void RBMoviePlayerController::openPlayer(const std::string& url, std::uint64_t seekTime, double position) {
    // An empty address comes from a local path that fileURL() could not convert.
    if (url.empty() || impl_->closed) return;
    auto model = currentMovie();
    if (!model) return;
    // A file not marked as video still passes if its extension is known. Otherwise only the
    // notification goes out, and the player and the overlays stay as they were.
    if (model->fileType != RBFileModel::Video && !isSupportMovieName(model->name)) {
        platform::NotificationCenter::defaultCenter().post(kRBMPMoviePlaybackErrorNotification, this);
        return;
    }
    // The address may carry the device token.
    sysLog("RBMoviePlayerController open " + MVVLCLogging::maskSecrets(url));
    if (view_) view_->removePlayErrorView();
    showLoadingViewWithProgress("");

    // The first open in the process creates the player; later windows find it in the slot and use
    // it again.
    if (!vlcVideoPlayer()) {
        auto& factory = playerFactory();
        if (factory) setVlcVideoPlayer(factory());
    }
    auto shared = vlcVideoPlayer();
    if (!shared) return;

    std::weak_ptr<RBMoviePlayerController> weak = weak_from_this();
    // These start over with each open, otherwise a Stopped for this movie would be judged by the
    // progress of the one before.
    impl_->sawProgress = false;
    // A local file needs no network, so its end counts whatever the connection status says.
    impl_->isLocalOpen = !isStream(url);
    impl_->lastTime = 0;
    impl_->lastLength = 0;
    // The flag prevents a second registration; play() and the failure path clear it, which lets
    // the next open register again.
    auto observe = [&] {
        if (playerHasAddObserver_) return;
        playerHasAddObserver_ = true;
        // A weak pointer, because the controller owns the player and the player owns this
        // callback: a strong one would form a cycle and neither would be freed.
        player_->setStateObserver([weak](MVPlayerState s) {
            if (auto self = weak.lock()) self->stateChanged(s);
        });
    };
    // Repeated on each open, since the failure path in stateChanged() takes the time observer off.
    auto becomeDelegate = [&] {
        player_->setTimeChangedObserver([weak] {
            if (auto self = weak.lock()) self->mediaPlayerTimeChanged();
        });
    };
    // First open of this controller: it takes the shared player for the rest of its life, attaches
    // the picture and sets the buffering observer, neither of which later opens repeat.
    if (!player_) {
        player_ = shared;
        if (view_) view_->attachVideo(player_->paintable());
        player_->setBufferingObserver([weak](bool done, const std::string& progressText) {
            auto self = weak.lock();
            if (!self) return;
            if (done)
                self->hiddenLoadingView();
            else
                self->showLoadingViewWithProgress(progressText);
        });
        becomeDelegate();
        player_->setMediaURL(url);
        // The volume kept from earlier use, on a scale of 0 to 100; the view wants a fraction, so
        // 80 is shown as 0.8.
        const int volume = ZMFunctionTools::shareFunctionTools().volumeValue();
        player_->setVolume(volume);
        if (view_) {
            view_->updateVolumeProgress(volume / 100.0);
            view_->updateVolumeState(volume > 0);
        }
        observe();
        player_->play();
    } else {
        // Later opens keep the player and its picture and only exchange the media.
        observe();
        // Undoes the hiding done after a playback failure.
        if (view_) view_->setHolderViewHidden(false);
        player_->setMediaURL(url);
        becomeDelegate();
        // A new media is not playing yet, whatever the old one did.
        player_->play();
    }
    // Shown only when a time was saved, so a movie without a record starts without a toast.
    if (seekTime != 0)
        showBottomToastViewWithType(
            kToastResume, fillFormat(text("previous_play_location"), {ZMFunctionTools::formattedMediaTime(seekTime)}),
            true);
    // The input may not be seekable yet, so this goes through the repeated check instead of
    // setting the position here.
    if (position > 0) seekToPosition(position);
    // Applied on each open, so the chosen speed carries over to the next movie.
    player_->setRate(realPlaySpeed());
    // Only the path goes on, without the query of the address, which may hold the device token.
    mediaBegin(urlPath(url));
}

// Takes a fraction of the length, not a time, so it works while the length is still unknown.
void RBMoviePlayerController::seekToPosition(double position) {
    const std::uint64_t generation = impl_->openGeneration;
    // The function lives on the heap because it has to hand itself to the next timer after this
    // method has returned.
    auto check = std::make_shared<std::function<void(int)>>();
    std::weak_ptr<RBMoviePlayerController> weak = weak_from_this();
    // Held weakly inside the function: a strong pointer to itself would never be released. The
    // running timer's callback holds the strong one.
    std::weak_ptr<std::function<void(int)>> weakCheck = check;
    // Up to 13 asks, 0.25 s after each negative answer; then the position is set in any case.
    *check = [weak, weakCheck, generation, position](int attempt) {
        auto self = weak.lock();
        // Another movie, a closed window or a missing player ends the chain without a further
        // timer.
        if (!self || !self->player_ || self->impl_->closed || generation != self->impl_->openGeneration) return;
        // Attempts 0 to 12 ask the player; attempt 13 skips the question and goes on to set the
        // position.
        const bool seekable = attempt < kSeekChecks && self->player_->isSeekable();
        if (!seekable && attempt < kSeekChecks) {
            auto next = weakCheck.lock();
            if (!next) return;
            self->impl_->seekCheck = platform::postDelayed(kSeekCheckInterval, [next, attempt] { (*next)(attempt + 1); });
            return;
        }
        sysLog(seekable ? "RBMoviePlayerController seek" : "RBMoviePlayerController not seek");
        self->player_->setPosition(static_cast<float>(position));
    };
    // The chain owns itself through the pending timer; the first check runs on the next turn.
    impl_->seekCheck.cancel();
    impl_->seekCheck = platform::postDelayed(0, [check] { (*check)(0); });
}

void RBMoviePlayerController::stateChanged(MVPlayerState state) {
    // Reports that were queued before the observer was removed still arrive; the cleared flag
    // drops them.
    if (!playerHasAddObserver_ || impl_->closed) return;
    sysLog("RBMoviePlayerController state " + std::to_string(static_cast<int>(state)));
    switch (state) {
    // Decides between a finished movie and a failure.
    case MVPlayerState::Stopped: {
        if (playMoives_.empty()) return;
        sysLog("RBMoviePlayerController stopped at " + std::to_string(impl_->lastTime) + " of " +
               std::to_string(impl_->lastLength) + " ms");
        // Treats 0 and 1 as no usable connection. With the connection lost, a stream's stop is a
        // failure even close to its end.
        const bool reachable = impl_->isLocalOpen || (networkStatusSource()() != 0 && networkStatusSource()() != 1);
        // Ended close to its length (or of a length never known) after it made progress; an input that
        // stopped without playing anything (not media) or long before its end (cut off) is a failure.
        const std::int32_t length = impl_->lastLength;
        // With a length of 7200000 ms, a stop at 7196000 leaves 4000 and counts as the end; a stop
        // at 3600000 is a failure. If no length was ever reported, any progress is enough.
        const bool reachedEnd =
            impl_->sawProgress && (length <= 0 || length - impl_->lastTime <= kEndTolerance);
        if (!playerHasError_ && reachable && reachedEnd) {
            moveToNextMovie();
            return;
        }
        // A pending seek check would otherwise still move the failed input.
        impl_->seekCheck.cancel();
        hiddenLoadingView();
        // Cleared, and the observers removed, before the pause below, so that the pause does not
        // bring the controls back over the error view.
        playerHasAddObserver_ = false;
        if (player_) {
            player_->setStateObserver(nullptr);
            player_->setTimeChangedObserver(nullptr);
            isPauseByUser_ = true;
            player_->pause();
            if (view_) view_->setHolderViewHidden(true);
        }
        mediaEnd();
        if (view_) view_->removeMonitor();
        showPlayErrorView();
        return;
    }
    case MVPlayerState::Error:
        // Only marked here. The flag makes a Stopped count as a failure even near the end of the
        // movie, until play() clears it.
        playerHasError_ = true;
        return;
    case MVPlayerState::Playing:
        hiddenLoadingView();
        if (view_) {
            // The title is set when the picture runs, so it names the movie that is really
            // playing.
            if (auto m = currentMovie()) view_->setTitleStr(m->name);
            view_->setCenterStartBtnHidden(true);
            view_->changePlayOrPauseImage(true);
        }
        return;
    case MVPlayerState::Paused:
        hiddenLoadingView();
        if (view_) {
            view_->setCenterStartBtnHidden(false);
            view_->changePlayOrPauseImage(false);
        }
        // A pause nobody here asked for (a media key, a lost audio device) leaves the movie paused where it
        // is, with its record; only an end moves on.
        isPauseByUser_ = false;
        return;
    default:
        return;
    }
}

void RBMoviePlayerController::moveToNextMovie() {
    auto model = currentMovie();
    if (!model) return;
    // A finished movie is to start from the beginning next time.
    records().removePlayRecordWithFilePath(savePathFromFileModel(*model));
    // Wraps at the end: in a list of three, index 2 leads to 0, and a list of one plays the same
    // movie again.
    movieIndex_ = movieIndex_ + 1 >= static_cast<std::int64_t>(playMoives_.size()) ? 0 : movieIndex_ + 1;
    impl_->delayedPlay.cancel();
    std::weak_ptr<RBMoviePlayerController> weak = weak_from_this();
    // play() cancels this timer, so a choice made by hand within the second is not overridden.
    impl_->delayedPlay = platform::postDelayed(kNextMovieDelay, [weak] {
        if (auto self = weak.lock()) self->play();
    });
}

void RBMoviePlayerController::mediaPlayerTimeChanged() {
    if (!player_ || impl_->closed) return;
    const std::int32_t length = player_->length();
    const std::int32_t now = player_->time();
    // The bar shows whole seconds and a whole percent: a time change within them would only lay it out and
    // draw it again as it is, several times a second.
    const std::array<std::int64_t, 3> shown{now / 1000, length / 1000, length > 0 ? std::int64_t(now) * 100 / length : 0};
    if (view_ && impl_->shownProgress != shown) {
        impl_->shownProgress = shown;
        view_->setMediaProgressIsEnd(false);
    }
    impl_->lastTime = now;
    impl_->lastLength = length;
    if (now > 0 || length > 0) impl_->sawProgress = true;
    auto model = currentMovie();
    if (length <= 0 || !model) return;
    const std::string key = savePathFromFileModel(*model);
    const std::int32_t left = length - now;
    if (left > 1000)
        records().savePlayRecordToMemory(static_cast<std::uint64_t>(std::max(0, now)), player_->position(), key);
    else
        records().removePlayRecordWithFilePath(key);
}

// Each reply schedules the next beat, so requests do not pile up on a slow connection. The reply
// code is ignored and a failed beat is simply followed by another. The chain ends when the session
// id is empty or the window is closed.
void RBMoviePlayerController::startHeart() {
    impl_->heart.cancel();
    if (tsSessionId_.empty() || impl_->closed) return;
    std::weak_ptr<RBMoviePlayerController> weak = weak_from_this();
    ZMFunctionTools::shareFunctionTools().realTimeTransformHeartBeatWithSessionId(
        tsSessionId_, [weak](std::int64_t, const json&, const std::string&) {
            auto self = weak.lock();
            if (!self || self->impl_->closed) return;
            // A late reply of an ended session can meet the timer of a new one; cancelling first
            // leaves a single timer.
            self->impl_->heart.cancel();
            self->impl_->heart = platform::postDelayed(kHeartBeatInterval, [weak] {
                if (auto s = weak.lock()) s->startHeart();
            });
        });
}

// Ends the session, if there is one, and calls the block in either case: at once with code 0 when
// nothing is running, otherwise with the server's reply. The block may be null.
void RBMoviePlayerController::stopHeardBeatWithComplate(ReplyBlock complate) {
    impl_->heart.cancel();
    if (tsSessionId_.empty()) {
        if (complate) complate(0, json(), "");
        return;
    }
    // The id is cleared before the request goes out, so a second call does not stop the session
    // twice, and progress replies still on their way no longer match.
    const std::string session = tsSessionId_;
    tsSessionId_.clear();
    impl_->progress.cancel();
    ZMFunctionTools::shareFunctionTools().stopRealTimeTransformWithSessionId(
        session, [complate](std::int64_t code, const json& data, const std::string& message) {
            if (complate) complate(code, data, message);
        });
}

// The offset is in seconds. The flag picks the wording: true after a change of resolution, false
// after a jump within the movie.
void RBMoviePlayerController::queryRealTimeTransformProgressWithVideoOffset(std::int64_t videoOffset,
                                                                            bool needShowTransformSuccess) {
    offsetTime_ = videoOffset;
    needShowTransformSuccess_ = needShowTransformSuccess ? 1 : 0;
    realQueryRealTimeTransformProgress();
}

void RBMoviePlayerController::realQueryRealTimeTransformProgress() {
    if (tsSessionId_.empty()) {
        hideBottomToastView();
        return;
    }
    impl_->progress.cancel();
    const std::string session = tsSessionId_;
    const bool flag = needShowTransformSuccess_ != 0;
    std::weak_ptr<RBMoviePlayerController> weak = weak_from_this();
    ZMFunctionTools::shareFunctionTools().acquireRealTimeTransformProgressWithSessionId(
        session, offsetTime_, [weak, session, flag](std::int64_t code, const json& data, const std::string&) {
            auto self = weak.lock();
            // A reply for a session that has ended, or for an older poll, changes nothing.
            if (!self || self->impl_->closed || self->tsSessionId_ != session ||
                (self->needShowTransformSuccess_ != 0) != flag)
                return;
            if (code != 0) {
                if (flag)
                    self->showBottomToastViewWithType(kToastMessage, text("bitrate_trans_error"), true);
                else
                    self->hideBottomToastView();
                return;
            }
            double p = 0;
            if (data.is_object()) {
                const json& v = data.value("progress", json(0));
                if (v.is_number()) p = static_cast<double>(zm::jsonv::integer(v)) / 100.0;
            }
            if (p >= 1.0) {
                if (flag) {
                    auto m = self->currentMovie();
                    self->showBottomToastViewWithType(
                        kToastMessage, fillFormat(text("changed_to_someone"), {m ? m->resolutionTypeString() : ""}),
                        true);
                } else {
                    self->showBottomToastViewWithType(kToastMessage, text("checkout_90"), false);
                    self->impl_->toastRemove.cancel();
                    self->impl_->toastRemove = platform::postDelayed(1.0, [weak] {
                        if (auto s = weak.lock()) s->hideBottomToastView();
                    });
                }
                return;
            }
            // Nonsense progress (negative) reads as 0.
            const double shown = std::ceil(static_cast<float>(std::max(0.0, p) * 100));
            char number[32];
            g_snprintf(number, sizeof number, "%g", shown);
            self->showBottomToastViewWithType(
                kToastMessage, fillFormat(text(flag ? "checkouting_progress" : "transforming_progress"), {number}),
                false);
            self->impl_->progress.cancel();
            self->impl_->progress = platform::postDelayed(kProgressPollInterval, [weak] {
                if (auto s = weak.lock()) s->realQueryRealTimeTransformProgress();
            });
        });
}

// Turns the index of the speed menu into a rate; an unknown index plays at normal speed.
float RBMoviePlayerController::realPlaySpeed() const {
    if (speedType_ == 0) return 0.75f;
    if (speedType_ == 1) return 1.0f;
    if (speedType_ == 2) return 1.25f;
    if (speedType_ == 3) return 1.5f;
    if (speedType_ == 4) return 2.0f;
    return 1.0f;
}

void RBMoviePlayerController::changePlayerStat() {
    if (!player_) return;
    if (player_->isPlaying()) {
        // Set before the pause, so the flag is already right when the Paused report comes in.
        isPauseByUser_ = true;
        player_->pause();
    } else {
        player_->play();
    }
}

// Pauses and detaches the picture but leaves the player in the shared slot for the next window.
void RBMoviePlayerController::closePlayer() {
    if (!player_) return;
    // Taken off first, so that no late time report changes the play record.
    player_->setTimeChangedObserver(nullptr);
    if (player_->isPlaying()) {
        isPauseByUser_ = true;
        player_->pause();
    }
    if (view_) view_->detachVideo();
}

void RBMoviePlayerController::mediaBegin(const std::string& path) {
    // The hook may be empty, so it is tested before the call.
    if (auto& flag = keepWakeFlag()) flag(true);
    // Only the file name is sent: "/films/a.mkv" is announced as "a.mkv".
    platform::NotificationCenter::defaultCenter().post(
        kMediaPlayerBeginNotification, json{{kMediaPlayerFilenameKey, lastPathComponent(path)}});
}

void RBMoviePlayerController::mediaEnd() {
    if (auto& flag = keepWakeFlag()) flag(false);
    platform::NotificationCenter::defaultCenter().post(kMediaPlayerEndNotification);
}

// The key of the play record. A stream goes by its disk path, so the original and all transcoded
// versions of a movie share one record, whatever the address looks like.
std::string RBMoviePlayerController::savePathFromFileModel(const RBFileModel& model) {
    if (isStream(model.path) && !model.diskPath.empty()) return model.diskPath;
    return model.path;
}

bool RBMoviePlayerController::isStream(const std::string& path) { return ZMFunctionTools::isStream(path); }

// Fits the picture into the area and keeps its proportions: 1920x1080 in 1280x1000 scales by 2/3
// to 1280x720. Before the size of the video is known, the whole area is returned.
std::pair<double, double> RBMoviePlayerController::getSuitableSize(double width, double height) const {
    const int vw = player_ ? player_->videoWidth() : 0, vh = player_ ? player_->videoHeight() : 0;
    if (vw <= 0 || vh <= 0) return {width, height};
    const double scale = std::min(width / vw, height / vh);
    return {vw * scale, vh * scale};
}

void RBMoviePlayerController::windowWillCloseMethed() {
    auto self = shared_from_this();
    platform::postToMain([self] {
        if (self->impl_->closed) return;
        self->stopHeardBeatWithComplate(nullptr);
        self->impl_->closed = true;
        for (auto* t : {&self->impl_->delayedPlay, &self->impl_->heart, &self->impl_->progress,
                        &self->impl_->toastHide, &self->impl_->toastRemove, &self->impl_->seekCheck})
            t->cancel();
        records().realSaveAllRecord();
        if (self->player_) {
            self->player_->setStateObserver(nullptr);
            self->playerHasAddObserver_ = false;
            self->closePlayer();
            // Runs on the player's worker behind what it has queued already.
            self->player_->stop();
            self->player_->releaseFrames();
            self->player_->setBufferingObserver(nullptr);
            self->mediaEnd();
        }
        if (auto* v = self->view_) {
            v->setCenterStartBtnHidden(true);
            v->removeMonitor();
            v->movieWindowDidClose();
        }
    });
}

// ---- overlays --------------------------------------------------------------------------------------------

void RBMoviePlayerController::showLoadingViewWithProgress(const std::string& progressText) {
    // While this is set, play and pause, jumps and the change to another movie are ignored. A
    // finished buffering, a playing or paused state and a failure clear it.
    isLoading_ = true;
    if (view_)
        view_->showLoadingView(progressText.empty() ? text("movie_loading")
                                                    : fillFormat(text("movie_loading_progress"), {progressText}));
}

void RBMoviePlayerController::hiddenLoadingView() {
    isLoading_ = false;
    if (view_) view_->hideLoadingView();
}

void RBMoviePlayerController::showBottomToastViewWithType(std::int64_t type, const std::string& toastText,
                                                          bool autoHide) {
    // Both timers belong to the toast before this one and would otherwise hide the new one too
    // early.
    impl_->toastHide.cancel();
    impl_->toastRemove.cancel();
    // Any type other than the resume toast is shown as a plain message.
    if (view_) view_->showBottomToast(type == kToastResume ? kToastResume : kToastMessage, toastText);
    if (!autoHide) return;
    std::weak_ptr<RBMoviePlayerController> weak = weak_from_this();
    impl_->toastHide = platform::postDelayed(kToastHideDelay, [weak] {
        if (auto self = weak.lock()) self->hideBottomToastView();
    });
}

void RBMoviePlayerController::hideBottomToastView() {
    if (view_) view_->hideBottomToast();
}

void RBMoviePlayerController::showPlayErrorView() {
    if (view_) view_->showPlayErrorView();
}

// ---- input -----------------------------------------------------------------------------------------------

void RBMoviePlayerController::playOrPauseAction() {
    if (isLoading_) return;
    if (!player_) {
        play();
        if (view_) {
            view_->playEnd(false);
            impl_->shownProgress.reset();
            view_->setStopListenBarAction(false);
        }
    }
    changePlayerStat();
    if (view_) view_->resetListen();
}

void RBMoviePlayerController::progressChanged(double fraction) {
    if (!player_ || isLoading_) return;
    // A drag beyond either end of the bar stays within the movie.
    fraction = std::clamp(fraction, 0.0, 1.0);
    const std::int64_t length = player_->length();
    // A quarter of a movie of 120000 ms is 30000 ms.
    player_->setTime(static_cast<std::int32_t>(static_cast<double>(length) * fraction));
    // A jump in a paused movie also starts it again.
    if (!player_->isPlaying()) {
        player_->play();
        if (view_) {
            view_->setCenterStartBtnHidden(true);
            view_->changePlayOrPauseImage(true);
        }
    }
    if (view_) view_->resetListen();
    // The same point in seconds, 30 in that example, asks how far the transcoding is there.
    queryRealTimeTransformProgressWithVideoOffset(static_cast<std::int64_t>(length * fraction / 1000), false);
}

void RBMoviePlayerController::previousMovie() {
    if (isLoading_) return;
    // Stays at the first movie, which is then started again.
    movieIndex_ = std::max<std::int64_t>(0, movieIndex_ - 1);
    play();
    if (view_) view_->resetListen();
}

void RBMoviePlayerController::nextMovie() {
    if (isLoading_) return;
    // Stops at the last movie instead of wrapping as the automatic advance does. For an empty list
    // this is 0, and chooseSource() finds nothing to open.
    const std::int64_t last = std::max<std::int64_t>(0, static_cast<std::int64_t>(playMoives_.size()) - 1);
    movieIndex_ = std::min(last, movieIndex_ + 1);
    play();
    if (view_) view_->resetListen();
}

void RBMoviePlayerController::resolutionButtonAction() {
    auto model = currentMovie();
    if (!model) return;
    if (model->resolutionArray) {
        if (view_) view_->toggleResolutionPopup();
        return;
    }
    auto fill = [this](const std::vector<std::int64_t>& list) {
        if (view_) {
            view_->resetSubViewWithSupportResolution(list);
            view_->toggleResolutionPopup();
        }
    };
    if (!(isStream(model->path) && !model->diskPath.empty())) {
        model->resolutionArray = std::vector<std::int64_t>{0};
        fill(*model->resolutionArray);
        return;
    }
    showLoadingViewWithProgress("");
    std::weak_ptr<RBMoviePlayerController> weak = weak_from_this();
    ZMFunctionTools::shareFunctionTools().acquireMovieSupportResolutionWithDiskFilePath(
        model->diskPath, [weak, model](std::int64_t code, const json& data, const std::string&) {
            auto self = weak.lock();
            if (!self || self->impl_->closed) return;
            self->hiddenLoadingView();
            std::vector<std::int64_t> list;
            if (code != 0 || !data.is_object()) {
                list = {0};
            } else {
                const json supports = data.value("supports", json());
                if (supports.is_array())
                    for (const auto& e : supports) {
                        if (!e.is_object() || !e.contains("profile")) continue;
                        const json& p = e["profile"];
                        if (!p.is_number() && !p.is_string()) continue;
                        const std::int64_t v = zm::jsonv::integer(p);
                        list.push_back(v == 0 ? 1 : v);
                    }
                if (list.empty())
                    list = {0};
                else if (std::find(list.begin(), list.end(), 0) == list.end())
                    list.push_back(0);
                model->resolutionArray = list;
            }
            if (self->view_) {
                self->view_->resetSubViewWithSupportResolution(list);
                self->view_->toggleResolutionPopup();
            }
        });
}

void RBMoviePlayerController::volumeChanged(double value) {
    if (!player_) return;
    // Comes in on a scale of 0 to 100 and is limited to it.
    const double v = std::clamp(value / 100.0, 0.0, 1.0);
    // Cut to a whole number: 42.9 sets 42.
    const int volume = static_cast<int>(100 * v);
    player_->setVolume(volume);
    // Remembered for the next open, which reads it back with volumeValue().
    ZMFunctionTools::shareFunctionTools().setVolumeValue(volume);
    if (view_) {
        view_->updateVolumeState(v > 0);
        view_->resetListen();
    }
}

void RBMoviePlayerController::speedChanged(int index) {
    speedType_ = index;
    // Without media only the index is kept; openPlayer() applies it later.
    if (player_ && player_->hasMedia()) player_->setRate(realPlaySpeed());
}

void RBMoviePlayerController::resolutionChanged(std::int64_t type) {
    auto model = currentMovie();
    if (!model) return;
    // Stored with the movie, where chooseSource() reads it. play() then opens the movie again, and
    // the record of the last time report brings it back to about the same place.
    model->resolutionType = type;
    if (view_) view_->updateResolutionWithTitle(model->resolutionTypeString());
    play();
}

// Returns true when the key was used up here. A window that is not in front leaves all keys alone.
bool RBMoviePlayerController::listenedKeyDownEvent(std::int16_t keyCode) {
    if (view_ && !view_->isKeyWindow()) return false;
    // Unlike the jumps and the pause, the volume keys also work while a movie is loading.
    auto stepVolume = [this](double delta) {
        if (!player_) return;
        const double v = std::clamp(player_->volume() / 100.0 + delta, 0.0, 1.0);
        // Truncated, as the pop-up's value: 95 less one step is 89.
        const int volume = static_cast<int>(100 * v);
        player_->setVolume(volume);
        ZMFunctionTools::shareFunctionTools().setVolumeValue(volume);
        if (view_) {
            view_->updateVolumeProgress(v);
            view_->updateVolumeState(v > 0);
        }
    };
    switch (keyCode) {
    case movie_key::kLeft:
        if (isLoading_) return false;
        seekBack();
        return true;
    case movie_key::kRight:
        if (isLoading_) return false;
        seekForward();
        return true;
    case movie_key::kDown:
        stepVolume(-volumeStep_);
        return true;
    case movie_key::kUp:
        stepVolume(volumeStep_);
        return true;
    case movie_key::kSpace:
        if (isLoading_) return false;
        changePlayerStat();
        return true;
    default:
        return false;
    }
}

// Callers have to make sure that there is a player. Playback runs afterwards, even if the movie
// was paused before.
void RBMoviePlayerController::seekTo(std::int32_t target) {
    player_->setTime(target);
    player_->play();
    if (view_) {
        view_->setCenterStartBtnHidden(true);
        view_->changePlayOrPauseImage(true);
    }
}

void RBMoviePlayerController::seekBack() {
    if (!player_) return;
    // Paused before the time is read, and started again by seekTo().
    if (player_->isPlaying()) changePlayerStat();
    const std::int32_t t = player_->time();
    // Five seconds back: 12000 leads to 7000, while anything up to 5000 goes to 1 ms instead of a
    // negative time.
    seekTo(t <= 5000 ? 1 : t - 5000);
}

void RBMoviePlayerController::seekForward() {
    if (!player_) return;
    if (player_->isPlaying()) changePlayerStat();
    // Near the end the jump stops 3 s short of it, so it does not finish the movie: at 56000 of
    // 60000 the target 61000 is replaced by 57000.
    const std::int32_t t = player_->time(), length = player_->length();
    std::int32_t target = t + 5000;
    // A clip shorter than 3 s would get a negative time.
    if (target >= length) target = std::max(0, length - 3000);
    seekTo(target);
}

}  // namespace zm::media
