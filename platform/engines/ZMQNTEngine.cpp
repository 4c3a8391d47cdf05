#include "platform/engines/ZMQNTEngine.h"

#include "platform/Scheduler.h"
#include "platform/engines/TcpForwarder.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace {

std::string jsonError(int code, const char* message) {
    return nlohmann::ordered_json{{"error_code", code}, {"error_msg", message}}.dump();
}

bool equalConstantTime(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char d = 0;
    for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

}  // namespace

struct ZMQNTEngine::Server {
    ZMQNTEngine* engine = nullptr;
    GMainContext* ctx = nullptr;
    GMainLoop* loop = nullptr;
    SoupServer* soup = nullptr;
    std::thread thread;
    int port = 0;
    std::shared_ptr<MVQNTDataReader> reader;
    LogBlock log;

    // Admits only our own client: the key header, no page origin, and the loopback host by number (a name that
    // resolves to 127.0.0.1 is refused, so a page cannot rebind its own host name onto this port).
    bool admits(SoupMessageHeaders* h) const {
        const char* key = soup_message_headers_get_one(h, kRequestKeyHeader);
        if (!key || !equalConstantTime(key, requestKey())) return false;
        if (soup_message_headers_get_one(h, "Origin")) return false;
        const char* host = soup_message_headers_get_one(h, "Host");
        if (!host) return false;
        std::string hs = host;
        return hs == "127.0.0.1" || hs == "127.0.0.1:" + std::to_string(port);
    }
};

namespace {

struct PendingReply {
    SoupServerMessage* msg;  // one reference held
    ZMQNTEngine::Reply reply;
    ~PendingReply() { g_object_unref(msg); }
};

void setReply(SoupServerMessage* msg, const ZMQNTEngine::Reply& r) {
    soup_server_message_set_status(msg, r.status, nullptr);
    soup_server_message_set_response(msg, r.contentType.c_str(), SOUP_MEMORY_COPY, r.body.data(), r.body.size());
}

void handleRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* server = static_cast<ZMQNTEngine::Server*>(data);
    SoupMessageHeaders* reqHeaders = soup_server_message_get_request_headers(msg);
    if (!server->admits(reqHeaders)) {
        setReply(msg, {403, "application/json", jsonError(403, "forbidden")});
        return;
    }
    std::string p = path ? path : "";
    if (p.rfind("/middleware/", 0) != 0) {
        setReply(msg, {404, "application/json", jsonError(404, "not found")});
        return;
    }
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

    soup_server_message_pause(msg);
    g_object_ref(msg);
    GMainContext* ctx = g_main_context_ref(server->ctx);
    auto once = std::make_shared<std::atomic<bool>>(false);
    ZMQNTEngine::Responder respond = [msg, ctx, once](ZMQNTEngine::Reply r) {
        if (once->exchange(true)) return;
        auto* pending = new PendingReply{msg, std::move(r)};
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

const std::string& ZMQNTEngine::requestKey() {
    static const std::string key = [] {
        std::random_device rd;
        std::string k;
        char buf[9];
        for (int i = 0; i < 4; ++i) {
            std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(rd()));
            k += buf;
        }
        return k;
    }();
    return key;
}

std::shared_ptr<ZMQNTEngine::MiddlewareHandler> ZMQNTEngine::middlewareHandlerForServer() const {
    std::lock_guard lock(mutex_);
    return handler_;
}

void ZMQNTEngine::setMiddlewareHandler(MiddlewareHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = handler ? std::make_shared<MiddlewareHandler>(std::move(handler)) : nullptr;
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
    bool ok = g_socket_bind(sock, addr, TRUE, &err) && g_socket_listen(sock, &err);
    g_object_unref(addr);
    if (!ok) {
        if (logBlock)
            logBlock("local server: 127.0.0.1:" + std::to_string(port) + " unavailable: " + (err ? err->message : ""));
        g_clear_error(&err);
        g_object_unref(sock);
        return 1;
    }

    auto s = std::make_shared<Server>();
    s->engine = this;
    s->port = port;
    s->reader = std::move(dataReader);
    s->log = logBlock;
    s->ctx = g_main_context_new();
    s->loop = g_main_loop_new(s->ctx, FALSE);
    // The server's sources belong to the context that is thread-default while it is made and listens.
    g_main_context_push_thread_default(s->ctx);
    s->soup = soup_server_new("server-header", "zumak-local", nullptr);
    soup_server_add_handler(s->soup, nullptr, handleRequest, s.get(), nullptr);
    ok = soup_server_listen_socket(s->soup, sock, static_cast<SoupServerListenOptions>(0), &err);
    g_main_context_pop_thread_default(s->ctx);
    g_object_unref(sock);
    if (!ok) {
        if (logBlock) logBlock(std::string("local server: listen failed: ") + (err ? err->message : ""));
        g_clear_error(&err);
        g_object_unref(s->soup);
        g_main_loop_unref(s->loop);
        g_main_context_unref(s->ctx);
        return 2;
    }
    s->thread = std::thread([ctx = s->ctx, loop = s->loop] {
        g_main_context_push_thread_default(ctx);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(ctx);
    });
    server_ = s;
    if (logBlock) logBlock("local server: listening on 127.0.0.1:" + std::to_string(port));
    return 0;
}

void ZMQNTEngine::qntDestoryHttpServer() {
    std::shared_ptr<Server> s;
    {
        std::lock_guard lock(mutex_);
        s = std::move(server_);
        server_.reset();
    }
    if (!s) return;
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
    g_main_context_push_thread_default(s->ctx);
    soup_server_disconnect(s->soup);
    g_object_unref(s->soup);
    while (g_main_context_iteration(s->ctx, FALSE)) {
    }
    g_main_context_pop_thread_default(s->ctx);
    g_main_loop_unref(s->loop);
    g_main_context_unref(s->ctx);
    if (s->log) s->log("local server: stopped on 127.0.0.1:" + std::to_string(s->port));
}

int ZMQNTEngine::serverPort() const {
    std::lock_guard lock(mutex_);
    return server_ ? server_->port : 0;
}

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

bool ZMQNTEngine::isLocalAreaWithDevice(const std::string& ip, std::uint16_t port) {
    if (ip.empty() || port == 0) return false;
    double connectSeconds = probeConnectTimeout(), answerSeconds = probeAnswerTimeout();
    int fd = zm::platform::connectTcp(ip, port, connectSeconds);
    if (fd < 0) return false;
    std::string host = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
    std::string req = "GET / HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                      "\r\nUser-Agent: zumak-probe\r\nConnection: close\r\n\r\n";
    bool sent = ::send(fd, req.data(), req.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(req.size());
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(answerSeconds);
    while (sent && got.size() < 5) {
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

void ZMQNTEngine::qntAcquireLocalAreaDevicesWithComplateB(std::function<void(const json& devices)> block) {
    if (!block) return;
    zm::platform::postToMain([block = std::move(block)] { block(json::array()); });
}
