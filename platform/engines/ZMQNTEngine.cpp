#include "platform/engines/ZMQNTEngine.h"

#include "platform/Scheduler.h"
#include "platform/engines/TcpForwarder.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <list>
#include <random>
#include <thread>

namespace {

// Built as ordered JSON so that error_code comes before error_msg and the message is escaped.
std::string jsonError(int code, const char* message) {
    return nlohmann::ordered_json{{"error_code", code}, {"error_msg", message}}.dump();
}

// Folds the differences of all bytes into d instead of returning at the first one, so the time
// taken does not tell how many leading characters matched. Only a difference in length returns
// early.
bool equalConstantTime(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char d = 0;
    for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

// Past the request line, a refused request gets this long to stop sending before its connection is closed.
constexpr double kLingerSeconds = 1.0;
// A client that keeps sending past this many bytes is closed before the linger time is over.
constexpr size_t kLingerBytes = 1u << 20;
// Also the size of the peek buffer: a request line with no newline within these bytes is answered
// with 400.
constexpr size_t kMaxRequestLine = 8192;
// Seconds the listener is left unwatched after an accept failed for a reason other than an empty
// queue.
constexpr double kAcceptBackoff = 0.1;
// Seconds between two looks at a request line that has arrived only in part.
constexpr double kPeekRetry = 0.02;

const char* reasonOf(unsigned status) {
    switch (status) {
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 413: return "Payload Too Large";
        default: return "Error";
    }
}

// 403 takes the default text, so a refused client is not told which of the access checks failed.
const char* messageOf(unsigned status) {
    switch (status) {
        case 400: return "bad request";
        case 413: return "the request body is too large";
        default: return "forbidden";
    }
}

// The caller keeps a reference beside the context's own. It must be given back once, either by
// dropSource or by the callback itself before it returns G_SOURCE_REMOVE. Fractions of a
// millisecond are cut off.
GSource* addTimeout(GMainContext* ctx, double seconds, GSourceFunc fn, gpointer data) {
    GSource* src = g_timeout_source_new(static_cast<guint>(seconds * 1000));
    g_source_set_callback(src, fn, data, nullptr);
    g_source_attach(src, ctx);
    return src;
}

// Takes the pointer by reference and clears it, so a second call does nothing. A source may be
// dropped from inside its own callback; once destroyed it does not fire again, whatever that
// callback returns.
void dropSource(GSource*& src) {
    if (!src) return;
    g_source_destroy(src);
    g_source_unref(src);
    src = nullptr;
}

// The keys of the servers of this process that run, by port, in the order they started.
struct LiveKeys {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> byPort;
};
LiveKeys& liveKeys() {
    static auto* keys = new LiveKeys();  // lives until exit
    return *keys;
}

std::string makeKey() {
    std::random_device rd;
    std::string k;
    char buf[9];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(rd()));
        k += buf;
    }
    return k;
}

}  // namespace

unsigned ZMQNTEngine::checkRequest(std::string_view target, const HeaderList& headers, int port,
                                   std::uint64_t maxBodyBytes, std::string_view serverKey) {
    // Origin form only: an absolute target would name a host of its own beside "Host".
    if (target.empty() || target.front() != '/') return 400;
    int hosts = 0, keys = 0, lengths = 0;
    std::string_view host, key, length;
    bool origin = false;
    for (const auto& [name, value] : headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Host") == 0) {
            ++hosts;
            host = value;
        } else if (g_ascii_strcasecmp(name.c_str(), kRequestKeyHeader) == 0) {
            ++keys;
            key = value;
        } else if (g_ascii_strcasecmp(name.c_str(), "Origin") == 0) {
            origin = true;
        } else if (g_ascii_strcasecmp(name.c_str(), "Content-Length") == 0) {
            ++lengths;
            length = value;
        }
    }
    if (hosts > 1 || lengths > 1) return 400;
    // The loopback host by number only (a name that resolves to 127.0.0.1 is refused, so a page cannot rebind
    // its own host name onto this port), the key, and no page origin.
    if (serverKey.empty() || keys != 1 || !equalConstantTime(key, serverKey)) return 403;
    if (origin || hosts != 1) return 403;
    if (host != "127.0.0.1" && host != "127.0.0.1:" + std::to_string(port)) return 403;
    if (lengths == 1) {
        if (length.empty() || length.size() > 19 || length.find_first_not_of("0123456789") != std::string_view::npos)
            return 400;
        if (std::stoull(std::string(length)) > maxBodyBytes) return 413;
    }
    return 0;
}

