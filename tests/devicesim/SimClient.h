/*
 * Turns libsoup's asynchronous HTTP and WebSocket calls into blocking ones that a test can write
 * in a straight line. A call starts the operation with a callback that sets a flag, and pumpUntil
 * turns the main context until the flag is set or time runs out. An HTTP request has a session of
 * its own and returns plain values, so two requests share nothing. WsClient keeps its connection
 * and collects text messages and the close in public members, which change while the context is
 * being pumped.
 */
#pragma once
// A small libsoup client for the simulator's own tests. It runs on the calling thread's default main context
// and pumps it while it waits, so it works with a simulator on its own thread or on the same context.
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace simtest {

using json = nlohmann::json;

// GLib reports null for a thread without a context of its own, which then means the global
// default. The pointer is borrowed, so callers do not unref it.
inline GMainContext* hereContext() {
    GMainContext* c = g_main_context_get_thread_default();
    return c ? c : g_main_context_default();
}

// Pumps the calling thread's context until `done` or `seconds` pass.
template <class Pred>
bool pumpUntil(Pred done, double seconds = 5.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    GMainContext* c = hereContext();
    // The condition is tested before the deadline, so one that already holds returns true even
    // with zero seconds.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The iteration does not block: a blocking one could sleep past the deadline or miss a
        // change made by another thread. The half-millisecond sleep keeps an idle wait from using
        // a full core.
        if (!g_main_context_iteration(c, FALSE)) g_usleep(500);
    }
    return true;
}

struct HttpResult {
    int status = 0;  // 0: no HTTP answer
    std::string body;
    std::string contentType;
    std::string error;
    std::map<std::string, std::string> headers;  // lower-case names
    double seconds = 0;
    // Parsing runs with exceptions off, so a body that is not JSON gives a discarded value instead
    // of throwing. Each call parses anew and returns a temporary; copy out what must outlive the
    // expression.
    json envelope() const { return json::parse(body, nullptr, false); }
    // The result code of either envelope form.
    long long code() const {
        // "error_code" wins over "code". -999999 means that no code was found: {"code": 0} gives
        // 0, while an HTML page or an object without either key gives -999999.
        json j = envelope();
        if (!j.is_object()) return -999999;
        if (j.contains("error_code")) return j["error_code"].get<long long>();
        return j.value("code", -999999LL);
    }
};

// Sends one request and waits for its end. A transport failure fills `error` and leaves status 0;
// an HTTP refusal such as 404 is an ordinary answer with an empty `error`.
inline HttpResult httpRequest(const std::string& method, const std::string& url, const std::string& body = "",
                              const std::vector<std::pair<std::string, std::string>>& headers = {},
                              unsigned timeoutSeconds = 5,
                              const std::string& contentType = "application/json;charset=UTF-8") {
    HttpResult out;
    SoupSession* session = soup_session_new_with_options("timeout", timeoutSeconds, nullptr);
    SoupMessage* msg = soup_message_new(method.c_str(), url.c_str());
    if (!msg) {
        out.error = "bad url";
        g_object_unref(session);
        return out;
    }
    // Replacing means that a name given twice keeps its last value.
    for (auto& [k, v] : headers) soup_message_headers_replace(soup_message_get_request_headers(msg), k.c_str(), v.c_str());
    if (!body.empty()) {
        GBytes* b = g_bytes_new(body.data(), body.size());
        soup_message_set_request_body_from_bytes(msg, contentType.c_str(), b);
        g_bytes_unref(b);
    }
    // The callback writes here through a raw pointer, so this must stay alive until the callback
    // has run.
    struct State {
        bool done = false;
        GBytes* bytes = nullptr;
        GError* error = nullptr;
    } st;
    const auto start = std::chrono::steady_clock::now();
    soup_session_send_and_read_async(
        session, msg, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* s = static_cast<State*>(data);
            // On failure the bytes are null and the error is set. The caller owns whichever it
            // gets, hence the two releases below.
            s->bytes = soup_session_send_and_read_finish(SOUP_SESSION(src), res, &s->error);
            s->done = true;
        },
        &st);
    // The wait is five seconds longer than the session's timeout, so a silent server normally ends
    // as a libsoup error with a message rather than as a wait that ran out.
    pumpUntil([&] { return st.done; }, timeoutSeconds + 5.0);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (st.error) {
        out.error = st.error->message;
        g_error_free(st.error);
    }
    if (st.bytes) {
        gsize n = 0;
        const auto* d = static_cast<const char*>(g_bytes_get_data(st.bytes, &n));
        out.body.assign(d ? d : "", n);
        g_bytes_unref(st.bytes);
    }
    if (st.done && !out.error.size()) {
        out.status = static_cast<int>(soup_message_get_status(msg));
        // Parameters are split off: "text/html; charset=utf-8" is stored as "text/html".
        if (const char* ct = soup_message_headers_get_content_type(soup_message_get_response_headers(msg), nullptr))
            out.contentType = ct;
        soup_message_headers_foreach(
            soup_message_get_response_headers(msg),
            [](const char* n, const char* v, gpointer data) {
                std::string name(n);
                // Header names ignore case, so one spelling is stored. If a name repeats, the last
                // value stays.
                for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
                (*static_cast<std::map<std::string, std::string>*>(data))[name] = v;
            },
            &out.headers);
    }
    g_object_unref(msg);
    soup_session_abort(session);
    g_object_unref(session);
    return out;
}

