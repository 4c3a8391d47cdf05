#pragma once
// A private X server with a window manager (openbox), made the default display of this process unless asked
// not to: for windows that need one (full screen, focus, stacking) without disturbing the shared display of the
// other programs.
#include <gdk/gdk.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zm::test {

class ManagedDisplay {
public:
    // Servers started at the same moment by other programs can race for a display number: a few tries.
    bool start(bool makeDefault = true) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (startOnce(makeDefault)) return true;
            stop();
            ::usleep(200000);
        }
        return false;
    }
    ~ManagedDisplay() { stop(); }
    const std::string& name() const { return name_; }
    bool started = false;
    // Runs xdotool on this display.
    bool xdotool(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"env", "DISPLAY=" + name_, "xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runArgv(argv);
    }
    // What xprop prints on this display for `args` ("" when it fails).
    std::string xprop(const std::string& args) const {
        std::string cmd = "xprop -display " + name_ + " " + args + " 2>/dev/null";
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p)) out += buf;
            ::pclose(p);
        }
        return out;
    }

private:
    bool startOnce(bool makeDefault) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        xvfb_ = ::fork();
        if (xvfb_ == 0) {
            quietChild();
            ::close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                     (char*)nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        char buf[32] = {0};
        ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
        ::close(fds[0]);
        if (n <= 0) return false;
        name_ = ":" + std::string(buf, buf + std::strcspn(buf, "\n"));
        wm_ = ::fork();
        if (wm_ == 0) {
            quietChild();
            ::setenv("DISPLAY", name_.c_str(), 1);
            ::execlp("openbox", "openbox", "--sm-disable", (char*)nullptr);
            ::_exit(127);
        }
        display_ = gdk_display_open(name_.c_str());
        if (!display_) return false;
        // A loaded machine can take a while to bring the window manager up.
        for (int i = 0; i < 400 && !wmRunning(); ++i) ::usleep(50000);
        if (makeDefault) {
            previous_ = gdk_display_manager_get_default_display(gdk_display_manager_get());
            gdk_display_manager_set_default_display(gdk_display_manager_get(), display_);
        }
        return wmRunning();
    }
    void stop() {
        if (previous_) gdk_display_manager_set_default_display(gdk_display_manager_get(), previous_);
        previous_ = nullptr;
        // Closed before its server goes, which would otherwise end this process.
        if (display_) gdk_display_close(display_);
        display_ = nullptr;
        for (pid_t* p : {&wm_, &xvfb_})
            if (*p > 0) {
                ::kill(*p, SIGTERM);
                ::waitpid(*p, nullptr, 0);
                *p = 0;
            }
    }
    static bool runArgv(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int status = -1;
        if (!g_spawn_sync(nullptr, args.data(), nullptr,
                          GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                          nullptr, nullptr, nullptr, nullptr, &status, nullptr))
            return false;
        return g_spawn_check_wait_status(status, nullptr);
    }
    // The servers go with this process, however it ends, and keep none of its output streams.
    static void quietChild() {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
    }
    bool wmRunning() const { return xprop("-root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }
    std::string name_;
    pid_t xvfb_ = 0, wm_ = 0;
    GdkDisplay* display_ = nullptr;
    GdkDisplay* previous_ = nullptr;
};


}  // namespace zm::test
