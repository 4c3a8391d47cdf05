#pragma once
// The server's half of a WebSocket opening handshake, for raw test peers that then send frames of their own.
#include <glib.h>

#include <string>

namespace zm::test {

// The "101" answer to a request head carrying "Sec-WebSocket-Key".
inline std::string webSocketUpgradeAnswer(const std::string& requestHead) {
    std::string key;
    for (const char* name : {"Sec-WebSocket-Key: ", "sec-websocket-key: "}) {
        size_t at = requestHead.find(name);
        if (at == std::string::npos) continue;
        at += std::string(name).size();
        key = requestHead.substr(at, requestHead.find("\r\n", at) - at);
        break;
    }
    key += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    GChecksum* sha = g_checksum_new(G_CHECKSUM_SHA1);
    g_checksum_update(sha, reinterpret_cast<const guchar*>(key.data()), static_cast<gssize>(key.size()));
    guint8 digest[20];
    gsize len = sizeof digest;
    g_checksum_get_digest(sha, digest, &len);
    g_checksum_free(sha);
    gchar* accept = g_base64_encode(digest, len);
    std::string answer = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n") +
                         "Sec-WebSocket-Accept: " + accept + "\r\n\r\n";
    g_free(accept);
    return answer;
}

}  // namespace zm::test
