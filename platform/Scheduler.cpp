/*
 * Runs posted and delayed tasks on the GLib main context and lets other threads wait for work done
 * there. Each task becomes a GLib source that owns a GLibTask; a delayed one also shares a State
 * with its TimerHandle, through which cancel() and the run see each other. The installed scheduler
 * sits behind a mutex and is created on first use. runOnMainSync() relies on markMainThread()
 * having been called to tell whether it may run the task directly.
 */
#include "platform/Scheduler.h"

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zm::platform {

void TimerHandle::cancel() {
    if (!state_) return;
    // The exchange lets only the first cancel() go on, so the hook runs at most once even when
    // threads race.
    if (state_->cancelled.exchange(true)) return;
    // onCancel is a plain function object; the flag is stored after it is written, so a thread
    // that sees true may read it.
    if (state_->onCancelSet.load() && state_->onCancel) state_->onCancel();
}

bool TimerHandle::pending() const {
    return state_ && !state_->cancelled.load() && !state_->fired.load();
}

namespace {

struct GLibTask {
    Task task;
    std::shared_ptr<TimerHandle::State> state;
};

gboolean runGLibTask(gpointer data) {
    auto* t = static_cast<GLibTask*>(data);
    if (!t->state || !t->state->cancelled.load()) {
        // Set before the task runs, so pending() is already false inside the task.
        if (t->state) t->state->fired.store(true);
        if (t->task) t->task();
    }
    // One run per source: GLib then destroys it and calls freeGLibTask, as it also does when the
    // source is destroyed unrun.
    return G_SOURCE_REMOVE;
}

void freeGLibTask(gpointer data) { delete static_cast<GLibTask*>(data); }

class GLibScheduler : public Scheduler {
public:
    void post(Task task) override {
        GSource* src = g_idle_source_new();
        // Idle sources start at a lower priority; this puts posted tasks level with the timeouts
        // of postDelayed().
        g_source_set_priority(src, G_PRIORITY_DEFAULT);
        g_source_set_callback(src, runGLibTask, new GLibTask{std::move(task), nullptr}, freeGLibTask);
        g_source_attach(src, nullptr);
        g_source_unref(src);
    }

    TimerHandle postDelayed(double seconds, Task task) override {
        auto state = std::make_shared<TimerHandle::State>();
        // Rounds to the nearest millisecond: 0.0126 s gives 12.6 + 0.5 = 13.1, cut to 13. Negative
        // delays become 0, as they cannot be cast to an unsigned type.
        guint ms = seconds <= 0 ? 0 : static_cast<guint>(seconds * 1000.0 + 0.5);
        GSource* src = g_timeout_source_new(ms);
        g_source_set_callback(src, runGLibTask, new GLibTask{std::move(task), state}, freeGLibTask);
        g_source_attach(src, nullptr);
        // The cancel hook owns our reference to the source; g_source_destroy is thread-safe.
        auto keep = std::shared_ptr<GSource>(src, [](GSource* s) { g_source_unref(s); });
        state->onCancel = [keep]() { g_source_destroy(keep.get()); };
        state->onCancelSet.store(true);
        if (state->cancelled.load()) g_source_destroy(src);
        return TimerHandle(state);
    }

    double now() const override {
        return static_cast<double>(g_get_monotonic_time()) / 1e6;
    }
};

std::mutex& schedMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<Scheduler>& current() {
    static std::shared_ptr<Scheduler> s;
    return s;
}
std::atomic<std::thread::id>& mainThreadId() {
    static std::atomic<std::thread::id> id{};
    return id;
}

}  // namespace

std::shared_ptr<Scheduler> makeGLibScheduler() { return std::make_shared<GLibScheduler>(); }

// The caller gets no share of ownership: the reference holds only until setScheduler() replaces
// the scheduler.
Scheduler& scheduler() {
    std::lock_guard<std::mutex> lock(schedMutex());
    auto& s = current();
    if (!s) s = makeGLibScheduler();
    return *s;
}

std::shared_ptr<Scheduler> currentScheduler() {
    std::lock_guard<std::mutex> lock(schedMutex());
    auto& s = current();
    if (!s) s = makeGLibScheduler();
    return s;
}

void setScheduler(std::shared_ptr<Scheduler> s) {
    std::lock_guard<std::mutex> lock(schedMutex());
    current() = s ? std::move(s) : makeGLibScheduler();
}

void markMainThread() { mainThreadId().store(std::this_thread::get_id()); }

bool isMainThread() {
    auto id = mainThreadId().load();
    // Until markMainThread() has run the stored id is the empty one, and every thread counts as
    // the main thread.
    return id == std::thread::id{} || id == std::this_thread::get_id();
}

// A time-out or abort ends only the wait. The posted task is not withdrawn and may run later, so
// whatever it refers to must outlive this call.
bool runOnMainSync(Task task, double timeoutSeconds, const std::atomic<bool>* abort) {
    if (isMainThread()) {
        task();
        return true;
    }
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared with the posted task, which may finish after this function has given up and returned.
    auto shared = std::make_shared<Shared>();
    postToMain([shared, task = std::move(task)]() {
        task();
        std::lock_guard<std::mutex> lock(shared->m);
        shared->done = true;
        shared->cv.notify_all();
    });
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    std::unique_lock<std::mutex> lock(shared->m);
    while (!shared->done) {
        if (abort && abort->load()) return false;
        // Waits in steps of at most 20 ms so that abort is noticed. With a limit of 0.05 s the
        // steps end at about 20, 40 and 50 ms.
        auto step = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        if (step > deadline) step = deadline;
        shared->cv.wait_until(lock, step);
        if (std::chrono::steady_clock::now() >= deadline && !shared->done) return false;
    }
    return true;
}

}  // namespace zm::platform
