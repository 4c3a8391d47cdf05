// The movie playback core against a bare libVLC player with the same callbacks, in the same run, on the same
// 1080p clip at the same address (the simulated device serves it): CPU time per decoded frame while the whole
// clip plays at 30 frames per second (with the frames that did not reach the picture), and the time from the
// play command to the first frame on the main thread. Sound goes to libVLC's memory output in both.
#include "BenchSupport.h"
#include "core/ZMFunctionTools.h"
#include "devicesim/Simulator.h"
#include "media/movie/RBMoviePlayerController.h"
#include "media/movie/RBMovieVLCPlayer.h"
#include "media/player/MVVideoPaintable.h"
#include "platform/Scheduler.h"
#include "platform/VirtualScheduler.h"

#include <benchmark/benchmark.h>
#include <gdk/gdk.h>
#include <glib.h>
#include <vlc/vlc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using zm::media::MVPlayerState;
using zm::media::RBMoviePlayerController;
using zm::media::RBMovieVLCPlayer;

// Four seconds at 30 frames per second make 120 frames. The ffmpeg command in main is built from
// the same two numbers, so the drop count in report stays right when either is changed.
constexpr int kSeconds = 4, kFps = 30, kFrames = kSeconds * kFps;
std::string g_url, g_devicePath;
// Keyed by the names the benchmarks pass in. printSummary looks up the same strings, and a name
// that differs there would silently create an empty entry.
std::map<std::string, std::vector<double>> g_samples;

const auto cpuSeconds = zm::bench::processCpuSeconds;
using zm::bench::wallSeconds;

bool pumpUntil(const std::function<bool()>& pred, double seconds) { return zm::platform::pumpUntil(pred, seconds); }
// The predicate is never true, so this runs the main loop for the whole time given and lets posted
// work be handled.
void pumpFor(double seconds) { zm::platform::pumpUntil([] { return false; }, seconds); }

// ---- the bare player: libVLC with the same video and audio callbacks as the program's player ------------

void bareAudioPlay(void*, const void*, unsigned, int64_t) {}
void bareAudioVolume(void*, float, bool) {}

struct BarePlayer {
    libvlc_instance_t* vlc = nullptr;
    libvlc_media_player_t* mp = nullptr;
    // Guards pending and the frame's measures, which libVLC's threads write and the main thread
    // reads.
    std::mutex mu;
    std::shared_ptr<MVFramePool> pool = std::make_shared<MVFramePool>();
    std::vector<unsigned char> scratch;
    unsigned width = 0, height = 0, stride = 0;
    // Holds one reference to the newest frame the main thread has not yet taken, or null when none
    // is waiting.
    GBytes* pending = nullptr;
    GdkTexture* texture = nullptr;  // main thread
    // Counts textures made on the main thread, not pictures decoded, so a frame replaced while it
    // waited is not included.
    std::atomic<std::uint64_t> shown{0};
    std::atomic<bool> ended{false};

    BarePlayer() {
        // The count given to libvlc_new must match the number of entries here.
        const char* argv[] = {"--no-video-title-show", "--no-xlib", "--no-stats", "--no-osd", "--intf=dummy"};
        vlc = libvlc_new(5, argv);
        mp = libvlc_media_player_new(vlc);
        libvlc_video_set_callbacks(mp, lock, nullptr, display, this);
        libvlc_video_set_format_callbacks(mp, format, nullptr);
        libvlc_audio_set_callbacks(mp, bareAudioPlay, nullptr, nullptr, nullptr, nullptr, this);
        libvlc_audio_set_volume_callback(mp, bareAudioVolume);
        libvlc_audio_set_format(mp, "S16N", 44100, 2);
        libvlc_event_attach(libvlc_media_player_event_manager(mp), libvlc_MediaPlayerEndReached, onEnd, this);
    }
    ~BarePlayer() {
        // Stopping comes first, so that libVLC's threads no longer call back when the pending
        // frame and the texture are released below.
        libvlc_media_player_stop(mp);
        libvlc_media_player_release(mp);
        libvlc_release(vlc);
        if (pending) g_bytes_unref(pending);
        if (texture) g_object_unref(texture);
    }
    void open(const std::string& url) {
        // Cleared before playback starts, or the wait for the end in the next iteration would
        // return at once on the old value.
        ended = false;
        libvlc_media_t* m = libvlc_media_new_location(vlc, url.c_str());
        libvlc_media_player_set_media(mp, m);
        // The player keeps its own reference to the media, so ours can go right away.
        libvlc_media_release(m);
        libvlc_audio_set_volume(mp, 30);
        libvlc_media_player_play(mp);
    }
    void stop() { libvlc_media_player_stop(mp); }

