// The local server's request check. With the first byte even, the rest is parsed as a request head and
// judged by the check alone; with it odd, the rest is sent to a running server on loopback, which must answer
// or close within its bounds and go on serving. "@KEY@" and "@PORT@" in the input stand for this process's
// key and the server's port, so that admitted requests are reached too.
#include "FuzzPeer.h"
#include "platform/EngineTestPeers.h"
#include "FuzzSupport.h"
#include "platform/engines/ZMQNTEngine.h"

#include <libsoup/soup.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string expand(std::string text, std::uint16_t port) {
    auto replaceAll = [&](const std::string& from, const std::string& to) {
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    };
    replaceAll("@KEY@", ZMQNTEngine::requestKey());
    replaceAll("@PORT@", std::to_string(port));
    return text;
}

ZMQNTEngine& server(std::uint16_t& port) {
    static std::uint16_t p = 0;
    static ZMQNTEngine* engine = [] {
        auto* e = new ZMQNTEngine();  // lives until exit
        ZMQNTEngine::ServerLimits limits;
        limits.headerTimeout = 1;
        limits.bodyTimeout = 1;
        limits.idleTimeout = 1;
        limits.maxBodyBytes = 4096;
        e->setServerLimits(limits);
        e->setMiddlewareHandler([](const ZMQNTEngine::Request& r, const std::shared_ptr<MVQNTDataReader>&,
                                   ZMQNTEngine::Responder respond) {
            respond({200, "application/json", "{\"size\":" + std::to_string(r.body.size()) + "}"});
        });
        for (int attempt = 0; attempt < 20 && !p; ++attempt) {
            std::uint16_t candidate = zm::test::closedPort();
            if (e->qntInitHttpServerWithPort(candidate, "", "", nullptr, nullptr) == 0) p = candidate;
        }
        return e;
    }();
    port = p;
    return *engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    zm::fuzz::home();
    if (size == 0) return 0;
    std::uint16_t port = 0;
    server(port);
    if (!port) __builtin_trap();
    std::string input = expand(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), port);
    if ((data[0] & 1) == 0) {
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST);
        char* method = nullptr;
        char* path = nullptr;
        if (soup_headers_parse_request(input.data(), static_cast<int>(input.size()), h, &method, &path, nullptr) ==
            SOUP_STATUS_OK) {
            ZMQNTEngine::HeaderList headers;
            soup_message_headers_foreach(
                h, [](const char* n, const char* v, gpointer out) {
                    static_cast<ZMQNTEngine::HeaderList*>(out)->emplace_back(n, v);
                }, &headers);
            (void)ZMQNTEngine::checkRequest(path ? path : "", headers, port, 4096, ZMQNTEngine::requestKey(port));
        }
        g_free(method);
        g_free(path);
        soup_message_headers_unref(h);
        return 0;
    }
    // A connection can fail for want of a free local port after many thousands in a minute: only a server
    // that refuses again and again has stopped accepting.
    int fd = -1;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = zm::test::connectLoopback(port);
        if (fd < 0) ::usleep(100000);
    }
    if (fd < 0) {
        std::fprintf(stderr, "no connection to the local server: %s\n", std::strerror(errno));
        __builtin_trap();
    }
    zm::fuzz::Peer::sendAll(fd, input);
    ::shutdown(fd, SHUT_WR);
    // The server answers or closes within its bounds; a connection it keeps open is a finding.
    char buf[4096];
    for (;;) {
        // libFuzzer's timer interrupts waits with SIGALRM: an interruption is not a connection kept open.
        if (zm::test::waitReady(fd, POLLIN, 10000) <= 0) {
            // Tell a connection kept open from a server that stopped serving.
            std::string fresh = zm::test::httpExchange(port, expand("GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                                    "X-Zumak-Local-Key: @KEY@\r\n\r\n", port));
            if (fresh.empty()) __builtin_trap();  // the server no longer answers
            __builtin_trap();                     // only this connection was kept open
        }
        if (zm::test::recvSome(fd, buf, sizeof buf) <= 0) break;
    }
    ::close(fd);
    return 0;
}
