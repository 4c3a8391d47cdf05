// The transfer middleware against curl on the same addresses of the simulated device, in one run and
// interleaved: each iteration runs the baseline and the middleware one after the other, so the load of the
// machine weighs on both alike.
//  - 1 GiB download: curl -o of the device's file address, the middleware on the local network, the middleware
//    through the tunnel stand-in's forwarder; the middleware's resident (anonymous) memory growth meanwhile.
//  - 1 GiB upload: curl -T to the transfer port's write address, the middleware's upload task.
//  - a folder of 10,000 files of 4 KiB: files per second through the middleware.
// The 1 GiB files hold random bytes (not sparse); the figures are medians of the interleaved runs. Everything
// lives in a temporary folder, removed at the end.
#include "BenchSupport.h"
#include "devicesim/Simulator.h"
#include "platform/engines/TcpForwarder.h"
#include "platform/engines/ZMQNTEngine.h"
#include "transfer/middleware/MiddlewareCore.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Drives the transfer middleware through its HTTP task interface, as an outside client would, and
// times it beside curl child processes that inherit this environment. The first benchmark to run
// builds the shared Setup (simulator, engine, middleware, two forwarders); the others reuse it. A
// measured transfer goes through endpoint(), which opens a session on the direct or the forwarded
// ports, and then runTask(), which adds a task and polls it to its end. Times and memory growth
// gather in globals that outlive the benchmarks, and main prints the summary from them after the
// last one.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace fx = zm::sim::fixture;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kBig = 1ull << 30;
constexpr int kManyFiles = 10000;
constexpr std::size_t kSmall = 4096;

// The web port the middleware is to use now. endpoint() stores it and the webPortFor callback
// reads it on each call, so one middleware serves both the direct and the forwarded route without
// being rebuilt. It is 0 until endpoint() first runs.
std::atomic<std::uint16_t> g_webPort{0};