    static void onEnd(const libvlc_event_t*, void* p) { static_cast<BarePlayer*>(p)->ended = true; }
    // Called by libVLC once the picture size is known. Four bytes per pixel in rows without
    // padding: 1920 by 1080 gives a pitch of 7680 and a frame of 8294400 bytes. The result is the
    // number of picture buffers, and zero would mean failure.
    static unsigned format(void** opaque, char* chroma, unsigned* w, unsigned* h, unsigned* pitches, unsigned* lines) {
        auto* s = static_cast<BarePlayer*>(*opaque);
        std::memcpy(chroma, "BGRA", 4);
        pitches[0] = *w * 4;
        lines[0] = *h;
        std::lock_guard lock(s->mu);
        s->pool->setFrameSize(std::size_t(*w) * *h * 4);
        s->width = *w;
        s->height = *h;
        s->stride = *w * 4;
        return 1;
    }
    // Gives the decoder memory to write one picture into. The returned pointer comes back as the
    // picture argument of display, which is how a buffer taken here reaches the main thread.
    static void* lock(void* opaque, void** planes) {
        auto* s = static_cast<BarePlayer*>(opaque);
        void* b = s->pool->take();
        if (!b) {
            s->scratch.resize(s->pool->frameSize());  // every buffer lent: this frame is dropped
            // The decoder needs somewhere to write even when the picture will not be shown. The
            // null result goes to display in place of a buffer.
            planes[0] = s->scratch.data();
            return nullptr;
        }
        planes[0] = b;
        return b;
    }
    // Hands the finished picture to the main thread through a single slot. If three frames arrive
    // before the main loop runs, the first posts a callback, the next two replace the waiting
    // frame, and only the third becomes a texture; shown then rises by one.
    static void display(void* opaque, void* picture) {
        auto* s = static_cast<BarePlayer*>(opaque);
        GBytes* bytes = s->pool->wrap(picture);
        if (!bytes) return;
        bool post;
        {
            std::lock_guard lock(s->mu);
            // A frame still waiting means its callback has not run yet, and that callback will
            // pick up the newer frame, so a second post is not needed.
            post = s->pending == nullptr;
            if (s->pending) g_bytes_unref(s->pending);
            s->pending = bytes;
        }
        if (!post) return;
        // The mutex is released by now. This call may run the function directly when the caller
        // can own the main context, and the function takes the same mutex.
        g_main_context_invoke(nullptr, [](gpointer p) -> gboolean {
            auto* s = static_cast<BarePlayer*>(p);
            GBytes* frame;
            unsigned w, h, st;
            {
                std::lock_guard lock(s->mu);
                frame = s->pending;
                // Emptying the slot moves the reference to this function and makes the next
                // display call post again. The texture is made after the lock is released, so
                // libVLC's thread does not wait for it.
                s->pending = nullptr;
                w = s->width;
                h = s->height;
                st = s->stride;
            }
            if (!frame) return G_SOURCE_REMOVE;
            if (s->texture) g_object_unref(s->texture);
            // The texture takes its own reference to the bytes, so after the unref below it alone
            // keeps the frame's memory alive, until the next frame replaces it. The pixel format
            // matches the BGRA byte order asked for in format.
            s->texture = gdk_memory_texture_new(int(w), int(h), GDK_MEMORY_B8G8R8A8_PREMULTIPLIED, frame, st);
            g_bytes_unref(frame);
            ++s->shown;
            return G_SOURCE_REMOVE;
        }, s);
    }
};

// ---- the program: the playback core on its player --------------------------------------------------------

struct Core {
    std::shared_ptr<RBMovieVLCPlayer> player;
    // The controller is given a pointer to this, so it stays declared before the controller and is
    // destroyed after it.
    zm::media::RBMoviePlayerView view;
    std::shared_ptr<RBMoviePlayerController> controller;