// One accepted connection, from the accept to the end of libsoup's use of it.
struct LocalConnection {
    ZMQNTEngine::Server* server = nullptr;
    GSocket* socket = nullptr;               // owned by `stream`
    GSocketConnection* stream = nullptr;     // strong until handed to libsoup, weak after
    bool handed = false;
    GSource* wait = nullptr;                 // readiness of the request line, or its retry
    GSource* deadline = nullptr;             // of the head, then of the body
    std::uint64_t bodyBytes = 0;
    std::string key;  // in Server::connections
    bool keyed = false;  // a head with the key was admitted on it
    bool unkeyedListed = false;
    std::list<LocalConnection*>::iterator unkeyedAt;  // in Server::unkeyed while listed
};

struct ZMQNTEngine::Server {
    ZMQNTEngine* engine = nullptr;
    GMainContext* ctx = nullptr;
    GMainLoop* loop = nullptr;
    SoupServer* soup = nullptr;
    GSocket* listener = nullptr;
    GSource* acceptSource = nullptr;
    GSource* acceptRetry = nullptr;
    bool acceptTrouble = false;  // logged once until an accept succeeds again
    std::thread thread;
    int port = 0;
    ServerLimits limits;
    std::shared_ptr<MVQNTDataReader> reader;
    LogBlock log;
    std::map<std::string, LocalConnection*> connections;  // by the peer's address and port
    std::string key;                                      // admits a request
    std::list<LocalConnection*> unkeyed;                  // without an admitted head yet, oldest first
    size_t keyedCount = 0;

    void say(const std::string& line) const {
        if (log) log(line);
    }

    // libsoup does not tell which socket a message came on when it was handed a stream, but it keeps the
    // peer's address, which is unique among the live connections.
    static std::string peerKey(GSocketAddress* address) {
        // The empty key never enters the map, because start() turns such a connection away; a
        // lookup with it finds nothing.
        if (!G_IS_INET_SOCKET_ADDRESS(address)) return "";
        auto* inet = G_INET_SOCKET_ADDRESS(address);
        gchar* ip = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
        std::string key = std::string(ip) + ":" + std::to_string(g_inet_socket_address_get_port(inet));
        g_free(ip);
        return key;
    }

    // Null when the peer is not in the map, so callers must test the result.
    LocalConnection* connectionOf(SoupServerMessage* msg) {
        auto it = connections.find(peerKey(soup_server_message_get_remote_address(msg)));
        return it == connections.end() ? nullptr : it->second;
    }

    // Does nothing while the listener is watched or a retry is due, so it can be called whenever a
    // slot may be free.
    void watchListener() {
        if (acceptSource || acceptRetry) return;
        acceptSource = g_socket_create_source(listener, G_IO_IN, nullptr);
        g_source_set_callback(acceptSource, reinterpret_cast<GSourceFunc>(+[](GSocket*, GIOCondition, gpointer self) -> gboolean {
            static_cast<Server*>(self)->acceptAll();
            // Harmless when acceptAll has dropped this source: a destroyed source is not revived
            // by the return value.
            return G_SOURCE_CONTINUE;
        }), this, nullptr);
        g_source_attach(acceptSource, ctx);
    }

    // Stops watching the listener. With retryLater a timer resumes it; without, the end of a
    // connection must.
    void pauseListener(bool retryLater) {
        dropSource(acceptSource);
        if (retryLater && !acceptRetry)
            acceptRetry = addTimeout(ctx, kAcceptBackoff, [](gpointer self) -> gboolean {
                auto* s = static_cast<Server*>(self);
                g_source_unref(s->acceptRetry);
                // Cleared before watchListener, which would return at once if it still saw a
                // pending retry.
                s->acceptRetry = nullptr;
                s->watchListener();
                return G_SOURCE_REMOVE;
            }, this);
    }

    void acceptAll() {
        for (int i = 0; i < 16; ++i) {
            if (keyedCount >= limits.maxConnections) {
                pauseListener(false);  // resumed when a connection ends
                return;
            }
            GError* err = nullptr;
            GSocket* c = g_socket_accept(listener, nullptr, &err);
            if (!c) {
                bool wouldBlock = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
                if (!wouldBlock) {
                    // Out of descriptors or memory: the connection stays queued; the listener tries again.
                    if (!acceptTrouble) say(std::string("local server: cannot accept for now: ") + err->message);
                    acceptTrouble = true;
                    pauseListener(true);
                }
                g_clear_error(&err);
                return;
            }
            acceptTrouble = false;
            // A connection that has not shown the key yet makes room for a newer one: ours send their head at
            // once, idle ones of other programs never do.
            if (unkeyed.size() >= std::max<size_t>(1, limits.maxUnkeyedConnections)) close(unkeyed.front());
            start(c);
        }
    }

