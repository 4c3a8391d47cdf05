// The HTTP client against bare libsoup and curl, all talking to the simulator on loopback:
//  - a small signed request round trip (our client signs, sends, reads the envelope) beside the same request
//    built and sent with bare libsoup (signature, send, read, JSON parse);
//  - a 64 MiB reply body read by our client beside the curl program fetching the same body.
#include "core/ZMSDKTools.h"
#include "core/net/ServiceSettings.h"
#include "core/net/ZMHttpRequest.h"
#include "core/net/ZMHttpURL.h"
#include "devicesim/RawReplyServer.h"
#include "devicesim/Simulator.h"
#include "platform/Scheduler.h"
#include "platform/VirtualScheduler.h"
#include "platform/Xdg.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <libsoup/soup.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

// POSIX leaves this declaration to the program; it hands our environment on to the curl process.
extern char** environ;

namespace {

using json = nlohmann::ordered_json;

// Points at the simulator that is a local of main, which outlives the benchmarks because they run
// inside main.
zm::sim::Simulator* g_sim = nullptr;
// 67108864 bytes. Both big-body benchmarks fetch this much, and the rates are worked out from it.
constexpr std::size_t kBigBody = 64u << 20;  // the largest reply the client holds in memory

// One object for both signed benchmarks, so that they sign and send the same parameters.
const json& smallParams() {
    static const json p{{"areaCode", "86"}, {"phone", zm::sim::fixture::kPhone}};
    return p;
}

// Runs the default main context until a callback sets the flag. The flag is taken by reference,
// since a copy would never change. TRUE sleeps until there is something to dispatch, and there is
// no time limit, so a callback must set its flag on failure as well.
void waitFor(const bool& done) {
    while (!done) g_main_context_iteration(nullptr, TRUE);
}

void BM_SignedRoundTripOurClient(benchmark::State& state) {
    const std::string path = "/user/v1/checkPhoneIsRegisted";
    for (auto _ : state) {
        bool done = false;
        std::int64_t code = -1;
        // Read once and used for both the query and the signature; two readings of the clock could
        // differ, and the signature would then not belong to the request.
        const std::int64_t ts = ZMHttpURL::currentTimestamp();
        ZMHttpRequest::proRequestURL(ZMHttpURL::proServersDomen() + path + ZMHttpURL::signedQuery(ts),
                                     ZMHttpRequest::kPost, smallParams(), ZMHttpURL::signWithParams(smallParams(), ts),
                                     {}, [&](const ZMResponseInfoPtr& i) {
                                         code = i->responseCode();
                                         done = true;
                                     });
        waitFor(done);
        // code starts at -1, so the round trip passes only when the reply itself brought 0.
        if (code != 0) state.SkipWithError("the signed call failed");
    }
}
// Repeats until at least two seconds have been measured, as a single trip is too short to judge
// by.
BENCHMARK(BM_SignedRoundTripOurClient)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_SignedRoundTripBareLibsoup(benchmark::State& state) {
    // Created once, outside the loop, so that later iterations can reuse a kept-alive connection
    // instead of connecting each time.
    SoupSession* session = soup_session_new_with_options("max-conns-per-host", 6, nullptr);
    const std::string base = g_sim->cloudOrigin() + "/user/v1/checkPhoneIsRegisted";
    for (auto _ : state) {
        const std::int64_t ts = ZMHttpURL::currentTimestamp();
        // The same string is signed and sent, so the signature covers exactly the bytes on the
        // wire.
        const std::string body = *ZMSDKTools::jsonOjbectToData(smallParams());
        const std::string sign = zm::sim::Simulator::sign(g_sim->keys(), body, ts);
        const std::string url = base + "?appId=" + g_sim->keys().appId + "&timestamp=" + std::to_string(ts);
        SoupMessage* msg = soup_message_new("POST", url.c_str());
        GBytes* bytes = g_bytes_new(body.data(), body.size());
        soup_message_set_request_body_from_bytes(msg, "application/json;charset=UTF-8", bytes);
        // The message holds its own reference to the body, so ours can go right away.
        g_bytes_unref(bytes);
        soup_message_headers_replace(soup_message_get_request_headers(msg), "X-API-SIGN", sign.c_str());
        // May live on the stack, because waitFor does not return before the callback has written
        // to it for the last time.
        struct Ctx {
            bool done = false;
            GBytes* reply = nullptr;
        } ctx;
        soup_session_send_and_read_async(
            session, msg, G_PRIORITY_DEFAULT, nullptr,
            +[](GObject* s, GAsyncResult* r, gpointer p) {
                auto* c = static_cast<Ctx*>(p);
                // Null when the transfer failed; otherwise the reply belongs to us and is released
                // after parsing.
                c->reply = soup_session_send_and_read_finish(SOUP_SESSION(s), r, nullptr);
                c->done = true;
            },
            &ctx);
        waitFor(ctx.done);
        gsize n = 0;
        const char* data = ctx.reply ? static_cast<const char*>(g_bytes_get_data(ctx.reply, &n)) : "";
        // The last argument turns exceptions off. With no reply, n is 0 and the empty text parses
        // to a discarded value, which is no object and so fails the check below, as does an object
        // without a code.
        json reply = json::parse(data, data + n, nullptr, false);
        if (!reply.is_object() || reply.value("code", -1) != 0) state.SkipWithError("the signed call failed");
        if (ctx.reply) g_bytes_unref(ctx.reply);
        g_object_unref(msg);
    }
    g_object_unref(session);
}
BENCHMARK(BM_SignedRoundTripBareLibsoup)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Both big-body benchmarks read from this one server. The whole reply, head and body, is put
// together once at first use, so making it is not repeated for each request.
zm::sim::RawReplyServer& bigServer() {
    static zm::sim::RawReplyServer server(
        [] {
            // Content-Length has to equal the number of bytes appended below, because the receiver
            // takes the end of the body from it.
            std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                std::to_string(kBigBody) + "\r\n\r\n";
            reply.append(kBigBody, 'z');
            return reply;
        }(),
        true);
    return server;
}

void BM_BigBodyOurClient(benchmark::State& state) {
    const std::string url = bigServer().origin() + "/big";
    for (auto _ : state) {
        bool done = false;
        std::size_t got = 0;
        ZMHttpRequest::requestURL(url, ZMHttpRequest::kGet, {}, {}, [&](const ZMResponseInfoPtr& i) {
            // A reply without a body counts as 0 bytes, so it fails the size check just as a
            // shortened one does.
            got = i->responseMessage() ? i->responseMessage()->size() : 0;
            done = true;
        });
        waitFor(done);
        if (got != kBigBody) state.SkipWithError("the body did not arrive whole");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBigBody));
}
BENCHMARK(BM_BigBodyOurClient)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

