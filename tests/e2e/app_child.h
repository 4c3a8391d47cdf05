#pragma once
// Runs the client as a child process on a session bus of its own, with its XDG folders in a temporary
// folder, and reads what it writes to its log.
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zm::e2e {

class ClientProcess {
public:
    // `root` holds the child's XDG folders; the settings file must be written before start().
    explicit ClientProcess(std::string root) : root_(std::move(root)) {
        for (const char* d : {"config/Morvanti", "data", "cache", "Downloads"}) std::filesystem::create_directories(root_ + "/" + d);
    }
    ~ClientProcess() { kill(); }

    std::string configDir() const { return root_ + "/config"; }
    std::string serviceJsonPath() const { return root_ + "/config/Morvanti/service.json"; }

    static std::string clientPath() {
        // The test programs live in build/tests, the client in build/.
        auto p = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "zumak";
        return std::filesystem::exists(p) ? p.string() : std::string("zumak");
    }

    // Starts the client (or `program` with `args`) inside dbus-run-session; the bus address is written to a file
    // so that the test can reach the client's actions. With `ownBus` false it uses the caller's session bus.
    bool start(const std::string& program = clientPath(), const std::vector<std::string>& args = {}, bool ownBus = true) {
        busFile_ = root_ + "/bus-address";
        logFile_ = root_ + "/client.log";
        std::filesystem::remove(busFile_);
        std::string script = "echo \"$DBUS_SESSION_BUS_ADDRESS\" > '" + busFile_ + "'; exec '" + program + "'";
        for (const auto& a : args) script += " '" + a + "'";
        script += " >>'" + logFile_ + "' 2>&1";
        started_ = std::chrono::steady_clock::now();
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::setpgid(0, 0);
            setChildEnvironment();
            if (ownBus)
                ::execlp("dbus-run-session", "dbus-run-session", "--", "/bin/sh", "-c", script.c_str(), (char*)nullptr);
            else
                ::execl("/bin/sh", "/bin/sh", "-c", script.c_str(), (char*)nullptr);
            ::_exit(127);
        }
        return true;
    }

    // Starts another instance on the same session bus as the first one.
    pid_t startSecondInstance(const std::string& program = clientPath()) {
        std::string bus = busAddress();
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
            setChildEnvironment();
            std::string log = root_ + "/second.log";
            FILE* f = std::fopen(log.c_str(), "a");
            if (f) {
                ::dup2(fileno(f), 1);
                ::dup2(fileno(f), 2);
            }
            ::execl(program.c_str(), program.c_str(), (char*)nullptr);
            ::_exit(127);
        }
        return pid;
    }

    std::string log() const {
        std::ifstream in(logFile_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Waits (real time) until the log holds `text`; answers the seconds since start, or nothing.
    std::optional<double> waitForLog(const std::string& text, double seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (log().find(text) != std::string::npos)
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
            if (exited()) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    std::string busAddress() const {
        std::ifstream in(busFile_);
        std::string line;
        std::getline(in, line);
        return line;
    }

    // Activates an application action over the child's session bus.
    bool activateAction(const std::string& action) {
        std::string address = busAddress();
        if (address.empty()) return false;
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!bus) {
            if (error) g_error_free(error);
            return false;
        }
        GVariantBuilder params, data;
        g_variant_builder_init(&params, G_VARIANT_TYPE("av"));
        g_variant_builder_init(&data, G_VARIANT_TYPE("a{sv}"));
        GVariant* reply = g_dbus_connection_call_sync(bus, "com.qrtavo.nas", "/com/qrtavo/nas", "org.gtk.Actions", "Activate",
                                                      g_variant_new("(sava{sv})", action.c_str(), &params, &data), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        bool ok = reply != nullptr;
        if (reply) g_variant_unref(reply);
        if (error) g_error_free(error);
        g_object_unref(bus);
        return ok;
    }

    // Waits for the child's end; its exit status, or -1 when it was killed by a signal or is still running.
    int waitExit(double seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (exited()) return status_;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    bool exited() {
        if (pid_ <= 0) return true;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            pid_ = 0;
            return true;
        }
        return false;
    }

    void kill() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }

private:
    // The child's folders point into the root; its log lines of the "zumak" domain are written out.
    void setChildEnvironment() const {
        ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
        ::setenv("XDG_DOWNLOAD_DIR", (root_ + "/Downloads").c_str(), 1);
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("G_MESSAGES_DEBUG", "zumak", 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
    }

    std::string root_, busFile_, logFile_;
    pid_t pid_ = 0;
    int status_ = -1;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace zm::e2e