    void leaveUnkeyed(LocalConnection* c) {
        if (!c->unkeyedListed) return;
        unkeyed.erase(c->unkeyedAt);
        c->unkeyedListed = false;
    }

    // An admitted head: the connection counts among the keyed ones from now on.
    void keyed(LocalConnection* c) {
        if (c->keyed) return;
        leaveUnkeyed(c);
        c->keyed = true;
        ++keyedCount;
    }

    // Ends a connection on our side; one that libsoup holds goes once libsoup sees its end.
    void close(LocalConnection* c) {
        leaveUnkeyed(c);
        if (c->handed)
            g_socket_shutdown(c->socket, TRUE, TRUE, nullptr);
        else
            forget(c);
    }

    void start(GSocket* sock) {
        g_socket_set_blocking(sock, FALSE);
        g_socket_set_timeout(sock, static_cast<guint>(std::max(1.0, limits.idleTimeout)));
        auto* c = new LocalConnection;
        c->server = this;
        c->socket = sock;
        c->stream = g_socket_connection_factory_create_connection(sock);
        g_object_unref(sock);  // the stream holds it
        GSocketAddress* remote = g_socket_get_remote_address(sock, nullptr);
        c->key = remote ? peerKey(remote) : "";
        if (remote) g_object_unref(remote);
        if (c->key.empty() || connections.count(c->key)) {
            g_object_unref(c->stream);
            delete c;
            return;
        }
        connections[c->key] = c;
        c->unkeyedAt = unkeyed.insert(unkeyed.end(), c);
        c->unkeyedListed = true;
        c->deadline = addTimeout(ctx, limits.headerTimeout, &Server::onDeadline, c);
        peek(c);
    }

    static gboolean onDeadline(gpointer data) {
        auto* c = static_cast<LocalConnection*>(data);
        g_source_unref(c->deadline);
        c->deadline = nullptr;
        c->server->say("local server: closed a connection that was too slow");
        c->server->close(c);
        return G_SOURCE_REMOVE;
    }

