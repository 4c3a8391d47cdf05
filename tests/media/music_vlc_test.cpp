// The music controller on the real libVLC audio player (dummy output), with tracks made by ffmpeg at test time
// and served by the simulated device: one advance per end in each mode, and bad tracks and devices.
#include "MediaTestSupport.h"
#include "MusicTestSupport.h"
#include "core/ZMFunctionTools.h"

#include <atomic>
#include <fstream>
#include <random>

using zm::media::MVPlayerState;
using zm::media::RBMusicController;

namespace zm::test {
namespace {

// Forwards to the real player and notes every media it is given.
struct CountingPlayer : zm::media::RBMusicAudioPlayer {
    explicit CountingPlayer(std::shared_ptr<zm::media::RBMusicAudioPlayer> p) : real(std::move(p)) {}
    std::shared_ptr<zm::media::RBMusicAudioPlayer> real;
    // The length of this list is the number of tracks opened so far, which the tests use as their
    // count of advances.
    std::vector<std::string> media;
    int plays = 0;
    void setStateObserver(StateObserver o) override { real->setStateObserver(std::move(o)); }
    void setTimeChangedObserver(TimeObserver o) override { real->setTimeChangedObserver(std::move(o)); }
    void setBufferingObserver(BufferingObserver o) override { real->setBufferingObserver(std::move(o)); }
    // The URL is noted before the call is passed on, so anything the real player reports from
    // inside that call already finds the new track counted.
    void setMediaURL(const std::string& url) override {
        media.push_back(url);
        real->setMediaURL(url);
    }
    void play() override {
        ++plays;
        real->play();
    }
    void pause() override { real->pause(); }
    void stop() override { real->stop(); }
    void setTime(std::int64_t ms) override { real->setTime(ms); }
    void setAudioPassthrough(bool on) override { real->setAudioPassthrough(on); }
    bool hasMedia() const override { return real->hasMedia(); }
    bool isPlaying() const override { return real->isPlaying(); }
    std::int64_t time() const override { return real->time(); }
    std::int64_t length() const override { return real->length(); }
    int volume() const override { return real->volume(); }
    void setVolume(int v) override { real->setVolume(v); }
};

// Each test gets its own simulated device, player and controller. The usual path is tone() or
// bytesFile() to put a file on the device, listOf() to turn device paths into playable entries,
// then startList() to play them.
class MusicVlcTest : public MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        RBMusicController::setLogWriter([](const std::string&) {});
        device = useDevice(false, true);
        auto real = zm::media::makeVLCAudioPlayer({"--aout=dummy", "--intf=dummy"});
        // A fatal failure here ends SetUp before the controller exists. The framework still runs
        // TearDown, which is why that checks ctl for null.
        ASSERT_TRUE(real);
        player = std::make_shared<CountingPlayer>(real);
        zm::media::setVlcAudioPlayer(player);
        ui = std::make_shared<RecordingMusicUI>();
        ctl = RBMusicController::create(ui);
        ctl->setNetworkStatusProvider([] { return std::int64_t(3); });
    }
    void TearDown() override {
        if (ctl) ctl->windowWillCloseMethed();
        ctl.reset();
        // The registered reference is dropped before the fixture's own; otherwise the reset below
        // would leave the player alive into the next test.
        zm::media::setVlcAudioPlayer(nullptr);
        player.reset();  // the libVLC player goes here; it must not hang on a stalled device
        RBMusicController::setLogWriter(nullptr);
        MediaTest::TearDown();
    }
    // The path as the device names it, not the place on the local disk: the same file lies under
    // device.filesDir, in its music folder.
    std::string devicePath(const std::string& name) { return std::string(fx::kMySpacePath) + "/music/" + name; }
    // A tone made by ffmpeg into the device's folder.
    std::string tone(const std::string& name, double seconds, std::vector<std::string> extra = {}) {
        zm::platform::makeDirs(device.filesDir + "/music");
        std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=523:duration=" + std::to_string(seconds)};
        // The extra options go after the input and before the output name, because ffmpeg applies
        // options to the next file named. With 0.4 seconds and "-c:a libmp3lame", the sine source
        // gets duration=0.400000 and the codec applies to the output.
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(device.filesDir + "/music/" + name);
        // A function that returns a value can't use the fatal ASSERT form, so a failed encode is
        // reported with its name and the path is still returned.
        EXPECT_TRUE(ffmpeg(args)) << name;
        return devicePath(name);
    }
    std::string bytesFile(const std::string& name, const std::string& content) {
        return putDeviceFile(device, "music/" + name, content);
    }
    // The play list as the preview dispatcher builds it: the device's addresses, the device paths kept.
    zm::media::RBMusicListPtr listOf(const std::vector<std::string>& paths) {
        json map;
        bool done = false;
        // The answer comes through a callback, so the main loop has to be pumped below until it
        // has filled the map from device path to address.
        ZMFunctionTools::acquireFileHttpPathsWithOriginPaths(paths, 3, false, [&](const json& m) {
            map = m;
            done = true;
        });
        EXPECT_TRUE(zm::platform::pumpUntil([&] { return done; }, 10));
        auto l = std::make_shared<zm::media::RBMusicList>();
        for (auto& p : paths) {
            auto r = std::make_shared<RBFileModel>();
            // Takes what follows the last slash. With no slash, rfind gives npos, and adding 1
            // wraps to 0, so the whole string becomes the name.
            r->name = p.substr(p.rfind('/') + 1);
            // A path without an answer gets an empty address rather than an exception, so the
            // entry stays in the list and the indices still match the order of paths.
            r->path = map.value(p, std::string());
            r->diskPath = p;
            r->fileType = RBFileModel::Music;
            l->push_back(r);
        }
        return l;
    }
    void startList(const zm::media::RBMusicListPtr& l, std::int64_t index = 0) {
        // The fixture shares ownership, so the list lives until the next startList or the end of
        // the test, whatever the controller keeps.
        list = l;
        ctl->setPlayMusics(l);
        ctl->setMusicIndex(index);
        ctl->play();
    }
    // The condition is never true, so the main loop runs for the full time. Tests call this before
    // checking exact counts, to let a late or doubled event arrive and be counted.
    void straggle(double seconds = 0.7) { zm::platform::pumpUntil([] { return false; }, seconds); }

