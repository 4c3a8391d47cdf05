// Container log export of 1 GiB from the simulated device into a new file, beside `curl -o` of the same
// address and body in the same run. Resident memory before and after each export is reported (it should stay
// flat: the log is streamed to disk). Run with --benchmark_repetitions=3 --benchmark_enable_random_interleaving.
#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "core/session/ZMDeviceManager.h"
#include "devicesim/Simulator.h"
#include "platform/Xdg.h"
#include "transfer/ContainerLogExport.h"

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
        folder = fs::temp_directory_path() / ("zm-front-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        url = "http://127.0.0.1:" + std::to_string(device.webPort) + "/zirivive/v1/docker/exportContainerLog";
        body = *ZMSDKTools::jsonOjbectToData(json{{"kid", ""}, {"container_id", "c1"}});
        std::ofstream(folder / "body.json") << body;
    }
    ~Setup() { fs::remove_all(folder); }
};

Setup& setup() {
    static Setup* s = new Setup();
    return *s;
}

void BM_ContainerLogExport(benchmark::State& state) {
    auto& s = setup();
    long before = 0, after = 0;
    for (auto _ : state) {
        before = residentKiB();
        std::int64_t code = -1;
        ZMFunctionTools::shareFunctionTools().realDownloadFileWithDesPath(
            s.folder.string(), s.url, "c1", [&](std::int64_t c, const json&, const std::string&) { code = c; });
        while (zm::transfer::runningContainerLogExports() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        after = residentKiB();
        state.PauseTiming();
        if (code != 0 || fs::file_size(s.folder / "big.log") != static_cast<std::uintmax_t>(kLength))
            state.SkipWithError("export failed");
        fs::remove(s.folder / "big.log");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kLength);
    state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024;
    state.counters["rss_after_MiB"] = static_cast<double>(after) / 1024;
}
BENCHMARK(BM_ContainerLogExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlBaseline(benchmark::State& state) {
    auto& s = setup();
    const std::string out = (s.folder / "curl.log").string();
    const std::string cmd = "curl -s -o '" + out + "' --data-binary @'" + (s.folder / "body.json").string() + "' '" +
                            s.url + "'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
        state.PauseTiming();
        if (fs::file_size(out) != static_cast<std::uintmax_t>(kLength)) state.SkipWithError("short curl");
        fs::remove(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kLength);
}
BENCHMARK(BM_CurlBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
