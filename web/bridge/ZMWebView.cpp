#include "web/bridge/ZMWebView.h"

#include "core/ZMFunctionTools.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace {
bool exists(const std::string& path) {
    struct stat st {};
    // An empty path counts as missing, and stat follows links, so a link to a missing file does
    // too.
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// A drop whose list of files is still being read from the dragging program. The page gets the drop event
// before that list arrives, so whoever takes the drop record waits for the latest drop to be read.
struct DropRead {
    zm::platform::TimerHandle limit;
    GCancellable* cancellable = g_cancellable_new();
    ~DropRead() { g_object_unref(cancellable); }
};
std::shared_ptr<DropRead>& latestDrop() {
    static std::shared_ptr<DropRead> read;
    return read;
}
std::vector<std::function<void()>>& dropWaiters() {
    static std::vector<std::function<void()>> waiters;
    return waiters;
}

// Stores the record of `read` unless it was settled before or a later drop replaced it, then lets the waiters
// take it.
void settleDrop(const std::shared_ptr<DropRead>& read, const std::vector<std::string>& paths) {
    read->limit.cancel();
    g_cancellable_cancel(read->cancellable);
    if (latestDrop() != read) return;
    latestDrop().reset();
    ZMWebView::performDragOperation(paths);
    auto waiters = std::move(dropWaiters());
    dropWaiters().clear();
    for (auto& w : waiters) w();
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
    auto read = std::make_shared<DropRead>();
    latestDrop() = read;
    GdkContentFormats* formats = gdk_drop_get_formats(drop);
    if (!gdk_content_formats_contain_gtype(formats, GDK_TYPE_FILE_LIST)) {
        settleDrop(read, {});
        return TRUE;
    }
    // A dragging program that never hands over its list counts as one that dropped no files.
    read->limit = zm::platform::postDelayed(ZMWebView::kDropReadLimit, [read] { settleDrop(read, {}); });
    gdk_drop_read_value_async(
        drop, GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, read->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<DropRead>> read(static_cast<std::shared_ptr<DropRead>*>(data));
            std::vector<std::string> paths;
            const GValue* v = gdk_drop_read_value_finish(GDK_DROP(source), result, nullptr);
            if (v && G_VALUE_HOLDS(v, GDK_TYPE_FILE_LIST)) {
                for (GSList* l = static_cast<GSList*>(g_value_get_boxed(v)); l; l = l->next) {
                    char* p = g_file_get_path(G_FILE(l->data));
                    if (p) paths.emplace_back(p);
                    g_free(p);
                }
            }
            settleDrop(*read, paths);
        },
        new std::shared_ptr<DropRead>(read));
    return TRUE;
}
}  // namespace

// One open script dialog; owned by its window, so destroying the window answers the page.
struct ZMScriptDialog {
    ZMWebView* owner = nullptr;
    WebKitScriptDialog* dialog = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* entry = nullptr;
    bool answered = false;

    static ZMScriptDialog* of(GtkWidget* window) {
        return static_cast<ZMScriptDialog*>(g_object_get_data(G_OBJECT(window), "zm-script-dialog"));
    }