    // Waits for the request line without reading it, so that libsoup reads the request from its start.
    void peek(LocalConnection* c) {
        dropSource(c->wait);
        char buf[kMaxRequestLine];
        // MSG_PEEK leaves the bytes in the socket, and MSG_DONTWAIT keeps the loop from blocking.
        gssize n = ::recv(g_socket_get_fd(c->socket), buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // Nothing has arrived yet: one readiness event brings us back here, and the callback
            // then removes itself.
            c->wait = g_socket_create_source(c->socket, G_IO_IN, nullptr);
            g_source_set_callback(c->wait, reinterpret_cast<GSourceFunc>(+[](GSocket*, GIOCondition, gpointer d) -> gboolean {
                auto* conn = static_cast<LocalConnection*>(d);
                g_source_unref(conn->wait);
                conn->wait = nullptr;
                conn->server->peek(conn);
                return G_SOURCE_REMOVE;
            }), c, nullptr);
            g_source_attach(c->wait, ctx);
            return;
        }
        // The peer closed before sending anything, or the socket failed; there is nobody to
        // answer.
        if (n <= 0) {
            forget(c);
            return;
        }
        std::string_view line(buf, static_cast<size_t>(n));
        size_t end = line.find('\n');
        if (end == std::string_view::npos) {
            if (static_cast<size_t>(n) >= sizeof buf) {
                refuse(c, 400);
                return;
            }
            // With unread bytes left, the peek keeps returning them rather than 0, so the end of
            // the peer's sending has to be asked for separately. Without this the retries would go
            // on until the deadline.
            pollfd p{g_socket_get_fd(c->socket), POLLRDHUP, 0};
            if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
                forget(c);  // the peer stopped sending: the line will never end
                return;
            }
            // A part of the line: look again shortly (the bytes stay unread, so readiness would not wait).
            c->wait = addTimeout(ctx, kPeekRetry, [](gpointer d) -> gboolean {
                auto* conn = static_cast<LocalConnection*>(d);
                g_source_unref(conn->wait);
                conn->wait = nullptr;
                conn->server->peek(conn);
                return G_SOURCE_REMOVE;
            }, c);
            return;
        }
        line = line.substr(0, end);
        size_t sp = line.find(' ');
        // For "GET /middleware/x HTTP/1.1" this is "/middleware/x HTTP/1.1". The version may stay
        // on, as only the first character is tested. A line without a space gives an empty target
        // and a 400.
        std::string_view target = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
        if (target.empty() || target.front() != '/') {
            refuse(c, 400);
            return;
        }
        hand(c);
    }

    // Passes the stream to libsoup with the request still unread. The caller must not use c
    // afterwards.
    void hand(LocalConnection* c) {
        if (!soup) {
            forget(c);
            return;
        }
        GError* err = nullptr;
        GSocketAddress* local = g_socket_get_local_address(c->socket, nullptr);
        GSocketAddress* remote = g_socket_get_remote_address(c->socket, nullptr);
        c->handed = true;
        // Registered before libsoup gets the stream, so that its release is noticed however early
        // it comes.
        g_object_weak_ref(G_OBJECT(c->stream), &Server::onStreamGone, c);
        bool ok = soup_server_accept_iostream(soup, G_IO_STREAM(c->stream), local, remote, &err);
        if (local) g_object_unref(local);
        if (remote) g_object_unref(remote);
        if (!ok) say(std::string("local server: ") + (err ? err->message : "a connection was not taken"));
        g_clear_error(&err);
        // If libsoup did not take the stream, this may be the last reference, and onStreamGone
        // then frees the record at once.
        g_object_unref(c->stream);  // libsoup's from now on; onStreamGone follows its last reference
    }

    static void onStreamGone(gpointer data, GObject*) {
        auto* c = static_cast<LocalConnection*>(data);
        // The object is already going away, so forget() must neither release it nor remove the
        // weak reference.
        c->stream = nullptr;
        c->server->forget(c);
    }

    // Ends our part in a connection: a stream not handed over is closed here.
    void forget(LocalConnection* c) {
        dropSource(c->wait);
        dropSource(c->deadline);
        leaveUnkeyed(c);
        if (c->keyed) --keyedCount;
        connections.erase(c->key);
        if (c->stream) {
            if (c->handed) g_object_weak_unref(G_OBJECT(c->stream), &Server::onStreamGone, c);
            else g_object_unref(c->stream);
        }
        delete c;
        if (!acceptSource && !acceptRetry && listener && keyedCount < limits.maxConnections) watchListener();
    }

    // Answers `status` on a connection that libsoup does not (or no longer) read, then lets the client stop
    // sending for a moment before the close, so that it sees the answer rather than a reset.
    static void answerAndLinger(GMainContext* ctx, GIOStream* stream, GSocket* sock, unsigned status) {
        std::string body = jsonError(static_cast<int>(status), messageOf(status));
        std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body;
        g_socket_send(sock, text.data(), text.size(), nullptr, nullptr);
        // Shuts the sending side only: the client sees the end of the answer while its own bytes
        // can still be read and thrown away.
        g_socket_shutdown(sock, FALSE, TRUE, nullptr);
        // Owns itself and one reference to the stream. Whichever comes first, the end of input,
        // too many bytes or the timer, calls end().
        struct Linger {
            GIOStream* stream;
            size_t drained = 0;
            GSource* read = nullptr;
            GSource* timer = nullptr;
            static void end(Linger* l) {
                // Both sources go before the delete, so the one that did not fire cannot run on a
                // freed object.
                dropSource(l->read);
                dropSource(l->timer);
                g_io_stream_close(l->stream, nullptr, nullptr);
                g_object_unref(l->stream);
                delete l;
            }
        };
        auto* l = new Linger{G_IO_STREAM(g_object_ref(stream))};
        l->read = g_socket_create_source(sock, G_IO_IN, nullptr);
        g_source_set_callback(l->read, reinterpret_cast<GSourceFunc>(+[](GSocket* s, GIOCondition, gpointer d) -> gboolean {
            auto* linger = static_cast<Linger*>(d);
            char buf[16384];
            GError* e = nullptr;
            gssize n = g_socket_receive(s, buf, sizeof buf, nullptr, &e);
            // No data at the moment is not the end of the client's sending, so the wait goes on.
            bool later = n < 0 && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
            g_clear_error(&e);
            if (n > 0) linger->drained += static_cast<size_t>(n);
            // With full reads of 16384 bytes, the 64th brings the count to exactly kLingerBytes
            // and the 65th ends it.
            if ((n <= 0 && !later) || linger->drained > kLingerBytes) Linger::end(linger);
            return G_SOURCE_CONTINUE;
        }), l, nullptr);
        g_source_attach(l->read, ctx);
        l->timer = addTimeout(ctx, kLingerSeconds, [](gpointer d) -> gboolean {
            Linger::end(static_cast<Linger*>(d));
            return G_SOURCE_CONTINUE;
        }, l);
    }

    // Refuses a connection that libsoup has not seen.
    void refuse(LocalConnection* c, unsigned status) {
        // An extra reference, because forget() drops the record's own, and the socket lives only
        // as long as the stream.
        GIOStream* stream = G_IO_STREAM(g_object_ref(c->stream));
        GSocket* sock = c->socket;
        forget(c);
        answerAndLinger(ctx, stream, sock, status);
        g_object_unref(stream);
    }

    // Refuses a request whose head libsoup has read: the connection is taken back so that its body is never read.
    void refuse(SoupServerMessage* msg, unsigned status) {
        LocalConnection* c = connectionOf(msg);
        GIOStream* stream = soup_server_message_steal_connection(msg);
        // Without a stream there is nothing to answer on.
        if (!stream) return;
        if (c)
            answerAndLinger(ctx, stream, c->socket, status);
        else
            g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
    }
};

