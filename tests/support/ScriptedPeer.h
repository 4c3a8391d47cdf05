#pragma once
// A loopback HTTP peer whose answer is a function run on its own thread once a request's header has arrived:
// for replies that must trickle, never end or arrive on the test's command.
#include "support/Loopback.h"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zm::test {

class ScriptedPeer {
public:
    // `answer` gets the connected socket and the request header; the connection is closed when it returns.
    using Answer = std::function<void(ScriptedPeer& peer, int fd, const std::string& request)>;

    explicit ScriptedPeer(Answer answer) : answer_(std::move(answer)) {
        listenFd_ = listenLoopback(8, &port_);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedPeer() {
        stop();
        thread_.join();
        if (listenFd_ >= 0) ::close(listenFd_);
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    bool stopped() const { return stopped_.load(); }
    int connections() const { return connections_.load(); }
    // Bytes handed to the answer, which takes them with next().
    void push(std::string bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(bytes));
        cv_.notify_all();
    }
    // The next pushed bytes; false once the peer stops.
    bool next(std::string& out) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
        if (queue_.empty()) return false;
        out = std::move(queue_.front());
        queue_.pop_front();
        return true;
    }
    static bool sendAll(int fd, const std::string& bytes) { return zm::test::sendAll(fd, bytes); }

private:
    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
        if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        cv_.notify_all();
    }
    void run() {
        while (!stopped_) {
            int c = ::accept(listenFd_, nullptr, nullptr);
            if (c < 0) return;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopped_) {
                    ::close(c);
                    return;
                }
                client_ = c;
            }
            ++connections_;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            answer_(*this, c, request);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                client_ = -1;
            }
            ::close(c);
        }
    }

    Answer answer_;
    int listenFd_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopped_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    std::thread thread_;
};

}  // namespace zm::test