// Owns the whole test bed. `files` is the folder the simulated device serves, so removing a file
// there removes it from the device; `out` takes the downloads. `ok` turns true only once a server
// port is open, so the benchmarks check it before using the pointers.
struct Setup {
    std::string root, files, out;
    std::unique_ptr<zm::sim::Simulator> sim;
    std::unique_ptr<ZMQNTEngine> engine;
    std::shared_ptr<zm::transfer::TransferMiddleware> mw;
    std::shared_ptr<zm::platform::TcpForwarder> webTunnel, transferTunnel;
    int port = 0;
    bool ok = false;
    ~Setup() {
        // Taken down from the client side to the device side: the HTTP server, the middleware
        // behind it, the forwarders, then the simulator they connect to, and the folder last, when
        // its users have stopped. The null checks matter because setup() can return at several
        // points with part of this unset.
        if (engine) engine->qntDestoryHttpServer();
        if (mw) mw->shutdown();
        if (webTunnel) webTunnel->close();
        if (transferTunnel) transferTunnel->close();
        if (sim) sim->stop();
        // The error_code overload keeps a failed removal from throwing out of a destructor, which
        // would end the program.
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
};

// Builds the test bed on the first call and returns the same object afterwards. A step that fails
// returns early with `ok` still false.
Setup& setup() {
    static Setup s;
    static bool made = false;
    if (made) return s;
    // Set before the work, so that a failed setup is not tried again by the next benchmark, which
    // would write the large files once more.
    made = true;
    char tmpl[] = "/tmp/zmbench-mw-XXXXXX";
    const char* root = ::mkdtemp(tmpl);
    if (!root) return s;
    s.root = root;
    s.files = s.root + "/device";
    s.out = s.root + "/out";
    fs::create_directories(s.files + "/many");
    fs::create_directories(s.files + "/up");
    fs::create_directories(s.out);
    // Takes 2 GiB of disk before the first download starts: one file for the device to serve and
    // one to upload.
    if (!zm::bench::randomFile(s.files + "/big.bin", kBig) || !zm::bench::randomFile(s.root + "/upload.bin", kBig)) return s;
    const std::string block(kSmall, 'z');
    for (int i = 0; i < kManyFiles; ++i) std::ofstream(s.files + "/many/f" + std::to_string(i) + ".dat", std::ios::binary) << block;
    zm::sim::Simulator::Options opt;
    opt.filesDir = s.files;
    opt.maxLoggedRequests = 1000;
    s.sim = std::make_unique<zm::sim::Simulator>(opt);
    if (!s.sim->start()) return s;
    auto d = s.sim->localDevice();
    s.webTunnel = zm::platform::TcpForwarder::start("127.0.0.1", static_cast<std::uint16_t>(d.webPort), nullptr);
    s.transferTunnel = zm::platform::TcpForwarder::start("127.0.0.1", static_cast<std::uint16_t>(d.transferPort), nullptr);
    if (!s.webTunnel || !s.transferTunnel) return s;
    zm::transfer::MiddlewareOptions o;
    o.dataFolder = s.root + "/data";
    // Ignores its arguments and answers with the route chosen last, direct or forwarded.
    o.webPortFor = [](const std::string&, std::uint16_t) { return g_webPort.load(); };
    // The address is copied into the callback now, so later calls do not go back to the simulator.
    o.cloudOrigin = [origin = s.sim->cloudOrigin()] { return origin; };
    o.accessToken = [] { return std::string(fx::kAccessToken); };
    s.mw = zm::transfer::makeTransferMiddleware(o);
    s.engine = std::make_unique<ZMQNTEngine>();
    zm::transfer::installTransferMiddleware(*s.engine, s.mw);
    // Tries ports 39090 to 39189 and stops at the first one the engine accepts; if 39090 is taken
    // and 39091 is free, `port` becomes 39091. With none free it stays 0, and so `ok` stays false.
    for (int p = 39090; p < 39190 && !s.port; ++p)
        if (s.engine->qntInitHttpServerWithPort(p, o.dataFolder, "", std::make_shared<MVQNTDataReader>(), nullptr) == 0) s.port = p;
    s.ok = s.port != 0;
    return s;
}

// Sends one task command over a new connection and returns the reply's `data`: an empty object
// when the reply has none, a null value when the connection fails or the reply holds no JSON
// object. The request key header carries the engine's own key.
json post(const std::string& op, const json& body) {
    auto& s = setup();
    int fd = zm::platform::connectTcp("127.0.0.1", static_cast<std::uint16_t>(s.port), 5);
    if (fd < 0) return json();
    const std::string text = body.dump();
    std::string req = "POST /middleware/transfer/v1/task?opt=" + op + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                      "\r\n" + ZMQNTEngine::kRequestKeyHeader + ": " + ZMQNTEngine::requestKey() +
                      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
                      "\r\nConnection: close\r\n\r\n" + text;
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string in;
    char buf[16384];
    // Reads until the other end closes, which the request's "Connection: close" asks for; the
    // reply's length is therefore not parsed.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) in.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    // Cutting from the first { to the last } leaves out the status line, the headers and whatever
    // follows the body.
    auto b = in.find('{');
    auto e = in.rfind('}');
    if (b == std::string::npos || e == std::string::npos) return json();
    // With exceptions off, malformed text gives a discarded value, which the is_object() test
    // below turns into a null result.
    json j = json::parse(in.substr(b, e - b + 1), nullptr, false);
    return j.is_object() ? j.value("data", json::object()) : json();
}

// Points the middleware at the device directly or through the forwarders.
void endpoint(bool tunnel) {
    auto& s = setup();
    auto d = s.sim->localDevice();
    // Stored before the init below, so that a callback made during init already sees the new
    // route. The web port reaches the middleware through webPortFor, the transfer port through the
    // init request; both must switch together or a run would mix the two routes.
    g_webPort = tunnel ? s.webTunnel->localPort() : static_cast<std::uint16_t>(d.webPort);
    const int transfer = tunnel ? s.transferTunnel->localPort() : d.transferPort;
    // Ends the session of the previous run, so that init starts one with the new port.
    post("deinit", json::object());
    post("init", {{"user_id", fx::kUserId}, {"device_id", d.deviceId}, {"platform", 2}, {"ip", "127.0.0.1"},
                  {"port", transfer}, {"kid", fx::kLocalDeviceToken}, {"strategy", 2}});
}

// Resident anonymous memory of the whole process in KiB, not of the middleware alone. File-backed
// pages are left out, so mapped files do not count as growth. The 8 skipped characters are
// "RssAnon:"; atol passes the blanks and stops at the unit. Gives 0 when the line is not found.
long anonKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
    return 0;
}

