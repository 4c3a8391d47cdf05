// The movie playback core on real libVLC (headless: sound to memory, video through the callbacks) with clips
// made by ffmpeg and served by the simulated device; bad clips and bad devices never skip a movie or lose
// its record.
#include "MovieCoreSupport.h"
#include "media/movie/RBMovieVLCPlayer.h"
#include "media/player/MVVideoPaintable.h"


namespace zm::test {
namespace {

using zm::media::RBMovieVLCPlayer;

// Fixture that runs the real player under the controller. Two clocks are in play: libVLC decodes
// and ends clips in real time, while the controller's own delays run on the virtual clock. So a
// test first waits with waitReal or straggle for the backend, then advances the clock to let the
// controller act. The names list grows by one for each movie the controller begins, which is how
// the tests count advances.
class MovieVlcTest : public MovieCoreTest {
protected:
    void SetUp() override {
        MovieCoreTest::SetUp();
        vlc = std::make_shared<RBMovieVLCPlayer>(std::vector<std::string>{"--intf=dummy"});
        vlc->backend().useMemoryAudioOutput();
        RBMoviePlayerController::setVlcVideoPlayer(vlc);
        names.clear();
        nameToken = zm::platform::NotificationCenter::defaultCenter().addObserver(
            zm::media::kMediaPlayerBeginNotification, [this](const zm::platform::Notification& n) {
                // The pointer form of any_cast gives null for a payload of another type, so such a
                // notification is passed over. A payload without the key still counts, as an empty
                // name.
                if (auto* info = std::any_cast<json>(&n.object)) names.push_back(info->value("MediaPlayerFilenameKey", ""));
            });
    }
    // The observer goes first because its lambda holds this. A test may already have dropped the
    // controller, hence the check; otherwise the window is closed and the view detached before the
    // controller goes. The backend is then drained before the fixture lets go of the player.
    void TearDown() override {
        zm::platform::NotificationCenter::defaultCenter().removeObserver(nameToken);
        if (c) {
            c->windowWillCloseMethed();
            settle();
            c->setView(nullptr);
            c.reset();
        }
        vlc->backend().waitIdle();
        vlc.reset();
        MovieCoreTest::TearDown();
    }
    // A clip of one colour with a tone, in the device's folder; its record as the dispatcher makes it.
    RBFileModelPtr clip(const std::string& name, double seconds, const std::string& colour,
                        std::vector<std::string> extra = {}) {
        zm::platform::makeDirs(d.filesDir + "/movies");
        std::vector<std::string> args = {"-f", "lavfi", "-i",
                                         "color=c=" + colour + ":s=160x120:d=" + std::to_string(seconds) + ":r=10",
                                         "-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds),
                                         "-c:v", "mpeg4", "-g", "5", "-c:a", "aac", "-shortest"};
        // ffmpeg applies options to the next file named, so the extra ones must stand after both
        // inputs and before the output path. The key frame interval of 5 at 10 frames a second
        // puts a key frame at least every half second.
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(d.filesDir + "/movies/" + name);
        EXPECT_TRUE(ffmpeg(args));
        return device(name);
    }
    RBFileModelPtr fileWith(const std::string& name, const std::string& content) {
        putDeviceFile(d, "movies/" + name, content);
        return device(name);
    }
    std::string route(const RBFileModelPtr& m) { return "/zirivive" + m->diskPath; }
    MVPlayerState backendState() { return vlc->backend().state(); }
    // Real time for libVLC, the virtual clock left where it is.
    bool waitReal(const std::function<bool()>& pred, double seconds = 20) { return zm::platform::pumpUntil(pred, seconds); }
    // The predicate never holds, so this pumps the main loop for the whole time. It gives late
    // libVLC events the chance to arrive before a test checks that nothing more happened.
    void straggle(double seconds = 0.7) { zm::platform::pumpUntil([] { return false; }, seconds); }

