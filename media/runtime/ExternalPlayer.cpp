/*
 * Decides whether a path leads to an acceptable player, builds the argument vector for it, starts
 * and tracks the process, and supplies the dialog that asks for a path. The verdict and the vector
 * both rest on programToRun, which resolves links and desktop entries down to one final file, so
 * they judge by the same rules. PlayerProcess::launch takes a vector of that form and returns an
 * object owning the GSubprocess reference. The current picker is shared by the whole process and
 * guarded by a mutex.
 */
#include "media/runtime/ExternalPlayer.h"

#include "core/ZMFunctionTools.h"
#include "core/session/ZMDeviceManager.h"
#include "media/runtime/MediaWindows.h"
#include "platform/Xdg.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtkmm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

namespace zm::media {

namespace fs = std::filesystem;

namespace {

// ASCII only and independent of the locale, so the bytes of UTF-8 names pass through unchanged.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
    return s;
}

// A path ending in "/" gives an empty name, which acceptedName then refuses.
std::string lastComponent(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the start of the name counts: "/usr/bin/VLC-wrapper" passes, while "/opt/myvlc" and
// "org.example.vlc.desktop" do not.
bool acceptedName(const std::string& path) {
    const std::string name = lower(lastComponent(path));
    return name.rfind("vlc", 0) == 0 || name.rfind("iina", 0) == 0;
}

// The length must exceed 8, so a file called just ".desktop" is not an entry.
bool isDesktopEntry(const std::string& path) {
    const std::string name = lower(lastComponent(path));
    return name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0;
}

// stat follows links, so the type and the permission are those of the target; a folder is refused
// even though it may carry the execute bit.
bool isExecutableRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && path.front() == '/' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isHttpAddress(const std::string& s) {
    const std::string l = lower(s.substr(0, 8));
    return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0;
}

// The file a path finally names, every link followed; nothing when it does not exist.
std::optional<fs::path> finalFile(const std::string& path) {
    // The error_code form reports a missing path or a link loop without throwing.
    std::error_code ec;
    auto real = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return real;
}

// Where the path itself lies: its folder with links followed, its own name kept.
std::optional<fs::path> placeOf(const std::string& path) {
    fs::path p(path);
    std::error_code ec;
    auto parent = fs::canonical(p.parent_path(), ec);
    if (ec) return std::nullopt;
    return parent / p.filename();
}

std::vector<fs::path> canonicalFolders(const std::vector<std::string>& folders) {
    std::vector<fs::path> out;
    for (const auto& f : folders) {
        // A folder that does not exist is left out; nothing can lie in it.
        std::error_code ec;
        auto real = fs::canonical(f, ec);
        if (!ec) out.push_back(real);
    }
    return out;
}

// Compares by path components, so both sides must already be canonical. For the folder "/a/b",
// "/a/b/vlc" becomes "vlc" and is inside, while "/a/bc/vlc" becomes "../bc/vlc" and is outside,
// although a plain text prefix would match. The folder itself gives "." and counts as inside.
bool insideAny(const fs::path& path, const std::vector<fs::path>& folders) {
    for (const auto& folder : folders) {
        auto rel = path.lexically_relative(folder);
        if (!rel.empty() && *rel.begin() != "..") return true;
    }
    return false;
}

std::vector<fs::path> applicationFolders() {
    std::vector<std::string> folders{zm::platform::dataHome() + "/applications"};
    for (const auto& d : zm::platform::dataDirs()) folders.push_back(d + "/applications");
    return canonicalFolders(folders);
}

// Neither the path nor the file it leads to lies where received files land.
bool outsideReceivedFiles(const std::string& path, const std::vector<fs::path>& received) {
    // Both places matter: a link lying in the downloads folder is caught by its own place, and a
    // link elsewhere pointing into that folder by its final file. If either cannot be resolved the
    // answer is false, which refuses the path.
    auto place = placeOf(path);
    auto file = finalFile(path);
    return place && file && !insideAny(*place, received) && !insideAny(*file, received);
}

// The program a desktop entry starts, as an absolute path; nothing when its Exec names none.
std::optional<std::string> entryProgram(const std::string& entry) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (!info) return std::nullopt;
    std::optional<std::string> out;
    if (const char* exe = g_app_info_get_executable(G_APP_INFO(info))) {
        // A bare program name is looked up in PATH, so "Exec=vlc %U" may give "/usr/bin/vlc". Only
        // the first word counts: "Exec=env vlc" gives the path of env, which programToRun refuses
        // by its name.
        char* found = exe[0] == '/' ? g_strdup(exe) : g_find_program_in_path(exe);
        if (found) out = std::string(found);
        g_free(found);
    }
    g_object_unref(info);
    return out;
}

// The file that will really run for a player path: the path itself or the program its desktop entry names,
// links followed. Both the named and the final file must be players by name, the final one an executable
// regular file, and nothing on the way may lie where received files land; an entry counts only from the
// application folders.
std::optional<std::string> programToRun(const std::string& path) {
    // The cheap checks on the text come first; a relative path is refused because its meaning
    // would depend on the working folder.
    if (path.empty() || path.front() != '/' || !acceptedName(path)) return std::nullopt;
    const auto received = canonicalFolders(ZMFunctionTools::receivedFileFolders());
    if (!outsideReceivedFiles(path, received)) return std::nullopt;
    std::string program = path;
    if (isDesktopEntry(path)) {
        // The entry is judged by its final file, so a link inside an application folder to an
        // entry stored elsewhere does not count.
        auto entry = finalFile(path);
        if (!entry || !isRegularFile(entry->string()) || !insideAny(*entry, applicationFolders())) return std::nullopt;
        auto named = entryProgram(entry->string());
        // The named program gets the same name and folder checks as the path did, since the place
        // of the entry says nothing about the place of its program.
        if (!named || !acceptedName(*named) || !outsideReceivedFiles(*named, received)) return std::nullopt;
        program = *named;
    }
    // A link called "vlc" that leads to another program fails here on the final name. The resolved
    // path is returned, not the link, so the caller starts the file that was checked.
    auto real = finalFile(program);
    if (!real || !acceptedName(real->string()) || !isExecutableRegularFile(real->string())) return std::nullopt;
    return real->string();
}

}  // namespace