    zm::sim::DeviceEndpoints device;
    std::shared_ptr<CountingPlayer> player;
    std::shared_ptr<RecordingMusicUI> ui;
    std::shared_ptr<RBMusicController> ctl;
    zm::media::RBMusicListPtr list;
};

TEST_F(MusicVlcTest, OneAdvancePerEndInEachMode) {
    const std::string a = tone("a.mp3", 0.4, {"-c:a", "libmp3lame"});
    const std::string b = tone("b.m4a", 0.4, {"-c:a", "aac"});
    struct Case {
        std::int64_t mode;
        std::vector<int> order;  // indices of the tracks opened, the first included
    };
    // Four opened tracks mean three ends per mode. With two tracks, modes 0 and 2 must both
    // alternate, while mode 1 must open the first track again each time.
    const Case cases[] = {{0, {0, 1, 0, 1}}, {1, {0, 0, 0, 0}}, {2, {0, 1, 0, 1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        // The controller was created before this call, so the test relies on it reading the stored
        // mode later than its creation.
        setStoredPlayMode(c.mode);
        player->media.clear();
        // Holds how many tracks had been opened at the moment of each end notification.
        std::vector<std::size_t> mediaAtEnd;
        NotificationCount failed(zm::media::kRBMusicPlaybackErrorNotification);
        auto token = zm::platform::NotificationCenter::defaultCenter().addObserver(
            zm::media::kRBMusicPlaybackEndedNotification,
            [&](const zm::platform::Notification&) { mediaAtEnd.push_back(player->media.size()); });
        auto l = listOf({a, b});
        startList(l);
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return player->media.size() >= c.order.size(); }, 30));
        // Stop here: the window closes while the last track plays.
        zm::platform::NotificationCenter::defaultCenter().removeObserver(token);
        // Closing during the fourth track keeps a fifth from being opened by a normal end. The
        // observer is already gone, so nothing is added to mediaAtEnd from here on.
        ctl->windowWillCloseMethed();
        straggle();
        // The wait above accepts four or more, so only this check, made after the extra pumping,
        // catches a double advance.
        ASSERT_EQ(player->media.size(), c.order.size()) << "one new media per end, never two";
        for (std::size_t i = 0; i < c.order.size(); ++i) EXPECT_EQ(player->media[i], (*l)[std::size_t(c.order[i])]->path);
        ASSERT_EQ(mediaAtEnd.size(), c.order.size() - 1);
        // The expected values are 1, 2, 3: the first end is announced while only one track has
        // been opened, so the notification must come before the next track is set.
        for (std::size_t i = 0; i < mediaAtEnd.size(); ++i) EXPECT_EQ(mediaAtEnd[i], i + 1);
        EXPECT_EQ(failed.count, 0);
        EXPECT_EQ(l->size(), 2u);
        // The closed controller is replaced for the next mode. The network provider belongs to the
        // controller object, so it has to be set again.
        ctl = RBMusicController::create(ui);
        ctl->setNetworkStatusProvider([] { return std::int64_t(3); });
    }
}

