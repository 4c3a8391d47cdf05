// The movie window with its picture really drawn, under the same display as a bare libVLC player drawing to
// a plain X window of the same size, in the same run, on the same local 720p and 1080p clips (made with ffmpeg
// here, 30 frames per second, sound to libVLC's dummy output in both):
//  - CPU seconds per second of playback, of this process and the X server together (a player that hands its
//    copies or scaling to the server moves cost there, not away), and the frames that did not reach the
//    screen, in turns (window 720p, bare 720p, window 1080p, bare 1080p, the order turned round each round);
//    the bare player is libVLC's own X11 output, so it needs that output's package;
//  - resident memory over cycles of opening the window, playing a while and closing it.
//
//   --rounds=N (3)  --seconds=S (6, the clips' length)  --cycles=C (20)  --cycle-seconds=T (4)
#include "BenchSupport.h"
#include "media/movie/RBMoviePlayerController.h"
#include "media/movie/RBMovieVLCPlayer.h"
#include "media/player/MVVideoPaintable.h"
#include "media/player/MVVideoPlayer.h"
#include "platform/HeapLimits.h"
#include "platform/Scheduler.h"
#include "platform/VirtualScheduler.h"
#include "shell/app/AppDelegate.h"
#include "shell/app/ZMGtkWindowFactory.h"
#include "shell/movie/RBMoviePlayerWindowController.h"

#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/picture.h>
#include <gtkmm/window.h>
#include <vlc/vlc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace {

using zm::media::MVPlayerState;
using zm::media::RBMoviePlayerController;
using zm::media::RBMovieVLCPlayer;

constexpr int kFps = 30, kWidth = 960, kHeight = 600;
int g_rounds = 3, g_seconds = 6, g_cycles = 20, g_cycleSeconds = 4;
std::map<std::string, std::string> g_clips;  // "720p" / "1080p" -> local path
std::unique_ptr<AppDelegate> g_delegate;
int g_windowsOpened = 0, g_windowsFinalized = 0;
std::map<std::string, std::vector<double>> g_samples;
using zm::bench::median;
using zm::bench::residentMiB;
using zm::bench::wallSeconds;
const auto cpuSeconds = zm::bench::processCpuSeconds;
const auto serverCpuSeconds = zm::bench::displayServerCpuSeconds;

bool pumpUntil(const std::function<bool()>& pred, double seconds) { return zm::platform::pumpUntil(pred, seconds); }
void pumpFor(double seconds) { zm::platform::pumpUntil([] { return false; }, seconds); }

struct Played {
    double cpuPerSecond = -1;     // this process and the display server
    double serverPerSecond = 0;   // the display server's part
    double dropped = 0;
};

// ---- the bare player: libVLC's own video output in a plain X window ---------------------------------------

struct BarePlayer {
    Display* x = nullptr;
    Window win = 0;
    libvlc_instance_t* vlc = nullptr;
    libvlc_media_player_t* mp = nullptr;
    std::atomic<bool> playing{false}, ended{false};

