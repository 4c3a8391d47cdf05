/*
 * Puts a test at both ends of the playback core. The core's commands land in FakeMoviePlayer,
 * which reports back when the test calls emit or tick, and what the core shows lands in
 * RecordingMovieView. MovieCoreTest installs the fake before start creates a controller, gives it
 * the view, list and index, and then runs the view's load and appear steps. Posted work and socket
 * replies move on in real time through settle and until, while timers follow the virtual clock.
 * Tear-down closes the controller first and then puts the shared settings back.
 */
#pragma once
// A scripted player and a recording view for the movie playback core, on the virtual clock.
#include "MediaTestSupport.h"
#include "media/movie/RBMoviePlayerController.h"
#include "platform/NotificationCenter.h"
#include "platform/VirtualScheduler.h"

#include <algorithm>
#include <string>
#include <vector>

namespace zm::test {

using zm::media::MVPlayerState;
using zm::media::RBMoviePlayerController;

// What the core drives, with the player's side scripted by the test.
struct FakeMoviePlayer : zm::media::RBMoviePlayer {
    // Empty until the core sets them, so emit and tick check before calling.
    std::function<void(MVPlayerState)> stateObserver;
    std::function<void()> timeObserver;
    std::function<void(bool, const std::string&)> bufferingObserver;
    std::vector<std::string> urls;
    std::vector<float> positions;  // setPosition calls
    std::vector<std::int32_t> times;  // setTime calls
    int plays = 0, pauses = 0, stops = 0, seekableAsks = 0;
    // `playing` is changed by emit and setMediaURL, not by play, pause or stop; the test decides
    // when a command takes effect.
    bool playing = false, seekable = true, media = false;
    std::int32_t now = 0, len = 0;
    float pos = 0, rateValue = 1;
    int vol = 100;

    void setStateObserver(std::function<void(MVPlayerState)> o) override { stateObserver = std::move(o); }
    void setTimeChangedObserver(std::function<void()> o) override { timeObserver = std::move(o); }
    void setBufferingObserver(std::function<void(bool, const std::string&)> o) override { bufferingObserver = std::move(o); }
    // New media clears the time, the length and the playing flag, but keeps position, rate and
    // volume. No observer is called, so the core hears nothing until the test emits or ticks.
    void setMediaURL(const std::string& url) override {
        urls.push_back(url);
        media = true;
        playing = false;
        now = 0;
        len = 0;
    }
    bool hasMedia() const override { return media; }
    // Just counted: isPlaying() stays false until the test emits Playing, as with a player that
    // needs time to start.
    void play() override { ++plays; }
    void pause() override { ++pauses; }
    void stop() override { ++stops; }
    bool isPlaying() const override { return playing; }
    bool isSeekable() const override {
        // The interface makes this method const, so the count needs the cast; it is valid because
        // the fake itself is not created const.
        ++const_cast<FakeMoviePlayer*>(this)->seekableAsks;
        return seekable;
    }
    std::int32_t time() const override { return now; }
    std::int32_t length() const override { return len; }
    // A seek by time shows in time() at once, without a time event.
    void setTime(std::int32_t ms) override {
        times.push_back(ms);
        now = ms;
    }
    float position() const override { return pos; }
    // Unlike setTime, this records the request and leaves position() as it was. After
    // setPosition(0.5) it takes a tick such as 30000 of 60000 to make position() return 0.5.
    void setPosition(float p) override { positions.push_back(p); }
    float rate() const override { return rateValue; }
    void setRate(float r) override { rateValue = r; }
    int volume() const override { return vol; }
    void setVolume(int v) override { vol = v; }
    int videoWidth() const override { return 1920; }
    int videoHeight() const override { return 1080; }

    // The player's side.
    void emit(MVPlayerState s) {
        // The flag changes before the observer runs, so a core that asks isPlaying() inside its
        // observer sees the new state. States not named here leave the flag alone.
        if (s == MVPlayerState::Playing) playing = true;
        if (s == MVPlayerState::Paused || s == MVPlayerState::Stopped || s == MVPlayerState::Error) playing = false;
        if (stateObserver) stateObserver(s);
    }
    void tick(std::int32_t time, std::int32_t length) {
        now = time;
        len = length;
        // A tick at 5000 of 20000 gives 0.25. A length of 0, not yet known, gives 0 instead of a
        // division by zero.
        pos = length > 0 ? float(time) / float(length) : 0.f;
        if (timeObserver) timeObserver();
    }
    // Plays to `time` of `length`, then ends as the player reports an end.
    void playThenEnd(std::int32_t length) {
        // The last tick is 400 ms short of the end: a length of 10000 ticks at 9600, position
        // 0.96, and then Stopped follows. Use lengths above 400, or the time turns negative.
        emit(MVPlayerState::Playing);
        tick(length - 400, length);
        emit(MVPlayerState::Stopped);
    }
};

// Everything the core asked of the widgets, one line each.
struct RecordingMovieView : zm::media::RBMoviePlayerView {
    // Holds the calls that go through say(), in order. Calls that just set a flag or a counter,
    // such as hideLoadingView, leave no line here.
    std::vector<std::string> log;
    bool loading = false, errorShown = false, centreHidden = true, keyWindow = true, closed = false;
    std::string toast;  // the text shown now, "" when none
    std::int64_t toastType = -1;
    std::vector<std::int64_t> resolutions;
    int resolutionToggles = 0, monitorRemovals = 0, resets = 0;
    double volumeProgress = -1;
    bool audible = true;

