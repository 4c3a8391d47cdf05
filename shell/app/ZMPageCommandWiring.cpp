// What the page command tables need of the windows and the desktop: filled once at start-up.
#include "shell/app/ZMPageCommandWiring.h"

#include "shell/app/AppDelegate.h"
#include "shell/app/ZMWebPageContents.h"
#include "shell/app/ZMWindowControllers.h"
#include "kit/ZMKitTypes.h"
#include "core/Records.h"
#include "transfer/ZMFilePanel.h"
#include "web/commands/ZMMainCommands.h"
#include "web/hosts/ZMSmallPageHosts.h"
#include "web/hosts/ZMWebViewController.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <giomm/file.h>
#include <glibmm/main.h>
#include <gtkmm/window.h>

#include <filesystem>

namespace {
// Walks from the delegate through the main window controller and its content to the page's host. A
// null at any step gives null, so callers test only the result. The cast also gives null when the
// window holds some other kind of content.
std::shared_ptr<ZMWebViewController> desktopHost(AppDelegate* d) {
    auto main = d ? d->mainWindowControllerSlot() : nullptr;
    auto page = main ? std::dynamic_pointer_cast<ZMMainPageHostContent>(main->contentViewController()) : nullptr;
    return page ? page->host() : nullptr;
}

// Looked up again by each row when it runs, so no row stores a pointer to the tools.
ZMFunctionTools& tools() { return ZMFunctionTools::shareFunctionTools(); }

// The text entries of a page's list; other entries are left out.
std::vector<std::string> texts(const nlohmann::ordered_json& list) {
    // Order and duplicates are kept: ["a", 3, "b"] gives "a" and "b". Anything but an array gives
    // an empty list, not an error, so the caller's tools call still runs and receives no paths.
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& v : list)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

using AppCenterOp = void (ZMFunctionTools::*)(const ZMFunctionTools::json&, ZMFunctionTools::CommandReplyBlock);

}  // namespace

// Fills the caller's table in place. Apart from the member pointer in the app center rows, the
// lambdas capture nothing, so none of them depends on `s` or on this function's locals afterwards.
// Each reply block is moved on to the tools, so a row must not use it after that call.
void zmWireFrontEndServices(ZMMainCommandServices& s) {
    using json = nlohmann::ordered_json;
    using Reply = ZMMainCommandServices::Reply;
    s.downloadSelectedFiles = [](const std::vector<ZMFileInfo>& files, bool forMainWindow, Reply r) {  // 0, photo 1
        tools().downloadSelectedFiles(files, forMainWindow, std::move(r));
    };
    s.uploadFileToDesPath = [](const std::string& desPath, bool isFolder, Reply r) {  // 2
        tools().uploadFileToDesPath(desPath, isFolder, std::move(r));
    };
    s.deleteLocalFiles = [](const json& list, Reply r) { tools().deleteLocalFiles(texts(list), std::move(r)); };  // 14
    s.localFileIsExist = [](const std::string& path, Reply r) { tools().localFileIsExistWithPath(path, std::move(r)); };  // 16
    s.uploadFileToPhotoAlbum = [](const std::string& desPath, const json& pics, const json& movies, Reply r) {  // 67
        // An empty path is passed on as "no folder" instead of as a folder with an empty name;
        // "/a" arrives as a folder holding "/a".
        std::optional<std::string> folder;
        if (!desPath.empty()) folder = desPath;
        tools().uploadFileToPhotoAlbumWithDesPath(folder, texts(pics), texts(movies), std::move(r));
    };
    s.dragUploadFiles = [](const json& paths, const std::string& desPath, ZMMainCommandServices::Result r) {  // 71
        tools().dragUploadFiles(texts(paths), desPath, std::move(r));
    };
    s.exportContainerLog = [](const std::string& containerId, Reply r) {  // 74
        // The tools method takes its argument as JSON, so the id is wrapped as a JSON string
        // value.
        tools().exportDockerContainerLogWithContainerId(json(containerId), std::move(r));
    };
    s.changeAccountHeader = [](Reply r) { tools().changeAccountHeaderWithComplateBlock(std::move(r)); };  // 11
    s.sendFeedback = [](const std::string& contact, const std::string& content, bool sendLog, Reply r) { tools().sendFeedbackWithContact(contact, content, sendLog, std::move(r)); };  // 50
    s.enterFeedbackPage = [](Reply r) { tools().userEnterFeedbackPageWithResponseBlock(std::move(r)); };  // 57
    s.exitFeedbackPage = [](Reply r) { tools().userExistFeedbackPageWithResponseBlock(std::move(r)); };  // 58
    s.uploadFeedbackMedia = [](Reply r) { tools().userUploadFeedbackMediaWithResponseBlock(std::move(r)); };  // 59
    s.feedbackMediaProgress = [](const std::string& key, Reply r) { tools().userUploadFeedbackMediaProgressWithTaskKey(key, std::move(r)); };  // 60
    s.cancelFeedbackMedia = [](const std::string& key, Reply r) { tools().userCancelFeedbackMediaWithTaskKey(key, std::move(r)); };  // 61
    s.userSendFeedback = [](const std::string& contact, const std::string& content, bool sendLog, const std::string& type, Reply r) { tools().userSendFeedbackWithContact(contact, content, sendLog, type, std::move(r)); };  // 62
    s.uploadDeskBackgroundImage = [](Reply r) { tools().uploadDeskBackgroudImageFromComputerWithResponseBlock(std::move(r)); };  // 63
    // 35 to 47, in the page's order.
    const AppCenterOp appCenter[] = {
        &ZMFunctionTools::appCenterGetAppListWithParams,          &ZMFunctionTools::appCenterGetAppDetailInfoWithParams,
        &ZMFunctionTools::appCenterInstallAppWithParams,          &ZMFunctionTools::appCenterUninstallAppWithParams,
        &ZMFunctionTools::appCenterUpdateAppWithParams,           &ZMFunctionTools::appCenterGetAppStatusProgressWithParams,
        &ZMFunctionTools::appCenterCheckAppNeedUpdateWithParams,  &ZMFunctionTools::appCenterManageAppWithParams,
        &ZMFunctionTools::appCenterCheckSelfNeedUpdateWithParams, &ZMFunctionTools::appCenterCancelInstallWithParams,
        &ZMFunctionTools::appCenterSetAppAccessFolderWithParams,  &ZMFunctionTools::appCenterGetAllAppStatusProgressWithParams,
        &ZMFunctionTools::appCenterManageAppsWithParams,
    };
    // The command number comes only from the position in the array: the first entry gets 35, the
    // install entry 37 and the last of the thirteen 47. An entry inserted in the middle would
    // shift the number of every entry after it, so new ones belong at the end.
    std::int64_t cmd = 35;
    // `op` is captured by value because both the array and the loop variable are gone by the time
    // a page sends the command.
    for (AppCenterOp op : appCenter)
        s.appCenter[cmd++] = [op](const json& params, Reply r) { (tools().*op)(params, std::move(r)); };
}

