#pragma once
// Pieces the benchmark programs share: running a helper program, and the main with a temporary root.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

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
// each alike; each iteration begins with the next run, so that none always follows another (whose dirty pages
// or warm caches it would inherit). Every run answers its seconds (negative when it failed), in the order
// given, and run `timed` gives the iteration's time. Empty, with the benchmark's error set, when a run failed.
inline std::vector<double> runInTurn(benchmark::State& state, const std::vector<std::function<double()>>& runs,
                                     size_t timed, const char* failure) {
    std::vector<double> seconds(runs.size());
    const size_t first = static_cast<size_t>(state.iterations()) % runs.size();
    for (size_t k = 0; k < runs.size(); ++k) {
        const size_t i = (first + k) % runs.size();
        seconds[i] = runs[i]();
    }
    if (std::any_of(seconds.begin(), seconds.end(), [](double s) { return s <= 0; })) {
        state.SkipWithError(failure);
        return {};
    }
    state.SetIterationTime(seconds[timed]);
    return seconds;
}

// As runInTurn, keeping every run's seconds: `samples[i]` holds run i of each iteration, for medians.
inline bool sampleInTurn(benchmark::State& state, std::vector<std::vector<double>>& samples,
                         const std::vector<std::function<double()>>& runs, size_t timed, const char* failure) {
    const std::vector<double> seconds = runInTurn(state, runs, timed, failure);
    if (seconds.empty()) return false;
    samples.resize(seconds.size());
    for (size_t i = 0; i < seconds.size(); ++i) samples[i].push_back(seconds[i]);
    return true;
}

// CPU seconds of the whole process (every thread) and wall seconds, for rates over the same span.
inline double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
// The display server's CPU seconds (the X server of $DISPLAY, found by its ":N" argument), or 0 when it is not
// ours to read. A player that hands its scaling or its copies to the server moves cost there, not away: rates
// of drawing count both.
inline double displayServerCpuSeconds() {
    static int pid = [] {
        const char* d = std::getenv("DISPLAY");
        if (!d || *d != ':') return 0;
        const std::string want = std::string(":") + std::to_string(std::atoi(d + 1));
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string comm;
            std::getline(std::ifstream(e.path() / "comm") >> std::ws, comm);
            if (comm != "Xvfb" && comm != "Xorg" && comm != "Xwayland") continue;
            std::ifstream in(e.path() / "cmdline");
            for (std::string arg; std::getline(in, arg, '\0');)
                if (arg == want) return std::atoi(name.c_str());
        }
        return 0;
    }();
    if (pid <= 0) return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < stat.size() && fields.size() < 13) {
        const size_t sp = stat.find(' ', at);
        fields.push_back(stat.substr(at, sp - at));
        if (sp == std::string::npos) break;
        at = sp + 1;
    }
    if (fields.size() < 13) return 0;
    return double(std::strtoull(fields[11].c_str(), nullptr, 10) + std::strtoull(fields[12].c_str(), nullptr, 10)) /
           double(sysconf(_SC_CLK_TCK));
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
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A file of `size` random bytes (not sparse: every block is written), so that no layer can skip holes.
inline bool randomFile(const std::string& path, std::uint64_t size) {
    FILE* in = std::fopen("/dev/urandom", "rb");
    FILE* out = std::fopen(path.c_str(), "wb");
    bool ok = in && out;
    std::vector<char> block(1 << 20);
    for (std::uint64_t left = size; ok && left > 0;) {
        const size_t n = static_cast<size_t>(std::min<std::uint64_t>(left, block.size()));
        ok = std::fread(block.data(), 1, n, in) == n && std::fwrite(block.data(), 1, n, out) == n;
        left -= n;
    }
    if (in) std::fclose(in);
    if (out && std::fclose(out) != 0) ok = false;
    return ok;
}

}  // namespace zm::bench