    // Reached from the buttons, from the window's "destroy" signal and from the destructor; the
    // first call wins and later ones return at once. The result has to be set before the dialog is
    // closed, because closing lets the page's script continue.
    void answer(bool ok) {
        if (answered) return;
        answered = true;
        auto type = webkit_script_dialog_get_dialog_type(dialog);
        if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(dialog, ok);
        else if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && ok && entry)
            webkit_script_dialog_prompt_set_text(dialog, gtk_editable_get_text(GTK_EDITABLE(entry)));
        webkit_script_dialog_close(dialog);
        // Takes the window off the view's list, so the view's destructor does not meet a window
        // that no longer exists.
        if (owner) {
            auto& list = owner->dialogs_;
            list.erase(std::remove(list.begin(), list.end(), window), list.end());
        }
    }

    ~ZMScriptDialog() {
        answer(false);
        webkit_script_dialog_unref(dialog);
    }

    static void finish(GtkWidget* window, bool ok) {
        // The answer goes first, while the entry still exists. Destroying the window then raises
        // "destroy", whose Cancel has no effect any more.
        if (auto* d = of(window)) d->answer(ok);
        gtk_window_destroy(GTK_WINDOW(window));
    }

    // Returns TRUE so that WebKit shows no dialog of its own. The page waits until answer closes
    // the dialog, which is long after this function has returned; the reference taken below keeps
    // it alive until then.
    static gboolean show(WebKitWebView* view, WebKitScriptDialog* dialog, ZMWebView* owner) {
        auto type = webkit_script_dialog_get_dialog_type(dialog);
        auto& tools = ZMFunctionTools::shareFunctionTools();
        auto* d = new ZMScriptDialog;
        d->owner = owner;
        d->dialog = webkit_script_dialog_ref(dialog);
        d->window = gtk_window_new();
        GtkWindow* window = GTK_WINDOW(d->window);
        gtk_widget_set_name(d->window, "zm-script-dialog");
        // From here the window owns the record, and deleting the record answers the page if
        // nothing else has.
        g_object_set_data_full(G_OBJECT(window), "zm-script-dialog", d,
                               [](gpointer p) { delete static_cast<ZMScriptDialog*>(p); });
        // Never the page's address, nor its title: both are the page's to fill.
        gtk_window_set_title(window, tools.localizedStringFromKeyString("app_name").c_str());
        gtk_window_set_modal(window, TRUE);
        gtk_window_set_resizable(window, FALSE);
        if (auto* root = gtk_widget_get_root(GTK_WIDGET(view)); root && GTK_IS_WINDOW(root)) {
            gtk_window_set_transient_for(window, GTK_WINDOW(root));
            // Ties the dialog to the host window: when that window is destroyed, this one goes
            // with it and counts as Cancel.
            gtk_window_set_destroy_with_parent(window, TRUE);
        }

        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
        for (auto side : {&gtk_widget_set_margin_top, &gtk_widget_set_margin_bottom, &gtk_widget_set_margin_start,
                          &gtk_widget_set_margin_end})
            side(box, 16);
        const char* message = webkit_script_dialog_get_message(dialog);
        GtkWidget* label = gtk_label_new(message ? message : "");
        gtk_label_set_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_selectable(GTK_LABEL(label), TRUE);
        gtk_box_append(GTK_BOX(box), label);
        if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
            d->entry = gtk_entry_new();
            gtk_widget_set_name(d->entry, "zm-script-dialog-entry");
            const char* text = webkit_script_dialog_prompt_get_default_text(dialog);
            gtk_editable_set_text(GTK_EDITABLE(d->entry), text ? text : "");
            // The swapped connection hands the window to the handler as its first argument, so
            // Enter in the entry acts like the OK button.
            g_signal_connect_swapped(d->entry, "activate", G_CALLBACK(+[](GtkWidget* w) { finish(w, true); }), window);
            gtk_box_append(GTK_BOX(box), d->entry);
        }
        GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        gtk_widget_set_halign(buttons, GTK_ALIGN_END);
        // An alert has nothing to decline, so it gets the OK button alone.
        if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
            GtkWidget* cancel = gtk_button_new_with_label(tools.localizedStringFromKeyString("cancel").c_str());
            gtk_widget_set_name(cancel, "zm-script-dialog-cancel");
            g_signal_connect_swapped(cancel, "clicked", G_CALLBACK(+[](GtkWidget* w) { finish(w, false); }), window);
            gtk_box_append(GTK_BOX(buttons), cancel);
        }
        GtkWidget* ok = gtk_button_new_with_label(tools.localizedStringFromKeyString("btn_ok").c_str());
        gtk_widget_set_name(ok, "zm-script-dialog-ok");
        g_signal_connect_swapped(ok, "clicked", G_CALLBACK(+[](GtkWidget* w) { finish(w, true); }), window);
        gtk_box_append(GTK_BOX(buttons), ok);
        gtk_box_append(GTK_BOX(box), buttons);
        gtk_window_set_child(window, box);
        gtk_window_set_default_widget(window, ok);
        // Closing the window, or its parent going, is Cancel.
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w) {
                             if (auto* d = of(w)) d->answer(false);
                         }),
                         nullptr);
        owner->dialogs_.push_back(d->window);
        gtk_window_present(window);
        if (d->entry) gtk_widget_grab_focus(d->entry);
        return TRUE;
    }
};

