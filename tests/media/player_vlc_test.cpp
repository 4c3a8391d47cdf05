// The libVLC player headless (dummy audio, video through the callbacks) on clips the simulated device serves.
#include "MediaTestSupport.h"
#include "core/ZMFunctionTools.h"
#include "media/player/MVVideoPlayer.h"
#include "media/runtime/MVVLCLogging.h"
#include "platform/VirtualScheduler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <chrono>

using zm::media::MVPlayerState;
using zm::media::MVVideoPlayer;

namespace zm::test {
namespace {

class VlcPlayerTest : public MediaTest {
protected:
    // The device address of a file put in the device's folder.
    std::string addressOf(const std::string& devicePath) {
        json map;
        ZMFunctionTools::acquireFileHttpPathsWithOriginPaths({devicePath}, 5, true, [&](const json& m) { map = m; });
        EXPECT_EQ(map.size(), 1u);
        return map.empty() ? std::string() : std::string(map.begin().value());
    }
    std::string servedClip(const zm::sim::DeviceEndpoints& d, const std::string& name, double seconds,
                           const std::string& colour) {
        zm::platform::makeDirs(d.filesDir + "/player");
        const std::string out = d.filesDir + "/player/" + name;
        EXPECT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=" + colour + ":s=160x120:d=" + std::to_string(seconds) + ":r=10",
                            "-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds),
                            "-c:v", "mpeg4", "-g", "5", "-c:a", "aac", "-shortest", out}));
        return std::string(fx::kMySpacePath) + "/player/" + name;
    }
    std::unique_ptr<MVVideoPlayer> makePlayer() {
        auto p = std::make_unique<MVVideoPlayer>(std::vector<std::string>{"--aout=dummy", "--intf=dummy"});
        EXPECT_TRUE(p->valid());
        p->setStateObserver([this](MVPlayerState s) { states.push_back(s); });
        return p;
    }
    // Waits for the end and a little longer, so that late events of libVLC are seen too.
    bool waitForEnd(double straggle = 0.7) {
        const bool ended = zm::platform::pumpUntil([&] { return count(MVPlayerState::Stopped) > 0; }, 20);
        zm::platform::pumpUntil([] { return false; }, straggle);
        return ended;
    }
    int count(MVPlayerState s) const { return int(std::count(states.begin(), states.end(), s)); }
    std::vector<MVPlayerState> states;
};

// Without a sound output (a sound server address with nothing behind it, and no other output to fall back on)
// the clip plays on without sound: one line says so, libVLC's failures to open an output are not written again
// for every block of sound, and the volume is no longer handed over on time events; a volume set is kept.
TEST_F(VlcPlayerTest, WithoutASoundOutputTheClipPlaysSilentlyWithOneLineAndNoVolumeRetries) {
    const std::string nowhere = tempDir("no-sound") + "/no-server";
    ASSERT_EQ(setenv("PULSE_SERVER", ("unix:" + nowhere).c_str(), 1), 0);
    std::mutex mu;
    std::vector<std::string> lines;
    std::size_t linesWhenSeen = 0;
    MVVLCLogging::setSystemLogWriter([&](const std::string& l) {
        std::lock_guard lock(mu);
        lines.push_back(l);
    });
    auto d = useDevice(false, true);
    const std::string url = addressOf(servedClip(d, "silent.mp4", 5.0, "blue"));
    {
        auto p = std::make_unique<MVVideoPlayer>(std::vector<std::string>{"--aout=pulse", "--intf=dummy"});
        ASSERT_TRUE(p->valid());
        p->setStateObserver([this](MVPlayerState s) { states.push_back(s); });
        p->setMediaURL(url);
        p->setVolume(40);
        p->play();
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return count(MVPlayerState::Playing) > 0; }, 20));
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return !p->hasAudioOutput(); }, 10)) << "the missing output went unseen";
        zm::platform::pumpUntil([] { return false; }, 0.3);  // what was under way when it was seen
        {
            std::lock_guard lock(mu);
            linesWhenSeen = lines.size();
        }
        const auto sets = p->outputVolumeSets();
        const auto at = p->time();
        EXPECT_TRUE(zm::platform::pumpUntil([&] { return p->time() >= at + 2000; }, 10)) << "playback stalled at " << p->time();
        EXPECT_TRUE(p->isPlaying());
        EXPECT_EQ(p->outputVolumeSets(), sets) << "the volume was handed over again";
        p->setVolume(60);
        zm::platform::pumpUntil([] { return false; }, 0.3);
        EXPECT_EQ(p->volume(), 60);
        EXPECT_EQ(p->outputVolumeSets(), sets);
        p->stop();
        p->waitIdle();
    }
    MVVLCLogging::setSystemLogWriter(nullptr);
    unsetenv("PULSE_SERVER");
    int said = 0, failuresAfter = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == MVVLCLogging::kAudioOutputMissingLine) ++said;
        for (const char* part : {"failed to create audio output", "PulseAudio server", "Audio output failed", "module not functional"})
            if (i >= linesWhenSeen && lines[i].find(part) != std::string::npos) ++failuresAfter;
    }
    EXPECT_EQ(said, 1);
    // Once the missing output was seen, the two seconds played after it try no output again (about 40
    // failing lines a second without the switch, however fast the machine).
    EXPECT_LE(failuresAfter, 2) << failuresAfter << " lines of failing outputs after the switch";
}