namespace {

// Carries a reply to the loop thread. It gives back the message reference taken in handleRequest,
// whether the reply was sent or its source was destroyed first.
struct PendingReply {
    SoupServerMessage* msg;  // one reference held
    ZMQNTEngine::Reply reply;
    ~PendingReply() { g_object_unref(msg); }
};

// SOUP_MEMORY_COPY lets the reply be freed right after. The null reason leaves the standard phrase
// for the status to libsoup.
void setReply(SoupServerMessage* msg, const ZMQNTEngine::Reply& r) {
    soup_server_message_set_status(msg, r.status, nullptr);
    soup_server_message_set_response(msg, r.contentType.c_str(), SOUP_MEMORY_COPY, r.body.data(), r.body.size());
}

// Counts the bytes that really arrive, which bounds a body sent in chunks without a declared
// length. A body of exactly maxBodyBytes still passes.
void onGotChunk(SoupServerMessage* msg, GBytes* chunk, gpointer data) {
    auto* server = static_cast<ZMQNTEngine::Server*>(data);
    LocalConnection* c = server->connectionOf(msg);
    if (!c) return;
    c->bodyBytes += g_bytes_get_size(chunk);
    if (c->bodyBytes > server->limits.maxBodyBytes) {
        // Disconnected first, so a further chunk cannot refuse the same message twice.
        g_signal_handlers_disconnect_by_func(msg, reinterpret_cast<gpointer>(&onGotChunk), data);
        server->refuse(msg, 413);
    }
}

// Runs once the head is read and before any of the body is: the access check and the size bound.
void checkHead(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* server = static_cast<ZMQNTEngine::Server*>(data);
    LocalConnection* c = server->connectionOf(msg);
    if (c) {
        dropSource(c->deadline);
        c->deadline = addTimeout(server->ctx, server->limits.bodyTimeout, &ZMQNTEngine::Server::onDeadline, c);
    }
    ZMQNTEngine::HeaderList headers;
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(msg),
        [](const char* name, const char* value, gpointer out) {
            static_cast<ZMQNTEngine::HeaderList*>(out)->emplace_back(name, value);
        },
        &headers);
    // The first request line of a connection is seen raw before libsoup reads it; for later ones on a kept
    // connection, an absolute target shows as an address whose host differs from "Host".
    std::string target = "/";
    if (GUri* uri = soup_server_message_get_uri(msg)) {
        target = g_uri_get_path(uri);
        const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
        std::string_view h = host ? host : "";
        size_t colon = h.rfind(':');
        std::string name(h.substr(0, colon));
        int port = colon == std::string_view::npos ? -1 : std::atoi(std::string(h.substr(colon + 1)).c_str());
        const int uriPort = g_uri_get_port(uri);  // the scheme's default when the address names none
        bool same = g_uri_get_host(uri) && name == g_uri_get_host(uri) &&
                    (port == uriPort || (port == -1 && (uriPort == -1 || uriPort == 80)));
        if (host && !same) target = "http://" + std::string(g_uri_get_host(uri) ? g_uri_get_host(uri) : "") + target;
    }
    unsigned status = ZMQNTEngine::checkRequest(target, headers, server->port, server->limits.maxBodyBytes, server->key);
    if (status) {
        server->refuse(msg, status);
        return;
    }
    if (c) server->keyed(c);
    g_signal_connect(msg, "got-chunk", G_CALLBACK(onGotChunk), server);
}

