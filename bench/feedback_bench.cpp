// Feedback with logs of 4 x 10 MiB against the simulated cloud: the time the call holds the calling (main)
// thread while it zips, and the time until the page is answered (upload, feedback, log report). Beside it, the
// zipping alone at two compression levels, and a plain copy of the same bytes as the baseline of the run.
#include "core/ZMFunctionTools.h"
#include "core/net/ServiceSettings.h"
#include "core/session/ZMDeviceManager.h"
#include "devicesim/Simulator.h"
#include "platform/VirtualScheduler.h"
#include "platform/Xdg.h"
#include "transfer/LogArchive.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
// Number of log files Setup writes.
constexpr int kFiles = 4;
// A threshold, not an exact size: each file ends with the line that reaches or passes 10 MiB.
constexpr std::size_t kFileBytes = 10u << 20;

// The state all three benchmarks share: a running simulator, client settings that come from it, a
// session with a device, and a filled log folder.
struct Setup {
    zm::sim::Simulator sim;
    Setup() {
        sim.start();
        // The folder has to exist before the settings file is written, and reload has to follow
        // the writing, or the client would go on with the settings it had before.
        zm::platform::makeDirs(zm::platform::configHome() + "/Morvanti");
        sim.writeServiceJson(zm::net::ServiceSettings::filePath());
        zm::net::ServiceSettings::reload();
        auto& dm = ZMFunctionTools::singleDeviceManager();
        dm.setAccessToken(zm::sim::fixture::kAccessToken);
        ZMDeviceInfo device;
        device.device_id = zm::sim::fixture::kLocalDeviceId;
        dm.setCurrentConnectDevice(device);
        dm.setDeviceToken(zm::sim::fixture::kLocalDeviceToken);
        // Log lines as the client writes them, a few with the tokens the zip must not carry.
        const std::string folder = ZMFunctionTools::appLogPath();
        for (int f = 0; f < kFiles; ++f) {
            std::ofstream out(folder + "/bench-" + std::to_string(f) + ".txt", std::ios::binary);
            std::size_t written = 0;
            for (int n = 0; written < kFileBytes; ++n) {
                std::string line = "2026-12-19 08:00:" + std::to_string(n % 60) + "  ZMHttpRequest requestURL = http://127.0.0.1:9090/middleware/transfer/v1/task?opt=get_list" +
                                   (n % 50 == 0 ? std::string("&accessToken=") + zm::sim::fixture::kAccessToken : "") +
                                   ", requestBody = {\"user_id\":\"100001\",\"page\":" + std::to_string(n) + "}\n";
                out << line;
                written += line.size();
            }
        }
    }
};

// The first benchmark to run pays for the setup, before its timed loop; later ones get the same
// object. It is never deleted, so the simulator runs until the process ends.
Setup& setup() {
    static Setup* s = new Setup();
    return *s;
}

// Measures the folder as it is now, because the files run slightly over their nominal size. Only
// regular files directly in the folder count; subfolders are not entered.
std::uint64_t logBytes() {
    std::uint64_t n = 0;
    for (auto& e : fs::directory_iterator(ZMFunctionTools::appLogPath()))
        if (e.is_regular_file()) n += e.file_size();
    return n;
}

// Both figures start at t0. If the call returns after 300 ms and the answer comes at 900 ms, the
// stall is 300 and the time until the answer is 900, not 600.
void BM_FeedbackWithLogs(benchmark::State& state) {
    setup();
    double stallMs = 0, totalMs = 0;
    for (auto _ : state) {
        // Starts as a failure, so that only an answer with code 0 passes the check below.
        std::int64_t code = 1;
        bool done = false;
        const auto t0 = Clock::now();
        ZMFunctionTools::shareFunctionTools().sendFeedbackWithContact(
            "bench", "benchmark", true, [&](std::int64_t c, const json&, const std::string&) {
                code = c;
                done = true;
            });
        const auto t1 = Clock::now();
        // The main context runs again only from here on, so whatever the answer needs from it
        // happens after t1 and is not part of the stall.
        zm::platform::pumpUntil([&] { return done; }, 60);
        const auto t2 = Clock::now();
        if (!done || code != 0) state.SkipWithError("feedback failed");
        stallMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        totalMs += std::chrono::duration<double, std::milli>(t2 - t0).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["main_thread_stall_ms"] = stallMs / n;
    state.counters["until_answer_ms"] = totalMs / n;
    // The rate is per byte of log read, not per byte of archive sent.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * logBytes()));
}
// Real time, because the CPU time of this thread would leave out the waiting for the answer.
BENCHMARK(BM_FeedbackWithLogs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ZipLogFolder(benchmark::State& state) {
    setup();
    const std::string archive = ZMFunctionTools::ourAppCacheArea() + "/bench.zip";
    // The access token is the one Setup scatters through the log lines, so the zip has real
    // matches to deal with.
    const std::vector<std::string> secrets{zm::sim::fixture::kAccessToken, zm::sim::fixture::kLocalDeviceToken};
    for (auto _ : state)
        if (!zm::transfer::zipFolderContents(ZMFunctionTools::appLogPath(), archive, secrets,
                                             static_cast<int>(state.range(0))))
            state.SkipWithError("zip failed");
    // Size of the archive the last iteration left, in MiB: 5242880 bytes give 5.
    state.counters["archive_MiB"] = static_cast<double>(fs::file_size(archive)) / (1 << 20);
    fs::remove(archive);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * logBytes()));
}
// The argument is the compression level, read through state.range(0).
BENCHMARK(BM_ZipLogFolder)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CopyBaseline(benchmark::State& state) {
    setup();
    const std::string target = ZMFunctionTools::ourAppCacheArea() + "/copy";
    for (auto _ : state) {
        // The default fs::copy reports an error for a file that already exists, so the last copy
        // has to go first. This removal is inside the timed loop.
        fs::remove_all(target);
        // Without the recursive option only the files directly in the folder are copied, the same
        // ones logBytes counts.
        fs::copy(ZMFunctionTools::appLogPath(), target);
    }
    fs::remove_all(target);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * logBytes()));
}
BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // Must come before anything asks for a path. The benchmarks build their setup only once they
    // run, so logs, cache and settings all land under this root and are removed with it.
    const std::string root = zm::bench::temporaryRoot("/tmp/zmbench-XXXXXX", {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"});
    if (root.empty()) return 2;
    return zm::bench::runBenchmarks(argc, argv, root);
}
