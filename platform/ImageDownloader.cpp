/*
 * Runs image downloads as jobs that move from a waiting queue to a bounded set of active ones.
 * pump() starts jobs while slots are free, onSent() checks the reply's status and announced size,
 * onRead() collects the body chunk by chunk, and finish() frees the slot, pumps again and reports.
 * Local files bypass queue and slots. The queue, counters and tokens have no lock, so they must be
 * used on the main thread only. Cancelling an active job merely triggers its cancellable; the
 * pending callback then ends the job.
 */
#include "platform/ImageDownloader.h"

#include "platform/Queues.h"
#include "platform/Scheduler.h"

#include <libsoup/soup.h>

#include <fstream>
#include <sstream>

namespace zm::platform {

// State of one download, shared by the lists and the pending callbacks, so it lives until the last
// of them lets go.
struct ImageDownloader::Job {
    std::shared_ptr<ImageDownloadToken> token;
    Progress progress;
    Completion completion;
    bool allowCache = true;
    SoupMessage* msg = nullptr;
    GCancellable* cancellable = nullptr;
    GInputStream* stream = nullptr;
    std::string body;
    // Announced body length, or -1 when unknown.
    std::int64_t expected = -1;
    // Set once the outcome is decided, so that the completion cannot be called a second time.
    bool done = false;
    // Weak, because the downloader's lists own the jobs: a strong pointer would form a cycle and
    // keep both alive.
    std::weak_ptr<ImageDownloader> owner;
    ~Job() {
        if (stream) g_object_unref(stream);
        if (msg) g_object_unref(msg);
        if (cancellable) g_object_unref(cancellable);
    }
};

namespace {

bool isLocal(const std::string& url, std::string* path) {
    if (url.rfind("file://", 0) == 0) {
        char* p = g_filename_from_uri(url.c_str(), nullptr, nullptr);
        if (!p) return false;
        *path = p;
        g_free(p);
        return true;
    }
    if (!url.empty() && url[0] == '/') {
        *path = url;
        return true;
    }
    return false;
}

std::string errorText(const GError* err) {
    if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return "cancelled";
    if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return "timed out";
    // err may be null: g_error_matches() answers false for it, and the text becomes "failed".
    return err ? err->message : "failed";
}

}  // namespace

void ImageDownloadToken::cancel() {
    if (auto o = owner_.lock()) o->cancel(shared_from_this());
    // Set here as well, for a token whose downloader is already gone.
    cancelled_ = true;
}

std::shared_ptr<ImageDownloader> ImageDownloader::make(int maxConcurrent, double timeoutSeconds, std::int64_t maxBytes) {
    // The constructor is private, which rules out make_shared.
    std::shared_ptr<ImageDownloader> d(new ImageDownloader());
    d->maxConcurrent_ = maxConcurrent > 0 ? maxConcurrent : 1;
    d->timeout_ = timeoutSeconds;
    d->maxBytes_ = maxBytes;
    // Whole seconds, rounded, and at least 1: 2.5 becomes 3 and 0.4 becomes 1.
    guint secs = timeoutSeconds < 1 ? 1 : static_cast<guint>(timeoutSeconds + 0.5);
    // The per-host limit follows maxConcurrent_, as libsoup's low default would hold back
    // downloads from a single host.
    d->session_ = soup_session_new_with_options("timeout", secs, "idle-timeout", secs, "max-conns-per-host",
                                                d->maxConcurrent_, nullptr);
    return d;
}

ImageDownloader::~ImageDownloader() {
    if (session_) {
        // Ends the requests in flight; their callbacks then find the owner gone and only release
        // what they hold.
        soup_session_abort(SOUP_SESSION(session_));
        g_object_unref(session_);
    }
}

std::shared_ptr<ImageDownloadToken> ImageDownloader::download(const std::string& url, bool allowCache,
                                                              Progress progress, Completion completion) {
    auto token = std::make_shared<ImageDownloadToken>();
    token->url_ = url;
    token->owner_ = weak_from_this();
    auto job = std::make_shared<Job>();
    job->token = token;
    job->progress = std::move(progress);
    job->completion = std::move(completion);
    job->allowCache = allowCache;
    job->owner = weak_from_this();
    std::string local;
    if (isLocal(url, &local)) {
        // Copied so that the closure does not touch the downloader, which may be destroyed before
        // the read ends.
        std::int64_t maxBytes = maxBytes_;
        dispatchGlobal([job, local, maxBytes] {
            std::ifstream in(local, std::ios::binary);
            // Stays empty for an unreadable file and for one above the limit, so both report the
            // same error.
            std::optional<std::string> data;
            if (in) {
                std::ostringstream ss;
                ss << in.rdbuf();
                if (static_cast<std::int64_t>(ss.str().size()) <= maxBytes) data = ss.str();
            }
            postToMain([job, data] {
                if (job->done) return;
                job->done = true;
                job->token->finished_ = true;
                // A local job is in neither list, so a cancel during the read only sets the flag,
                // which is honoured here.
                if (job->token->cancelled_) {
                    if (job->completion) job->completion(std::nullopt, "cancelled");
                    return;
                }
                if (job->completion) job->completion(data, data ? "" : "file cannot be read");
            });
        });
        return token;
    }
    queue_.push_back(job);
    pump();
    return token;
}

void ImageDownloader::pump() {
    // start() never calls finish() directly, so the loop is not re-entered while it runs.
    while (running_ < maxConcurrent_ && !queue_.empty()) {
        auto job = queue_.front();
        queue_.pop_front();
        start(job);
    }
}

void ImageDownloader::start(const std::shared_ptr<Job>& job) {
    job->msg = soup_message_new("GET", job->token->url_.c_str());
    if (!job->msg) {
        // Not an address libsoup can use: answered after this call, like any other failure.
        std::weak_ptr<ImageDownloader> self = weak_from_this();
        // Takes a slot although nothing is sent, because finish() gives one back.
        ++running_;
        postToMain([self, job] {
            if (auto d = self.lock()) d->finish(job, std::nullopt, "bad address");
        });
        return;
    }
    if (!job->allowCache) soup_message_add_flags(job->msg, SOUP_MESSAGE_NEW_CONNECTION);
    job->cancellable = g_cancellable_new();
    ++running_;
    active_.push_back(job);
    // Each asynchronous call gets its own heap-allocated shared_ptr, which keeps the job alive
    // until the callback takes it over.
    soup_session_send_async(SOUP_SESSION(session_), job->msg, G_PRIORITY_DEFAULT, job->cancellable,
                            reinterpret_cast<GAsyncReadyCallback>(&ImageDownloader::onSent),
                            new std::shared_ptr<Job>(job));
}

void ImageDownloader::onSent(void* source, void* result, void* data) {
    // Takes ownership of that shared_ptr, so each return path frees it.
    std::unique_ptr<std::shared_ptr<Job>> holder(static_cast<std::shared_ptr<Job>*>(data));
    auto job = *holder;
    auto self = job->owner.lock();
    GError* err = nullptr;
    GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), static_cast<GAsyncResult*>(result), &err);
    if (!self) {
        if (stream) g_object_unref(stream);
        g_clear_error(&err);
        return;
    }
    if (!stream) {
        std::string e = errorText(err);
        g_clear_error(&err);
        self->finish(job, std::nullopt, e);
        return;
    }
    // From here the job owns the stream: finish() closes it and ~Job drops the reference.
    job->stream = stream;
    guint status = soup_message_get_status(job->msg);
    if (status < 200 || status >= 300) {
        self->finish(job, std::nullopt, "HTTP " + std::to_string(status));
        return;
    }
    job->expected = soup_message_headers_get_content_length(soup_message_get_response_headers(job->msg));
    // libsoup gives 0 when no length was announced, so 0 counts as unknown and switches off the
    // completeness check.
    if (job->expected <= 0) job->expected = -1;
    // Refuses an announced size over the limit before any of the body is read.
    if (job->expected > self->maxBytes_) {
        self->finish(job, std::nullopt, "too large");
        return;
    }
    g_input_stream_read_bytes_async(stream, 65536, G_PRIORITY_DEFAULT, job->cancellable,
                                    reinterpret_cast<GAsyncReadyCallback>(&ImageDownloader::onRead),
                                    new std::shared_ptr<Job>(job));
}

