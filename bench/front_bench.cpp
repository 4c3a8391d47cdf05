// Container log export of 1 GiB from the simulated device into a new file, beside `curl -o` of the same
// address and body in the same iteration. Resident memory before and after each export is reported (it should
// stay flat: the log is streamed to the file). Run with --benchmark_repetitions=3.
#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "core/session/ZMDeviceManager.h"
#include "devicesim/Simulator.h"
#include "platform/Xdg.h"
#include "transfer/ContainerLogExport.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
constexpr std::int64_t kLength = 1ll << 30;
std::string g_root;  // made by main, removed after the run

long residentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

struct Setup {
    zm::sim::Simulator sim;
    zm::sim::DeviceEndpoints device;
    fs::path folder;
    std::string url;
    std::string body;
    Setup() {
        sim.start();
        device = sim.localDevice();
        sim.setContainerLog(device.deviceId, {kLength, "big.log", 200});
        folder = g_root;
        fs::create_directories(folder);
        url = "http://127.0.0.1:" + std::to_string(device.webPort) + "/zirivive/v1/docker/exportContainerLog";
        body = *ZMSDKTools::jsonOjbectToData(json{{"kid", ""}, {"container_id", "c1"}});
        std::ofstream(folder / "body.json") << body;
        // One untimed download first, so that the served log is in memory before the first timed one.
        const std::string warm = (folder / "warm.log").string();
        zm::bench::runProgram({"curl", "-s", "-o", warm, "--data-binary", "@" + (folder / "body.json").string(), url});
        fs::remove(warm);
    }
    ~Setup() { fs::remove_all(folder); }
};

Setup& setup() {
    static Setup* s = new Setup();
    return *s;
}

// One export into the chosen folder; its wall time in seconds, or a negative value when it failed.
double exportOnce(Setup& s) {
    std::int64_t code = -1;
    const auto t0 = std::chrono::steady_clock::now();
    ZMFunctionTools::shareFunctionTools().realDownloadFileWithDesPath(
        s.folder.string(), s.url, "c1", [&](std::int64_t c, const json&, const std::string&) { code = c; });
    while (zm::transfer::runningContainerLogExports() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const bool whole = code == 0 && fs::file_size(s.folder / "big.log") == static_cast<std::uintmax_t>(kLength);
    fs::remove(s.folder / "big.log");
    return whole ? seconds : -1;
}

double curlOnce(Setup& s) {
    const std::string out = (s.folder / "curl.log").string();
    const auto t0 = std::chrono::steady_clock::now();
    const bool ran =
        zm::bench::runProgram({"curl", "-s", "-o", out, "--data-binary", "@" + (s.folder / "body.json").string(), s.url});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const bool whole = ran && fs::file_size(out) == static_cast<std::uintmax_t>(kLength);
    fs::remove(out);
    return whole ? seconds : -1;
}

// Each iteration runs the export and curl back to back (in turns first), so that both see the same load.
void BM_ContainerLogExportVsCurl(benchmark::State& state) {
    auto& s = setup();
    double exportSeconds = 0, curlSeconds = 0;
    long before = 0, after = 0;
    int turn = 0;
    for (auto _ : state) {
        double e, c;
        before = residentKiB();
        if (turn++ % 2 == 0) {
            e = exportOnce(s);
            after = residentKiB();
            c = curlOnce(s);
        } else {
            c = curlOnce(s);
            e = exportOnce(s);
            after = residentKiB();
        }
        if (e < 0 || c < 0) {
            state.SkipWithError("a download failed");
            break;
        }
        exportSeconds += e;
        curlSeconds += c;
    }
    const double mib = static_cast<double>(kLength) / (1 << 20) * static_cast<double>(state.iterations());
    state.counters["export_MiB_s"] = mib / exportSeconds;
    state.counters["curl_MiB_s"] = mib / curlSeconds;
    state.counters["export_vs_curl"] = curlSeconds / exportSeconds;
    state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024;
    state.counters["rss_after_MiB"] = static_cast<double>(after) / 1024;
}
BENCHMARK(BM_ContainerLogExportVsCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
    // In memory when it can be: the disk and its other writers would decide the figures otherwise.
    std::string tmpl = (fs::is_directory("/dev/shm") ? std::string("/dev/shm") : fs::temp_directory_path().string()) +
                       "/zm-front-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return 2;
    g_root = tmpl;
    return zm::bench::runBenchmarks(argc, argv, g_root);
}
