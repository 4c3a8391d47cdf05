#pragma once
// What the media services need of the layers above them: the photo-browser page in its window, the movie
// and music windows, the desktop window as the parent of the player picker, and the desktop's default
// handler for documents. The upper layers register their implementations at start-up; until they do, a
// route that needs one reports that nothing could be opened.
#include "media/runtime/RBFileModel.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Gtk {
class Window;
}

namespace zm::media {

using json = nlohmann::ordered_json;

// The photo-browser page host and its window (made on first use by the implementation).
class PhotoBrowserHost {
public:
    virtual ~PhotoBrowserHost() = default;
    virtual void setReadFileListBlock(std::function<json()> block) = 0;
    virtual bool webIsReady() = 0;
    virtual void reloadData() = 0;
    // Brings the photo-browser window to the front as the key window.
    virtual void makeKeyAndOrderFront() = 0;
};

// The movie player's delegate: answers the player's subtitle request.
class RBMoviePlayerDelegate {
public:
    virtual ~RBMoviePlayerDelegate() = default;
    virtual void moviePlayerRequestSubtitleWithModel(const RBFileModel& model,
                                                     std::function<void(bool, std::vector<struct RBSubtitleModel>)> done) = 0;
};

// The application delegate's movie window slot.
class MovieWindows {
public:
    virtual ~MovieWindows() = default;
    virtual bool hasMovieWindow() = 0;
    virtual void closeMovieWindow() = 0;
    // Plays the list in the held controller, or makes one and stores it; sets its player delegate and
    // brings its window to the front as the key window.
    virtual void showMovies(const std::vector<RBFileModelPtr>& movies, std::size_t index,
                            std::shared_ptr<RBMoviePlayerDelegate> delegate) = 0;
};

// The application delegate's music window slot.
class MusicWindows {
public:
    virtual ~MusicWindows() = default;
    virtual bool hasMusicWindow() = 0;
    virtual void closeMusicWindow() = 0;
    // playMusics:index: on the held controller, or initWithMusics:andIndex: into the slot; then to the front.
    virtual void showMusics(const std::vector<RBFileModelPtr>& musics, std::size_t index) = 0;
};

// Opens a local file with the desktop's default application; false when it could not.
class DocumentOpener {
public:
    virtual ~DocumentOpener() = default;
    virtual bool openFile(const std::string& localPath) = 0;
};

void registerPhotoBrowserHost(std::shared_ptr<PhotoBrowserHost> host);
std::shared_ptr<PhotoBrowserHost> photoBrowserHost();
void registerMovieWindows(std::shared_ptr<MovieWindows> windows);
std::shared_ptr<MovieWindows> movieWindows();
void registerMusicWindows(std::shared_ptr<MusicWindows> windows);
std::shared_ptr<MusicWindows> musicWindows();
// The default is g_app_info_launch_default_for_uri with the file's URI.
void registerDocumentOpener(std::shared_ptr<DocumentOpener> opener);
std::shared_ptr<DocumentOpener> documentOpener();
// The desktop window, parent of the player picker (nullptr: no parent).
void registerMainWindowProvider(std::function<Gtk::Window*()> provider);
Gtk::Window* mainWindow();

}  // namespace zm::media
