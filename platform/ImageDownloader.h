#pragma once
// The shared image downloader: at most N downloads at a time in first-in first-out order, each with an
// inactivity time-out, over libsoup on the main context. A download succeeds only with a 2xx status and the
// whole body (as many bytes as announced); a local file path (or file:// address) is read from disk.
// Progress and completion run on the main context; a cancelled download completes once with the error
// "cancelled".
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zm::platform {

class ImageDownloader;

class ImageDownloadToken : public std::enable_shared_from_this<ImageDownloadToken> {
public:
    const std::string& url() const { return url_; }
    void cancel();
    bool cancelled() const { return cancelled_; }

private:
    friend class ImageDownloader;
    std::string url_;
    bool cancelled_ = false;
    bool finished_ = false;
    std::weak_ptr<ImageDownloader> owner_;
};

class ImageDownloader : public std::enable_shared_from_this<ImageDownloader> {
public:
    using Progress = std::function<void(std::int64_t received, std::int64_t expected)>;
    using Completion = std::function<void(const std::optional<std::string>& data, const std::string& error)>;

    static std::shared_ptr<ImageDownloader> make(int maxConcurrent, double timeoutSeconds,
                                                 std::int64_t maxBytes = 256LL * 1024 * 1024);
    ~ImageDownloader();

    // Queues a download (main thread); `allowCache` lets the reply come from the session's cache.
    std::shared_ptr<ImageDownloadToken> download(const std::string& url, bool allowCache, Progress progress,
                                                 Completion completion);
    void cancel(const std::shared_ptr<ImageDownloadToken>& token);
    void cancelAll();

    int running() const { return running_; }
    size_t queued() const { return queue_.size(); }
    int maxConcurrent() const { return maxConcurrent_; }

private:
    ImageDownloader() = default;
    struct Job;
    void pump();
    void start(const std::shared_ptr<Job>& job);
    void finish(const std::shared_ptr<Job>& job, std::optional<std::string> data, std::string error);
    static void onSent(void* source, void* result, void* self);
    static void onRead(void* source, void* result, void* self);

    int maxConcurrent_ = 3;
    double timeout_ = 6.0;
    std::int64_t maxBytes_ = 0;
    int running_ = 0;
    std::deque<std::shared_ptr<Job>> queue_;
    std::vector<std::shared_ptr<Job>> active_;
    void* session_ = nullptr;
    friend class ImageDownloadToken;
};

}  // namespace zm::platform
