#include "web/bridge/ZMWebView.h"

#include "core/ZMFunctionTools.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <sys/stat.h>

namespace {
bool exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// Every drop on a web view passes here before the view's own drop target takes it, so the page still
// receives the drop as usual. The files are read from the drop as a second reader.
gboolean onDropEmission(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count < 2) return TRUE;
    GObject* target = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (!GTK_IS_EVENT_CONTROLLER(target)) return TRUE;
    GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(target));
    if (!widget || !g_object_get_data(G_OBJECT(widget), "zm-web-view")) return TRUE;
    GdkDrop* drop = static_cast<GdkDrop*>(g_value_get_object(&values[1]));
    if (!drop) return TRUE;
    GdkContentFormats* formats = gdk_drop_get_formats(drop);
    if (!gdk_content_formats_contain_gtype(formats, GDK_TYPE_FILE_LIST)) {
        ZMWebView::performDragOperation({});
        return TRUE;
    }
    gdk_drop_read_value_async(
        drop, GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            std::vector<std::string> paths;
            const GValue* v = gdk_drop_read_value_finish(GDK_DROP(source), result, nullptr);
            if (v && G_VALUE_HOLDS(v, GDK_TYPE_FILE_LIST)) {
                for (GSList* l = static_cast<GSList*>(g_value_get_boxed(v)); l; l = l->next) {
                    char* p = g_file_get_path(G_FILE(l->data));
                    if (p) paths.emplace_back(p);
                    g_free(p);
                }
            }
            ZMWebView::performDragOperation(paths);
        },
        nullptr);
    return TRUE;
}
}  // namespace

ZMWebView::ZMWebView(WebKitWebView* view) : view_(view) {
    g_object_ref_sink(view_);
    g_object_set_data(G_OBJECT(view_), "zm-web-view", this);
    gtk_widget_set_hexpand(GTK_WIDGET(view_), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(view_), TRUE);
    installKeys();
    installDrop();
}

ZMWebView::~ZMWebView() {
    cut_.cancel();
    paste_.cancel();
    g_object_set_data(G_OBJECT(view_), "zm-web-view", nullptr);
    g_signal_handlers_disconnect_by_data(view_, this);
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_))) {
        // The host's container lets go of the view with the host.
        (void)parent;
    }
    g_object_unref(view_);
}

GtkWidget* ZMWebView::widget() const { return GTK_WIDGET(view_); }

void ZMWebView::installKeys() {
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer self) -> gboolean {
                         return static_cast<ZMWebView*>(self)->performKeyEquivalent(keyval, (state & GDK_CONTROL_MASK) != 0);
                     }),
                     this);
    gtk_widget_add_controller(GTK_WIDGET(view_), keys);
}

void ZMWebView::installDrop() {
    static gulong hook = 0;
    if (hook) return;
    // The view's own drop target is made with the view, so its class exists now.
    guint id = g_signal_lookup("drop", GTK_TYPE_DROP_TARGET_ASYNC);
    if (id) hook = g_signal_add_emission_hook(id, 0, onDropEmission, nullptr, nullptr);
}

bool ZMWebView::performKeyEquivalent(unsigned keyval, bool control) {
    if (!control) return false;
    switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_x:
        cut_.cancel();
        cut_ = zm::platform::postDelayed(kEditingDelay, [this]() { realSendCutMessage(); });
        return true;
    case GDK_KEY_c:
        sendEditingCommand("Copy");
        return true;
    case GDK_KEY_v:
        paste_.cancel();
        paste_ = zm::platform::postDelayed(kEditingDelay, [this]() { realSendPasteMessage(); });
        return true;
    case GDK_KEY_a:
        sendEditingCommand("SelectAll");
        return true;
    default:
        return false;
    }
}

void ZMWebView::sendEditingCommand(const char* command) { webkit_web_view_execute_editing_command(view_, command); }

ZMWebView::json ZMWebView::dropRecordForPaths(const std::vector<std::string>& paths) {
    auto& tools = ZMFunctionTools::shareFunctionTools();
    if (paths.size() > kMaxDroppedFiles)
        return json{{"code", -20001}, {"message", tools.localizedStringFromKeyString("file_upload_oversteps_max_value")}};
    json kept = json::array();
    for (const auto& p : paths)
        if (exists(p) && ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(p, false)) kept.push_back(p);
    if (kept.empty())
        return json{{"code", -20006}, {"message", tools.localizedStringFromKeyString("file_selected_cannot_empty")}};
    return json{{"code", 0}, {"data", kept}};
}

void ZMWebView::performDragOperation(const std::vector<std::string>& paths) {
    ZMFunctionTools::shareFunctionTools().setDragResourceInfo(dropRecordForPaths(paths));
}

bool ZMWebView::accessDragAt(double x, double y, double viewHeight) {
    return !ZMFunctionTools::shareFunctionTools().currentWebShowPath().empty() && x >= 300 && y <= viewHeight - 180;
}