void ImageDownloader::onRead(void* source, void* result, void* data) {
    std::unique_ptr<std::shared_ptr<Job>> holder(static_cast<std::shared_ptr<Job>*>(data));
    auto job = *holder;
    auto self = job->owner.lock();
    GError* err = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), static_cast<GAsyncResult*>(result), &err);
    if (!self) {
        if (bytes) g_bytes_unref(bytes);
        g_clear_error(&err);
        return;
    }
    if (!bytes) {
        std::string e = errorText(err);
        g_clear_error(&err);
        self->finish(job, std::nullopt, e);
        return;
    }
    gsize n = 0;
    const char* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
    // An empty chunk marks the end of the stream.
    if (n == 0) {
        g_bytes_unref(bytes);
        // The whole body, or a failure: a body cut short of its announced length is not a picture.
        if (job->expected >= 0 && static_cast<std::int64_t>(job->body.size()) != job->expected)
            self->finish(job, std::nullopt, "incomplete body");
        else
            self->finish(job, std::move(job->body), "");
        return;
    }
    job->body.append(p, n);
    g_bytes_unref(bytes);
    // Checked per chunk, because the length may be unknown; the body exceeds the limit by at most
    // one chunk of 65536 bytes.
    if (static_cast<std::int64_t>(job->body.size()) > self->maxBytes_) {
        self->finish(job, std::nullopt, "too large");
        return;
    }
    // The progress callback may cancel the token; the next read then ends with the cancelled
    // error.
    if (job->progress) job->progress(static_cast<std::int64_t>(job->body.size()), job->expected);
    if (job->done) return;
    g_input_stream_read_bytes_async(job->stream, 65536, G_PRIORITY_DEFAULT, job->cancellable,
                                    reinterpret_cast<GAsyncReadyCallback>(&ImageDownloader::onRead),
                                    new std::shared_ptr<Job>(job));
}

