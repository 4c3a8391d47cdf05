// Start-up time: from process start to the login window on screen, against a bare GTK program that maps one
// window holding one web view, measured in the same run. Both run under the same display (run under Xvfb) and
// on the benchmark's session bus (run it under dbus-run-session); the client talks to the simulated cloud on
// loopback. The first run of each starts the desktop services it needs; the figures are means over the runs.
//
//   bench_startup_bench                 the comparison
//   bench_startup_bench --bare <url>    the baseline program itself (started by the comparison)
#include "tests/e2e/app_child.h"

#include <benchmark/benchmark.h>
#include <devicesim/Simulator.h>
#include <gtkmm/application.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <cstring>
#include <filesystem>
#include <iostream>

namespace {

int runBareWindow(const char* url) {
    auto app = Gtk::Application::create("com.qrtavo.nas.bench", Gio::Application::Flags::NON_UNIQUE);
    Gtk::Window* window = nullptr;
    app->signal_activate().connect([&]() {
        window = new Gtk::Window();
        window->set_default_size(960, 640);
        GtkWidget* view = webkit_web_view_new();
        gtk_window_set_child(window->gobj(), view);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
        window->signal_map().connect([]() { g_log("zumak", G_LOG_LEVEL_INFO, "window shown: bare"); });
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                             if (e == WEBKIT_LOAD_FINISHED) g_log("zumak", G_LOG_LEVEL_INFO, "page loaded: bare");
                         }),
                         nullptr);
        app->add_window(*window);
        window->present();
    });
    char name[] = "bare";
    char* argv[] = {name, nullptr};
    return app->run(1, argv);
}

struct Shared {
    Shared() {
        char tmpl[] = "/tmp/zmbench-XXXXXX";
        root = ::mkdtemp(tmpl);
        std::string error;
        if (!cloud.start(&error)) std::cerr << "simulator: " << error << "\n";
    }
    ~Shared() { std::filesystem::remove_all(root); }
    zm::sim::Simulator cloud;
    std::string root;
    int run = 0;
};

Shared& shared() {
    static Shared s;
    return s;
}

std::string self() { return std::filesystem::canonical("/proc/self/exe").string(); }

std::string clientBinary() {
    auto p = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "zumak";
    return p.string();
}

// One start of a program; the seconds until its log says `marker`.
bool timeOne(benchmark::State& state, const std::string& program, const std::vector<std::string>& args,
             const char* marker, bool writeSettings) {
    auto& s = shared();
    zm::e2e::ClientProcess child(s.root + "/run" + std::to_string(s.run++));
    if (writeSettings) s.cloud.writeServiceJson(child.serviceJsonPath());
    // All runs share the session bus of the benchmark, as programs of one desktop session do.
    if (!child.start(program, args, false)) {
        state.SkipWithError("cannot start the program");
        return false;
    }
    auto t = child.waitForLog(marker, 60);
    child.kill();
    if (!t) {
        state.SkipWithError("the window never appeared (is there a display?)");
        return false;
    }
    state.SetIterationTime(*t);
    return true;
}

void BM_BareWebViewWindowMapped(benchmark::State& state) {
    std::string url = shared().cloud.cloudOrigin() + "/mvos?isDeskAppLogin=1";
    for (auto _ : state)
        if (!timeOne(state, self(), {"--bare", url}, "window shown: bare", false)) break;
}

void BM_BareWebViewPageLoaded(benchmark::State& state) {
    std::string url = shared().cloud.cloudOrigin() + "/mvos?isDeskAppLogin=1";
    for (auto _ : state)
        if (!timeOne(state, self(), {"--bare", url}, "page loaded: bare", false)) break;
}

void BM_ClientLoginWindowMapped(benchmark::State& state) {
    for (auto _ : state)
        if (!timeOne(state, clientBinary(), {}, "window shown: login", true)) break;
}

}  // namespace

BENCHMARK(BM_BareWebViewWindowMapped)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWebViewPageLoaded)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientLoginWindowMapped)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--bare") == 0) return runBareWindow(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