TEST_F(MusicVlcTest, TheSharedVolumeReachesTheAudioOutputAndTheKeysChangeIt) {
    std::atomic<int> buffers{0};
    // Unlike the fixture's player, this one isn't given the dummy audio output; it gets a callback
    // that counts buffers instead.
    auto routed = zm::media::makeVLCAudioPlayer({"--intf=dummy"}, [&] { ++buffers; });
    ASSERT_TRUE(routed);
    player = std::make_shared<CountingPlayer>(routed);
    zm::media::setVlcAudioPlayer(player);
    // Set before playback starts, so the value must be carried over to an output that doesn't
    // exist yet.
    ZMFunctionTools::shareFunctionTools().setVolumeValue(37);
    startList(listOf({tone("loud.mp3", 3, {"-c:a", "libmp3lame"})}));
    // Waits for a buffer as well as the volume, so the value is checked while audio is really
    // flowing.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return buffers > 0 && routed->outputVolume() == 37; }, 20))
        << routed->outputVolume();
    EXPECT_TRUE(ctl->listenedKeyDownEvent(zm::media::kKeyUpArrow));
    // One key press is a step of 5: 37 becomes 42.
    EXPECT_TRUE(zm::platform::pumpUntil([&] { return routed->outputVolume() == 42; }, 10)) << routed->outputVolume();
    EXPECT_TRUE(ctl->listenedKeyDownEvent(zm::media::kKeyDownArrow));
    EXPECT_TRUE(ctl->listenedKeyDownEvent(zm::media::kKeyDownArrow));
    // Two presses take 42 to 37 and then 32. A single step would land on the starting value and
    // prove less.
    EXPECT_TRUE(zm::platform::pumpUntil([&] { return routed->outputVolume() == 32; }, 10)) << routed->outputVolume();
    // The tools object is shared beyond this test, so the volume isn't left at 32.
    ZMFunctionTools::shareFunctionTools().setVolumeValue(30);
}

