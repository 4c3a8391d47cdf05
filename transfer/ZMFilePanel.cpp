/*
 * Shows GTK's native open dialog and hands the chosen paths to a callback, behind a panel object
 * that can be replaced. Callers fetch the current panel and call run(), which returns once the
 * dialog is up; the answer comes later, from the dialog's response signal. The current panel is
 * shared state under one mutex, and the GTK one is made on demand when none is registered.
 */
#include "transfer/ZMFilePanel.h"

#include <giomm/file.h>
#include <glibmm/main.h>
#include <glibmm/miscutils.h>
#include <gtkmm/application.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/filefilter.h>
#include <gtkmm/window.h>

#include <glib.h>

#include <algorithm>
#include <mutex>

namespace zm::transfer {
namespace {

// Null when there is no default application, it is not a GTK one, or none of its windows is
// active; the chooser then opens without a parent and is not made modal.
Gtk::Window* activeWindow() {
    auto* app = GTK_APPLICATION(g_application_get_default());
    if (!app || !GTK_IS_APPLICATION(app)) return nullptr;
    GtkWindow* w = gtk_application_get_active_window(app);
    return w ? Glib::wrap(w) : nullptr;
}

class NativeFilePanel : public FilePanel {
public:
    void run(const Options& options, std::function<void(std::optional<std::vector<std::string>>)> done) override {
        // GTK's chooser picks files or folders, not both: a panel for both opens on files.
        const auto action = options.canChooseDirectories && !options.canChooseFiles
                                ? Gtk::FileChooser::Action::SELECT_FOLDER
                                : Gtk::FileChooser::Action::OPEN;
        auto chooser = Gtk::FileChooserNative::create("", action, options.prompt, "");
        if (Gtk::Window* parent = activeWindow()) {
            chooser->set_transient_for(*parent);
            chooser->set_modal(true);
        }
        chooser->set_select_multiple(options.allowsMultipleSelection);
        chooser->set_create_folders(options.canCreateDirectories);
        if (!options.extensions.empty()) {
            auto filter = Gtk::FileFilter::create();
            for (const auto& ext : options.extensions) filter->add_suffix(ext);
            chooser->set_filter(filter);
        }
        chooser->set_current_folder(
            Gio::File::create_for_path(options.startFolder.empty() ? Glib::get_home_dir() : options.startFolder));
        // This reference keeps the chooser alive after run() returns. The response handler gets
        // only a raw pointer, since a counted one held by the chooser's own signal would keep it
        // alive for good.
        open_.push_back(chooser);
        Gtk::FileChooserNative* raw = chooser.get();
        chooser->signal_response().connect([this, raw, done](int response) {
            std::optional<std::vector<std::string>> chosen;
            if (response == GTK_RESPONSE_ACCEPT) {
                chosen.emplace();
                auto files = raw->get_files();
                for (guint i = 0; i < g_list_model_get_n_items(files->gobj()); ++i) {
                    // The list hands out a new reference for each item, so each one is dropped at
                    // the end of the loop body.
                    GFile* f = G_FILE(g_list_model_get_item(files->gobj(), i));
                    if (!f) continue;
                    char* path = g_file_get_path(f);
                    // A file without a local path becomes an empty string, so one such pick gives
                    // {""} and not an empty list; callers have to test the entry itself.
                    chosen->push_back(path ? path : "");
                    g_free(path);
                    g_object_unref(f);
                }
            }
            raw->hide();
            done(std::move(chosen));
            // Released once its signal has returned.
            Glib::signal_idle().connect_once([this, raw] {
                std::erase_if(open_, [raw](const auto& c) { return c.get() == raw; });
            });
        });
        chooser->show();
    }

private:
    std::vector<Glib::RefPtr<Gtk::FileChooserNative>> open_;
};

std::mutex g_mu;
std::shared_ptr<FilePanel> g_panel;

}  // namespace

void registerFilePanel(std::shared_ptr<FilePanel> panel) {
    std::lock_guard lock(g_mu);
    g_panel = std::move(panel);
}

std::shared_ptr<FilePanel> filePanel() {
    std::lock_guard lock(g_mu);
    // Registering null therefore brings the GTK panel back at the next call.
    if (!g_panel) g_panel = std::make_shared<NativeFilePanel>();
    return g_panel;
}

}  // namespace zm::transfer
