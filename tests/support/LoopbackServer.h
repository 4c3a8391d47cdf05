#pragma once
// A SoupServer of a test peer listening on a loopback address.
#include <libsoup/soup.h>

namespace zm::test {

// Listens `server` on `host` (an IPv4 loopback address) at `port`, 0 for a free one. The port it listens on,
// or 0 when it cannot listen (with the reason in `error` when given).
inline int listenOnLoopback(SoupServer* server, const char* host = "127.0.0.1", int port = 0,
                            SoupServerListenOptions options = SoupServerListenOptions(0), GError** error = nullptr) {
    GInetAddress* address = g_inet_address_new_from_string(host);
    if (!address) return 0;
    GSocketAddress* at = g_inet_socket_address_new(address, static_cast<guint16>(port));
    g_object_unref(address);
    const bool listening = soup_server_listen(server, at, options, error);
    g_object_unref(at);
    if (!listening) return 0;
    int found = 0;
    GSList* uris = soup_server_get_uris(server);
    for (GSList* u = uris; u; u = u->next) {
        auto* uri = static_cast<GUri*>(u->data);
        if (g_strcmp0(g_uri_get_host(uri), host) == 0 && (port == 0 || g_uri_get_port(uri) == port))
            found = g_uri_get_port(uri);
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return found;
}

}  // namespace zm::test
