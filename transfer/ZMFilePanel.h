#pragma once
// The open panels of the transfer services; the default is a Gtk::FileChooserNative on the active window.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zm::transfer {

class FilePanel {
public:
    virtual ~FilePanel() = default;
    struct Options {
        bool canChooseFiles = true;
        bool canChooseDirectories = false;
        bool allowsMultipleSelection = false;
        bool canCreateDirectories = false;
        std::string startFolder;               // empty: the home folder
        std::string prompt;                    // the accept button's text
        std::vector<std::string> extensions;   // empty: any file
        bool onPhotoBrowserWindow = false;     // a sheet on the photo browser instead of the desktop window
    };
    // `done` gets the chosen paths, or nothing when the panel was dismissed; on the main thread.
    virtual void run(const Options& options, std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
};

void registerFilePanel(std::shared_ptr<FilePanel> panel);
std::shared_ptr<FilePanel> filePanel();

}  // namespace zm::transfer
