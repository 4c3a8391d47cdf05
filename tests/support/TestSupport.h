#pragma once
// Fixtures shared by the suites.
#include "platform/VirtualScheduler.h"

#include <memory>
#include <string>

namespace zm::test {

// This process's temporary root; XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_DOWNLOAD_DIR and HOME lie in it.
const std::string& tempRoot();

// Installs a virtual clock for the life of the object.
class VirtualClock {
public:
    VirtualClock() : sched_(std::make_shared<platform::VirtualScheduler>()) { platform::setScheduler(sched_); }
    ~VirtualClock() { platform::setScheduler(nullptr); }
    void advance(double seconds) { sched_->advance(seconds); }
    double now() const { return sched_->now(); }
    platform::VirtualScheduler& scheduler() { return *sched_; }

private:
    std::shared_ptr<platform::VirtualScheduler> sched_;
};

}  // namespace zm::test

#include <glib.h>

#include <vector>

namespace zm::test {

// Collects the GLib log lines (g_warning, g_message, …) written while it lives.
class LogCapture {
public:
    LogCapture() { previous_ = g_log_set_default_handler(&LogCapture::handle, this); }
    ~LogCapture() { g_log_set_default_handler(previous_, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    const std::vector<std::string>& lines() const { return lines_; }
    bool contains(const std::string& part) const {
        for (const auto& l : lines_)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

private:
    static void handle(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
        static_cast<LogCapture*>(self)->lines_.emplace_back(message ? message : "");
    }
    GLogFunc previous_ = nullptr;
    std::vector<std::string> lines_;
};

}  // namespace zm::test
