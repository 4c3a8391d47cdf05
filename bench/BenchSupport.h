#pragma once
// Pieces the benchmark programs share: running a helper program, and the main with a temporary root.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace zm::bench {

// Runs a program found on the PATH (no shell), quietly; whether it exited with 0.
inline bool runProgram(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int status = -1;
    if (!g_spawn_sync(nullptr, args.data(), nullptr,
                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                      nullptr, nullptr, nullptr, &status, nullptr))
        return false;
    return g_spawn_check_wait_status(status, nullptr);
}

// A new folder made from `pattern` (ending in XXXXXX) with each of `homes` ("XDG_CONFIG_HOME", ...) pointed at
// it, so that nothing of a real session is touched; empty when no folder could be made.
inline std::string temporaryRoot(std::string pattern, std::initializer_list<const char*> homes) {
    if (!::mkdtemp(pattern.data())) return {};
    for (const char* v : homes) ::setenv(v, pattern.c_str(), 1);
    return pattern;
}

// Runs the benchmarks given on the command line, then removes the temporary root.
inline int runBenchmarks(int argc, char** argv, const std::string& root) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}

// Runs the benchmarks given on the command line (refusing arguments it does not know), then `summary`.
inline int runBenchmarksThen(int argc, char** argv, const std::function<void()>& summary) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary();
    return 0;
}

// One iteration of a comparison run in turn in the same iteration, so that the load of the machine weighs on
// each alike: every run answers its seconds (negative when it failed), the best of each is kept in `best`, and
// run `timed` gives the iteration's time. False, with the benchmark's error set, when a run failed; `best` stays
// empty until an iteration has succeeded.
inline bool timeInTurn(benchmark::State& state, std::vector<double>& best, const std::vector<std::function<double()>>& runs,
                       size_t timed, const char* failure) {
    std::vector<double> seconds;
    for (auto& run : runs) seconds.push_back(run());
    if (std::any_of(seconds.begin(), seconds.end(), [](double s) { return s <= 0; })) {
        state.SkipWithError(failure);
        return false;
    }
    state.SetIterationTime(seconds[timed]);
    if (best.size() != seconds.size()) best = seconds;
    for (size_t i = 0; i < seconds.size(); ++i) best[i] = std::min(best[i], seconds[i]);
    return true;
}

// CPU seconds of the whole process (every thread) and wall seconds, for rates over the same span.
inline double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
inline double wallSeconds() { return double(g_get_monotonic_time()) / 1e6; }

// The process's resident memory now, MiB.
inline double residentMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace zm::bench
