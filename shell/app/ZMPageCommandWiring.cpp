// What the page command tables need of the windows and the desktop: filled once at start-up.
#include "shell/app/AppDelegate.h"
#include "shell/app/ZMWebPageContents.h"
#include "shell/app/ZMWindowControllers.h"
#include "core/Records.h"
#include "web/commands/ZMMainCommands.h"
#include "web/hosts/ZMSmallPageHosts.h"
#include "web/hosts/ZMWebViewController.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <giomm/file.h>
#include <glibmm/main.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/window.h>

namespace {
std::shared_ptr<ZMWebViewController> desktopHost(AppDelegate* d) {
    auto main = d ? d->mainWindowControllerSlot() : nullptr;
    auto page = main ? std::dynamic_pointer_cast<ZMMainPageHostContent>(main->contentViewController()) : nullptr;
    return page ? page->host() : nullptr;
}

}  // namespace

void zmWirePageCommands() {
    zm::web::installMainCommands();
    zm::web::installPageCommands();
    auto& s = zmMainCommandServices();
    s.currentWindowType = [] {
        auto* d = AppDelegate::shared();
        return d ? d->currentWindowType() : std::uint64_t(0);
    };
    s.openFile = [](const std::string& uri) {
        GError* error = nullptr;
        bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
        if (error) g_error_free(error);
        return ok;
    };
    s.revealFile = [](const std::string& path) {
        GFile* f = g_file_new_for_path(path.c_str());
        GFile* parent = g_file_get_parent(f);
        if (parent) {
            char* uri = g_file_get_uri(parent);
            g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
            g_free(uri);
            g_object_unref(parent);
        }
        g_object_unref(f);
    };
    s.chooseFolder = [](std::function<void(std::optional<std::string>)> done) {
        auto* d = AppDelegate::shared();
        auto main = d ? d->mainWindowControllerSlot() : nullptr;
        auto chooser = Gtk::FileChooserNative::create(
            "", Gtk::FileChooser::Action::SELECT_FOLDER,
            ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("btn_ok"), "");
        if (Gtk::Window* parent = main ? main->window().gtkWindow() : nullptr) {
            chooser->set_transient_for(*parent);
            chooser->set_modal(true);
        }
        chooser->set_select_multiple(false);
        chooser->set_create_folders(true);
        chooser->set_current_folder(Gio::File::create_for_path(g_get_home_dir()));
        // The chooser keeps itself alive until it has answered.
        auto keep = std::make_shared<Glib::RefPtr<Gtk::FileChooserNative>>(chooser);
        chooser->signal_response().connect([keep, done](int response) {
            std::optional<std::string> chosen;
            if (response == GTK_RESPONSE_ACCEPT)
                if (auto file = (*keep)->get_file()) chosen = file->get_path();
            (*keep)->hide();
            done(chosen);
            Glib::signal_idle().connect_once([keep] { keep->reset(); });
        });
        chooser->show();
    };
    s.mainWindowControl = [](std::int64_t type) {
        auto* d = AppDelegate::shared();
        auto main = d ? d->mainWindowControllerSlot() : nullptr;
        if (!main) return;
        Gtk::Window* w = main->window().gtkWindow();
        auto host = desktopHost(d);
        bool full = host && host->isFullScreen();
        if (type == 0 && !full && w) w->fullscreen();
        else if (type == 1 && full && w) w->unfullscreen();
        else if (type == 2) main->close();
        else if (type == 3 && w) w->minimize();  // minimizing a minimized window changes nothing
    };
    s.changeZoomFactor = [](double factor) {
        auto* d = AppDelegate::shared();
        auto main = d ? d->mainWindowControllerSlot() : nullptr;
        if (!main) return false;
        main->changeZoomFactor(factor);
        if (auto host = desktopHost(d)) host->changeZoomFactor(factor);
        return true;
    };
    s.closeMediaWindows = [] {
        auto* d = AppDelegate::shared();
        if (!d) return;
        if (auto m = d->movieWindowController()) m->close();
        if (auto m = d->musicWindowController()) m->close();
        d->cameraHasDelelted(nullptr);
    };
    s.cameraHasDeleted = [](const nlohmann::ordered_json& camera) {
        if (auto* d = AppDelegate::shared()) d->cameraHasDelelted(&camera);
    };
    s.showCamera = [](const nlohmann::ordered_json& camera, const std::string& ip, const std::string& port) {
        auto* d = AppDelegate::shared();
        if (!d) return;
        auto window = d->cameraWindowController();
        auto content = window ? std::dynamic_pointer_cast<ZMCameraPageHostContent>(window->contentViewController()) : nullptr;
        if (!content) return;
        content->host()->setReadCameraInfoB([camera] { return camera; });
        content->host()->loadPageWithIp(ip, port);
        window->makeKeyAndOrderFront();
    };
}
