// Entries per second of a diagnostic log, which opens, appends to and closes its file for every entry
// (with the free-space and size checks before it), beside a plain fopen/fwrite/fclose append of the same line.
#include "core/ZMFunctionTools.h"
#include "platform/DateFormatter.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string kText = "device WebSocket connected: ws://127.0.0.1:9091/ws (local network 0)";

void BM_DiagnosticLogEntry(benchmark::State& state) {
    ZMFunctionTools::deleteTransmitFileToDownloadDir();
    for (auto _ : state) ZMFunctionTools::writeTransmitFileToDownloadDir(kText);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DiagnosticLogEntry);

void BM_PlainAppendBaseline(benchmark::State& state) {
    const std::string path = ZMFunctionTools::appLogPath() + "/baseline.txt";
    std::remove(path.c_str());
    const zm::platform::DateFormatter stamp("yyyy-MM-dd HH:mm:ss");
    for (auto _ : state) {
        std::string line = stamp.stringFromNow() + "  " + kText + "\n";
        FILE* f = std::fopen(path.c_str(), "a");
        if (!f) {
            state.SkipWithError("cannot open the baseline file");
            break;
        }
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainAppendBaseline);

}  // namespace

int main(int argc, char** argv) {
    const std::string root = zm::bench::temporaryRoot("/tmp/zmbench-XXXXXX", {"XDG_DATA_HOME"});
    if (root.empty()) return 2;
    return zm::bench::runBenchmarks(argc, argv, root);
}