// Turns a complete libsoup message into a Request for the middleware. The message stays paused
// until the responder is called, and with the deadline dropped nothing here limits that time, so a
// handler must answer eventually.
void handleRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* server = static_cast<ZMQNTEngine::Server*>(data);
    if (LocalConnection* c = server->connectionOf(msg)) dropSource(c->deadline);  // the body is complete
    SoupMessageHeaders* reqHeaders = soup_server_message_get_request_headers(msg);
    std::string p = path ? path : "";
    if (p.rfind("/middleware/", 0) != 0) {
        setReply(msg, {404, "application/json", jsonError(404, "not found")});
        return;
    }
    // This shared copy keeps the handler alive during the call even if another thread replaces it
    // meanwhile.
    auto handler = server->engine ? server->engine->middlewareHandlerForServer() : nullptr;
    if (!handler || !*handler) {
        setReply(msg, {503, "application/json", jsonError(503, "the transfer middleware is not available")});
        return;
    }
    ZMQNTEngine::Request req;
    req.method = soup_server_message_get_method(msg);
    req.path = p;
    if (GUri* uri = soup_server_message_get_uri(msg); uri && g_uri_get_query(uri)) req.query = g_uri_get_query(uri);
    soup_message_headers_foreach(
        reqHeaders,
        [](const char* name, const char* value, gpointer out) {
            std::string n = name;
            // Names are lower-cased, so handlers must look them up that way. Of headers that
            // repeat, the last value stays.
            for (auto& c : n) c = static_cast<char>(g_ascii_tolower(c));
            (*static_cast<std::map<std::string, std::string>*>(out))[n] = value;
        },
        &req.headers);
    if (GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(msg))) {
        gsize n = 0;
        const char* d = static_cast<const char*>(g_bytes_get_data(body, &n));
        if (d && n) req.body.assign(d, n);
        g_bytes_unref(body);
    }

    // Without the pause libsoup would send the response as soon as this function returns.
    soup_server_message_pause(msg);
    g_object_ref(msg);
    // Held until the first answer, so a responder kept by another thread still has a context to
    // post to.
    GMainContext* ctx = g_main_context_ref(server->ctx);
    // Shared by the copies of the responder, so one answer counts for all of them. If a handler
    // answers and then throws, the 500 below is ignored.
    auto once = std::make_shared<std::atomic<bool>>(false);
    ZMQNTEngine::Responder respond = [msg, ctx, once](ZMQNTEngine::Reply r) {
        if (once->exchange(true)) return;
        auto* pending = new PendingReply{msg, std::move(r)};
        // The handler may answer from any thread, but the message is touched only on the server's
        // loop, so the reply travels there as an idle source.
        GSource* src = g_idle_source_new();
        g_source_set_callback(
            src,
            [](gpointer d) -> gboolean {
                auto* pr = static_cast<PendingReply*>(d);
                setReply(pr->msg, pr->reply);
                soup_server_message_unpause(pr->msg);
                return G_SOURCE_REMOVE;
            },
            pending, [](gpointer d) { delete static_cast<PendingReply*>(d); });
        g_source_attach(src, ctx);
        g_source_unref(src);
        g_main_context_unref(ctx);
    };
    try {
        (*handler)(req, server->reader, respond);
    } catch (...) {
        respond({500, "application/json", jsonError(500, "the transfer middleware failed")});
    }
}

}  // namespace

ZMQNTEngine& ZMQNTEngine::singleQNTEngine() {
    static ZMQNTEngine* engine = new ZMQNTEngine();  // lives until exit
    return *engine;
}

ZMQNTEngine::ZMQNTEngine() = default;

ZMQNTEngine::~ZMQNTEngine() { qntDestoryHttpServer(); }

std::string ZMQNTEngine::requestKey(int port) {
    auto& keys = liveKeys();
    std::lock_guard lock(keys.mutex);
    for (const auto& [p, key] : keys.byPort)
        if (p == port) return key;
    return "";
}

std::string ZMQNTEngine::requestKey() {
    auto& keys = liveKeys();
    std::lock_guard lock(keys.mutex);
    return keys.byPort.empty() ? "" : keys.byPort.back().second;
}

// Returns a shared copy, so the lock is not held while the handler runs.
std::shared_ptr<ZMQNTEngine::MiddlewareHandler> ZMQNTEngine::middlewareHandlerForServer() const {
    std::lock_guard lock(mutex_);
    return handler_;
}

// An empty function is stored as null, and requests are then answered with 503.
void ZMQNTEngine::setMiddlewareHandler(MiddlewareHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = handler ? std::make_shared<MiddlewareHandler>(std::move(handler)) : nullptr;
}