TEST_F(MusicVlcTest, BadTracksFailOnceAndLeaveTheListAlone) {
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 rng(3);
    std::string noise(200'000, '\0');
    for (auto& ch : noise) ch = char(rng());
    struct Case {
        const char* name;
        std::string path;
        bool opens;
    };
    // Three kinds of content that hold no audio: random bytes, plain text and nothing at all.
    // listOf() marks them as music, so they get past the type check and the failure has to come
    // from the player.
    const Case cases[] = {
        {"corrupt.mp3", bytesFile("corrupt.mp3", noise), true},
        {"text.mp3", bytesFile("text.mp3", std::string(5000, 'x')), true},
        {"empty.ogg", bytesFile("empty.ogg", ""), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NotificationCount failed(zm::media::kRBMusicPlaybackErrorNotification);
        NotificationCount ended(zm::media::kRBMusicPlaybackEndedNotification);
        player->media.clear();
        const std::string good = tone("fine.mp3", 0.4, {"-c:a", "libmp3lame"});
        auto l = listOf({c.path, good});
        startList(l);
        // Waits for the first failure; the pumping after it gives a second one, or a wrong
        // advance, time to show before the exact checks.
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return failed.count > 0; }, 20));
        straggle();
        EXPECT_EQ(failed.count, 1);
        EXPECT_EQ(ended.count, 0);
        EXPECT_EQ(player->media.size(), 1u) << "playback stays on the failed track";
        EXPECT_EQ(ctl->musicIndex(), 0);
        EXPECT_EQ(l->size(), 2u);
        // The title is the file name followed by the message in brackets, so the user can see
        // which track failed.
        EXPECT_EQ(ui->title(), std::string(c.name) + "(" + text("music_play_fail") + ")");
        // The user moves on and the good track plays and ends.
        ctl->playNextControlByUser(true);
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return ended.count > 0; }, 20));
        // The index goes from 0 to 1 with the user's step, then back to 0 when the good track
        // ends.
        EXPECT_EQ(ctl->musicIndex(), 0) << "loop: after the last comes the first";
    }
}

TEST_F(MusicVlcTest, AFileThatIsNotMusicIsNotOpened) {
    // Built by hand because listOf() would mark the entry as music, and the type is what is tested
    // here.
    auto l = std::make_shared<zm::media::RBMusicList>();
    auto r = std::make_shared<RBFileModel>();
    r->name = "photo.png";
    // Nothing needs to answer at this address, since the track must be refused before the player
    // is given it.
    r->path = "http://127.0.0.1:9/photo.png";
    r->fileType = RBFileModel::Photo;
    l->push_back(r);
    startList(l);
    // There is no event to wait for when nothing should happen, so the test gives a wrong open a
    // short time to appear.
    straggle(0.3);
    EXPECT_TRUE(player->media.empty());
    EXPECT_EQ(ui->title(), text("file_not_support_view_current"));
}

TEST_F(MusicVlcTest, TaglessTracksAndHugeEmbeddedCoversPlayThrough) {
    // The options drop the metadata and turn off both the ID3v2 and the ID3v1 tag, leaving bare
    // audio frames.
    const std::string tagless =
        tone("tagless.mp3", 0.4, {"-c:a", "libmp3lame", "-map_metadata", "-1", "-id3v2_version", "0", "-write_id3v1", "0"});
    // A 3000 × 3000 noise picture as the embedded cover: several megabytes in front of the audio.
    const std::string coverPng = tempDir("covers") + "/noise.png";
    // Random brightness with constant colour gives grey noise, which PNG can hardly compress, so
    // the file stays large.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "nullsrc=s=3000x3000,geq=random(1)*255:128:128", "-frames:v", "1", coverPng}));
    zm::platform::makeDirs(device.filesDir + "/music");
    // Audio is taken from the first input and the picture from the second; attached_pic marks the
    // picture as a cover instead of a video track.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.4", "-i", coverPng, "-map", "0:a", "-map",
                        "1:v", "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic", "-id3v2_version",
                        "3", device.filesDir + "/music/covered.mp3"}));
    // Opening at the end makes tellg() return the file size. If the file can't be opened it
    // returns -1, which fails the check below too.
    std::ifstream in(device.filesDir + "/music/covered.mp3", std::ios::binary | std::ios::ate);
    ASSERT_GT(std::int64_t(in.tellg()), 4'000'000);

    NotificationCount failed(zm::media::kRBMusicPlaybackErrorNotification);
    NotificationCount ended(zm::media::kRBMusicPlaybackEndedNotification);
    int ticks = 0;
    // The unary plus turns the lambda into the plain function pointer GLib needs; the counter is
    // passed through the user data. It only rises while the main loop is being served.
    guint timer = g_timeout_add(20, +[](gpointer p) -> gboolean { return ++*static_cast<int*>(p), G_SOURCE_CONTINUE; }, &ticks);
    auto l = listOf({tagless, devicePath("covered.mp3")});
    startList(l);
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return ended.count >= 2; }, 30));
    const double seconds = 0.02 * ticks;
    g_source_remove(timer);
    EXPECT_EQ(failed.count, 0);
    EXPECT_GT(ticks, int(seconds / 0.02 * 0.5)) << "the main loop kept running";
    EXPECT_EQ(l->size(), 2u);
    // The device gives the huge embedded cover at its middle size, and the desk shows it.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return ctl->coverDesk().pendingCoverAnswers() == 0; }, 20));
    // Checked only once no cover answer is pending, because the cover arrives separately from
    // playback and may come after both tracks have ended.
    EXPECT_TRUE(ctl->coverDesk().picture(zm::media::RBMusicCoverDesk::Layer::Label).isDecoded());
}