    void say(const std::string& s) { log.push_back(s); }
    void showLoadingView(const std::string& label) override {
        loading = true;
        say("loading:" + label);
    }
    void hideLoadingView() override { loading = false; }
    void showBottomToast(std::int64_t type, const std::string& text) override {
        toast = text;
        toastType = type;
        // The type stands directly before the colon: type 2 with the text "Busy" is logged as
        // "toast2:Busy".
        say("toast" + std::to_string(type) + ":" + text);
    }
    void hideBottomToast() override {
        // A hide is logged when a text was showing, so repeated hides do not fill the log.
        if (!toast.empty()) say("toast hidden");
        toast.clear();
        toastType = -1;
    }
    void showPlayErrorView() override {
        errorShown = true;
        say("error view");
    }
    void removePlayErrorView() override { errorShown = false; }
    void setCenterStartBtnHidden(bool hidden) override { centreHidden = hidden; }
    void setTitleStr(const std::string& t) override { say("title:" + t); }
    void updateResolutionWithTitle(const std::string& t) override { say("resolution:" + t); }
    void updateVolumeProgress(double f) override { volumeProgress = f; }
    void updateVolumeState(bool a) override { audible = a; }
    void resetSubViewWithSupportResolution(const std::vector<std::int64_t>& r) override { resolutions = r; }
    void toggleResolutionPopup() override { ++resolutionToggles; }
    void removeMonitor() override { ++monitorRemovals; }
    void resetListen() override { ++resets; }
    bool isKeyWindow() const override { return keyWindow; }
    void movieWindowDidClose() override { closed = true; }
    // Compares whole lines, prefix included, and says nothing of order or count; read `log` for
    // those.
    bool saw(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
};

// A controller on a fake player and a recording view, with the session on the local fixture device.
class MovieCoreTest : public MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        d = useDevice(false, true);
        // Gives the tests a known start, with the transcoder free; one that needs it busy sets
        // that itself.
        sim().setTranscoderBusy(d.deviceId, false);
        fake = std::make_shared<FakeMoviePlayer>();
        // The player is set on the class, not on a controller, so it has to be in place before
        // start() creates one.
        RBMoviePlayerController::setVlcVideoPlayer(fake);
        // The source is a replaceable function shared by the controllers. It is saved for
        // TearDown, and the replacement reads `status` on every call, so a test can change the
        // network in the middle of playback.
        savedStatus = RBMoviePlayerController::networkStatusSource();
        RBMoviePlayerController::networkStatusSource() = [this] { return status; };
        // The play records are shared too; emptying them keeps a position saved by an earlier test
        // from affecting this one.
        ZMFunctionTools::sharePlayRecordHandle().setPlayerRecordsDic(json::object());
        tools().setVolumeValue(30);
        begins = 0;
        ends = 0;
        beginToken = zm::platform::NotificationCenter::defaultCenter().addObserver(
            zm::media::kMediaPlayerBeginNotification, [this](const zm::platform::Notification&) { ++begins; });
        endToken = zm::platform::NotificationCenter::defaultCenter().addObserver(
            zm::media::kMediaPlayerEndNotification, [this](const zm::platform::Notification&) { ++ends; });
    }
    void TearDown() override {
        // `c` is null when the test made no controller. The close comes first, and settle then
        // runs the work it posted while the view and the fake still exist. The view is detached
        // before the reference is dropped, since the core was given a plain pointer to a member of
        // this fixture.
        if (c) {
            c->windowWillCloseMethed();
            settle();
            c->setView(nullptr);
            c.reset();
        }
        zm::platform::NotificationCenter::defaultCenter().removeObserver(beginToken);
        zm::platform::NotificationCenter::defaultCenter().removeObserver(endToken);
        // The replacement holds `this`, so it must not stay behind once the fixture is gone.
        RBMoviePlayerController::networkStatusSource() = savedStatus;
        RBMoviePlayerController::setVlcVideoPlayer(nullptr);
        // Replies a test scripted for these endpoints are cleared while `d` still names the
        // device.
        sim().clearReplyData(d.deviceId, "/zirivive/v1/media/video/m3u8Video");
        sim().clearReplyData(d.deviceId, "/zirivive/v1/media/video/m3u8Start");
        sim().clearReplyData(d.deviceId, "/zirivive/v1/media/video/m3u8Progress");
        MediaTest::TearDown();
    }