    BarePlayer() {
        x = XOpenDisplay(nullptr);
        if (!x) return;
        win = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, kWidth, kHeight, 0, 0, BlackPixel(x, DefaultScreen(x)));
        XMapWindow(x, win);
        XSync(x, False);
        // Statistics on, for the pictures the output lost.
        const char* argv[] = {"--no-video-title-show", "--no-xlib", "--no-osd", "--aout=dummy", "--intf=dummy", "--stats"};
        vlc = libvlc_new(6, argv);
        mp = libvlc_media_player_new(vlc);
        libvlc_media_player_set_xwindow(mp, uint32_t(win));
        auto* em = libvlc_media_player_event_manager(mp);
        libvlc_event_attach(em, libvlc_MediaPlayerPlaying, onEvent, this);
        libvlc_event_attach(em, libvlc_MediaPlayerEndReached, onEvent, this);
    }
    ~BarePlayer() {
        if (mp) {
            libvlc_media_player_stop(mp);
            libvlc_media_player_release(mp);
        }
        if (vlc) libvlc_release(vlc);
        if (x) {
            XDestroyWindow(x, win);
            XCloseDisplay(x);
        }
    }
    static void onEvent(const libvlc_event_t* e, void* p) {
        auto* b = static_cast<BarePlayer*>(p);
        if (e->type == libvlc_MediaPlayerPlaying) b->playing = true;
        else b->ended = true;
    }
    Played play(const std::string& path) {
        Played r;
        if (!mp) return r;
        playing = ended = false;
        libvlc_media_t* m = libvlc_media_new_path(vlc, path.c_str());
        libvlc_media_player_set_media(mp, m);
        libvlc_media_player_play(mp);
        if (!pumpUntil([&] { return playing.load(); }, 10)) {
            libvlc_media_release(m);
            return r;
        }
        const double c0 = cpuSeconds(), x0 = serverCpuSeconds(), t0 = wallSeconds();
        // The media's statistics live while it plays: the highest counts read on the way. They are brought up
        // to date about once a second, so the last second's pictures are never counted as shown; what the
        // output says it lost are the drops.
        int displayed = 0, lost = 0;
        pumpUntil([&] {
            libvlc_media_stats_t stats{};
            if (libvlc_media_get_stats(m, &stats)) {
                displayed = std::max(displayed, stats.i_displayed_pictures);
                lost = std::max(lost, stats.i_lost_pictures);
            }
            return ended.load();
        }, g_seconds + 20);
        const double cpu = cpuSeconds() - c0, server = serverCpuSeconds() - x0, wall = wallSeconds() - t0;
        libvlc_media_release(m);
        libvlc_media_player_stop(mp);
        // Without a video output (libVLC's X11 outputs are a package of their own) nothing is drawn, and the
        // baseline would be a decoder alone.
        if (!ended || displayed == 0) return r;
        r.cpuPerSecond = (cpu + server) / wall;
        r.serverPerSecond = server / wall;
        r.dropped = lost;
        return r;
    }
};

// ---- the program's movie window ---------------------------------------------------------------------------

std::shared_ptr<RBMoviePlayerWindowController> movieWindow() {
    return std::dynamic_pointer_cast<RBMoviePlayerWindowController>(g_delegate->movieWindowController());
}

// Opens the movie window on a local clip as the preview dispatcher does and waits until it plays.
std::shared_ptr<RBMoviePlayerWindowController> openWindow(const std::string& path) {
    auto m = std::make_shared<RBFileModel>();
    m->locationType = 1;
    m->path = path;
    m->name = std::filesystem::path(path).filename().string();
    m->fileType = RBFileModel::Video;
    auto w = RBMoviePlayerWindowController::initWithMovies({m}, 0);
    g_delegate->setMovieWindowController(w);
    w->makeKeyAndOrderFront();
    if (auto* gw = w->window().gtkWindow()) {
        ++g_windowsOpened;
        g_object_weak_ref(G_OBJECT(gw->gobj()), [](gpointer, GObject*) { ++g_windowsFinalized; }, nullptr);
    }
    auto player = [&] { return w->playerVC()->player(); };
    if (!pumpUntil([&] { return player() && player()->isPlaying(); }, 20)) return nullptr;
    return w;
}

bool closeWindow(std::shared_ptr<RBMoviePlayerWindowController> w) {
    w->close();
    w.reset();
    const bool gone = pumpUntil([] { return !g_delegate->movieWindowController(); }, 10);
    pumpFor(0.5);
    return gone;
}

ZmVideoPaintable* shownPicture() {
    auto p = RBMoviePlayerController::vlcVideoPlayer();
    return p ? ZM_VIDEO_PAINTABLE(p->paintable()) : nullptr;
}

