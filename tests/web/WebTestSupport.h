#pragma once
// Shared by the web view tests: WebKit under Xvfb, a page server on two loopback addresses (one port, so that
// 127.0.0.2 is another origin), and script evaluation that waits for its result.
#include "platform/VirtualScheduler.h"
#include "web/bridge/WKJSWebView.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace zm::webtest {

// Software rendering under Xvfb; WebKit's sandbox cannot start as root, which only CI does.
struct WebViewEnvironment : ::testing::Environment {
    void SetUp() override {
        ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 0);
        gtk_init();
    }
};

class PageServer {
public:
    PageServer() {
        server_ = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(server_, nullptr, &PageServer::handle, this, nullptr);
        port_ = zm::test::listenOnLoopback(server_);
        zm::test::listenOnLoopback(server_, "127.0.0.2", port_);  // a second origin on the same port
    }
    ~PageServer() {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
    void set(const std::string& path, const std::string& html) {
        std::lock_guard lock(mu_);
        pages_[path] = html;
    }
    std::string url(const std::string& path, const char* host = "127.0.0.1") const {
        return std::string("http://") + host + ":" + std::to_string(port_) + path;
    }
    int port() const { return port_; }
    int hits(const std::string& path) {
        std::lock_guard lock(mu_);
        return hits_[path];
    }

private:
    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<PageServer*>(data);
        std::lock_guard lock(self->mu_);
        ++self->hits_[path];
        auto it = self->pages_.find(path);
        if (it == self->pages_.end()) {
            soup_server_message_set_status(msg, 404, nullptr);
            return;
        }
        soup_server_message_set_status(msg, 200, nullptr);
        soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_COPY, it->second.data(), it->second.size());
    }
    SoupServer* server_ = nullptr;
    int port_ = 0;
    std::mutex mu_;
    std::map<std::string, std::string> pages_;
    std::map<std::string, int> hits_;
};

// Puts a web view in a shown window for the life of the object.
struct Shown {
    GtkWidget* window = nullptr;
    explicit Shown(GtkWidget* child, int w = 600, int h = 400) {
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), w, h);
        gtk_window_set_child(GTK_WINDOW(window), child);
        gtk_window_present(GTK_WINDOW(window));
    }
    ~Shown() {
        gtk_window_set_child(GTK_WINDOW(window), nullptr);
        gtk_window_destroy(GTK_WINDOW(window));
    }
};

// The result of a script as text; "" when it failed or took too long.
inline std::string evaluate(WKJSWebView& view, const std::string& script, double seconds = 30) {
    struct State {
        bool done = false;
        std::string text;
    };
    auto state = std::make_shared<State>();
    view.wk_evaluateJavaScript(script, [state](const std::optional<std::string>& result, const std::string&) {
        state->text = result.value_or("");
        state->done = true;
    });
    zm::platform::pumpUntil([&] { return state->done; }, seconds);
    return state->text;
}

// Waits until a script answers "true".
inline bool waitForScript(WKJSWebView& view, const std::string& condition, double seconds = 30) {
    return zm::platform::pumpUntil([&] { return evaluate(view, "String(!!(" + condition + "))", 5) == "true"; }, seconds);
}

}  // namespace zm::webtest
