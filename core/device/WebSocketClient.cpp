/*
 * Wraps one libsoup WebSocket connection, from handshake to close. open starts an asynchronous
 * handshake; its completion callback stores the connection, hooks up the signals and reports the
 * opening, after which the signal handlers feed the delegate. state_ and the failed flag are
 * shared by these callbacks and decide what is still reported. Callbacks hold weak references, so
 * the client must be owned by a shared_ptr, and a further attempt needs a new client.
 */
#include "core/device/WebSocketClient.h"

#include "platform/Scheduler.h"

#include <libsoup/soup.h>

#include <vector>

namespace zm::device {

// The session, cancellable and connection pointers, when set, each stand for one reference that
// the client's destructor releases.
struct WebSocketClient::Impl {
    SoupSession* session = nullptr;
    GCancellable* cancellable = nullptr;
    SoupWebsocketConnection* conn = nullptr;
    std::vector<gulong> handlers;
    bool failed = false;  // an error was reported; the close that follows is not reported again

    void disconnectSignals() {
        if (!conn) return;
        // Disconnecting a handler also destroys its closure, which deletes the Ref allocated for
        // it.
        for (gulong h : handlers) g_signal_handler_disconnect(conn, h);
        handlers.clear();
    }
};

namespace {

// A connection's signals carry a weak reference to the client, so a client dropped meanwhile is not called.
struct Ref {
    std::weak_ptr<WebSocketClient> weak;
};

// The connection ended without a close frame of the peer.
bool endedWithoutCloseFrame(SoupWebsocketConnection* conn) {
    // 0 means no close code was received, and the abnormal code is reserved by the protocol for
    // local use and not sent in a frame. A close with 1000 therefore gives false and is reported
    // as a close, not a failure.
    gushort code = soup_websocket_connection_get_close_code(conn);
    return code == 0 || code == SOUP_WEBSOCKET_CLOSE_ABNORMAL;
}

std::string httpForm(const std::string& url) {
    if (url.rfind("ws://", 0) == 0) return "http://" + url.substr(5);
    if (url.rfind("wss://", 0) == 0) return "https://" + url.substr(6);
    return url;
}

}  // namespace

WebSocketClient::WebSocketClient(std::string url) : url_(std::move(url)), impl_(std::make_unique<Impl>()) {}

std::shared_ptr<WebSocketClient> WebSocketClient::initWithURLRequest(const std::string& url) {
    // The constructor is private, which rules out make_shared; shared ownership is what makes
    // weak_from_this work in open.
    return std::shared_ptr<WebSocketClient>(new WebSocketClient(url));
}

WebSocketClient::~WebSocketClient() {
    delegate_ = nullptr;
    if (impl_->cancellable) {
        // A handshake still under way completes later with its weak reference expired, and then
        // just cleans up after itself.
        g_cancellable_cancel(impl_->cancellable);
        g_object_unref(impl_->cancellable);
    }
    if (impl_->conn) {
        // Handlers go first, so that the close below cannot call back into an object being
        // destroyed.
        impl_->disconnectSignals();
        if (soup_websocket_connection_get_state(impl_->conn) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(impl_->conn, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
        g_object_unref(impl_->conn);
    }
    if (impl_->session) g_object_unref(impl_->session);
}

void WebSocketClient::open() {
    // The session doubles as the mark that open has run; it stays set after a close or a failure.
    if (impl_->session) return;  // opened once
    state_ = ReadyState::Connecting;
    impl_->session = soup_session_new();
    impl_->cancellable = g_cancellable_new();
    SoupMessage* msg = url_.empty() ? nullptr : soup_message_new("GET", httpForm(url_).c_str());
    if (!msg) {
        std::weak_ptr<WebSocketClient> weak = weak_from_this();
        // Reported from the main loop rather than inside open, so the caller finishes its own work
        // first, as with a real connection failure. A close() in between changes the state and
        // silences the report.
        zm::platform::postToMain([weak] {
            auto self = weak.lock();
            if (!self || self->state_ != ReadyState::Connecting) return;
            self->state_ = ReadyState::Closed;
            if (self->delegate_) self->delegate_->webSocketDidFailWithError(*self, "unusable address: " + self->url_);
        });
        return;
    }
    // Travels through the C callback as a raw pointer; the unique_ptr there takes it over and
    // frees it on each return path.
    auto* ref = new Ref{weak_from_this()};
    soup_session_websocket_connect_async(
        impl_->session, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, impl_->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Ref> r(static_cast<Ref*>(data));
            GError* error = nullptr;
            SoupWebsocketConnection* conn = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
            auto self = r->weak.lock();
            // The client was dropped or closed during the handshake. A connection that was made
            // all the same has no owner, so it is closed and released here.
            if (!self || self->state_ != ReadyState::Connecting) {
                if (conn) {
                    soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
                    g_object_unref(conn);
                }
                g_clear_error(&error);
                return;
            }
            if (!conn) {
                // The text is copied before the error that owns it is freed.
                std::string text = error ? error->message : "connection failed";
                g_clear_error(&error);
                self->state_ = ReadyState::Closed;
                if (self->delegate_) self->delegate_->webSocketDidFailWithError(*self, text);
                return;
            }
            // Takes over the reference returned by the finish call; the destructor gives it back.
            self->impl_->conn = conn;
            soup_websocket_connection_set_max_incoming_payload_size(conn, kMaxIncomingPayload);
            soup_websocket_connection_set_keepalive_interval(conn, 0);  // pings come from our own timer
            // Each handler gets its own Ref, freed with its closure. A strong pointer there would
            // form a cycle of client, connection and closure, and the client would not be
            // destroyed.
            auto connect = [&](const char* signal, GCallback cb) {
                self->impl_->handlers.push_back(g_signal_connect_data(
                    conn, signal, cb, new Ref{self}, [](gpointer d, GClosure*) { delete static_cast<Ref*>(d); },
                    GConnectFlags(0)));
            };
            connect("message", G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer d) {
                        // The locked pointer keeps the client alive through the callback, even
                        // when the delegate drops its own share.
                        auto s = static_cast<Ref*>(d)->weak.lock();
                        // Frames read after a protocol error come after the failure report: drop them.
                        if (!s || !s->delegate_ || s->impl_->failed) return;
                        gsize n = 0;
                        // The length comes with the bytes, so a text containing a zero byte is
                        // passed on whole.
                        const auto* p = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &n));
                        if (type == SOUP_WEBSOCKET_DATA_TEXT)
                            s->delegate_->webSocketDidReceiveMessage(
                                *s, std::any(std::string(reinterpret_cast<const char*>(p), n)));
                        else
                            s->delegate_->webSocketDidReceiveMessage(*s, std::any(std::vector<std::uint8_t>(p, p + n)));
                    }));
            connect("error", G_CALLBACK(+[](SoupWebsocketConnection*, GError* err, gpointer d) {
                        auto s = static_cast<Ref*>(d)->weak.lock();
                        if (!s || s->impl_->failed) return;
                        // Flag and state are set before the delegate runs, so whatever it calls
                        // sees a closed client, and the "closed" signal that follows stays silent.
                        s->impl_->failed = true;
                        s->state_ = ReadyState::Closed;
                        if (s->delegate_) s->delegate_->webSocketDidFailWithError(*s, err ? err->message : "error");
                    }));
            connect("closing", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer d) {
                        // Limited to Open so that a state already set to Closed by an error is not
                        // turned back.
                        if (auto s = static_cast<Ref*>(d)->weak.lock(); s && s->state_ == ReadyState::Open)
                            s->state_ = ReadyState::Closing;
                    }));
            connect("closed", G_CALLBACK(+[](SoupWebsocketConnection* c, gpointer d) {
                        auto s = static_cast<Ref*>(d)->weak.lock();
                        if (!s) return;
                        s->state_ = ReadyState::Closed;
                        // Keeps it to one report per connection: an earlier error wins, then a
                        // missing close frame counts as a failure, and what remains is a regular
                        // close.
                        if (s->impl_->failed) return;
                        if (endedWithoutCloseFrame(c)) {
                            s->impl_->failed = true;
                            if (s->delegate_) s->delegate_->webSocketDidFailWithError(*s, "Stream end encountered");
                            return;
                        }
                        // Null when the peer gave no reason; it becomes an empty text, which
                        // MVWebSocketManage takes as a final close.
                        const char* reason = soup_websocket_connection_get_close_data(c);
                        if (s->delegate_)
                            s->delegate_->webSocketDidCloseWithCode(*s, soup_websocket_connection_get_close_code(c),
                                                                    reason ? reason : "", true);
                    }));
            connect("pong", G_CALLBACK(+[](SoupWebsocketConnection*, GBytes*, gpointer d) {
                        auto s = static_cast<Ref*>(d)->weak.lock();
                        if (s && s->delegate_ && !s->impl_->failed) s->delegate_->webSocketDidReceivePong(*s);
                    }));
            // Set after the handlers are connected and before the delegate is told, because
            // webSocketDidOpen sends its greeting at once and sendString refuses in any other
            // state.
            self->state_ = ReadyState::Open;
            if (self->delegate_) self->delegate_->webSocketDidOpen(*self);
        },
        ref);
    // The session keeps its own reference to the message while the handshake runs.
    g_object_unref(msg);
}