TEST_F(MusicVlcTest, AStallingDeviceKeepsTheWindowResponsiveAndTheUserCanMoveOn) {
    const std::string stalled = tone("stalled.mp3", 3, {"-c:a", "libmp3lame"});
    const std::string good = tone("after.mp3", 0.4, {"-c:a", "libmp3lame"});
    // The fault is tied to the request path of this one track, so the second track is served
    // normally.
    sim().setFault(fx::kLocalDeviceId, "/zirivive" + stalled, zm::sim::Fault::stallBody(2000));
    NotificationCount ended(zm::media::kRBMusicPlaybackEndedNotification);
    int ticks = 0;
    guint timer = g_timeout_add(20, +[](gpointer p) -> gboolean { return ++*static_cast<int*>(p), G_SOURCE_CONTINUE; }, &ticks);
    auto l = listOf({stalled, good});
    startList(l);
    straggle(1.0);
    // One second at 20 ms allows about 50 ticks; more than 25 means the loop got at least half of
    // its turns.
    EXPECT_GT(ticks, 25) << "the main loop kept running while the device stalls";
    EXPECT_EQ(ended.count, 0);
    const auto before = std::chrono::steady_clock::now();
    ctl->playNextControlByUser(true);  // the set media that stops the stalled input runs off the main thread
    // Measures the call itself, not the change of track: the main thread must be free again within
    // 100 ms, even with the old input stalled.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return ended.count > 0; }, 20));
    g_source_remove(timer);
    EXPECT_EQ(l->size(), 2u);
}

TEST_F(MusicVlcTest, ADeviceThatDropsMidTrackGivesOneOutcome) {
    const std::string dropped = tone("dropped.mp3", 3, {"-c:a", "libmp3lame"});
    tone("next.mp3", 0.4, {"-c:a", "libmp3lame"});
    sim().setFault(fx::kLocalDeviceId, "/zirivive" + dropped, zm::sim::Fault::cutBody(12'000));
    NotificationCount failed(zm::media::kRBMusicPlaybackErrorNotification);
    NotificationCount ended(zm::media::kRBMusicPlaybackEndedNotification);
    setStoredPlayMode(1);  // single: a normal end plays the same track again, so any outcome is counted once
    auto l = listOf({dropped, devicePath("next.mp3")});
    startList(l);
    // Either outcome is accepted for a cut track, so the two counts are added together.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return failed.count + ended.count > 0; }, 20));
    // In this mode a normal end opens the same cut track again, which would bring a second
    // outcome. Closing first leaves only a duplicate from the first play to be caught.
    ctl->windowWillCloseMethed();
    straggle();
    EXPECT_EQ(failed.count + ended.count, 1);
    // The index is 0 either way: a failure stays on its track, and this mode repeats it.
    EXPECT_EQ(ctl->musicIndex(), 0);
    EXPECT_EQ(l->size(), 2u);
}

}  // namespace
}  // namespace zm::test
