#pragma once
// Serial queue (one worker, FIFO) and the shared pool behind the "global queues".
#include "platform/Scheduler.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace zm::platform {

class SerialQueue {
public:
    explicit SerialQueue(std::string name = "serial");
    ~SerialQueue();  // finishes the queued work, then joins
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Task task);
    // True on the queue's own worker thread.
    bool isCurrent() const;
    const std::string& name() const { return name_; }

private:
    void run();
    std::string name_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::thread worker_;
};

enum class QueuePriority { High, Default, Low };

// Runs the task on a worker of the process-wide pool (the "global queues").
void dispatchGlobal(Task task, QueuePriority priority = QueuePriority::Default);

}  // namespace zm::platform
