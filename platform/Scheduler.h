#pragma once
// The one way timed and posted work reaches the main context. Production runs it on the default
// GLib main context; tests install a VirtualScheduler so that delays run on a virtual clock.
#include <atomic>
#include <functional>
#include <memory>

namespace zm::platform {

using Task = std::function<void()>;

// Handle of a delayed task. Copies share one state; cancel() is thread-safe and idempotent.
class TimerHandle {
public:
    struct State;
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}
    void cancel();
    // True while the task is armed: neither run nor cancelled.
    bool pending() const;
    explicit operator bool() const { return static_cast<bool>(state_); }

private:
    std::shared_ptr<State> state_;
};

struct TimerHandle::State {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> fired{false};
    std::function<void()> onCancel;  // set by the scheduler, e.g. to remove the GLib source
    std::atomic<bool> onCancelSet{false};
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Runs the task on the main context soon; callable from any thread.
    virtual void post(Task task) = 0;
    // Runs the task on the main context after `seconds`; callable from any thread.
    virtual TimerHandle postDelayed(double seconds, Task task) = 0;
    // Monotonic seconds.
    virtual double now() const = 0;
};

Scheduler& scheduler();
// The installed scheduler, kept alive for as long as the caller holds it: for use off the main thread, where a
// test may replace the scheduler meanwhile.
std::shared_ptr<Scheduler> currentScheduler();
// Installs a scheduler (tests); nullptr restores the GLib one.
void setScheduler(std::shared_ptr<Scheduler> s);

inline void postToMain(Task t) { currentScheduler()->post(std::move(t)); }
inline TimerHandle postDelayed(double seconds, Task t) { return currentScheduler()->postDelayed(seconds, std::move(t)); }

// The main thread is the one that called markMainThread() (the entry point and the test main do).
void markMainThread();
bool isMainThread();

// Runs `task` on the main thread and waits for it, at most `timeoutSeconds` (real time), giving up early when
// `abort` becomes true. On the main thread it runs at once. Answers whether the task ran to its end in time.
// The main thread must never call this for work that waits on a worker.
bool runOnMainSync(Task task, double timeoutSeconds, const std::atomic<bool>* abort = nullptr);

// The GLib-backed scheduler of the running program.
std::shared_ptr<Scheduler> makeGLibScheduler();

}  // namespace zm::platform
