// The lenient reader of API replies on a 1 MiB reply whose texts hold broken UTF-8 (one failed parse, the
// repair and a second parse), beside a plain parse of the valid variant of the same reply.
#include "core/ZMSDKTools.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A file-list reply of about 1 MiB; with `broken`, every tenth name carries a stray byte and a cut sequence.
std::string makeReply(bool broken) {
    std::string out = R"({"error_code":0,"message":"","data":{"count":0,"total_count":0,"file_list":[)";
    for (int i = 0; out.size() < (1u << 20); ++i) {
        if (i) out += ",";
        std::string name = "照片_" + std::to_string(i) + "_holiday.jpg";
        if (broken && i % 10 == 0) name.insert(3, "\xFF\xE2\x82");
        out += R"({"name":")" + name + R"(","path":"/data/photos/)" + std::to_string(i) +
               R"(.jpg","size":123456,"mtime":1700000000,"is_dir":false,"is_favorites":false,"lp_value":0})";
    }
    out += "]}}";
    return out;
}

const std::string& brokenReply() {
    static const std::string s = makeReply(true);
    return s;
}
const std::string& validReply() {
    static const std::string s = makeReply(false);
    return s;
}

void BM_LenientReaderBrokenUtf8(benchmark::State& state) {
    for (auto _ : state) {
        auto r = ZMSDKTools::jsonDataToDictionary(brokenReply());
        if (!r) state.SkipWithError("the broken reply was not read");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(brokenReply().size()));
}
BENCHMARK(BM_LenientReaderBrokenUtf8)->Unit(benchmark::kMillisecond);

void BM_LenientReaderValid(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ZMSDKTools::jsonDataToDictionary(validReply()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(validReply().size()));
}
BENCHMARK(BM_LenientReaderValid)->Unit(benchmark::kMillisecond);

void BM_PlainParseBaseline(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(validReply()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(validReply().size()));
}
BENCHMARK(BM_PlainParseBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