Played playInWindow(const std::string& path) {
    Played r;
    auto w = openWindow(path);
    if (!w) return r;
    auto* picture = shownPicture();
    const guint64 drawn0 = zm_video_paintable_get_drawn_count(picture);
    auto state = [] { return static_cast<RBMovieVLCPlayer&>(*RBMoviePlayerController::vlcVideoPlayer()).backend().state(); };
    const double c0 = cpuSeconds(), x0 = serverCpuSeconds(), t0 = wallSeconds();
    pumpUntil([&] { return state() == MVPlayerState::Stopped; }, g_seconds + 20);
    const double cpu = cpuSeconds() - c0, server = serverCpuSeconds() - x0, wall = wallSeconds() - t0;
    const bool ended = state() == MVPlayerState::Stopped;
    const double drawn = double(zm_video_paintable_get_drawn_count(picture) - drawn0);
    closeWindow(w);
    if (!ended) return r;
    r.cpuPerSecond = (cpu + server) / wall;
    r.serverPerSecond = server / wall;
    // The first frame may be drawn before the count starts (playing is reported after it).
    r.dropped = std::max(0.0, double(g_seconds * kFps) - 1 - drawn);
    return r;
}

// The program's player in a plain GTK window of the same size showing nothing but its picture: what GTK's
// drawing of the frames costs without the movie window's bars and overlays.
Played playInPlainPicture(const std::string& path) {
    Played r;
    zm::media::MVVideoPlayer player({"--aout=dummy", "--intf=dummy"});
    Gtk::Window window;
    window.set_default_size(kWidth, kHeight);
    auto* picture = Gtk::make_managed<Gtk::Picture>();
    picture->set_content_fit(Gtk::ContentFit::CONTAIN);
    gtk_picture_set_paintable(picture->gobj(), player.paintable());
    zm_video_paintable_follow_picture(picture->gobj());
    window.set_child(*picture);
    zm_video_window_prefer_cairo(window.gobj());
    zm_video_window_present(window.gobj());
    player.setMediaURL("file://" + path);
    player.play();
    if (!pumpUntil([&] { return player.state() == MVPlayerState::Playing; }, 20)) return r;
    auto* shown = ZM_VIDEO_PAINTABLE(player.paintable());
    const guint64 drawn0 = zm_video_paintable_get_drawn_count(shown);
    const double c0 = cpuSeconds(), x0 = serverCpuSeconds(), t0 = wallSeconds();
    pumpUntil([&] { return player.state() == MVPlayerState::Stopped; }, g_seconds + 20);
    const double cpu = cpuSeconds() - c0, server = serverCpuSeconds() - x0, wall = wallSeconds() - t0;
    const bool ended = player.state() == MVPlayerState::Stopped;
    const double drawn = double(zm_video_paintable_get_drawn_count(shown) - drawn0);
    gtk_picture_set_paintable(picture->gobj(), nullptr);
    window.hide();
    player.waitIdle();
    if (!ended) return r;
    r.cpuPerSecond = (cpu + server) / wall;
    r.serverPerSecond = server / wall;
    r.dropped = std::max(0.0, double(g_seconds * kFps) - 1 - drawn);
    return r;
}

// ---- CPU per second of playback, in turns -------------------------------------------------------------------

