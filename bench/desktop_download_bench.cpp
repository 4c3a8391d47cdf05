// The whole program under Xvfb against the simulated device: from the desktop page's download command for a
// 256 MiB file until the file is complete under its own name in the download folder, beside `curl -o` of the
// same device address in the same run. Run under xvfb-run and dbus-run-session; compare the two times (the
// target is curl's time at least 0.8 of the program's), e.g. with --benchmark_repetitions=3
// --benchmark_enable_random_interleaving=true.
#include "BenchSupport.h"

#include "core/ZMFunctionTools.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "e2e/desktop_session.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;
namespace fx = zm::sim::fixture;
using zm::e2e::evaluate;
using zm::e2e::jsText;
using zm::e2e::waitForScript;
constexpr std::int64_t kLength = 256ll << 20;

std::string g_root;

// Lets the program run in real time.
void runFor(double seconds) { zm::platform::pumpUntil([] { return false; }, seconds); }

bool complete(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size == kLength;
}

struct Desktop {
    zm::sim::Simulator cloud;
    zm::e2e::DesktopSession session{runFor};
    std::string source, url, downloaded, error;
    bool ready = false;

    Desktop() {
        if (!cloud.start(&error)) return;
        auto device = cloud.device(fx::kLocalDeviceId);
        const std::string folder = device->filesDir + "/bench";
        fs::create_directories(folder);
        {
            // Bytes that do not repeat in short runs, so that nothing on the way can shortcut them.
            source = folder + "/big.bin";
            std::ofstream out(source, std::ios::binary);
            std::string block(1 << 20, '\0');
            for (std::int64_t m = 0; m < kLength >> 20; ++m) {
                for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u + m * 97) >> 13);
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        const std::string devicePath = std::string(fx::kMySpacePath) + "/bench/big.bin";
        url = "http://" + device->advertisedIp + ":" + std::to_string(device->webPort) + "/zirivive" + devicePath;
        if (!session.launch(cloud, &error) || !session.signIn(fx::kLocalDeviceId, &error)) return;
        auto& page = session.desktop();
        if (!waitForScript(page, "document.getElementById('setting-use') !== null", 30)) {
            error = "no settings on the desktop page";
            return;
        }
        if (evaluate(page, "String(document.getElementById('setting-use').checked)") != "true")
            evaluate(page, "document.getElementById('setting-use').click(); 1");
        if (!zm::platform::pumpUntil([] { return ZMFunctionTools::useDefaultDownloadPath(); }, 30)) {
            error = "the download folder setting did not stick";
            return;
        }
        downloaded = ZMFunctionTools::downloadPath() + "/big.bin";
        // Open the folder as a person does, again while the client is still finding its way to the device.
        for (int attempt = 0; attempt < 60 && !ready; ++attempt) {
            evaluate(page, "document.getElementById('dir').value = " + jsText(std::string(fx::kMySpacePath) + "/bench") +
                               "; document.getElementById('files').click(); 1");
            ready = waitForScript(page, "document.getElementById('listing').textContent.indexOf('big.bin') >= 0", 2);
        }
        if (!ready) {
            error = "the device folder did not list";
            return;
        }
        evaluate(page, "Array.prototype.filter.call(document.querySelectorAll('#listing tr'), function (tr) {"
                       " return tr.children[1] && tr.children[1].textContent === 'big.bin'; })[0].querySelector('input').click(); 1");
    }
};

std::unique_ptr<Desktop> g_desktop;

Desktop& desktop() {
    if (!g_desktop) g_desktop = std::make_unique<Desktop>();
    return *g_desktop;
}

void BM_DesktopPageDownload256MiB(benchmark::State& state) {
    auto& d = desktop();
    if (!d.ready) {
        state.SkipWithError(d.error.c_str());
        return;
    }
    auto& page = d.session.desktop();
    for (auto _ : state) {
        fs::remove(d.downloaded);
        // Finished tasks off the list, so that each round is one new task.
        evaluate(page, "document.getElementById('clear').click(); 1");
        runFor(0.3);
        const auto start = std::chrono::steady_clock::now();
        evaluate(page, "document.getElementById('download').click(); 1");
        // The main context wakes at least every 10 ms, so the end is seen within that.
        zm::platform::pumpUntil([&] { return complete(d.downloaded); }, 120);
        const auto end = std::chrono::steady_clock::now();
        if (!complete(d.downloaded)) {
            state.SkipWithError("the download did not complete");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    // The bytes are the device's, not just their count.
    if (!zm::bench::runProgram({"cmp", "-s", d.source, d.downloaded})) state.SkipWithError("the downloaded file differs");
    state.SetBytesProcessed(state.iterations() * kLength);
}
BENCHMARK(BM_DesktopPageDownload256MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CurlBaseline256MiB(benchmark::State& state) {
    auto& d = desktop();
    if (!d.ready) {
        state.SkipWithError(d.error.c_str());
        return;
    }
    const std::string out = g_root + "/curl.bin";
    for (auto _ : state) {
        fs::remove(out);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = zm::bench::runProgram({"curl", "-s", "-f", "-o", out, d.url});
        const auto end = std::chrono::steady_clock::now();
        if (!ok || !complete(out)) {
            state.SkipWithError("curl failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetBytesProcessed(state.iterations() * kLength);
}
BENCHMARK(BM_CurlBaseline256MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/zmbench-desktop-XXXXXX";
    const char* root = ::mkdtemp(tmpl);
    if (!root) return 2;
    g_root = root;
    // The program's folders, as the test programs set them, so that nothing of a real session is touched.
    for (auto [var, sub] : {std::pair{"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                            {"XDG_CACHE_HOME", "cache"}, {"XDG_DOWNLOAD_DIR", "Downloads"}}) {
        const std::string p = g_root + "/" + sub;
        fs::create_directories(p);
        ::setenv(var, p.c_str(), 1);
    }
    ::setenv("HOME", root, 1);
    zm::platform::UserDefaults::resetStandard();
    zm::platform::markMainThread();
    if (!gtk_init_check()) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 2;
    }
    zm::e2e::DesktopSession::initToolkit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The program and the simulator (with its device folder) go before their folders do.
    g_desktop.reset();
    std::error_code ec;
    fs::remove_all(g_root, ec);
    return 0;
}