// Takes effect at the next start of the server.
void ZMQNTEngine::setServerLimits(const ServerLimits& limits) {
    std::lock_guard lock(mutex_);
    limits_ = limits;
}

ZMQNTEngine::ServerLimits ZMQNTEngine::serverLimits() const {
    std::lock_guard lock(mutex_);
    return limits_;
}

int ZMQNTEngine::qntInitHttpServerWithPort(int port, const std::string& dbPath, const std::string& qntLogPath,
                                           std::shared_ptr<MVQNTDataReader> dataReader, LogBlock logBlock) {
    (void)dbPath;
    (void)qntLogPath;  // the stand-in keeps no database and writes no engine log files
    if (port <= 0 || port > 65535) return -1;
    std::lock_guard lock(mutex_);
    if (server_) return -2;

    GError* err = nullptr;
    GSocket* sock = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &err);
    if (!sock) {
        if (logBlock) logBlock(std::string("local server: no socket: ") + (err ? err->message : ""));
        g_clear_error(&err);
        return -3;
    }
    GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* addr = g_inet_socket_address_new(lo, static_cast<guint16>(port));
    g_object_unref(lo);
    // Thousands of connections of other programs may arrive at once: ours must still find room in the queue.
    g_socket_set_listen_backlog(sock, SOMAXCONN);
    bool ok = g_socket_bind(sock, addr, TRUE, &err) && g_socket_listen(sock, &err);
    g_object_unref(addr);
    if (!ok) {
        if (logBlock)
            logBlock("local server: 127.0.0.1:" + std::to_string(port) + " unavailable: " + (err ? err->message : ""));
        g_clear_error(&err);
        g_object_unref(sock);
        return 1;
    }
    g_socket_set_blocking(sock, FALSE);

    std::shared_ptr<Server> s;
    try {
        s = std::make_shared<Server>();
        s->engine = this;
        s->port = port;
        s->key = makeKey();
        s->limits = limits_;
        s->reader = std::move(dataReader);
        s->log = logBlock;
        s->listener = sock;
        s->ctx = g_main_context_new();
        s->loop = g_main_loop_new(s->ctx, FALSE);
        // The server's sources belong to the context that is thread-default while it is made.
        g_main_context_push_thread_default(s->ctx);
        s->soup = soup_server_new("server-header", "zumak-local", nullptr);
        soup_server_add_early_handler(s->soup, nullptr, checkHead, s.get(), nullptr);
        soup_server_add_handler(s->soup, nullptr, handleRequest, s.get(), nullptr);
        // A kept connection has a head deadline again while it waits for its next request.
        g_signal_connect(s->soup, "request-finished", G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer d) {
                             auto* server = static_cast<Server*>(d);
                             if (LocalConnection* c = server->connectionOf(msg)) {
                                 dropSource(c->deadline);
                                 c->bodyBytes = 0;
                                 c->deadline = addTimeout(server->ctx,
                                                          c->keyed ? server->limits.keyedHeaderTimeout
                                                                   : server->limits.headerTimeout,
                                                          &Server::onDeadline, c);
                             }
                         }), s.get());
        s->watchListener();
        g_main_context_pop_thread_default(s->ctx);
        s->thread = std::thread([ctx = s->ctx, loop = s->loop] {
            g_main_context_push_thread_default(ctx);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(ctx);
        });
    } catch (const std::exception& e) {
        if (logBlock) logBlock(std::string("local server: cannot start: ") + e.what());
        if (s) {
            teardown(*s);
        } else {
            g_object_unref(sock);
        }
        return 2;
    }
    server_ = s;
    {
        auto& keys = liveKeys();
        std::lock_guard keysLock(keys.mutex);
        keys.byPort.emplace_back(port, s->key);
    }
    if (logBlock) logBlock("local server: listening on 127.0.0.1:" + std::to_string(port));
    return 0;
}