void BM_WindowAgainstBarePlayer(benchmark::State& state) {
    BarePlayer bare;
    if (!bare.mp) {
        state.SkipWithError("no X display or libVLC for the bare player");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        const double t0 = wallSeconds();
        for (const char* size : {"720p", "1080p"}) {
            Played window, alone, plain;
            // The order turns round each round, so that none always runs first.
            if (round % 2 == 0) {
                window = playInWindow(g_clips[size]);
                alone = bare.play(g_clips[size]);
                plain = playInPlainPicture(g_clips[size]);
            } else {
                plain = playInPlainPicture(g_clips[size]);
                alone = bare.play(g_clips[size]);
                window = playInWindow(g_clips[size]);
            }
            if (window.cpuPerSecond <= 0 || alone.cpuPerSecond <= 0 || plain.cpuPerSecond <= 0) {
                state.SkipWithError("a play did not reach its end, or the bare player showed nothing (is libVLC's X11 video output installed?)");
                return;
            }
            const std::string s = size;
            g_samples["window cpu " + s].push_back(window.cpuPerSecond);
            g_samples["bare cpu " + s].push_back(alone.cpuPerSecond);
            g_samples["window dropped " + s].push_back(window.dropped);
            g_samples["bare dropped " + s].push_back(alone.dropped);
            g_samples["ratio " + s].push_back(window.cpuPerSecond / alone.cpuPerSecond);
            g_samples["plain cpu " + s].push_back(plain.cpuPerSecond);
            g_samples["plain dropped " + s].push_back(plain.dropped);
            g_samples["window server " + s].push_back(window.serverPerSecond);
            g_samples["bare server " + s].push_back(alone.serverPerSecond);
            g_samples["plain server " + s].push_back(plain.serverPerSecond);
            state.counters["window_cpu_" + s] = window.cpuPerSecond;
            state.counters["bare_cpu_" + s] = alone.cpuPerSecond;
            state.counters["window_dropped_" + s] = window.dropped;
        }
        state.SetIterationTime(wallSeconds() - t0);
        ++round;
    }
}

// ---- open, play and close ---------------------------------------------------------------------------------

// The growth per cycle after the first: the least-squares slope of the resident sizes after cycles 1 to n
// (a single step may swing by the size of a decoder's buffers the allocator has not handed back yet).
double slopeAfterFirst(const std::vector<double>& rss) {
    if (rss.size() < 3) return rss.size() == 2 ? rss[1] - rss[0] : 0;
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 1; i < rss.size(); ++i) {
        n += 1;
        sx += double(i);
        sy += rss[i];
        sxx += double(i) * double(i);
        sxy += double(i) * rss[i];
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

void BM_WindowOpenPlayCloseCycles(benchmark::State& state) {
    for (auto _ : state) {
        const double t0 = wallSeconds();
        std::vector<double> rss;
        double lent = 0;
        for (int c = 0; c < g_cycles; ++c) {
            auto w = openWindow(g_clips["1080p"]);
            if (!w) {
                state.SkipWithError("the window did not play");
                return;
            }
            pumpFor(std::min(g_cycleSeconds, g_seconds - 1));
            if (!closeWindow(w)) {
                state.SkipWithError("the window did not close");
                return;
            }
            rss.push_back(residentMiB());
            lent = double(static_cast<RBMovieVLCPlayer&>(*RBMoviePlayerController::vlcVideoPlayer()).backend().framesLent());
        }
        state.SetIterationTime(wallSeconds() - t0);
        std::vector<double> steps;
        for (size_t i = 1; i < rss.size(); ++i) steps.push_back(rss[i] - rss[i - 1]);
        g_samples["cycle first"].push_back(rss.front());
        g_samples["cycle last"].push_back(rss.back());
        g_samples["cycle growth"].push_back(slopeAfterFirst(rss));
        g_samples["cycle steps"] = steps;
        g_samples["frames lent"].push_back(lent);
        g_samples["windows left"].push_back(double(g_windowsOpened - g_windowsFinalized));
        state.counters["rss_after_first_MiB"] = rss.front();
        state.counters["rss_after_last_MiB"] = rss.back();
    }
}

void printSummary() {
    auto m = [](const std::string& k) { return median(g_samples[k]); };
    for (const char* size : {"720p", "1080p"}) {
        const std::string s = size;
        if (g_samples["ratio " + s].empty()) continue;
        std::printf("medians of %zu rounds, %s%d: CPU seconds per second of playback (this process and the X server) "
                    "window %.3f, bare %.3f; frames dropped window %.0f, bare %.0f (of %d)\n",
                    g_samples["ratio " + s].size(), size, kFps, m("window cpu " + s), m("bare cpu " + s),
                    m("window dropped " + s), m("bare dropped " + s), g_seconds * kFps);
        std::printf("   of which the X server: window %.3f, bare %.3f\n", m("window server " + s), m("bare server " + s));
        std::printf("   the player's picture alone in a plain GTK window: %.3f CPU seconds per second (X server %.3f), %.0f "
                    "dropped\n",
                    m("plain cpu " + s), m("plain server " + s), m("plain dropped " + s));
        std::printf("window / bare cpu per second of playback %s: %.3f (goal at most 1.5)\n", size, m("ratio " + s));
    }
    if (!g_samples["cycle growth"].empty()) {
        std::printf("open, play %d s and close the window, %d cycles of 1080p: resident after the first %.1f MiB, after "
                    "the last %.1f MiB; median step %.2f MiB\n",
                    g_cycleSeconds, g_cycles, m("cycle first"), m("cycle last"), m("cycle steps"));
        std::printf("   movie windows opened and not finalized: %.0f; frame buffers still out after the last close: %.0f\n",
                    m("windows left"), m("frames lent"));
        std::printf("resident growth per cycle after the first: %.2f MiB (goal under 1)\n", m("cycle growth"));
    }
}

bool makeClip(const std::string& path, int w, int h) {
    return zm::bench::runProgram({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h) + ":r=" + std::to_string(kFps) +
                                      ":d=" + std::to_string(g_seconds),
                                  "-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(g_seconds), "-c:v",
                                  "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "30", "-c:a", "aac",
                                  "-shortest", path});
}

}  // namespace

