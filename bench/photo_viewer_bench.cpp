// The photo viewer's resident memory with its pictures really drawn in a GTK window: a walk through a list of
// large photos (local JPEG files of a gradient with noise, 12 megapixels by default) forward to the last and
// back to the first, each step drawn, with the pages keeping the textures of their pictures against the same
// walk with a texture made for each drawing. Each walk runs in a process of its own (so neither inherits the
// other's heap), the two of a pair at the same time, pairs one after the other; the medians of the pairs are
// reported: resident memory at the end of the walk (kept / no cache) and after the window closed (against
// before it opened).
//
//   --photos=N (200)  --megapixels=M (12)  --pairs=P (3)
#include "BenchSupport.h"
#include "photo/RBNewPhotoController.h"
#include "photo/RBOnePageViewController.h"
#include "platform/HeapLimits.h"
#include "platform/Scheduler.h"
#include "platform/VirtualScheduler.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int g_photos = 200, g_pairs = 3;
double g_megapixels = 12;
std::string g_folder;
std::map<std::string, std::vector<double>> g_samples;
using zm::bench::median;
using zm::bench::residentMiB;

// ---- the walk (a child process) -----------------------------------------------------------------------------

class LocalPhotos : public RBNewPhotoVCDelegate {
public:
    LocalPhotos(std::vector<std::string> files, int count) : files_(std::move(files)), count_(count) {}
    std::int64_t numberOfPhotosInNewShowVC(RBNewPhotoController*) override { return count_; }
    std::shared_ptr<RBFileModel> fileModelForIndex(RBNewPhotoController*, std::int64_t i) override {
        auto m = std::make_shared<RBFileModel>();
        m->locationType = 1;
        m->path = files_[static_cast<size_t>(i) % files_.size()];
        m->name = "photo" + std::to_string(i) + ".jpg";
        m->fileType = RBFileModel::Photo;
        return m;
    }

private:
    std::vector<std::string> files_;
    int count_;
};

// Waits until the window has painted a frame after this call.
bool painted(Gtk::Widget& w) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(w.gobj());
    if (!clock) return false;
    bool done = false;
    const gulong id = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool* p) { *p = true; }), &done);
    gtk_widget_queue_draw(w.gobj());
    zm::platform::pumpUntil([&] { return done; }, 10);
    g_signal_handler_disconnect(clock, id);
    return done;
}

// Every page that has a record shows its picture (the preloaded ones too), and the window drew it.
bool settled(RBNewPhotoController& vc) {
    auto loaded = [](RBOnePageViewController& p) { return !p.pageFileModel() || p.hasImage() || p.showsErrorImage(); };
    if (!zm::platform::pumpUntil([&] {
            return !vc.animating() && loaded(vc.currentShowPageVC()) && loaded(vc.leftPreloadPageVC()) &&
                   loaded(vc.rightPreloadPageVC());
        }, 30))
        return false;
    return vc.currentShowPageVC().hasImage() && painted(vc.view());
}

int walk(bool keeps, const std::string& folder, int count) {
    // As the program does at its entry, before any thread starts.
    zm::platform::boundHeapRetention();
    gtk_init();
    Gtk::init_gtkmm_internals();
    zm::platform::markMainThread();
    RBOnePageViewController::setKeepsTextures(keeps);
    std::vector<std::string> files;
    for (auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    if (files.empty()) return 2;
    auto photos = std::make_shared<LocalPhotos>(files, count);

    const double cold = residentMiB();
    auto window = RBPhotoShowWindowController::initWithPhotoShowWindow();
    auto vc = std::make_shared<RBNewPhotoController>();
    vc->setPhotoVCDelegate(photos);
    window->setContentViewController(vc);
    // A first open and close of one photo pays what GTK sets up once for a window (renderer, shaders,
    // glyphs): "before opening" is the process as it is then.
    window->showWindow();
    vc->showWithIndex(0, "user");
    if (!settled(*vc)) return 3;
    window->close();
    zm::platform::pumpUntil([] { return false; }, 1.0);
    const double before = residentMiB();

    window->showWindow();
    vc->showWithIndex(0, "user");
    if (!settled(*vc)) return 3;
    double peak = residentMiB();
    for (int i = 1; i < count; ++i) {
        vc->goNext();
        if (!settled(*vc) || vc->currentShowIndex() != i) return 4;
        peak = std::max(peak, residentMiB());
    }
    for (int i = count - 2; i >= 0; --i) {
        vc->goPrevious();
        if (!settled(*vc) || vc->currentShowIndex() != i) return 4;
        peak = std::max(peak, residentMiB());
    }
    const double walked = residentMiB();
    window->close();
    zm::platform::pumpUntil([] { return false; }, 1.0);
    const double closed = residentMiB();
    std::printf("walk cold %.1f before %.1f peak %.1f walked %.1f closed %.1f\n", cold, before, peak, walked, closed);
    std::fflush(stdout);
    // The process ends here: taking the window apart is not what is measured.
    std::_Exit(0);
}

// ---- the comparison (the parent) ----------------------------------------------------------------------------

// Photos of about `megapixels` in 4:3: a gradient under noise, so that they neither compress to nothing nor
// decode faster than a camera's.
bool makePhotos(const std::string& folder, int distinct) {
    const int w = int(std::lround(std::sqrt(g_megapixels * 1e6 * 4 / 3))), h = w * 3 / 4;
    std::mt19937 rng(7);
    for (int n = 0; n < distinct; ++n) {
        GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
        guchar* px = gdk_pixbuf_get_pixels(pb);
        const int stride = gdk_pixbuf_get_rowstride(pb);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                guchar* p = px + size_t(y) * stride + size_t(x) * 3;
                const unsigned r = rng();
                p[0] = guchar(std::clamp(int(255.0 * x / w) + int(r & 31) - 16, 0, 255));
                p[1] = guchar(std::clamp(int(255.0 * y / h) + int((r >> 5) & 31) - 16, 0, 255));
                p[2] = guchar(std::clamp(40 * n + int((r >> 10) & 31) - 16, 0, 255));
            }
        char name[32];
        std::snprintf(name, sizeof name, "/p%02d.jpg", n);
        const bool ok = gdk_pixbuf_save(pb, (folder + name).c_str(), "jpeg", nullptr, "quality", "90", nullptr);
        g_object_unref(pb);
        if (!ok) return false;
    }
    return true;
}