    std::shared_ptr<RBMovieVLCPlayer> vlc;
    std::vector<std::string> names;
    zm::platform::NotificationCenter::Token nameToken = 0;
};

TEST_F(MovieVlcTest, EachEndAdvancesExactlyOnceAndARedFrameArrivesRed) {
    auto red = clip("red.mp4", 1.0, "red"), blue = clip("blue.mp4", 4.0, "blue");
    start({red, blue});
    ASSERT_TRUE(waitReal([&] { return backendState() == MVPlayerState::Playing; }));
    // The player's state reaches the controller on the main loop, a moment after the backend's.
    EXPECT_TRUE(waitReal([&] { return !view.loading; }, 5));

    auto* paintable = ZM_VIDEO_PAINTABLE(vlc->paintable());
    ASSERT_TRUE(waitReal([&] { return zm_video_paintable_get_texture(paintable) != nullptr; }));
    GdkTexture* tex = zm_video_paintable_get_texture(paintable);
    const int w = gdk_texture_get_width(tex), h = gdk_texture_get_height(tex);
    std::vector<unsigned char> px(std::size_t(w) * h * 4);
    gdk_texture_download(tex, px.data(), std::size_t(w) * 4);  // B G R A in memory
    // Byte offset of the centre pixel, four bytes to a pixel: a 160 x 120 frame gives (60 * 160 +
    // 80) * 4 = 38720. The limits below are loose because the clip went through lossy colour
    // coding.
    const unsigned char* mid = px.data() + (std::size_t(h / 2) * w + w / 2) * 4;
    EXPECT_GT(mid[2], 200);
    EXPECT_LT(mid[1], 60);
    EXPECT_LT(mid[0], 60);

    // End-reached and stopped of one end: one move on.
    ASSERT_TRUE(waitReal([&] { return backendState() == MVPlayerState::Stopped; }));
    // Both events of the end must be in before the clock moves; otherwise a late second one could
    // go unnoticed by the count below.
    straggle();
    clock.advance(1.0);
    ASSERT_TRUE(waitReal([&] { return names.size() == 2; }, 5));
    EXPECT_EQ(names[1], "blue.mp4");
    // A second round of real and virtual time: an advance queued twice would begin a third movie
    // here and make the count 3.
    straggle(1.0);
    clock.advance(2.0);
    settle();
    EXPECT_EQ(names.size(), 2u) << "no second advance for the same end";
    EXPECT_FALSE(view.errorShown);

    ASSERT_TRUE(waitReal([&] { return backendState() == MVPlayerState::Playing; }));
    ASSERT_TRUE(waitReal([&] { return backendState() == MVPlayerState::Stopped; }));
    straggle();
    clock.advance(1.0);
    ASSERT_TRUE(waitReal([&] { return names.size() == 3; }, 5));
    EXPECT_EQ(names[2], "red.mp4") << "the list wraps";
    EXPECT_FALSE(hasRecord(blue)) << "an end removes the record";
}

TEST_F(MovieVlcTest, TheVolumeHoldsAfterTheStart) {
    tools().setVolumeValue(37);
    auto m = clip("tone.mp4", 3.0, "gray");
    start({m});
    ASSERT_TRUE(waitReal([&] { return backendState() == MVPlayerState::Playing; }));
    ASSERT_TRUE(waitReal([&] { return vlc->backend().memoryAudioFrames() > 0; }, 5)) << "sound reached the output";
    straggle(0.5);
    // The memory output reports no volume of its own (libVLC answers 0); what it was given counts.
    EXPECT_EQ(vlc->backend().memoryAudioVolume(), 37);

    // One key press adds a step of 5, so 37 becomes 42, both at the output and in the stored
    // setting.
    EXPECT_TRUE(c->listenedKeyDownEvent(zm::media::movie_key::kUp));
    ASSERT_TRUE(waitReal([&] { return vlc->backend().memoryAudioVolume() == 42; }, 5));
    EXPECT_EQ(tools().volumeValue(), 42);

    // The next movie starts at the volume chosen, too.
    c->nextMovie();
    settle();
    // The list holds a single movie, so next comes round to the same clip. The second begin
    // notification, not a new name, shows that it started again.
    ASSERT_TRUE(waitReal([&] { return names.size() == 2 && backendState() == MVPlayerState::Playing; }));
    straggle(0.5);
    EXPECT_EQ(vlc->backend().memoryAudioVolume(), 42);
}

TEST_F(MovieVlcTest, BadClipsShowTheErrorViewAndKeepTheirPlaceAndRecord) {
    auto tenSeconds = [&](const std::string& name) {
        // With faststart the index sits at the front of the file, so the copy cut to 30 % below
        // still has its index and lacks most of its frames.
        return clip(name, 10.0, "green", {"-movflags", "+faststart"});
    };
    struct Case {
        const char* name;
        std::function<RBFileModelPtr()> make;
        std::function<void(const RBFileModelPtr&)> fault;
    } cases[] = {
        {"noise named .mp4",
         [&] {
             std::string noise(200000, '\0');
             // The bytes follow from the index alone, so each run serves the same noise: i = 1
             // gives 324027 after the shift, whose low byte is 187.
             for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
             return fileWith("noise.mp4", noise);
         },
         nullptr},
        {"a text file", [&] { return fileWith("notes.mkv", "these are not the frames you are looking for\n"); }, nullptr},
        {"a corrupt header",
         [&] {
             auto m = clip("corrupt.mp4", 2.0, "white");
             std::string bytes = readFileText(d.filesDir + "/movies/corrupt.mp4");
             // The length stays the same and just the first 400 bytes are overwritten, so the
             // device still serves a complete file whose start cannot be read.
             for (std::size_t i = 0; i < 400 && i < bytes.size(); ++i) bytes[i] = char(0xA5);
             EXPECT_TRUE(zm::platform::writeFileAtomically(d.filesDir + "/movies/corrupt.mp4", bytes, 0644));
             return m;
         },
         nullptr},
        {"truncated to its first 30 %",
         [&] {
             auto m = tenSeconds("cut.mp4");
             const std::string path = d.filesDir + "/movies/cut.mp4";
             std::string bytes = readFileText(path);
             // Multiplying before dividing matters in whole numbers: 100001 bytes give 300003 / 10
             // = 30000, whereas 3 / 10 alone would be 0.
             EXPECT_TRUE(zm::platform::writeFileAtomically(path, bytes.substr(0, bytes.size() * 3 / 10), 0644));
             return m;
         },
         nullptr},
        {"missing on the device", [&] { return device("gone.mp4"); }, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto bad = k.make();
        auto next = clip("next.mp4", 1.0, "red");
        // The record must exist before the start, or finding none at the end would say nothing
        // about whether the failure removed it.
        saveRecord(bad, 2500, 0.05);
        if (k.fault) k.fault(bad);
        // The cases share one fixture. An errorShown left from the previous case would satisfy the
        // wait below at once, and old names would spoil the count.
        view = RecordingMovieView{};
        names.clear();
        start({bad, next});
        ASSERT_TRUE(waitReal([&] { return view.errorShown; }, 30));
        EXPECT_FALSE(view.loading);
        // Gives a wrongly scheduled move to the next movie the time to fire before the count and
        // the index are checked.
        clock.advance(3);
        settle();
        EXPECT_EQ(names.size(), 1u) << "never skipped to the next movie";
        EXPECT_EQ(c->movieIndex(), 0);
        EXPECT_TRUE(hasRecord(bad)) << "the record stays";
        sim().clearFaults();
        c->windowWillCloseMethed();
        settle();
        c.reset();
        vlc->backend().waitIdle();
    }
}

TEST_F(MovieVlcTest, AStalledDeviceKeepsTheLoadingViewAndCloseStillReturns) {
    auto m = clip("stall.mp4", 4.0, "yellow");
    saveRecord(m, 1500, 0.3);
    sim().setFault(d.deviceId, route(m), zm::sim::Fault::stallBody(2000));
    start({m, clip("after.mp4", 1.0, "red")});
    int ticks = 0;
    // Counts main loop turns during the stall. At 20 ms a tick, 1.5 s allows about 75; asking for
    // more than 30 leaves room for a slow machine. The source writes to a local variable, so it is
    // removed before the test goes on.
    guint source = g_timeout_add(20, [](gpointer p) -> gboolean { ++*static_cast<int*>(p); return G_SOURCE_CONTINUE; }, &ticks);
    straggle(1.5);
    g_source_remove(source);
    EXPECT_GT(ticks, 30) << "the main loop keeps running";
    EXPECT_TRUE(view.loading);
    clock.advance(5);
    settle();
    EXPECT_EQ(names.size(), 1u);
    EXPECT_TRUE(hasRecord(m));
    // The monotonic clock counts microseconds, so the limit below is 0.2 s for the close.
    const auto t0 = g_get_monotonic_time();
    c->windowWillCloseMethed();
    settle();
    EXPECT_LT(g_get_monotonic_time() - t0, 200000) << "close does not wait on the device";
    EXPECT_TRUE(view.closed);
    c.reset();
    sim().clearFaults();
}

TEST_F(MovieVlcTest, ADeviceThatIgnoresRangesStillPlaysTheMovieAndMovesOnOnce) {
    auto m = clip("whole.mp4", 1.5, "red"), next = clip("after.mp4", 1.0, "blue");
    saveRecord(m, 700, 0.45);  // a resume seek the device cannot serve
    // The fault answers with status 200 and the whole file, so a request for a range gets the
    // movie from its first byte.
    sim().setFault(d.deviceId, route(m),
                   zm::sim::Fault::custom(200, readFileText(d.filesDir + "/movies/whole.mp4"), "video/mp4"));
    start({m, next});
    ASSERT_TRUE(waitReal([&] { return backendState() == MVPlayerState::Stopped && names.size() == 1; }));
    straggle();
    EXPECT_FALSE(view.errorShown);
    clock.advance(1.0);
    ASSERT_TRUE(waitReal([&] { return names.size() == 2; }, 5));
    EXPECT_EQ(names[1], "after.mp4");
    straggle(0.5);
    clock.advance(0.5);
    settle();
    EXPECT_EQ(names.size(), 2u);
}

TEST_F(MovieVlcTest, ADeviceBehindTheTunnelPlaysThroughItsMappedPort) {
    // Replaces the fixture's device before the clip is made, because clip writes into the folder
    // of the current device.
    d = useTunnel();
    auto m = clip("far.mp4", 1.0, "red");
    json map;
    ZMFunctionTools::acquireFileHttpPathsWithOriginPaths({m->diskPath}, 5, false, [&](const json& r) { map = r; });
    ASSERT_TRUE(waitReal([&] { return !map.empty(); }, 10));
    // One path was asked for, so the first entry holds its mapped address. Writing it into the
    // record makes the player open that address, and rfind from position 0 checks that it starts
    // with the mapped port.
    m->path = map.begin().value().get<std::string>();
    ASSERT_EQ(m->path.rfind("http://127.0.0.1:" + std::to_string(engine->mappingNgixPort()) + "/", 0), 0u) << m->path;
    start({m});
    ASSERT_TRUE(waitReal([&] {
        return zm_video_paintable_get_texture(ZM_VIDEO_PAINTABLE(vlc->paintable())) != nullptr;
    }));
    EXPECT_FALSE(view.errorShown);
}

TEST_F(MovieVlcTest, ClosingTheWindowLetsGoOfTheLastFrameAndItsBuffer) {
    start({clip("long.mp4", 4.0, "red")});
    auto* paintable = ZM_VIDEO_PAINTABLE(vlc->paintable());
    ASSERT_TRUE(waitReal([&] { return zm_video_paintable_get_texture(paintable) != nullptr; }));
    // Only a weak pointer is kept: GObject sets it to null when the texture is finalized, and the
    // test itself does not keep the frame alive.
    gpointer last = zm_video_paintable_get_texture(paintable);
    g_object_add_weak_pointer(G_OBJECT(last), &last);
    EXPECT_GT(vlc->backend().framesLent(), 0u);

    // The player stays for the next window; what it showed does not.
    c->windowWillCloseMethed();
    EXPECT_TRUE(waitReal([&] { return zm_video_paintable_get_texture(paintable) == nullptr && !last; }, 10));
    EXPECT_EQ(vlc->backend().framesLent(), 0u);
    // If the texture outlived the wait, the weak pointer must be taken off, since GObject would
    // later write to a local variable that is gone.
    if (last) g_object_remove_weak_pointer(G_OBJECT(last), &last);
}

TEST_F(MovieVlcTest, ATranscodedSessionPlaysAndEndsWithTheWindow) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "libVLC's HLS demuxer frees with free() what it allocated with new (alloc-dealloc mismatch)";
#endif
    auto m = clip("hls.mp4", 3.0, "red");
    m->resolutionType = 1;
    start({m});
    ASSERT_TRUE(until([&] { return !c->tsSessionId().empty(); }, 0, 10));
    EXPECT_EQ(sim().transcodeSessionCount(d.deviceId), 1);
    ASSERT_TRUE(waitReal([&] {
        return zm_video_paintable_get_texture(ZM_VIDEO_PAINTABLE(vlc->paintable())) != nullptr;
    }));
    EXPECT_FALSE(view.errorShown);
    // The movie begun is named after the playlist, not after the clip, which shows that playback
    // goes through the session.
    EXPECT_EQ(names.back(), "m3u8List");
    const auto beats = requests("m3u8HB");
    // The heartbeat runs on the virtual clock. The count taken before the advance makes the check
    // ask for a new request, not one sent at the start.
    clock.advance(4.1);
    ASSERT_TRUE(until([&] { return requests("m3u8HB") > beats; }));
    c->windowWillCloseMethed();
    settle();
    ASSERT_TRUE(until([&] { return sim().transcodeSessionCount(d.deviceId) == 0; }));
    c.reset();
}

}  // namespace
}  // namespace zm::test