// Releases a server whose thread has ended or never started. It runs on the calling thread, which
// takes over the context so that remaining callbacks are dispatched here.
void ZMQNTEngine::teardown(Server& s) {
    // The start failed before a context was made, so at most the listener exists.
    if (!s.ctx) {
        if (s.listener) g_object_unref(s.listener);
        s.listener = nullptr;
        return;
    }
    g_main_context_push_thread_default(s.ctx);
    dropSource(s.acceptSource);
    dropSource(s.acceptRetry);
    if (s.listener) {
        g_socket_close(s.listener, nullptr);
        g_object_unref(s.listener);
        s.listener = nullptr;
    }
    // Nothing may reach the server once it is gone: connections not handed over yet end here, and the
    // others lose their deadlines.
    std::vector<LocalConnection*> waiting;
    for (auto& [key, c] : s.connections) {
        dropSource(c->deadline);
        // Collected first, because forget() erases from the map this loop walks.
        if (!c->handed) waiting.push_back(c);
    }
    for (auto* c : waiting) s.forget(c);
    if (s.soup) {
        // Closes libsoup's connections; as their streams go, onStreamGone removes the records.
        soup_server_disconnect(s.soup);
        g_object_unref(s.soup);
        s.soup = nullptr;
    }
    // Dispatches what is ready without waiting, so that closes already under way can finish.
    while (g_main_context_iteration(s.ctx, FALSE)) {
    }
    // Connections libsoup still holds, or that never reached it.
    while (!s.connections.empty()) s.forget(s.connections.begin()->second);
    while (g_main_context_iteration(s.ctx, FALSE)) {
    }
    g_main_context_pop_thread_default(s.ctx);
    if (s.loop) g_main_loop_unref(s.loop);
    g_main_context_unref(s.ctx);
    s.loop = nullptr;
    s.ctx = nullptr;
}

void ZMQNTEngine::qntDestoryHttpServer() {
    std::shared_ptr<Server> s;
    {
        std::lock_guard lock(mutex_);
        s = std::move(server_);
        server_.reset();
    }
    if (!s) return;
    {
        // From now on nothing carrying the key is sent to this port.
        auto& keys = liveKeys();
        std::lock_guard keysLock(keys.mutex);
        std::erase_if(keys.byPort, [&](const auto& e) { return e.first == s->port && e.second == s->key; });
    }
    // Quit from inside the loop: a quit sent before the thread has entered g_main_loop_run would be lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        s->loop, nullptr);
    g_source_attach(quit, s->ctx);
    g_source_unref(quit);
    if (s->thread.joinable()) s->thread.join();
    teardown(*s);
    if (s->log) s->log("local server: stopped on 127.0.0.1:" + std::to_string(s->port));
}

// 0 means that no server is running.
int ZMQNTEngine::serverPort() const {
    std::lock_guard lock(mutex_);
    return server_ ? server_->port : 0;
}

// A probe copies both values when it begins, so a change applies from the next one.
void ZMQNTEngine::setLocalAreaProbeTimeouts(double connectSeconds, double answerSeconds) {
    std::lock_guard lock(mutex_);
    connectTimeout_ = connectSeconds;
    answerTimeout_ = answerSeconds;
}

double ZMQNTEngine::probeConnectTimeout() const {
    std::lock_guard lock(mutex_);
    return connectTimeout_;
}

double ZMQNTEngine::probeAnswerTimeout() const {
    std::lock_guard lock(mutex_);
    return answerTimeout_;
}

// Any HTTP answer counts, whatever its status. The call blocks for up to the connect time plus the
// answer time, so it does not belong on a thread that must stay responsive.
bool ZMQNTEngine::isLocalAreaWithDevice(const std::string& ip, std::uint16_t port) {
    if (ip.empty() || port == 0) return false;
    double connectSeconds = probeConnectTimeout(), answerSeconds = probeAnswerTimeout();
    int fd = zm::platform::connectTcp(ip, port, connectSeconds);
    if (fd < 0) return false;
    // An IPv6 address needs brackets in Host, since its colons would run into the port: "::1"
    // becomes "[::1]".
    std::string host = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
    std::string req = "GET / HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                      "\r\nUser-Agent: zumak-probe\r\nConnection: close\r\n\r\n";
    // A partial send counts as a failure and skips the wait below. MSG_NOSIGNAL turns a closed
    // peer into an error instead of a SIGPIPE.
    bool sent = ::send(fd, req.data(), req.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(req.size());
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(answerSeconds);
    // Five bytes are enough to compare with "HTTP/"; they may come in pieces, such as "HT" and
    // then "TP/".
    while (sent && got.size() < 5) {
        // Worked out anew each round, so interruptions and single bytes do not stretch the total
        // wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char buf[64];
        ssize_t r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    ::close(fd);
    return got.rfind("HTTP/", 0) == 0;
}

// Reports an empty list. It is posted to the main context, so the block never runs inside this
// call.
void ZMQNTEngine::qntAcquireLocalAreaDevicesWithComplateB(std::function<void(const json& devices)> block) {
    if (!block) return;
    zm::platform::postToMain([block = std::move(block)] { block(json::array()); });
}
