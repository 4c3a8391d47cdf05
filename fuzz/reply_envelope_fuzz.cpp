// The reply envelope, read through the real client from a loopback peer. The first input byte picks how the
// body is framed (a length, chunks, or the end of the connection) and where the network splits it.
#include "FuzzPeer.h"
#include "FuzzSupport.h"
#include "core/net/ZMHttpRequest.h"

#include <mutex>

namespace {

std::mutex bodyMutex;
std::string body;
unsigned framing = 0;

void answer(int fd, const std::string&) {
    std::string b;
    unsigned f;
    {
        std::lock_guard lock(bodyMutex);
        b = body;
        f = framing;
    }
    using zm::fuzz::Peer;
    size_t split = b.empty() ? 0 : (f / 3) % b.size();
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
    switch (f % 3) {
    case 0:
        Peer::sendAll(fd, head + "Content-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b.substr(0, split));
        Peer::sendAll(fd, std::string_view(b).substr(split));
        break;
    case 1: {
        auto chunk = [](std::string_view part) {
            char len[32];
            g_snprintf(len, sizeof len, "%zx\r\n", part.size());
            return std::string(len) + std::string(part) + "\r\n";
        };
        Peer::sendAll(fd, head + "Transfer-Encoding: chunked\r\n\r\n");
        if (split) Peer::sendAll(fd, chunk(std::string_view(b).substr(0, split)));
        if (split < b.size()) Peer::sendAll(fd, chunk(std::string_view(b).substr(split)));
        Peer::sendAll(fd, "0\r\n\r\n");
        break;
    }
    default:
        Peer::sendAll(fd, head + "\r\n" + b.substr(0, split));
        Peer::sendAll(fd, std::string_view(b).substr(split));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    zm::fuzz::home();
    static zm::fuzz::Peer peer(answer);
    if (size == 0) return 0;
    {
        std::lock_guard lock(bodyMutex);
        framing = data[0];
        body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    }
    bool done = false;
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/api/x";
    ZMHttpRequest::requestURL(url, ZMHttpRequest::kGet, nullptr, {}, [&](const ZMResponseInfoPtr& info) {
        (void)info->description();
        done = true;
    });
    zm::fuzz::runMainUntil([&] { return done; }, 20);
    if (!done) __builtin_trap();  // a completion that never runs is a finding
    return 0;
}