    // Describes a file without creating it; the fake player just notes the URL, so nothing has to
    // exist under that path.
    static RBFileModelPtr local(const std::string& name) {
        auto m = std::make_shared<RBFileModel>();
        m->path = "/tmp/movies/" + name;
        m->name = name;
        m->fileType = RBFileModel::Video;
        m->locationType = 1;
        return m;
    }
    // For "a.mp4" diskPath is the space's path plus "/movies/a.mp4", and path wraps this in the
    // device's web port, the "/zirivive" prefix and "?type=0". It reads the port from `d`, so it
    // works after SetUp.
    RBFileModelPtr device(const std::string& name, std::int64_t resolution = 0) {
        auto m = std::make_shared<RBFileModel>();
        m->diskPath = std::string(fx::kMySpacePath) + "/movies/" + name;
        m->path = "http://127.0.0.1:" + std::to_string(d.webPort) + "/zirivive" + m->diskPath + "?type=0";
        m->name = name;
        m->fileType = RBFileModel::Video;
        m->resolutionType = resolution;
        return m;
    }
    // A controller with the list, shown: its first play has run.
    void start(std::vector<RBFileModelPtr> list, std::int64_t index = 0) {
        // The view, list and index must be set before viewDidLoad and viewDidAppear, which lead to
        // the first play.
        c = RBMoviePlayerController::create();
        c->setView(&view);
        c->setPlayMoives(std::move(list));
        c->setMovieIndex(index);
        c->viewDidLoad();
        c->viewDidAppear();
        settle();
    }
    // Runs posted work and finished replies (real sockets), without moving the clock.
    void settle(double realSeconds = 0.05) {
        // Posted work runs first. The predicate that stays false then makes the pump spend the
        // whole real time, so socket replies can arrive, and runDue last picks up timers already
        // due at the present virtual time, including those the replies added.
        zm::platform::drainMainContext();
        zm::platform::pumpUntil([] { return false; }, realSeconds);
        clock.scheduler().runDue();
    }
    // Pumps until the predicate holds (real time bound), moving the clock by `step` between turns.
    bool until(const std::function<bool()>& pred, double step = 0, double realSeconds = 5) {
        // The limit is real time in microseconds, 5 s being 5000000, so a wait ends even when the
        // virtual clock stands still.
        const auto deadline = g_get_monotonic_time() + gint64(realSeconds * 1e6);
        while (!pred()) {
            if (g_get_monotonic_time() > deadline) return false;
            zm::platform::pumpUntil(pred, 0.01);
            // The predicate is asked again before the clock moves, so time does not run past the
            // state the test waited for. With step 0 the clock is left alone.
            if (step > 0 && !pred()) clock.advance(step);
        }
        return true;
    }
    ZMFunctionTools& recs() { return ZMFunctionTools::sharePlayRecordHandle(); }
    // Looks up by the same path function that saveRecord uses, so the two agree on the key for
    // local and device files alike.
    bool hasRecord(const RBFileModelPtr& m) {
        return recs().acquirePlayRecordInfoWithFilePath(RBMoviePlayerController::savePathFromFileModel(*m)).has_value();
    }
    void saveRecord(const RBFileModelPtr& m, std::uint64_t time, double position) {
        recs().savePlayRecordToMemory(time, position, RBMoviePlayerController::savePathFromFileModel(*m));
    }
    // Takes the last part of the path, such as "m3u8Start". To check a single step, compare the
    // counts before and after it.
    std::size_t requests(const std::string& endpoint) {
        return sim().requestsTo(d.deviceId, "/zirivive/v1/media/video/" + endpoint).size();
    }

    zm::sim::DeviceEndpoints d;
    std::shared_ptr<FakeMoviePlayer> fake;
    RecordingMovieView view;
    std::shared_ptr<RBMoviePlayerController> c;
    // What the replaced network source returns; change it during a test to feign another network
    // state.
    std::int64_t status = 3;
    std::function<std::int64_t()> savedStatus;
    // Count the begin and end notifications seen since SetUp.
    int begins = 0, ends = 0;
    zm::platform::NotificationCenter::Token beginToken = 0, endToken = 0;
};

}  // namespace zm::test