void zmWirePageCommands() {
    zm::web::installMainCommands();
    zm::web::installPageCommands();
    // A reference, so the assignments below land in the shared table and not in a copy. The rows
    // ask for the delegate at each call, and so follow windows that come and go after start-up.
    auto& s = zmMainCommandServices();
    zmWireFrontEndServices(s);
    // Without a delegate the window type reads 0.
    s.currentWindowType = [] {
        auto* d = AppDelegate::shared();
        return d ? d->currentWindowType() : std::uint64_t(0);
    };
    // The page learns only whether the launch succeeded. GLib sets the error on failure and leaves
    // it to the caller, so it is freed here and its text dropped.
    s.openFile = [](const std::string& uri) {
        GError* error = nullptr;
        bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
        if (error) g_error_free(error);
        return ok;
    };
    // Opens the folder that holds the file, not the file itself: "/a/b.txt" opens "/a". The root
    // has no parent, so nothing is opened for it. Both GFile objects and the URI string are owned
    // here and released by hand; a failed launch is ignored.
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
    s.qrCodePicture = []() -> std::optional<std::string> {  // 51
        std::string path = ZMImage::resourceFolder() + "/QRcode.jpg";
        std::error_code ec;
        // The error_code overload makes a missing or unreadable path count as "no picture" instead
        // of throwing.
        if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
        return path;
    };
    s.chooseFolder = [](std::function<void(std::optional<std::string>)> done) {  // 25
        zm::transfer::FilePanel::Options options;
        options.canChooseFiles = false;
        options.canChooseDirectories = true;
        options.canCreateDirectories = true;
        options.prompt = tools().localizedStringFromKeyString("btn_ok");
        // `done` is copied into the callback because the panel may answer after this function has
        // returned. It is called on both branches: no answer, an empty list or more than one
        // folder all become "nothing chosen".
        zm::transfer::filePanel()->run(options, [done](std::optional<std::vector<std::string>> chosen) {
            if (chosen && chosen->size() == 1) done(chosen->front());
            else done(std::nullopt);
        });
    };
    s.mainWindowControl = [](std::int64_t type) {
        auto* d = AppDelegate::shared();
        auto main = d ? d->mainWindowControllerSlot() : nullptr;
        if (!main) return;
        Gtk::Window* w = main->window().gtkWindow();
        auto host = desktopHost(d);
        // Full screen is judged by the page's host, not by the GTK window. With no host it counts
        // as false, so type 0 still goes ahead and type 1 does nothing. Types other than 0 to 3
        // are ignored.
        bool full = host && host->isFullScreen();
        if (type == 0 && !full && w) w->fullscreen();
        else if (type == 1 && full && w) w->unfullscreen();
        else if (type == 2) main->close();
        else if (type == 3 && w) w->minimize();  // minimizing a minimized window changes nothing
    };
    // The factor goes to both the window controller and the page. The result is false only when
    // there is no main window; a missing page host still gives true.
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
        // The same delegate call as in the row below, but with null in place of a particular
        // camera.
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
        // The reader is set before the page loads, so the camera's data is there when the page
        // asks for it. It holds its own copy, since the reference may not outlive this call. The
        // window comes forward last, and not at all if its content is of another kind.
        content->host()->setReadCameraInfoB([camera] { return camera; });
        content->host()->loadPageWithIp(ip, port);
        window->makeKeyAndOrderFront();
    };
}