// Runs one task to its end; its seconds (negative when it failed) and the largest anonymous memory growth seen.
double runTask(int type, const std::string& des, const std::string& path, bool isDir, long* growthKiB = nullptr) {
    // Taken before the task is added; as the peak starts from it, the growth cannot come out
    // negative.
    const long before = anonKiB();
    long peak = before;
    const auto t0 = Clock::now();
    // The doubled braces make task_list an array holding one object. For type 0 the callers pass a
    // device path and a local target folder, for type 1 a local path and a device folder.
    json added = post("add", {{"task_type", type}, {"des_path", des}, {"task_list", {{{"path", path}, {"is_dir", isDir ? 1 : 0}}}}});
    if (!added.contains("task_ids") || added["task_ids"].empty()) return -1;
    const auto id = added["task_ids"][0];
    for (;;) {
        // The polling step bounds the precision: the end is noticed up to about 5 ms late plus one
        // request, some 0.5% of a one-second transfer. A memory peak shorter than the step can be
        // missed.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        peak = std::max(peak, anonKiB());
        json list = post("get_list", {{"task_status", 0}});
        // Stays -1 when the task is not in the list, which counts as a failure below.
        int status = -1;
        for (auto& r : list.value("task_list", json::array()))
            if (r["id"] == id) status = r["status"].get<int>();
        // Status 5 ends the wait as a success; 4, a missing task or three minutes gone by end it
        // as a failure.
        if (status == 5) break;
        if (status == 4 || status == -1 || Clock::now() - t0 > std::chrono::minutes(3)) return -1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Empties the list after the clock has stopped, so its cost is not in the result.
    post("clear", json::object());
    // Keeps the largest growth over all calls given the same variable, so the download figure
    // covers direct and tunnel runs together.
    if (growthKiB) *growthKiB = std::max(*growthKiB, peak - before);
    return seconds;
}

// Runs curl with `args`; its wall seconds, negative when it failed.
double curl(std::vector<std::string> args) {
    // -f makes curl exit with an error on an HTTP error status, so an error reply is not timed as
    // a transfer. The insertion comes before the pointers are collected, since it moves the
    // strings they point into.
    args.insert(args.begin(), {"curl", "-s", "-f"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Starting the process is part of curl's time.
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // A curl ended by a signal has no exit code and counts as failed too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// Percent-encodes a path for use as a query value, slashes included: "/up/a b" becomes
// "%2Fup%2Fa%20b". The bytes are taken as unsigned because isalnum does not accept negative values
// and %02X would print a sign-extended one with too many digits.
std::string encoded(const std::string& text) {
    std::string out;
    char buf[4];
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') out.push_back(static_cast<char>(c));
        else {
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// Samples indexed by the order of the runs given to sampleInTurn. The accessors do not check, so
// they need samples first, and tunnel() is for g_down only, as g_up has two runs. Nothing clears
// the samples: with repetitions, later medians cover the earlier rounds as well.
struct Medians {
    std::vector<std::vector<double>> seconds;  // of each run: curl, the middleware directly, through the tunnel
    long growthKiB = 0;
    double curl() const { return zm::bench::median(seconds[0]); }
    double direct() const { return zm::bench::median(seconds[1]); }
    double tunnel() const { return zm::bench::median(seconds[2]); }
} g_down, g_up;
double g_filesPerSecond = 0;

void BM_Download1GiB(benchmark::State& state) {
    auto& s = setup();
    if (!s.ok) return state.SkipWithError("the simulated device or the middleware did not start");
    const std::string url = "http://127.0.0.1:" + std::to_string(s.sim->localDevice().webPort) + "/zirivive" +
                            fx::kMySpacePath + "/big.bin";
    const std::string devicePath = std::string(fx::kMySpacePath) + "/big.bin";
    // One middleware download. The session change and the removal lie outside runTask's clock, and
    // removing the file lets the next run write a new one.
    auto task = [&](bool tunnel) {
        std::error_code ec;
        endpoint(tunnel);
        double t = runTask(0, s.out, devicePath, false, &g_down.growthKiB);
        fs::remove(s.out + "/big.bin", ec);
        return t;
    };
    for (auto _ : state) {
        // Run 1, the direct one, gives the iteration's time, so the library's own time and byte
        // rate describe the middleware without the tunnel.
        if (!zm::bench::sampleInTurn(state, g_down.seconds,
                                   {[&] {
                                        std::error_code ec;
                                        double c = curl({"-o", s.out + "/curl.bin", url});
                                        fs::remove(s.out + "/curl.bin", ec);
                                        return c;
                                    },
                                    [&] { return task(false); }, [&] { return task(true); }},
                                   1, "a download failed"))
            return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
    // MiB per second from a median time: 1 GiB in 2 s gives 512.
    state.counters["curl_MiBps"] = kBig / g_down.curl() / (1 << 20);
    state.counters["direct_MiBps"] = kBig / g_down.direct() / (1 << 20);
    state.counters["tunnel_MiBps"] = kBig / g_down.tunnel() / (1 << 20);
    // A ratio of speeds, so the times are swapped: curl in 1.0 s and the middleware in 1.25 s give
    // 0.80.
    state.counters["direct_vs_curl"] = g_down.curl() / g_down.direct();
    state.counters["tunnel_vs_direct"] = g_down.direct() / g_down.tunnel();
    state.counters["anon_growth_MiB"] = static_cast<double>(g_down.growthKiB) / 1024;
}

void BM_Upload1GiB(benchmark::State& state) {
    auto& s = setup();
    if (!s.ok) return state.SkipWithError("the simulated device or the middleware did not start");
    const std::string devicePath = std::string(fx::kMySpacePath) + "/up/upload.bin";
    const std::string url = "http://127.0.0.1:" + std::to_string(s.sim->localDevice().transferPort) +
                            "/transfer/v1/write?path=" + encoded(devicePath) + "&offset=0";
    for (auto _ : state) {
        if (!zm::bench::sampleInTurn(state, g_up.seconds,
                                   {[&] {
                                        std::error_code ec;
                                        // The empty "Expect:" stops curl from announcing the body
                                        // and waiting for a go-ahead, a pause that would count
                                        // against it. The reply goes to /dev/null.
                                        double c = curl({"-o", "/dev/null", "-T", s.root + "/upload.bin", "-H",
                                                         std::string("X-Device-Token: ") + fx::kLocalDeviceToken, "-H",
                                                         "Expect:", url});
                                        // Removes the device's copy, so that the next upload, by
                                        // either side, creates the file anew.
                                        fs::remove(s.files + "/up/upload.bin", ec);
                                        return c;
                                    },
                                    [&] {
                                        std::error_code ec;
                                        endpoint(false);
                                        double t = runTask(1, std::string(fx::kMySpacePath) + "/up", s.root + "/upload.bin",
                                                           false, &g_up.growthKiB);
                                        fs::remove(s.files + "/up/upload.bin", ec);
                                        return t;
                                    }},
                                   1, "an upload failed"))
            return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
    state.counters["curl_MiBps"] = kBig / g_up.curl() / (1 << 20);
    state.counters["middleware_MiBps"] = kBig / g_up.direct() / (1 << 20);
    state.counters["middleware_vs_curl"] = g_up.curl() / g_up.direct();
}

void BM_Folder10000Files(benchmark::State& state) {
    auto& s = setup();
    if (!s.ok) return state.SkipWithError("the simulated device or the middleware did not start");
    endpoint(false);
    // Higher than any real time, so the first iteration replaces it. The rate comes from the
    // fastest iteration, not a median: 10,000 files in 4 s give 2500.
    double best = 1e9;
    for (auto _ : state) {
        double t = runTask(0, s.out, std::string(fx::kMySpacePath) + "/many", true);
        std::error_code ec;
        // Removed before the result is checked, so a partly downloaded folder goes as well.
        fs::remove_all(s.out + "/many", ec);
        if (t <= 0) return state.SkipWithError("the folder download failed");
        state.SetIterationTime(t);
        best = std::min(best, t);
    }
    g_filesPerSecond = kManyFiles / best;
    state.counters["files_per_second"] = g_filesPerSecond;
}

// The fixed count spares the library's trial runs, which would move many more GiB. With five
// samples the median is the third in order.
BENCHMARK(BM_Download1GiB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload1GiB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Folder10000Files)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return zm::bench::runBenchmarksThen(argc, argv, [] {
        // The size is the number of runs compared, not of iterations. It stays 0 when the
        // benchmark was filtered out or its first iteration failed, and the accessors would then
        // index an empty vector.
        if (g_down.seconds.size() == 3)
            std::printf("download 1 GiB (medians of %zu): curl %.0f MiB/s, middleware %.0f MiB/s (%.2f of curl, target 0.90), through "
                        "the tunnel %.0f MiB/s (%.2f of direct, target 0.90); anonymous memory growth %.1f MiB (target at "
                        "most 32)\n",
                        g_down.seconds[0].size(), kBig / g_down.curl() / (1 << 20), kBig / g_down.direct() / (1 << 20), g_down.curl() / g_down.direct(),
                        kBig / g_down.tunnel() / (1 << 20), g_down.direct() / g_down.tunnel(), g_down.growthKiB / 1024.0);
        if (g_up.seconds.size() == 2)
            std::printf("upload 1 GiB (medians of %zu): curl -T %.0f MiB/s, middleware %.0f MiB/s (%.2f of curl, target 0.90)\n",
                        g_up.seconds[0].size(), kBig / g_up.curl() / (1 << 20), kBig / g_up.direct() / (1 << 20), g_up.curl() / g_up.direct());
        if (g_filesPerSecond > 0) std::printf("folder of %d files of 4 KiB: %.0f files per second\n", kManyFiles, g_filesPerSecond);
    });
}
