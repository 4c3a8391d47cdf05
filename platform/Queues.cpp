/*
 * Runs tasks off the caller's thread, either in order on a queue's single worker or on a shared
 * pool sorted by priority. Both work alike: a task is pushed under the mutex, a worker is woken,
 * and the worker moves the task out and runs it with the lock released. A running task may
 * therefore queue more work.
 */
#include "platform/Queues.h"

#include <array>
#include <vector>

namespace zm::platform {

// The thread starts here and uses the mutex, condition variable and deque at once, so worker_ must
// stay the last member declared.
SerialQueue::SerialQueue(std::string name) : name_(std::move(name)), worker_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();
        else
            worker_.join();
    }
}

void SerialQueue::async(Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
}

bool SerialQueue::isCurrent() const { return worker_.get_id() == std::this_thread::get_id(); }

void SerialQueue::run() {
    for (;;) {
        Task t;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // The wait ends on a task or on stopping_; an empty deque here means stopping, so
            // tasks queued before the stop still run first.
            if (tasks_.empty()) return;
            t = std::move(tasks_.front());
            tasks_.pop_front();
        }
        if (t) t();
    }
}

namespace {

// A small pool: high-priority work is taken before default, default before low.
class GlobalPool {
public:
    GlobalPool() {
        unsigned n = std::thread::hardware_concurrency();
        // Keeps the pool between 2 and 8 workers: a count of 0 (unknown) gives 2, 6 stays 6, and
        // 32 gives 8.
        n = n < 2 ? 2 : (n > 8 ? 8 : n);
        for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { run(); });
    }
    // Process-wide and never destroyed: workers may still be running at exit.
    void add(Task t, QueuePriority p) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queues_[static_cast<size_t>(p)].push_back(std::move(t));
        }
        cv_.notify_one();
    }

private:
    void run() {
        for (;;) {
            Task t;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] {
                    for (auto& q : queues_)
                        if (!q.empty()) return true;
                    return false;
                });
                // Every pick starts again at index 0, so a low-priority task is taken only when
                // both other queues are empty.
                for (auto& q : queues_) {
                    if (!q.empty()) {
                        t = std::move(q.front());
                        q.pop_front();
                        break;
                    }
                }
            }
            if (t) t();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    // Indexed by the QueuePriority value, so the enum's order is the order of service and its size
    // must match the 3 here.
    std::array<std::deque<Task>, 3> queues_;
    std::vector<std::thread> workers_;
};

GlobalPool& pool() {
    static auto* p = new GlobalPool();
    return *p;
}

}  // namespace

void dispatchGlobal(Task task, QueuePriority priority) { pool().add(std::move(task), priority); }

}  // namespace zm::platform