// Each iteration starts a new process, so the time includes curl's start and a new connection. The
// body goes to /dev/null, which keeps the disk out of the figure.
void BM_BigBodyCurlProgram(benchmark::State& state) {
    const std::string url = bigServer().origin() + "/big";
    for (auto _ : state) {
        pid_t pid = 0;
        // The list has to end with a null pointer. The cast below only fits the parameter type of
        // posix_spawnp, which does not change the strings.
        const char* argv[] = {"curl", "-s", "-o", "/dev/null", url.c_str(), nullptr};
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("curl could not be started");
            break;
        }
        int status = 0;
        // Blocks until curl has ended, which makes the iteration cover the whole transfer and
        // leaves no zombie process behind.
        waitpid(pid, &status, 0);
        // The exit status means something only after a normal exit, so a curl ended by a signal is
        // caught by the first test.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBigBody));
}
// Real time, because the work is done in another process, whose CPU time is not ours. Four
// iterations move 256 MiB.
BENCHMARK(BM_BigBodyCurlProgram)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const std::string root = zm::bench::temporaryRoot("/tmp/zmbench-XXXXXX", {"XDG_CONFIG_HOME"});
    if (root.empty()) return 2;
    zm::platform::markMainThread();
    // Declared here so that it stays alive until runBenchmarks has returned.
    zm::sim::Simulator sim;
    if (!sim.start()) return 2;
    g_sim = &sim;
    zm::platform::makeDirs(root + "/Morvanti");
    // Needs the started simulator and the folder made above; the reload after it makes the client
    // take up what was written.
    sim.writeServiceJson(zm::net::ServiceSettings::filePath());
    zm::net::ServiceSettings::reload();

    return zm::bench::runBenchmarks(argc, argv, root);
}
