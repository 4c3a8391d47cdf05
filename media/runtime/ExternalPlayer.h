#pragma once
// The movie player program the user installed: the check of a path, the argument vector it is started
// with, the one process the service object holds, and the picker behind the choose-player command.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GSubprocess GSubprocess;

namespace zm::media {

// 0 usable, -1 nothing exists at the path, -2 not an accepted player. Accepted: an absolute path, whose
// lower-cased name begins with "vlc" or "iina", to an executable regular file or to a desktop entry of the
// application folders whose Exec names such a program. What finally runs (links followed) must be such a
// file too, and neither the path, the entry's program nor the files they lead to may lie in a folder that
// receives files (downloads, task outputs, our cache).
int judgePlayerPath(const std::string& path);

// The file that runs for an accepted player path, links followed. Nothing for anything else.
std::optional<std::string> playerExecutable(const std::string& playerPath);

// Whether an address would hand a token to another program: a query member "kid", "accessToken", "ak",
// "token" or "sign", or the session's current account or device token anywhere in it.
bool addressCarriesToken(const std::string& address);

// The argument vector of a launch: the program, "--", then only the http(s) addresses that carry no token and
// the existing regular files, in order. Nothing when the player is not usable or no item remains.
std::optional<std::vector<std::string>> playerArgumentVector(const std::string& playerPath,
                                                             const std::vector<std::string>& items);

// One started player process; dropping the last reference does not stop it.
class PlayerProcess {
public:
    explicit PlayerProcess(GSubprocess* process);  // takes the reference
    ~PlayerProcess();
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;

    bool isRunning() const;
    // SIGTERM; harmless once it has ended.
    void terminate();
    // Process id, 0 once it has ended.
    int pid() const;
    // Waits (real time) until it has ended; false when it is still running after `seconds`.
    bool waitForExit(double seconds);

    // Starts argv[0] with the rest as arguments, no shell, the environment and folder of this process.
    static std::shared_ptr<PlayerProcess> launch(const std::vector<std::string>& argv, std::string* error);

private:
    GSubprocess* process_;
};

// The file picker of the choose-player command; tests replace it.
class PlayerPicker {
public:
    virtual ~PlayerPicker() = default;
    struct Options {
        std::string startFolder;
        std::string acceptLabel;
    };
    // `done` gets the chosen path, or nothing when the user cancelled; on the main thread.
    virtual void pick(const Options& options, std::function<void(std::optional<std::string>)> done) = 0;
};

// The default is a Gtk::FileChooserNative on the desktop window.
void registerPlayerPicker(std::shared_ptr<PlayerPicker> picker);
std::shared_ptr<PlayerPicker> playerPicker();

}  // namespace zm::media
