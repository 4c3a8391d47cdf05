// One task poll of 1,000 rows: the client's reading of the reply (the lenient reader of the HTTP client, the
// envelope and the task records) beside a plain parse of the same body. Run with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true to interleave them.
#include "core/ZMSDKTools.h"
#include "transfer/ZMDataTranmitManager.h"
#include "transfer/ZMNetWorkTransmitManager.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using json = nlohmann::ordered_json;

// A get_list reply as the middleware sends it: 1,000 rows, a few running.
std::string makeReply() {
    json rows = json::array();
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "Holiday 2026 照片 " + std::to_string(i) + ".mkv";
        rows.push_back(json{{"id", 100000 + i},
                            {"task_name", name},
                            {"src", "/mnt/sata1/user/100001/Videos/" + name},
                            {"des", "/home/someone/Downloads"},
                            {"is_dir", 0},
                            {"type", i % 3 == 0 ? 1 : 0},
                            {"status", i < 3 ? 0 : 5},
                            {"err_no", 0},
                            {"err_msg", ""},
                            {"completed_size", 1234567890LL + i},
                            {"total_size", 2345678901LL},
                            {"completed_files", 1},
                            {"total_files", 1},
                            {"completed_date", 1766100000 + i},
                            {"add_date", 1766000000 + i},
                            {"speed", i < 3 ? 52428800 : 0},
                            {"local_path", "/home/someone/Downloads/" + name}});
    }
    return json{{"error_code", 0}, {"error_msg", ""}, {"data", {{"task_list", rows}, {"total", 1000}}}}.dump();
}

const std::string& reply() {
    static const std::string s = makeReply();
    return s;
}

// What the client does with the body: the HTTP client's reader, the envelope's data, the records.
ZMDataTranmitManager::TaskList clientRead(const std::string& body) {
    auto envelope = ZMSDKTools::jsonDataToDictionary(body);
    if (!envelope) return {};
    auto it = envelope->find("data");
    if (it == envelope->end()) return {};
    return ZMDataTranmitManager::taskListFromData(std::move(*it));
}

void BM_ClientReadsThePoll(benchmark::State& state) {
    for (auto _ : state) {
        auto tasks = clientRead(reply());
        if (tasks.size() != 1000) state.SkipWithError("rows lost");
        benchmark::DoNotOptimize(tasks);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply().size()));
}
BENCHMARK(BM_ClientReadsThePoll)->Unit(benchmark::kMicrosecond);

// The same, and the speed notification's object that the poll posts.
void BM_ClientReadsThePollAndBuildsTheNotification(benchmark::State& state) {
    for (auto _ : state) {
        auto speed = std::make_shared<ZMTaskSpeedInfo>();
        speed->tasks = clientRead(reply());
        for (const auto& t : speed->tasks)
            if (t.taskStatus() == 0) speed->runningTasks.push_back(t);
        speed->hasRunningTask = !speed->runningTasks.empty();
        benchmark::DoNotOptimize(speed);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply().size()));
}
BENCHMARK(BM_ClientReadsThePollAndBuildsTheNotification)->Unit(benchmark::kMicrosecond);

// The same parse call the client's reader makes, and nothing else.
void BM_PlainParseBaseline(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(reply().begin(), reply().end(), nullptr, false));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply().size()));
}
BENCHMARK(BM_PlainParseBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
