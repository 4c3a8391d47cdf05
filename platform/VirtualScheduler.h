#pragma once
// A scheduler whose delays run on a virtual clock advanced by the test. Plain posts still go to the
// GLib main context (so that they interleave with real socket events); delayed tasks wait for advance().
#include "platform/Scheduler.h"

#include <map>
#include <mutex>
#include <tuple>

namespace zm::platform {

class VirtualScheduler : public Scheduler {
public:
    void post(Task task) override;
    TimerHandle postDelayed(double seconds, Task task) override;
    double now() const override;

    // Moves the clock forward by `seconds`, running every delayed task that falls due, in order of due time
    // and, for equal times, of arming. The GLib main context is iterated (without blocking) before each task,
    // so that posted work and finished I/O are seen in between.
    void advance(double seconds);
    // Runs what is due now and drains posted work, without moving the clock.
    void runDue() { advance(0); }
    // Number of armed delayed tasks (not cancelled, not run).
    size_t pendingCount() const;
    // Due time of the earliest armed task, or a negative value when none.
    double nextDue() const;

private:
    struct Entry {
        Task task;
        std::shared_ptr<TimerHandle::State> state;
    };
    mutable std::mutex mutex_;
    double now_ = 0;
    unsigned long long seq_ = 0;
    std::map<std::pair<double, unsigned long long>, Entry> timers_;
};

// Iterates the default main context without blocking until nothing is pending.
void drainMainContext();
// Iterates the default main context (blocking up to 10 ms a turn) until `pred` holds or `realSeconds` pass.
bool pumpUntil(const std::function<bool()>& pred, double realSeconds);

}  // namespace zm::platform