int judgePlayerPath(const std::string& path) {
    struct stat st {};
    // lstat looks at the path itself, so a dangling link exists and is answered with -2 rather
    // than -1.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return -1;
    return programToRun(path) ? 0 : -2;
}

std::optional<std::string> playerExecutable(const std::string& playerPath) { return programToRun(playerPath); }

// Looks first for the session's tokens anywhere in the text, then for token-like member names in
// the query, which also catches tokens the session does not hold.
bool addressCarriesToken(const std::string& address) {
    auto& dm = ZMFunctionTools::singleDeviceManager();
    // An empty token must be skipped, because find would locate it in every address.
    for (const std::string& token : {dm.accessToken(), dm.deviceToken()})
        if (!token.empty() && address.find(token) != std::string::npos) return true;
    auto q = address.find('?');
    if (q == std::string::npos) return false;
    std::string query = address.substr(q + 1);
    // The fragment is no part of the query; left in, it would be read as the tail of the last
    // member.
    if (auto hash = query.find('#'); hash != std::string::npos) query.resize(hash);
    size_t start = 0;
    // For "a=1&kid=2" the items start at 0 and 4; the last one ends at 9, which moves start to 10
    // and ends the loop. Empty items, as from "&&", match no name.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string item = query.substr(start, end - start);
        std::string name = lower(item.substr(0, item.find('=')));
        // Names are compared decoded, so "%6Bid" is recognised as "kid". They are lowered again
        // afterwards because an escape can yield a capital: "%4B" is "K". A malformed escape
        // returns null and the raw name is used.
        char* decoded = g_uri_unescape_string(name.c_str(), nullptr);
        if (decoded) {
            name = lower(decoded);
            g_free(decoded);
        }
        if (name == "kid" || name == "accesstoken" || name == "ak" || name == "token" || name == "sign") return true;
        start = end + 1;
    }
    return false;
}

// Unsuitable items are dropped silently and the rest keep their order. Of an address with
// "?token=x", an existing "/v/a.mp4" and a relative "b.mp4", only "/v/a.mp4" remains.
std::optional<std::vector<std::string>> playerArgumentVector(const std::string& playerPath,
                                                             const std::vector<std::string>& items) {
    auto exe = playerExecutable(playerPath);
    if (!exe) return std::nullopt;
    // "--" marks the end of options by the usual command line convention, so what follows is read
    // as items to play.
    std::vector<std::string> argv{*exe, "--"};
    for (const auto& item : items) {
        if (item.empty()) continue;
        if (isHttpAddress(item)) {
            if (!addressCarriesToken(item)) argv.push_back(item);
        } else if (item.front() == '/' && isRegularFile(item)) {
            argv.push_back(item);
        }
    }
    // Two elements are just the program and "--", so no item was accepted.
    if (argv.size() == 2) return std::nullopt;
    return argv;
}

// Adopts the caller's reference without adding one; the destructor gives it back, which leaves the
// process itself running.
PlayerProcess::PlayerProcess(GSubprocess* process) : process_(process) {}
PlayerProcess::~PlayerProcess() {
    if (process_) g_object_unref(process_);
}

