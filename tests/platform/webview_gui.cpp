// A page in a web view talks to native code through the "NativeListener" message handler, and native code
// answers by evaluating a script in the page: the road every page command takes.
#include "platform/VirtualScheduler.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Software rendering under Xvfb; WebKit's sandbox cannot start as root, which only CI does.
struct WebViewEnvironment : ::testing::Environment {
    void SetUp() override {
        ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 0);
        gtk_init();  // the shared test main is built once for both kinds of program and leaves this to us
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WebViewEnvironment);

struct Page {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::vector<std::string> messages;  // texts the page posted
    int nonTextMessages = 0;

    Page() {
        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler(ucm, "NativeListener", nullptr);
        g_signal_connect(ucm, "script-message-received::NativeListener", G_CALLBACK(&Page::onMessage), this);
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
        g_object_unref(ucm);
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
        gtk_window_present(GTK_WINDOW(window));
    }
    ~Page() { gtk_window_destroy(GTK_WINDOW(window)); }

    static void onMessage(WebKitUserContentManager*, JSCValue* value, gpointer self) {
        auto* page = static_cast<Page*>(self);
        if (!jsc_value_is_string(value)) {
            ++page->nonTextMessages;
            return;
        }
        gchar* text = jsc_value_to_string(value);
        page->messages.emplace_back(text);
        g_free(text);
        // Native answers by evaluating a script; the text travels as a JSON literal.
        if (page->messages.back() == "hello from page") page->evaluate("receiveNative(\"answer 'forty-two'\")");
    }

    void evaluate(const std::string& script) {
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // The result of a script as text; "" when it failed or took longer than the bound.
    std::string evaluateForText(const std::string& script) {
        struct Result {
            bool done = false;
            std::string text;
        } result;
        webkit_web_view_evaluate_javascript(
            view, script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                auto* r = static_cast<Result*>(data);
                GError* error = nullptr;
                JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
                if (v) {
                    gchar* s = jsc_value_to_string(v);
                    r->text = s;
                    g_free(s);
                    g_object_unref(v);
                }
                if (error) g_error_free(error);
                r->done = true;
            },
            &result);
        zm::platform::pumpUntil([&] { return result.done; }, 30);
        return result.text;
    }

    bool received(const std::string& text) {
        for (const auto& m : messages)
            if (m == text) return true;
        return false;
    }
};

const char* kPageHtml = R"(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
window.receiveNative = function (text) {
  document.title = "got:" + text;
  window.webkit.messageHandlers.NativeListener.postMessage("ack:" + text);
};
window.webkit.messageHandlers.NativeListener.postMessage({not: "a text"});
window.webkit.messageHandlers.NativeListener.postMessage("hello from page");
</script></body></html>)";

}  // namespace

TEST(WebViewBridgeTest, PagePostsToNativeListenerAndReceivesTheEvaluatedAnswer) {
    Page page;
    webkit_web_view_load_html(page.view, kPageHtml, "http://127.0.0.1/");
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return page.received("ack:answer 'forty-two'"); }, 60))
        << "messages received: " << page.messages.size();
    EXPECT_TRUE(page.received("hello from page"));
    EXPECT_EQ(page.nonTextMessages, 1);  // a message that is not a text is seen and set aside
    EXPECT_EQ(page.evaluateForText("document.title"), "got:answer 'forty-two'");
}