    Core() {
        player = std::make_shared<RBMovieVLCPlayer>(std::vector<std::string>{"--intf=dummy"});
        player->backend().useMemoryAudioOutput();
        // The player is registered on the class and not on one controller, so it would outlive
        // this object if the destructor did not set it back to null.
        RBMoviePlayerController::setVlcVideoPlayer(player);
        auto m = std::make_shared<RBFileModel>();
        m->path = g_url;
        m->diskPath = g_devicePath;
        m->name = "clip.mp4";
        m->fileType = RBFileModel::Video;
        controller = RBMoviePlayerController::create();
        controller->setView(&view);
        controller->setPlayMoives({m});
        controller->setMovieIndex(0);
        controller->viewDidLoad();
    }
    ~Core() {
        // The window's closing is reported while the controller and player still exist, and the
        // loop then runs briefly to handle what that posted. Only afterwards are the controller
        // dropped and the player's backend waited for.
        controller->windowWillCloseMethed();
        pumpFor(0.2);
        controller.reset();
        player->backend().waitIdle();
        RBMoviePlayerController::setVlcVideoPlayer(nullptr);
    }
    std::uint64_t shown() const { return zm_video_paintable_get_frame_count(ZM_VIDEO_PAINTABLE(player->paintable())); }
    MVPlayerState state() const { return player->backend().state(); }
};

void stopBetween(const std::function<void()>& stop) {
    stop();
    // Frames posted before the stop are handled here, so they are not counted in the next play.
    pumpFor(0.3);
}

// ---- CPU per frame while the whole clip plays ---------------------------------------------------------------

void report(benchmark::State& state, const char* name, double cpu, std::uint64_t frames) {
    // Seconds become milliseconds: 0.6 s of CPU over 120 frames is 5 ms per frame. With no frames
    // the value is 0, which avoids dividing by zero.
    const double perFrame = frames ? cpu / double(frames) * 1e3 : 0;
    g_samples[name].push_back(perFrame);
    // Counters are overwritten by each iteration and end with the last one's values, while
    // g_samples keeps them all for the medians.
    state.counters["cpu_ms_per_frame"] = perFrame;
    state.counters["frames_shown"] = double(frames);
    // The subtraction is signed because an unsigned one would wrap when more than 120 frames are
    // counted. 117 frames give 3 dropped, 121 give 0.
    state.counters["frames_dropped"] = double(std::max<std::int64_t>(0, kFrames - std::int64_t(frames)));
}

// Plays the whole clip once per iteration (`playToEnd` returns when it ended) and reports the CPU time per
// frame shown; `stop` readies the next play outside the timing.
void cpuPerFrame(benchmark::State& state, const char* name, const std::function<std::uint64_t()>& shown,
                 const std::function<void()>& playToEnd, const std::function<void()>& stop) {
    for (auto _ : state) {
        const std::uint64_t before = shown();
        const double c0 = cpuSeconds();
        playToEnd();
        const double cpu = cpuSeconds() - c0;
        // The CPU time has been read already; the pause keeps the reporting and the stop out of
        // the library's own timing too.
        state.PauseTiming();
        report(state, name, cpu, shown() - before);
        stopBetween(stop);
        state.ResumeTiming();
    }
}

void BM_CoreCpuPerFrame1080p(benchmark::State& state) {
    Core core;
    cpuPerFrame(state, "core cpu", [&] { return core.shown(); }, [&] {
        core.controller->play();
        // Waiting for Playing first matters: the state may still be Stopped from before the play,
        // and the second wait would then end immediately.
        pumpUntil([&] { return core.state() == MVPlayerState::Playing; }, 10);
        // The limit is the clip's 4 seconds plus 10, so a stuck play cannot hang the run.
        pumpUntil([&] { return core.state() == MVPlayerState::Stopped; }, kSeconds + 10);
    }, [&] { core.player->stop(); });
}
BENCHMARK(BM_CoreCpuPerFrame1080p)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();

void BM_BareCpuPerFrame1080pBaseline(benchmark::State& state) {
    BarePlayer bare;
    cpuPerFrame(state, "bare cpu", [&] { return bare.shown.load(); }, [&] {
        bare.open(g_url);
        pumpUntil([&] { return bare.ended.load(); }, kSeconds + 10);
        pumpFor(0.1);  // the last frame's post
    }, [&] { bare.stop(); });
}
BENCHMARK(BM_BareCpuPerFrame1080pBaseline)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();

// ---- play to first frame ------------------------------------------------------------------------------------