TEST_F(VlcPlayerTest, OneEndPerEndAndARedFrameArrivesRed) {
    auto d = useDevice(false, true);
    const std::string url = addressOf(servedClip(d, "red.mp4", 1.0, "red"));
    auto p = makePlayer();
    p->setMediaURL(url);
    p->play();
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return count(MVPlayerState::Playing) > 0; }, 20));
    EXPECT_TRUE(p->holdsKeepAwake());

    auto* paintable = ZM_VIDEO_PAINTABLE(p->paintable());
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return zm_video_paintable_get_texture(paintable) != nullptr; }, 20));
    GdkTexture* tex = zm_video_paintable_get_texture(paintable);
    const int w = gdk_texture_get_width(tex), h = gdk_texture_get_height(tex);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
    EXPECT_EQ(gdk_paintable_get_intrinsic_width(p->paintable()), 160);
    std::vector<unsigned char> px(std::size_t(w) * h * 4);
    gdk_texture_download(tex, px.data(), std::size_t(w) * 4);  // cairo order: B G R A in memory
    const unsigned char* mid = px.data() + (std::size_t(h / 2) * w + w / 2) * 4;
    EXPECT_GT(mid[2], 200) << "red";
    EXPECT_LT(mid[1], 60) << "green";
    EXPECT_LT(mid[0], 60) << "blue";
    EXPECT_EQ(mid[3], 255);

    // libVLC sends end-reached and then stopped; give stragglers time to arrive.
    ASSERT_TRUE(waitForEnd(0.7));
    EXPECT_EQ(count(MVPlayerState::Stopped), 1);
    EXPECT_EQ(count(MVPlayerState::Error), 0);
    EXPECT_FALSE(p->holdsKeepAwake()) << "released after the end";

    // Played again from the same media: one more end.
    states.clear();
    p->setMediaURL(url);
    p->play();
    ASSERT_TRUE(waitForEnd(0.7));
    EXPECT_EQ(count(MVPlayerState::Playing), 1);
    EXPECT_EQ(count(MVPlayerState::Stopped), 1);
}

TEST_F(VlcPlayerTest, ANewMediaDropsTheEventsOfTheOneBefore) {
    auto d = useDevice(false, true);
    const std::string first = addressOf(servedClip(d, "long.mp4", 4.0, "blue"));
    const std::string second = addressOf(servedClip(d, "short.mp4", 1.0, "red"));
    auto p = makePlayer();
    p->setMediaURL(first);
    p->play();
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return count(MVPlayerState::Playing) > 0; }, 20));
    states.clear();
    // The first media's stop happens inside this switch; it must not read as an end.
    p->setMediaURL(second);
    p->play();
    ASSERT_TRUE(waitForEnd(0.5));
    EXPECT_EQ(count(MVPlayerState::Stopped), 1);
    EXPECT_GE(count(MVPlayerState::Playing), 1);
    GdkTexture* tex = zm_video_paintable_get_texture(ZM_VIDEO_PAINTABLE(p->paintable()));
    ASSERT_TRUE(tex);
    unsigned char px[4];
    // One pixel of the newest frame: red, never the first media's blue.
    GdkTexture* sub = tex;
    std::vector<unsigned char> all(std::size_t(gdk_texture_get_width(sub)) * gdk_texture_get_height(sub) * 4);
    gdk_texture_download(sub, all.data(), std::size_t(gdk_texture_get_width(sub)) * 4);
    std::memcpy(px, all.data(), 4);
    EXPECT_GT(px[2], 200);
    EXPECT_LT(px[0], 60);
}

TEST_F(VlcPlayerTest, NotMediaEndsOnceWithoutAFrame) {
    auto d = useDevice(false, true);
    std::string junk(200000, '\0');
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = char((i * 2654435761u) >> 13);
    const std::string url = addressOf(putDeviceFile(d, "player/junk.mp4", junk));
    auto p = makePlayer();
    p->setMediaURL(url);
    p->play();
    ASSERT_TRUE(waitForEnd(0.5));
    EXPECT_EQ(count(MVPlayerState::Stopped), 1);
    EXPECT_EQ(zm_video_paintable_get_texture(ZM_VIDEO_PAINTABLE(p->paintable())), nullptr);
}

TEST_F(VlcPlayerTest, AStalledDeviceNeverBlocksTheMainLoop) {
    auto d = useDevice(false, true);
    const std::string path = servedClip(d, "stall.mp4", 2.0, "red");
    sim().setFault(fx::kLocalDeviceId, "/zirivive" + path, zm::sim::Fault::stallBody(2000));
    const std::string url = addressOf(path);
    auto p = makePlayer();
    p->setMediaURL(url);
    p->play();
    // The main loop keeps turning while libVLC waits on the device.
    int ticks = 0;
    guint timer = g_timeout_add(
        20, [](gpointer t) -> gboolean { ++*static_cast<int*>(t); return G_SOURCE_CONTINUE; }, &ticks);
    zm::platform::pumpUntil([] { return false; }, 1.0);
    EXPECT_GT(ticks, 20);
    // Switching and stopping return at once; the wait happens on the player's worker.
    const auto t0 = std::chrono::steady_clock::now();
    p->setMediaURL(url);
    p->stop();
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(spent, 0.1);
    ticks = 0;
    zm::platform::pumpUntil([] { return false; }, 0.5);
    EXPECT_GT(ticks, 10);
    g_source_remove(timer);
    EXPECT_EQ(zm_video_paintable_get_texture(ZM_VIDEO_PAINTABLE(p->paintable())), nullptr);
}

}  // namespace
}  // namespace zm::test
