// Start-up time: from process start to the login window on screen, against a bare GTK program that maps one
// window holding one web view, measured in the same run. Both run under the same display (run under Xvfb) and
// on the benchmark's session bus (run it under dbus-run-session); the client talks to the simulated cloud on
// loopback. The first run of each starts the desktop services it needs. Each is started several times; the
// figures to read are the medians, and the summary at the end gives the client's login window against the bare
// window's page load plus the 0.5 s that the login window waits after its page has loaded.
//
//   bench_startup_bench                 the comparison
//   bench_startup_bench --bare <url>    the baseline program itself (started by the comparison)
#include "e2e/app_child.h"

#include <benchmark/benchmark.h>
#include <devicesim/Simulator.h>
#include <gtkmm/application.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>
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
    std::map<std::string, std::vector<double>> samples;  // seconds, by log marker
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
    // A paired run waits for the same text as the plain one and is recorded apart.
    std::string text = std::string(marker).rfind("paired: ", 0) == 0 ? std::string(marker).substr(8) : marker;
    auto t = child.waitForLog(text, 60);
    child.kill();
    if (!t) {
        state.SkipWithError("the window never appeared (is there a display?)");
        return false;
    }
    if (text == marker) state.SetIterationTime(*t);
    s.samples[marker].push_back(*t);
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

// Each start of the client follows a start of the bare program loading the same page, so that both see the
// same load on the machine; the summary takes the median of these pairs' ratios.
void BM_ClientLoginWindowMapped(benchmark::State& state) {
    std::string url = shared().cloud.cloudOrigin() + "/mvos?isDeskAppLogin=1";
    for (auto _ : state) {
        bool bare = timeOne(state, self(), {"--bare", url}, "paired: page loaded: bare", false);
        if (!bare || !timeOne(state, clientBinary(), {}, "window shown: login", true)) break;
    }
}

}  // namespace

constexpr int kRuns = 7;
BENCHMARK(BM_BareWebViewWindowMapped)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWebViewPageLoaded)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientLoginWindowMapped)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void printSummary() {
    auto& s = shared().samples;
    auto of = [&](const char* marker) { return s.count(marker) ? median(s[marker]) : 0.0; };
    double bare = of("window shown: bare"), loaded = of("page loaded: bare"), client = of("window shown: login");
    std::printf("medians: bare window mapped %.0f ms, bare page loaded %.0f ms, client login window mapped %.0f ms\n",
                bare * 1000, loaded * 1000, client * 1000);
    if (client > 0 && bare > 0) std::printf("client / bare window mapped: %.3f\n", client / bare);
    if (client > 0 && loaded > 0) std::printf("client / (bare page loaded + 0.5 s): %.3f\n", client / (loaded + 0.5));
    const auto& paired = s["paired: page loaded: bare"];
    const auto& clients = s["window shown: login"];
    std::vector<double> ratios;
    for (size_t i = 0; i < paired.size() && i < clients.size(); ++i) ratios.push_back(clients[i] / (paired[i] + 0.5));
    if (!ratios.empty())
        std::printf("client / (bare page loaded + 0.5 s), median of %zu pairs run one after the other: %.3f\n",
                    ratios.size(), median(ratios));
}

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--bare") == 0) return runBareWindow(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printSummary();
    benchmark::Shutdown();
    return 0;
}