// Single end of every job that took a slot. Callers must pass their own shared_ptr and not an
// element of active_, since the erase below would destroy it.
void ImageDownloader::finish(const std::shared_ptr<Job>& job, std::optional<std::string> data, std::string error) {
    if (job->done) return;
    job->done = true;
    job->token->finished_ = true;
    --running_;
    std::erase(active_, job);
    if (job->stream) g_input_stream_close(job->stream, nullptr, nullptr);
    // Cancellation wins even if the whole body has arrived.
    if (job->token->cancelled_) {
        data.reset();
        error = "cancelled";
    }
    // Moved out and called last: by then the slot is free and refilled from the queue, so a
    // completion that calls download() finds consistent counts and queues behind the waiting jobs.
    auto completion = std::move(job->completion);
    job->progress = nullptr;
    pump();
    if (completion) completion(data, error);
}

// Does nothing for a finished token. A waiting job is removed at once and its slot count stays as
// it is, since it never took one.
void ImageDownloader::cancel(const std::shared_ptr<ImageDownloadToken>& token) {
    if (!token || token->finished_) return;
    token->cancelled_ = true;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if ((*it)->token != token) continue;
        auto job = *it;
        queue_.erase(it);
        job->done = true;
        token->finished_ = true;
        auto completion = std::move(job->completion);
        // Posted instead of called, so that the completion does not run inside the caller's
        // cancel().
        postToMain([completion] {
            if (completion) completion(std::nullopt, "cancelled");
        });
        return;
    }
    // Running: the read ends with a cancelled error, which finish() reports.
    for (auto& job : active_)
        if (job->token == token && job->cancellable) g_cancellable_cancel(job->cancellable);
}

void ImageDownloader::cancelAll() {
    // The queue is emptied before the active jobs are cancelled, so slots they free cannot start a
    // waiting job.
    auto queued = std::move(queue_);
    queue_.clear();
    for (auto& job : queued) {
        job->token->cancelled_ = true;
        job->done = true;
        job->token->finished_ = true;
        auto completion = std::move(job->completion);
        postToMain([completion] {
            if (completion) completion(std::nullopt, "cancelled");
        });
    }
    // Walks a copy, so a change to active_ during the loop cannot invalidate the iteration.
    for (auto& job : std::vector<std::shared_ptr<Job>>(active_)) {
        job->token->cancelled_ = true;
        if (job->cancellable) g_cancellable_cancel(job->cancellable);
    }
}

}  // namespace zm::platform