void WebSocketClient::close() {
    if (state_ == ReadyState::Closed) return;
    // No connection exists yet, so the state goes straight to Closed; the cancelled handshake then
    // finds it is no longer Connecting and reports nothing. The cancellable is null when open has
    // not run.
    if (state_ == ReadyState::Connecting) {
        state_ = ReadyState::Closed;
        if (impl_->cancellable) g_cancellable_cancel(impl_->cancellable);
        return;
    }
    // Closed follows later through the "closed" signal. A second call finds the libsoup state no
    // longer open and sends no second close frame.
    state_ = ReadyState::Closing;
    if (impl_->conn && soup_websocket_connection_get_state(impl_->conn) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_close(impl_->conn, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
}

bool WebSocketClient::sendString(const std::string& text, std::string* error) {
    // Both states are checked, since libsoup's own may leave open before the signal has updated
    // state_.
    if (state_ != ReadyState::Open || !impl_->conn ||
        soup_websocket_connection_get_state(impl_->conn) != SOUP_WEBSOCKET_STATE_OPEN) {
        if (error) *error = "the connection is not open";
        return false;
    }
    // Text frames must be UTF-8. With an explicit length, g_utf8_validate also rejects a text
    // containing a zero byte.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        if (error) *error = "the text is not UTF-8";
        return false;
    }
    // The bytes are a copy, so the caller's text may go away while the message waits; true means
    // handed to libsoup, not delivered.
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    soup_websocket_connection_send_message(impl_->conn, SOUP_WEBSOCKET_DATA_TEXT, bytes);
    g_bytes_unref(bytes);
    return true;
}

// A ping refused here is not kept for later; the manager's next heartbeat simply tries again.
bool WebSocketClient::sendPing() {
    if (state_ != ReadyState::Open || !impl_->conn ||
        soup_websocket_connection_get_state(impl_->conn) != SOUP_WEBSOCKET_STATE_OPEN)
        return false;
    // libsoup has no call for a single ping; its message sender writes the frame type it is given, and 0x9 is
    // the ping opcode (an empty payload, final frame).
    constexpr auto kPingOpcode = static_cast<SoupWebsocketDataType>(0x09);
    GBytes* empty = g_bytes_new_static("", 0);
    soup_websocket_connection_send_message(impl_->conn, kPingOpcode, empty);
    g_bytes_unref(empty);
    return true;
}

}  // namespace zm::device