inline HttpResult postJson(const std::string& url, const json& body,
                           const std::vector<std::pair<std::string, std::string>>& headers = {},
                           unsigned timeoutSeconds = 5) {
    // The four-blank indent gives the same text as dump(4), the form that the signed calls put
    // through Simulator::sign.
    return httpRequest("POST", url, body.dump(4), headers, timeoutSeconds);
}

// A WebSocket client connection with what it received.
class WsClient {
public:
    // Returns false for a bad address, a refused handshake or a timeout, without saying which.
    // Call it once per object: session_ and conn_ are set here and released in the destructor.
    bool connect(const std::string& url, double seconds = 5.0) {
        session_ = soup_session_new();
        SoupMessage* msg = soup_message_new("GET", url.c_str());
        if (!msg) return false;
        bool done = false;
        struct Ctx {
            WsClient* self;
            bool* done;
        } ctx{this, &done};
        soup_session_websocket_connect_async(
            session_, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer data) {
                auto* c = static_cast<Ctx*>(data);
                GError* err = nullptr;
                c->self->conn_ = soup_session_websocket_connect_finish(SOUP_SESSION(src), res, &err);
                if (err) g_error_free(err);
                *c->done = true;
            },
            &ctx);
        pumpUntil([&] { return done; }, seconds);
        g_object_unref(msg);
        if (!conn_) return false;
        // The handlers are attached before the context is pumped again, so messages after the
        // handshake find them in place. Binary frames are skipped and do not count in
        // waitMessages.
        g_signal_connect(conn_, "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* b, gpointer d) {
                             if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
                             gsize n = 0;
                             const auto* p = static_cast<const char*>(g_bytes_get_data(b, &n));
                             static_cast<WsClient*>(d)->messages.emplace_back(p ? p : "", n);
                         }),
                         this);
        g_signal_connect(conn_, "closed", G_CALLBACK(+[](SoupWebsocketConnection* c, gpointer d) {
                             auto* self = static_cast<WsClient*>(d);
                             self->closed = true;
                             self->closeCode = soup_websocket_connection_get_close_code(c);
                             if (const char* r = soup_websocket_connection_get_close_data(c)) self->closeReason = r;
                         }),
                         this);
        return true;
    }
    // Needs a successful connect first. The text goes over as a C string and therefore ends at its
    // first zero byte.
    void send(const std::string& text) { soup_websocket_connection_send_text(conn_, text.c_str()); }
    // `n` counts from the connect, not from this call: with two messages already received, waiting
    // for one more takes n = 3.
    bool waitMessages(std::size_t n, double seconds = 5.0) {
        return pumpUntil([&] { return messages.size() >= n; }, seconds);
    }
    bool waitClosed(double seconds = 5.0) {
        return pumpUntil([&] { return closed; }, seconds);
    }
    ~WsClient() {
        if (conn_) {
            // The connection can outlive this object if something else holds a reference, and its
            // signals would then reach freed memory. The handlers are found by their data pointer,
            // `this`.
            g_signal_handlers_disconnect_matched(conn_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
            // A close is started just from the open state; one already closing or closed is merely
            // released.
            if (soup_websocket_connection_get_state(conn_) == SOUP_WEBSOCKET_STATE_OPEN)
                soup_websocket_connection_close(conn_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
            g_object_unref(conn_);
        }
        if (session_) g_object_unref(session_);
    }

    std::vector<std::string> messages;
    bool closed = false;
    int closeCode = 0;
    std::string closeReason;

private:
    SoupSession* session_ = nullptr;
    SoupWebsocketConnection* conn_ = nullptr;
};

}  // namespace simtest