int main(int argc, char** argv) {
    // As the program does at its entry, before any thread starts.
    zm::platform::boundHeapRetention();
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::sscanf(argv[i], "--rounds=%d", &g_rounds) == 1 || std::sscanf(argv[i], "--seconds=%d", &g_seconds) == 1 ||
            std::sscanf(argv[i], "--cycles=%d", &g_cycles) == 1 || std::sscanf(argv[i], "--cycle-seconds=%d", &g_cycleSeconds) == 1)
            continue;
        rest.push_back(argv[i]);
    }
    g_rounds = std::max(g_rounds, 1);
    g_seconds = std::max(g_seconds, 2);
    g_cycles = std::max(g_cycles, 2);
    if (!gtk_init_check()) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    Gtk::init_gtkmm_internals();
    const std::string root = zm::bench::temporaryRoot("/tmp/zmbench-moviewin-XXXXXX", {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"});
    if (root.empty()) return 2;
    zm::platform::markMainThread();
    g_clips["720p"] = root + "/clip720.mp4";
    g_clips["1080p"] = root + "/clip1080.mp4";
    if (!makeClip(g_clips["720p"], 1280, 720) || !makeClip(g_clips["1080p"], 1920, 1080)) {
        std::fprintf(stderr, "ffmpeg could not make the clips\n");
        return 2;
    }
    g_delegate = std::make_unique<AppDelegate>(std::make_shared<ZMGtkWindowFactory>());
    RBMoviePlayerController::playerFactory() = [] {
        return std::make_shared<RBMovieVLCPlayer>(std::vector<std::string>{"--aout=dummy", "--intf=dummy"});
    };
    zmRegisterMovieWindows();

    benchmark::RegisterBenchmark("BM_WindowAgainstBarePlayer", BM_WindowAgainstBarePlayer)
        ->UseManualTime()->Unit(benchmark::kSecond)->Iterations(g_rounds);
    benchmark::RegisterBenchmark("BM_WindowOpenPlayCloseCycles", BM_WindowOpenPlayCloseCycles)
        ->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
    int n = int(rest.size());
    const int rc = zm::bench::runBenchmarksThen(n, rest.data(), printSummary);
    g_delegate.reset();
    RBMoviePlayerController::setVlcVideoPlayer(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return rc;
}
