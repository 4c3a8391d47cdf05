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
