/*
 * Keeps delayed tasks in a map ordered by due time and then by arming number, and moves its own
 * clock only inside advance(), from one due time to the next. The mutex guards the clock and the
 * map but is released while a task runs, so a task may arm further timers or read the time.
 */
#include "platform/VirtualScheduler.h"

#include <glib.h>

#include <chrono>

namespace zm::platform {

void VirtualScheduler::post(Task task) { makeGLibScheduler()->post(std::move(task)); }

TimerHandle VirtualScheduler::postDelayed(double seconds, Task task) {
    auto state = std::make_shared<TimerHandle::State>();
    std::lock_guard<std::mutex> lock(mutex_);
    double due = now_ + (seconds > 0 ? seconds : 0);
    // The arming number keeps equal due times apart and in order; the state is shared with the
    // returned handle.
    timers_.emplace(std::make_pair(due, seq_++), Entry{std::move(task), state});
    return TimerHandle(state);
}

double VirtualScheduler::now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

void VirtualScheduler::advance(double seconds) {
    double target;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The target is fixed here: from time 10, advance(3) also runs a task armed on the way for
        // 12.5, but leaves one for 13.5.
        target = now_ + (seconds > 0 ? seconds : 0);
    }
    for (;;) {
        drainMainContext();
        Entry entry;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = timers_.begin();
            while (it != timers_.end() && it->second.state->cancelled.load()) it = timers_.erase(it);
            if (it == timers_.end() || it->first.first > target) {
                now_ = target;
                break;
            }
            // The task sees its own due time as now().
            now_ = it->first.first;
            entry = std::move(it->second);
            timers_.erase(it);
        }
        if (entry.state->cancelled.load()) continue;
        entry.state->fired.store(true);
        if (entry.task) entry.task();
    }
    drainMainContext();
}

size_t VirtualScheduler::pendingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (auto& [k, e] : timers_)
        if (!e.state->cancelled.load()) ++n;
    return n;
}

double VirtualScheduler::nextDue() const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [k, e] : timers_)
        if (!e.state->cancelled.load()) return k.first;
    return -1;
}

void drainMainContext() {
    int guard = 0;
    // The count ends the loop even if posted work keeps posting more.
    while (g_main_context_iteration(nullptr, FALSE) && ++guard < 100000) {
    }
}

bool pumpUntil(const std::function<bool()>& pred, double realSeconds) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(realSeconds));
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        // Wake at least every 10 ms so that conditions set from other threads are seen.
        GSource* tick = g_timeout_source_new(10);
        g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        // Another source may have ended the wait first; the unused tick must not stay attached.
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    return true;
}

}  // namespace zm::platform
