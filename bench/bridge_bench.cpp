// Bridge round trip: a page calls Native.sendRequest, native code dispatches it to an interface object and
// the page callback runs with the reply; against a bare round trip of the same web engine (the page posts to
// a plain message handler and native code answers by evaluating a script), measured in the same run on the
// same kind of view. The page times a batch of sequential round trips itself. Run under Xvfb.
#include "core/ZMFunctionTools.h"
#include "platform/Scheduler.h"
#include "platform/VirtualScheduler.h"
#include "web/bridge/WKJSWebView.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// Round trips in one batch. The page receives it as n, and the time it measures is divided by it
// again, so many trips share the cost of starting the batch.
constexpr int kBatch = 200;

// Both functions make exactly n trips, one after the other, since the next message is sent only
// from the reply to the last. With n = 200, bare posts ping 0 to ping 199 and resolves on the
// 200th pong; bridged runs step once by itself and 200 times as the reply callback, and that last
// run resolves.
const char* kPage = R"(<!doctype html><html><body><script>
window.bare = function (n) {
  return new Promise(function (done) {
    var t0 = performance.now(), i = 0;
    window.__pong = function () { if (++i < n) window.webkit.messageHandlers.Echo.postMessage('ping ' + i); else done(performance.now() - t0); };
    window.webkit.messageHandlers.Echo.postMessage('ping 0');
  });
};
window.bridged = function (n) {
  return new Promise(function (done) {
    var t0 = performance.now(), i = 0;
    var step = function () { if (i++ < n) Native.sendRequest('{"cmd":1000,"requestInfo":{}}', step); else done(performance.now() - t0); };
    step();
  });
};
</script></body></html>)";

// Serves the page on loopback. The constructor leaves the real port in port, so url() is usable as
// soon as the object exists.
struct Server {
    SoupServer* server = soup_server_new(nullptr, nullptr);
    int port = 0;
    Server() {
        // A handler on "/" also answers the paths below it, so whatever path is asked for gets the
        // page.
        soup_server_add_handler(server, "/", [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
            soup_server_message_set_status(msg, 200, nullptr);
            // SOUP_MEMORY_STATIC makes libsoup use the bytes without copying or freeing them,
            // which holds because kPage is a string literal that lives as long as the program.
            soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, kPage, std::strlen(kPage));
        }, nullptr, nullptr);
        // Port 0 lets the system pick a free one, so runs side by side do not collide; the chosen
        // port is then read back from the listening address.
        soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
        GSList* uris = soup_server_get_uris(server);
        port = g_uri_get_port(static_cast<GUri*>(uris->data));
        // The caller owns both the list and the addresses in it, so both are released here, after
        // the port was copied out.
        g_slist_free_full(uris, (GDestroyNotify)g_uri_unref);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
};

// Answers every request the way the pages' replies travel: the reply text escaped for the callback.
struct Echo : WKJSInterface {
    std::vector<WKJSMethod> publishedMethods() override {
        return {{"sendRequest::", [](const std::vector<WKJSArgument>& a) {
                     // Index 1 is the step function in the page's call; index 0, the request text,
                     // is never read. A call without a callback gets no reply.
                     if (auto cb = argumentCallback(a, 1)) {
                         nlohmann::ordered_json reply{{"cmd", 1000}, {"responseInfo", {{"error_code", 0}, {"message", ""}, {"data", {{"language", "en"}}}}}};
                         cb->executeWithParams({ZMFunctionTools::formattedStrToJsBridgeStr(reply.dump())});
                     }
                     return WKJSReturn::nothing();
                 }}};
    }
};

