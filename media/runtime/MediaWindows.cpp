/*
 * Keeps the process-wide slots through which the media services reach windows and openers supplied
 * by the layers above. Each register function stores into a slot of one registry and the matching
 * getter reads it back, all under a single mutex. Window slots and the main-window provider start
 * empty, so callers must handle a null result, while the document opener starts with a default
 * based on GIO.
 */
#include "media/runtime/MediaWindows.h"

#include <gio/gio.h>

#include <mutex>

namespace zm::media {

namespace {

class DefaultDocumentOpener : public DocumentOpener {
public:
    bool openFile(const std::string& localPath) override {
        GFile* file = g_file_new_for_path(localPath.c_str());
        char* uri = g_file_get_uri(file);
        GError* err = nullptr;
        const bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &err);
        if (!ok) {
            g_message("document open failed: %s", err ? err->message : "");
            g_clear_error(&err);
        }
        g_free(uri);
        g_object_unref(file);
        return ok;
    }
};

struct Registry {
    std::mutex mu;
    std::shared_ptr<PhotoBrowserHost> photo;
    std::shared_ptr<MovieWindows> movie;
    std::shared_ptr<MusicWindows> music;
    std::shared_ptr<DocumentOpener> opener = std::make_shared<DefaultDocumentOpener>();
    std::function<Gtk::Window*()> mainWindow;
};

Registry& registry() {
    // Allocated once and not destroyed, so the slots stay usable even while other static objects
    // are torn down at exit.
    static Registry* r = new Registry();
    return *r;
}

template <class T>
void put(std::shared_ptr<T>& slot, std::shared_ptr<T> v) {
    std::lock_guard lock(registry().mu);
    slot = std::move(v);
}
template <class T>
std::shared_ptr<T> get(std::shared_ptr<T>& slot) {
    std::lock_guard lock(registry().mu);
    // The returned copy shares ownership, so an object in use survives a later registration that
    // replaces it.
    return slot;
}

}  // namespace

void registerPhotoBrowserHost(std::shared_ptr<PhotoBrowserHost> host) { put(registry().photo, std::move(host)); }
std::shared_ptr<PhotoBrowserHost> photoBrowserHost() { return get(registry().photo); }
void registerMovieWindows(std::shared_ptr<MovieWindows> windows) { put(registry().movie, std::move(windows)); }
std::shared_ptr<MovieWindows> movieWindows() { return get(registry().movie); }
void registerMusicWindows(std::shared_ptr<MusicWindows> windows) { put(registry().music, std::move(windows)); }
std::shared_ptr<MusicWindows> musicWindows() { return get(registry().music); }
void registerDocumentOpener(std::shared_ptr<DocumentOpener> opener) {
    // Registering null brings the default opener back, so documentOpener() does not return null.
    put(registry().opener, opener ? std::move(opener) : std::make_shared<DefaultDocumentOpener>());
}
std::shared_ptr<DocumentOpener> documentOpener() { return get(registry().opener); }
void registerMainWindowProvider(std::function<Gtk::Window*()> provider) {
    std::lock_guard lock(registry().mu);
    registry().mainWindow = std::move(provider);
}
Gtk::Window* mainWindow() {
    std::function<Gtk::Window*()> f;
    {
        std::lock_guard lock(registry().mu);
        // The provider is copied out and called without the lock, so it may use the other registry
        // functions without deadlocking.
        f = registry().mainWindow;
    }
    return f ? f() : nullptr;
}

}  // namespace zm::media