struct Walk {
    double cold = 0, before = 0, peak = 0, walked = 0, closed = 0;
};

// Starts a walk in a child process of this program; `pid` and `out` for the answer.
bool startWalk(bool keeps, GPid* pid, int* out) {
    std::vector<std::string> argv = {"/proc/self/exe", "--walk", keeps ? "kept" : "none", g_folder, std::to_string(g_photos)};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    return g_spawn_async_with_pipes(nullptr, args.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, pid,
                                    nullptr, out, nullptr, nullptr);
}

bool finishWalk(GPid pid, int out, Walk& w) {
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
    return std::sscanf(text.c_str(), "walk cold %lf before %lf peak %lf walked %lf closed %lf", &w.cold, &w.before,
                       &w.peak, &w.walked, &w.closed) == 5;
}

void BM_PhotoWalkKeptAgainstNoCache(benchmark::State& state) {
    for (auto _ : state) {
        GPid kp = 0, np = 0;
        int ko = -1, no = -1;
        const gint64 t0 = g_get_monotonic_time();
        if (!startWalk(true, &kp, &ko) || !startWalk(false, &np, &no)) {
            state.SkipWithError("could not start a walk");
            return;
        }
        Walk kept, none;
        const bool ok = finishWalk(kp, ko, kept) & finishWalk(np, no, none);
        if (!ok) {
            state.SkipWithError("a walk failed");
            return;
        }
        state.SetIterationTime(double(g_get_monotonic_time() - t0) / 1e6);
        g_samples["kept walked"].push_back(kept.walked);
        g_samples["none walked"].push_back(none.walked);
        g_samples["kept peak"].push_back(kept.peak);
        g_samples["none peak"].push_back(none.peak);
        g_samples["kept before"].push_back(kept.before);
        g_samples["kept closed"].push_back(kept.closed);
        g_samples["none before"].push_back(none.before);
        g_samples["none closed"].push_back(none.closed);
        g_samples["walk ratio"].push_back(kept.walked / none.walked);
        g_samples["close ratio"].push_back(kept.closed / kept.before);
        state.counters["kept_walked_MiB"] = kept.walked;
        state.counters["none_walked_MiB"] = none.walked;
        state.counters["kept_before_MiB"] = kept.before;
        state.counters["kept_closed_MiB"] = kept.closed;
    }
}

void printSummary() {
    auto m = [](const char* k) { return median(g_samples[k]); };
    std::printf("medians of %zu pairs, %d photos of %.0f MP forward and back: resident after the walk kept %.0f MiB, "
                "no cache %.0f MiB (peaks %.0f, %.0f); kept before opening %.0f MiB, after closing %.0f MiB (no cache "
                "%.0f, %.0f)\n",
                g_samples["walk ratio"].size(), g_photos, g_megapixels, m("kept walked"), m("none walked"),
                m("kept peak"), m("none peak"), m("kept before"), m("kept closed"), m("none before"), m("none closed"));
    std::printf("kept / no cache resident after the walk: %.3f (goal at most 1.1)\n", m("walk ratio"));
    std::printf("after closing / before opening resident: %.3f (goal at most 1.1)\n", m("close ratio"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "--walk") == 0)
        return walk(std::strcmp(argv[2], "kept") == 0, argv[3], std::atoi(argv[4]));
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::sscanf(argv[i], "--photos=%d", &g_photos) == 1 || std::sscanf(argv[i], "--megapixels=%lf", &g_megapixels) == 1 ||
            std::sscanf(argv[i], "--pairs=%d", &g_pairs) == 1)
            continue;
        rest.push_back(argv[i]);
    }
    g_photos = std::max(g_photos, 2);
    g_pairs = std::max(g_pairs, 1);
    const std::string root = zm::bench::temporaryRoot("/tmp/zmbench-photo-XXXXXX", {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"});
    if (root.empty()) return 2;
    g_folder = root + "/photos";
    std::filesystem::create_directories(g_folder);
    if (!makePhotos(g_folder, 6)) {
        std::fprintf(stderr, "could not make the photos\n");
        return 2;
    }
    benchmark::RegisterBenchmark("BM_PhotoWalkKeptAgainstNoCache", BM_PhotoWalkKeptAgainstNoCache)
        ->UseManualTime()
        ->Unit(benchmark::kSecond)
        ->Iterations(g_pairs);
    int n = int(rest.size());
    const int rc = zm::bench::runBenchmarksThen(n, rest.data(), printSummary);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return rc;
}