// The one page all benchmarks here run on. server is declared first and so is built first, which
// the constructor needs when it asks for the address to load.
struct Fixture {
    Server server;
    std::shared_ptr<WKJSWebView> view;
    GtkWidget* window = nullptr;
    Fixture() {
        view = WKJSWebView::initWithConfiguration({}, {}, {{"Native", std::make_shared<Echo>()}});
        WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view->webView());
        // The name must match both the detail of the signal below and the messageHandlers entry
        // the page posts to. It goes on the content manager of the view that carries Native, so
        // both kinds of trip use the same page.
        webkit_user_content_manager_register_script_message_handler(ucm, "Echo", nullptr);
        g_signal_connect(ucm, "script-message-received::Echo", G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer v) {
                             // No completion callback is given: the script's effect is the page's
                             // own __pong, which counts the trip and posts the next ping.
                             webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(v), "window.__pong()", -1, nullptr, nullptr,
                                                                 nullptr, nullptr, nullptr);
                         }),
                         view->webView());
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        gtk_window_set_child(GTK_WINDOW(window), view->widget());
        gtk_window_present(GTK_WINDOW(window));
        bool loaded = false;
        view->didFinishNavigation = [&] { loaded = true; };
        view->loadRequest(server.url(), 30);
        zm::platform::pumpUntil([&] { return loaded; }, 60);
        // The handler refers to the local flag, which ends with this constructor, so it must not
        // stay on the view for a later navigation to call.
        view->didFinishNavigation = nullptr;
    }
    // Milliseconds the page measured for one batch.
    double batch(const char* fn) {
        auto state = std::make_shared<std::pair<bool, double>>(false, 0);
        // Gives for example "return await window.bare(200);". The await matters: the functions
        // return a promise, and the call should finish with the number it resolves to.
        std::string script = std::string("return await window.") + fn + "(" + std::to_string(kBatch) + ");";
        webkit_web_view_call_async_javascript_function(
            view->webView(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer data) {
                auto* s = static_cast<std::pair<bool, double>*>(data);
                JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
                if (v) {
                    s->second = jsc_value_to_double(v);
                    g_object_unref(v);
                }
                // Set after a failed script too, so that the wait ends at once instead of running
                // to its limit.
                s->first = true;
            },
            state.get());
        zm::platform::pumpUntil([&] { return state->first; }, 120);
        return state->second;
    }
};

// Built by the first benchmark that asks, which is after main has initialised GTK, and kept until
// the process ends.
Fixture& fixture() {
    static Fixture* f = new Fixture();
    return *f;
}

void run(benchmark::State& state, const char* fn) {
    auto& f = fixture();
    f.batch(fn);  // warm up
    // Milliseconds for a batch become seconds for one trip: a batch of 40 ms gives 40 / 1000 / 200
    // = 0.0002 s, reported as 200 microseconds.
    for (auto _ : state) state.SetIterationTime(f.batch(fn) / 1000.0 / kBatch);
}

// Both kinds of batch in turn, so that the ratio is not skewed by the machine's load changing between them.
void BM_BridgeOverBareInTurn(benchmark::State& state) {
    auto& f = fixture();
    f.batch("bare");
    f.batch("bridged");
    // Sums over all iterations, so the counter is a ratio of totals: bare batches of 20 and 30 ms
    // with bridged ones of 40 and 60 ms give 100 / 50 = 2.
    double bare = 0, bridged = 0;
    for (auto _ : state) {
        bare += f.batch("bare");
        double b = f.batch("bridged");
        bridged += b;
        // Only the bridged batch counts as the iteration's time; the bare one shows up in the
        // counter alone.
        state.SetIterationTime(b / 1000.0 / kBatch);
    }
    state.counters["bridge_over_bare"] = bare > 0 ? bridged / bare : 0;
}

void BM_BarePostMessageEcho(benchmark::State& state) { run(state, "bare"); }
void BM_BridgeRoundTrip(benchmark::State& state) { run(state, "bridged"); }
BENCHMARK(BM_BarePostMessageEcho)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_BridgeRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_BridgeOverBareInTurn)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    // The final 0 keeps a value already present in the environment, here as in the two lines
    // above.
    if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 0);
    zm::platform::markMainThread();
    if (!gtk_init_check()) {
        std::cerr << "needs a display (run under xvfb-run)\n";
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
