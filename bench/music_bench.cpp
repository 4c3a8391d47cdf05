// Track switch of the music player against a bare libVLC player in the same run: from "next" to the first
// audio buffer of the new track, over tracks the simulated device serves. Both players hand their audio to a
// callback instead of a sound output, so both are timed at the same point.
#include "BenchSupport.h"
#include "devicesim/Simulator.h"
#include "media/music/RBMusicController.h"
#include "platform/Scheduler.h"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <vlc/vlc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> g_urls;

// Iterates the main context until `done` or 10 s.
bool pumpUntil(const std::atomic<bool>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done.load()) {
        g_main_context_iteration(nullptr, FALSE);
        if (std::chrono::steady_clock::now() > end) return false;
        if (!done.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

struct NullUI : zm::media::RBMusicControllerUI {
    void updateTitleWithString(const std::string&) override {}
    void enterFullScreen() override {}
    void existFullScreen() override {}
    void updatePlayModel(std::int64_t) override {}
    void updatePlayerState(bool) override {}
    void updateVolumeState(bool) override {}
    void updateMediaProgressIsEnd(bool) override {}
    void updateVolumeProgress(double) override {}
    void initMusicList(const zm::media::RBMusicListPtr&) override {}
    bool musicListIsHidden() override { return true; }
    void reloadDataComplateB(std::function<void()>) override {}
    void cleanMusicList() override {}
    void startListenForMusicWindow() override {}
    void resetListen() override {}
    void removeMonitor() override {}
    bool windowIsKeyWindow() override { return true; }
    void releaseMusicWindow() override {}
};

void BM_MusicControllerNext(benchmark::State& state) {
    std::atomic<bool> heard{false};
    auto player = zm::media::makeVLCAudioPlayer({"--intf=dummy"}, [&heard] { heard = true; });
    if (!player) {
        state.SkipWithError("no libVLC");
        return;
    }
    zm::media::setVlcAudioPlayer(player);
    auto ctl = zm::media::RBMusicController::create(std::make_shared<NullUI>());
    ctl->setNetworkStatusProvider([] { return std::int64_t(3); });
    auto list = std::make_shared<zm::media::RBMusicList>();
    for (auto& u : g_urls) {
        auto r = std::make_shared<RBFileModel>();
        r->name = u.substr(u.rfind('/') + 1, u.rfind('?') - u.rfind('/') - 1);
        r->path = u;
        r->fileType = RBFileModel::Music;
        list->push_back(r);
    }
    ctl->setPlayMusics(list);
    ctl->setMusicIndex(0);
    ctl->play();
    if (!pumpUntil(heard)) state.SkipWithError("the first track was not heard");
    for (auto _ : state) {
        heard = false;
        ctl->nextAction();
        if (!pumpUntil(heard)) {
            state.SkipWithError("the next track was not heard");
            break;
        }
    }
    ctl->windowWillCloseMethed();
    ctl.reset();
    zm::media::setVlcAudioPlayer(nullptr);
    player.reset();
}
BENCHMARK(BM_MusicControllerNext)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

struct Bare {
    std::atomic<bool> armed{false}, heard{false};
};

void bareSamples(void* opaque, const void*, unsigned, int64_t) {
    auto* b = static_cast<Bare*>(opaque);
    if (b->armed) b->heard = true;
}

// The same switch done directly: set media and play from the caller, audio to a callback.
void BM_BareLibVLCNextBaseline(benchmark::State& state) {
    // The instance options the music player's own instance gets.
    const char* args[] = {"--intf=dummy", "--no-video", "--spdif", "--no-video-title-show", "--no-xlib", "--no-stats", "--no-osd"};
    libvlc_instance_t* vlc = libvlc_new(int(std::size(args)), args);
    libvlc_media_player_t* mp = vlc ? libvlc_media_player_new(vlc) : nullptr;
    if (!mp) {
        state.SkipWithError("no libVLC");
        return;
    }
    Bare bare;
    libvlc_audio_set_callbacks(mp, bareSamples, nullptr, nullptr, nullptr, nullptr, &bare);
    libvlc_audio_set_format(mp, "S16N", 44100, 2);
    std::size_t index = 0;
    auto open = [&] {
        bare.armed = false;
        bare.heard = false;
        libvlc_media_t* m = libvlc_media_new_location(vlc, g_urls[index].c_str());
        libvlc_media_player_set_media(mp, m);
        libvlc_media_release(m);
        bare.armed = true;  // the old input is stopped: what follows is the new track
        libvlc_media_player_play(mp);
    };
    open();
    if (!pumpUntil(bare.heard)) state.SkipWithError("the first track was not heard");
    for (auto _ : state) {
        index = (index + 1) % g_urls.size();
        open();
        if (!pumpUntil(bare.heard)) {
            state.SkipWithError("the next track was not heard");
            break;
        }
    }
    libvlc_media_player_stop(mp);
    libvlc_media_player_release(mp);
    libvlc_release(vlc);
}
BENCHMARK(BM_BareLibVLCNextBaseline)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const std::string root = zm::bench::temporaryRoot("/tmp/zmbench-XXXXXX", {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"});
    if (root.empty()) return 2;
    zm::platform::markMainThread();
    const std::string files = root + "/device";
    std::filesystem::create_directories(files + "/music");
    // Four 30 s tracks of two codecs, so that each switch stops a track that is still playing.
    const std::vector<std::pair<std::string, std::string>> tracks = {
        {"one.mp3", "libmp3lame"}, {"two.m4a", "aac"}, {"three.mp3", "libmp3lame"}, {"four.ogg", "libvorbis"}};
    zm::sim::Simulator::Options opt;
    opt.filesDir = files;
    zm::sim::Simulator sim(opt);
    if (!sim.start()) return 2;
    const auto d = sim.localDevice();
    for (auto& [name, codec] : tracks) {
        if (!zm::bench::runProgram({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=30",
                  "-c:a", codec, d.filesDir + "/music/" + name}))
            return 2;
        g_urls.push_back("http://127.0.0.1:" + std::to_string(d.webPort) + "/zirivive" + zm::sim::fixture::kMySpacePath +
                         "/music/" + name + "?type=0");
    }
    return zm::bench::runBenchmarks(argc, argv, root);
}