ZMWebView::ZMWebView(WebKitWebView* view) : view_(view) {
    // A new widget's reference is floating; sinking it makes this object an owner, so the view
    // lives on even when no container holds it.
    g_object_ref_sink(view_);
    g_object_set_data(G_OBJECT(view_), "zm-web-view", this);
    gtk_widget_set_hexpand(GTK_WIDGET(view_), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(view_), TRUE);
    installKeys();
    installDrop();
    installDialogs();
}

ZMWebView::~ZMWebView() {
    // Both delayed tasks capture this, so they must not outlive the object.
    cut_.cancel();
    paste_.cancel();
    g_object_set_data(G_OBJECT(view_), "zm-web-view", nullptr);
    g_signal_handlers_disconnect_by_data(view_, this);
    // A dialog still open gets Cancel, so the page is not left waiting.
    for (GtkWidget* w : std::vector<GtkWidget*>(dialogs_)) {
        // The owner is cleared first, so answer leaves dialogs_ alone while the list is being
        // taken down.
        if (auto* d = ZMScriptDialog::of(w)) d->owner = nullptr;
        ZMScriptDialog::finish(w, false);
    }
    dialogs_.clear();
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_))) {
        // The host's container lets go of the view with the host.
        (void)parent;
    }
    g_object_unref(view_);
}

GtkWidget* ZMWebView::widget() const { return GTK_WIDGET(view_); }

void ZMWebView::installKeys() {
    GtkEventController* keys = gtk_event_controller_key_new();
    // In the capture phase the shortcut is seen before the web view handles the key; a true result
    // stops it from going further.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer self) -> gboolean {
                         return static_cast<ZMWebView*>(self)->performKeyEquivalent(keyval, (state & GDK_CONTROL_MASK) != 0);
                     }),
                     this);
    gtk_widget_add_controller(GTK_WIDGET(view_), keys);
}

void ZMWebView::installDialogs() {
    g_signal_connect(view_, "script-dialog", G_CALLBACK(+[](WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self) -> gboolean {
                         return ZMScriptDialog::show(view, dialog, static_cast<ZMWebView*>(self));
                     }),
                     this);
}

void ZMWebView::installDrop() {
    static gulong hook = 0;
    // One hook covers all views, and a second one would record each drop twice. If the signal is
    // not found, the hook stays 0 and the next view tries again.
    if (hook) return;
    // The view's own drop target is made with the view, so its class exists now.
    guint id = g_signal_lookup("drop", GTK_TYPE_DROP_TARGET_ASYNC);
    if (id) hook = g_signal_add_emission_hook(id, 0, onDropEmission, nullptr, nullptr);
}

bool ZMWebView::performKeyEquivalent(unsigned keyval, bool control) {
    if (!control) return false;
    // Lowering the key makes Ctrl+X work with Caps Lock or Shift held as well.
    switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_x:
        // A repeated press restarts the delay, so presses in quick succession end in a single cut;
        // paste works the same way. Copy and select all run at once.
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
    // The limit counts the dropped paths before missing ones are sorted out, and going over it
    // rejects the whole drop.
    if (paths.size() > kMaxDroppedFiles)
        return json{{"code", -20001}, {"message", tools.localizedStringFromKeyString("file_upload_oversteps_max_value")}};
    json kept = json::array();
    // A path that is missing or cannot be recorded is left out without an error. Of three paths
    // with one missing, two are returned with code 0; the error below is for when none is left.
    for (const auto& p : paths)
        if (exists(p) && ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(p, false)) kept.push_back(p);
    if (kept.empty())
        return json{{"code", -20006}, {"message", tools.localizedStringFromKeyString("file_selected_cannot_empty")}};
    return json{{"code", 0}, {"data", kept}};
}

void ZMWebView::performDragOperation(const std::vector<std::string>& paths) {
    ZMFunctionTools::shareFunctionTools().setDragResourceInfo(dropRecordForPaths(paths));
}

void ZMWebView::afterDropRead(std::function<void()> then) {
    if (!latestDrop()) {
        then();
        return;
    }
    dropWaiters().push_back(std::move(then));
}

bool ZMWebView::accessDragAt(double x, double y, double viewHeight) {
    // Leaves out the left 300 and the bottom 180 units of the view, with the limits themselves
    // allowed: at a height of 800, y may be at most 620. Without a current web path no position is
    // accepted.
    return !ZMFunctionTools::shareFunctionTools().currentWebShowPath().empty() && x >= 300 && y <= viewHeight - 180;
}
