// Throughput of the tunnel stand-in's forwarder against a direct loopback download of the same 1 GiB file of
// random bytes from the simulated device, in one run: a direct and a tunnelled download in turn in each
// iteration, so the load of the machine weighs on both alike. Each download is timed from the first body byte
// to the last, so the device's own preparation of the reply is left out of both; the medians and their ratio
// are printed at the end.
#include "BenchSupport.h"
#include "devicesim/Simulator.h"
#include "platform/Xdg.h"
#include "platform/engines/TcpForwarder.h"
#include "platform/engines/ZMTutkEngine.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t kBodySize = 1ull << 30;

struct Setup {
    std::string root;
    std::unique_ptr<zm::sim::Simulator> sim;
    std::unique_ptr<ZMTutkEngine> engine;
    std::uint16_t devicePort = 0;
    std::uint16_t tunnelPort = 0;
    std::string target;
    bool ok = false;
};

Setup& setup() {
    static Setup s = [] {
        Setup s;
        char tmpl[] = "/tmp/zmbench-XXXXXX";
        const char* root = ::mkdtemp(tmpl);
        if (!root) return s;
        zm::sim::Simulator::Options opt;
        opt.filesDir = std::string(root) + "/files";
        zm::platform::makeDirs(opt.filesDir);
        s.root = root;
        if (!zm::bench::randomFile(opt.filesDir + "/big.bin", kBodySize)) return s;
        s.sim = std::make_unique<zm::sim::Simulator>(opt);
        if (!s.sim->start()) return s;
        auto d = s.sim->localDevice();
        s.devicePort = static_cast<std::uint16_t>(d.webPort);
        s.target = std::string("/zirivive") + zm::sim::fixture::kMySpacePath + "/big.bin";
        ZMTutkEngine::setTargetResolver([](const std::string&) { return std::optional<std::string>("127.0.0.1"); });
        s.engine = std::make_unique<ZMTutkEngine>();
        s.engine->setDeviceNgixPort(s.devicePort);
        s.engine->startNormalTunnelWithP2PUUID("BENCH", true);
        for (int i = 0; i < 500 && !s.engine->isOpenNormalTunnel(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        s.tunnelPort = s.engine->mappingNgixPort();
        s.ok = s.tunnelPort != 0;
        return s;
    }();
    return s;
}

// GET of the file; the seconds from the first body byte to the last, or a negative value on failure.
double download(std::uint16_t port, const std::string& target) {
    int fd = zm::platform::connectTcp("127.0.0.1", port, 5.0);
    if (fd < 0) return -1;
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::unique_ptr<char[]> buf(new char[1 << 20]);
    std::string head;
    std::uint64_t body = 0;
    bool inBody = false;
    std::chrono::steady_clock::time_point first{};
    for (;;) {
        ssize_t n = ::recv(fd, buf.get(), 1 << 20, 0);
        if (n <= 0) break;
        if (!inBody) {
            head.append(buf.get(), static_cast<size_t>(n));
            auto end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            inBody = true;
            first = std::chrono::steady_clock::now();
            body = head.size() - (end + 4);
        } else {
            body += static_cast<std::uint64_t>(n);
        }
        if (body >= kBodySize) break;
    }
    auto last = std::chrono::steady_clock::now();
    ::close(fd);
    if (body != kBodySize) return -1;
    return std::chrono::duration<double>(last - first).count();
}

std::vector<std::vector<double>> g_samples;  // seconds of each iteration: direct, tunnel

double rate(double seconds) { return static_cast<double>(kBodySize) / seconds; }

// One direct and one tunnelled download per iteration. The iteration time is the tunnelled one; the counters
// hold the median rates and the ratio of the medians.
void BM_TunnelAgainstDirect(benchmark::State& state) {
    auto& s = setup();
    if (!s.ok) {
        state.SkipWithError("the simulated device or the tunnel did not start");
        return;
    }
    for (auto _ : state) {
        if (!zm::bench::sampleInTurn(state, g_samples, {[&] { return download(s.devicePort, s.target); },
                                                        [&] { return download(s.tunnelPort, s.target); }},
                                     1, "a download did not complete"))
            return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
    const double direct = zm::bench::median(g_samples[0]), tunnel = zm::bench::median(g_samples[1]);
    state.counters["direct_MiBps"] = rate(direct) / (1 << 20);
    state.counters["tunnel_MiBps"] = rate(tunnel) / (1 << 20);
    state.counters["ratio"] = direct / tunnel;
}

BENCHMARK(BM_TunnelAgainstDirect)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return zm::bench::runBenchmarksThen(argc, argv, [] {
        if (g_samples.size() == 2) {
            const double direct = zm::bench::median(g_samples[0]), tunnel = zm::bench::median(g_samples[1]);
            std::printf("medians of %zu interleaved runs: direct %.0f MiB/s, through the tunnel %.0f MiB/s, ratio %.2f "
                        "(target at least 0.90)\n",
                        g_samples[1].size(), rate(direct) / (1 << 20), rate(tunnel) / (1 << 20), direct / tunnel);
        }
        std::error_code ec;
        if (!setup().root.empty()) std::filesystem::remove_all(setup().root, ec);
    });
}