// GLib clears the identifier once the process has been reaped, so null means it has ended.
bool PlayerProcess::isRunning() const { return g_subprocess_get_identifier(process_) != nullptr; }

void PlayerProcess::terminate() {
    if (isRunning()) g_subprocess_send_signal(process_, SIGTERM);
}

int PlayerProcess::pid() const {
    const char* id = g_subprocess_get_identifier(process_);
    return id ? std::atoi(id) : 0;
}

// Blocks the calling thread, looking every 10 ms. The state is checked before the clock, so 0
// seconds answers at once, and a process that has already ended gives true whatever the limit.
bool PlayerProcess::waitForExit(double seconds) {
    // The process is reaped by GLib's worker; poll its identifier rather than block on a main loop.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (isRunning()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Null means nothing was started; error is filled only when the start itself failed, not for an
// empty argv.
std::shared_ptr<PlayerProcess> PlayerProcess::launch(const std::vector<std::string>& argv, std::string* error) {
    if (argv.empty()) return nullptr;
    // These pointers borrow the strings in argv, which must stay unchanged until the start has
    // returned. GLib finds the end of the list by the closing null.
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* err = nullptr;
    GSubprocess* p = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_NONE, &err);
    if (!p) {
        if (error) *error = err ? err->message : "launch failed";
        g_clear_error(&err);
        return nullptr;
    }
    // Nobody waits for the player; the wait only reaps it when it ends.
    g_subprocess_wait_async(p, nullptr, nullptr, nullptr);
    // The reference from g_subprocess_newv passes to the object, so it is not released here.
    return std::make_shared<PlayerProcess>(p);
}

namespace {

class NativePlayerPicker : public PlayerPicker {
public:
    void pick(const Options& options, std::function<void(std::optional<std::string>)> done) override {
        auto chooser = Gtk::FileChooserNative::create("", Gtk::FileChooser::Action::OPEN, options.acceptLabel, "");
        // Without a main window the dialog still opens, only with no parent and not modal.
        if (Gtk::Window* parent = mainWindow()) {
            chooser->set_transient_for(*parent);
            chooser->set_modal(true);
        }
        chooser->set_select_multiple(false);
        chooser->set_create_folders(false);
        auto filter = Gtk::FileFilter::create();
        filter->add_pattern("*.desktop");
        for (const char* mime : {"application/x-executable", "application/x-pie-executable", "application/x-sharedlib",
                                 "application/x-shellscript", "application/x-desktop"})
            filter->add_mime_type(mime);
        chooser->set_filter(filter);
        if (!options.startFolder.empty())
            chooser->set_current_folder(Gio::File::create_for_path(options.startFolder));
        // Held here until it answers; its own handler must not hold it, or it would never go.
        open_.push_back(chooser);
        Gtk::FileChooserNative* raw = chooser.get();
        chooser->signal_response().connect([this, raw, done](int response) {
            Gtk::FileChooserNative* chooser = raw;
            std::optional<std::string> chosen;
            // A cancel leaves chosen empty. An accepted file without a local path becomes "", for
            // which judgePlayerPath gives -1, so the caller can tell a refusal from a cancel.
            if (response == GTK_RESPONSE_ACCEPT) {
                if (auto file = chooser->get_file()) chosen = file->get_path();
                if (chosen && chosen->empty()) chosen.reset();
                if (!chosen) chosen = std::string();  // confirmed without a usable file: refused below
            }
            chooser->hide();
            done(chosen);
            // Released once its signal has returned.
            Glib::signal_idle().connect_once([this, raw] {
                std::erase_if(open_, [raw](const auto& c) { return c.get() == raw; });
            });
        });
        chooser->show();
    }

private:
    // The references that keep the open dialogs alive; each is removed by its own response.
    std::vector<Glib::RefPtr<Gtk::FileChooserNative>> open_;
};

std::mutex g_pickerMu;
std::shared_ptr<PlayerPicker> g_picker;

}  // namespace

// Registering null brings the default picker back on the next request.
void registerPlayerPicker(std::shared_ptr<PlayerPicker> picker) {
    std::lock_guard lock(g_pickerMu);
    g_picker = std::move(picker);
}

// The default is created on first use, under the lock so that only one is made. The caller gets a
// share of its own, so a picker in use survives being replaced.
std::shared_ptr<PlayerPicker> playerPicker() {
    std::lock_guard lock(g_pickerMu);
    if (!g_picker) g_picker = std::make_shared<NativePlayerPicker>();
    return g_picker;
}

}  // namespace zm::media
