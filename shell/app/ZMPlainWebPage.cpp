/*
 * Shows one web page in a WebKit view that is made on first request, and only when there is a
 * display. The address function is asked again at each load(), so a later load may go elsewhere.
 * Finished loads, failed loads and empty addresses all lead to loadEnded(), which counts them and,
 * after a delay, runs the finished block once.
 */
#include "shell/app/ZMPlainWebPage.h"

#include "platform/Scheduler.h"

#include <gtkmm/widget.h>
#include <webkit/webkit.h>

ZMPlainWebPage::ZMPlainWebPage(std::function<std::string()> address, double loadedDelay, bool loadAtOnce)
    : address_(std::move(address)), loadedDelay_(loadedDelay), loadAtOnce_(loadAtOnce) {}

ZMPlainWebPage::~ZMPlainWebPage() {
    *alive_ = false;
    if (webView_) {
        // Other references may keep the view alive past this object, so its handlers, which hold a
        // raw `this`, must go first.
        g_signal_handlers_disconnect_by_data(webView_, this);
        g_object_unref(webView_);
    }
}

GtkWidget* ZMPlainWebPage::webView() {
    if (webView_) return webView_;
    if (!gdk_display_get_default()) return nullptr;
    webView_ = webkit_web_view_new();
    g_object_ref_sink(webView_);
    gtk_widget_set_hexpand(webView_, TRUE);
    gtk_widget_set_vexpand(webView_, TRUE);
    g_signal_connect(webView_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event == WEBKIT_LOAD_FINISHED) static_cast<ZMPlainWebPage*>(self)->loadEnded();
                     }),
                     this);
    g_signal_connect(webView_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) -> gboolean {
                         g_message("page load failed: %s: %s", uri ? uri : "", error ? error->message : "");
                         static_cast<ZMPlainWebPage*>(self)->loadEnded();
                         return FALSE;
                     }),
                     this);
    // load() calls webView() again; that ends at once because webView_ is already set.
    if (loadAtOnce_) load();
    return webView_;
}

Gtk::Widget* ZMPlainWebPage::view() {
    GtkWidget* w = webView();
    return w ? Glib::wrap(w) : nullptr;
}

void ZMPlainWebPage::load() {
    lastAddress_ = address_ ? address_() : std::string();
    GtkWidget* w = webView();
    if (!w) return;
    if (lastAddress_.empty()) {
        loadEnded();
        return;
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(w), lastAddress_.c_str());
}

void ZMPlainWebPage::reloadWebPage() {
    if (webView_) webkit_web_view_reload_bypass_cache(WEBKIT_WEB_VIEW(webView_));
}

void ZMPlainWebPage::loadEnded() {
    ++loadsEnded_;
    if (!finished_) return;
    std::weak_ptr<bool> alive = alive_;
    zm::platform::postDelayed(loadedDelay_, [this, alive]() {
        if (alive.expired() || !finished_) return;
        // Emptied before the call, so a second pending timer finds nothing to run and the block
        // may set a successor.
        auto block = std::move(finished_);
        finished_ = nullptr;
        block();
    });
}