// The wall time from `play` to the first frame shown, once per iteration; `stop` readies the next play.
void playToFirstFrame(benchmark::State& state, const char* name, const std::function<std::uint64_t()>& shown,
                      const std::function<void()>& play, const std::function<void()>& stop) {
    for (auto _ : state) {
        const std::uint64_t before = shown();
        const double t0 = wallSeconds();
        play();
        // The count is compared with its value before the play, since the same player serves all
        // iterations and the count need not start at zero.
        if (!pumpUntil([&] { return shown() > before; }, 10)) state.SkipWithError("no frame");
        const double elapsed = wallSeconds() - t0;
        // The benchmark uses manual time, so only this span is reported and the 0.3 seconds of
        // settling after the stop are left out.
        state.SetIterationTime(elapsed);
        g_samples[name].push_back(elapsed);
        stopBetween(stop);
    }
}

void BM_CorePlayToFirstFrame(benchmark::State& state) {
    Core core;
    playToFirstFrame(state, "core first frame", [&] { return core.shown(); }, [&] { core.controller->play(); },
                     [&] { core.player->stop(); });
}
BENCHMARK(BM_CorePlayToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(15)->UseManualTime();

void BM_BarePlayToFirstFrameBaseline(benchmark::State& state) {
    BarePlayer bare;
    playToFirstFrame(state, "bare first frame", [&] { return bare.shown.load(); }, [&] { bare.open(g_url); },
                     [&] { bare.stop(); });
}
BENCHMARK(BM_BarePlayToFirstFrameBaseline)->Unit(benchmark::kMillisecond)->Iterations(15)->UseManualTime();

using zm::bench::median;

void printSummary() {
    const double coreCpu = median(g_samples["core cpu"]), bareCpu = median(g_samples["bare cpu"]);
    const double coreFirst = median(g_samples["core first frame"]), bareFirst = median(g_samples["bare first frame"]);
    // The CPU samples are already in milliseconds, but the first-frame samples are in seconds and
    // are scaled here.
    std::printf("medians: cpu per frame core %.3f ms, bare %.3f ms; play to first frame core %.1f ms, bare %.1f ms\n",
                coreCpu, bareCpu, coreFirst * 1e3, bareFirst * 1e3);
    // A baseline of zero, as when no frame was shown, gives no ratio.
    if (bareCpu > 0) std::printf("core / bare cpu per frame: %.3f\n", coreCpu / bareCpu);
    if (bareFirst > 0) std::printf("core / bare play to first frame: %.3f\n", coreFirst / bareFirst);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string root = zm::bench::temporaryRoot("/tmp/zmbench-movie-XXXXXX", {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"});
    if (root.empty()) return 2;
    zm::platform::markMainThread();

    zm::sim::Simulator::Options options;
    options.filesDir = root + "/device";
    std::filesystem::create_directories(options.filesDir);
    zm::sim::Simulator sim(options);
    std::string error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 2;
    }
    const auto device = sim.localDevice();
    std::filesystem::create_directories(device.filesDir + "/bench");
    const std::string clip = device.filesDir + "/bench/clip.mp4";
    // Makes a moving test pattern with a 440 Hz tone, with a key frame at least every 30 frames,
    // that is once a second.
    if (!zm::bench::runProgram({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
              "testsrc2=s=1920x1080:r=" + std::to_string(kFps) + ":d=" + std::to_string(kSeconds), "-f", "lavfi", "-i",
              "sine=frequency=440:duration=" + std::to_string(kSeconds), "-c:v", "libx264", "-preset", "veryfast",
              "-pix_fmt", "yuv420p", "-g", "30", "-c:a", "aac", "-shortest", clip})) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 2;
    }
    // The same clip as the device names it, while the path given to ffmpeg is where it lies on
    // this machine. This and g_url must be set before the benchmarks run, because both players
    // read them when they open the clip.
    g_devicePath = std::string(zm::sim::fixture::kMySpacePath) + "/bench/clip.mp4";
    g_url = "http://127.0.0.1:" + std::to_string(device.webPort) + "/zirivive" + g_devicePath + "?type=0";

    const int rc = zm::bench::runBenchmarks(argc, argv, root);
    printSummary();
    // The simulator serves the clip, so it keeps running until every benchmark has finished.
    sim.stop();
    return rc;
}
