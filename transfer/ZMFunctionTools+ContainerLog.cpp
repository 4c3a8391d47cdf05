// Container log export: the folder panel, the device request on the road known now, and the reply streamed
// chunk by chunk into a new file of the chosen folder. The downloads run on their own thread and context (the
// export session); the record table is shared with the main thread under one lock. Chunks are written by a
// writer thread of the session while the next ones are read, through a few buffers per export.
#include "core/ZMFunctionTools.h"

#include "core/ZMSDKTools.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/SafeFileName.h"
#include "platform/Scheduler.h"
#include "transfer/ContainerLogExport.h"
#include "transfer/DeviceRoute.h"
#include "transfer/ZMFilePanel.h"

#include <libsoup/soup.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

using json = ZMFunctionTools::json;

// A buffer is filled by several reads before it goes to the writer, so that the two threads meet seldom.
constexpr std::size_t kChunk = 4 << 20;
// Buffers per export: one being read into while the others wait for the writer. Bounds its memory.
constexpr int kBuffers = 4;
constexpr guint kRequestTimeout = 10;
constexpr int kMaxNameTries = 100000;

struct ExportRecord {
    std::string desPath;
    int handle = -1;
    std::int64_t total = 0;
    std::int64_t receive = 0;
    std::string filePath;
};

// The export session: one thread with its own main context and soup session.
class ExportSession {
public:
    static ExportSession& shared() {
        static ExportSession* s = new ExportSession();  // lives as long as the process, as the service object
        return *s;
    }

    // Made on the main thread: false when no task could be made of the address.
    bool start(const std::string& desPath, const std::string& url, std::string body) {
        SoupMessage* msg = soup_message_new("POST", url.c_str());
        if (!msg) return false;
        GBytes* bytes = g_bytes_new(body.data(), body.size());
        soup_message_set_request_body_from_bytes(msg, nullptr, bytes);
        g_bytes_unref(bytes);
        std::uint64_t id;
        {
            std::lock_guard lock(mu_);
            id = ++nextId_;
            records_[id].desPath = desPath;
        }
        auto* task = new Task;
        task->session = this;
        task->id = id;
        task->msg = msg;
        for (int i = 0; i < kBuffers; ++i) {
            task->buffers.emplace_back(new char[kChunk]);
            task->free.push_back(task->buffers.back().get());
        }
        g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, &ExportSession::begin, task, nullptr);
        return true;
    }

    std::size_t running() const {
        std::lock_guard lock(mu_);
        return records_.size();
    }

private:
    // One export, owned by the session's thread from its start to complete().
    struct Task {
        ExportSession* session = nullptr;
        std::uint64_t id = 0;
        SoupMessage* msg = nullptr;
        GInputStream* stream = nullptr;
        std::vector<std::unique_ptr<char[]>> buffers;
        std::vector<char*> free;  // buffers neither being read into nor waiting for the writer
        char* reading = nullptr;  // the buffer being filled
        std::size_t filled = 0;   // bytes of it read so far
        bool readPending = false; // a read is in flight
        int writing = 0;          // chunks handed to the writer and not yet back
        bool ended = false;       // the reply ended (or failed): no further read
        bool failed = false;
    };
    // A chunk for the writer thread.
    struct WriteJob {
        Task* task;
        int fd;
        char* data;
        std::size_t size;
    };

    ExportSession() {
        context_ = g_main_context_new();
        std::thread([this] { writerLoop(); }).detach();
        std::thread([this] {
            g_main_context_push_thread_default(context_);
            soup_ = soup_session_new_with_options("timeout", kRequestTimeout, nullptr);
            GMainLoop* loop = g_main_loop_new(context_, FALSE);
            g_main_loop_run(loop);
        }).detach();
    }

    static gboolean begin(gpointer data) {
        auto* t = static_cast<Task*>(data);
        soup_session_send_async(t->session->soup_, t->msg, G_PRIORITY_DEFAULT, nullptr, &ExportSession::onResponse, t);
        return G_SOURCE_REMOVE;
    }

    static void onResponse(GObject*, GAsyncResult* result, gpointer data) {
        auto* t = static_cast<Task*>(data);
        GError* error = nullptr;
        t->stream = soup_session_send_finish(t->session->soup_, result, &error);
        if (!t->stream) {
            g_clear_error(&error);
            t->session->complete(t, true);
            return;
        }
        const guint status = soup_message_get_status(t->msg);
        if (status < 200 || status > 399) {
            t->session->complete(t, true, /*cancelled*/ true);
            return;
        }
        if (!t->session->openFile(t)) {
            ZMFunctionTools::writeTransmitFileToDownloadDir("导出文件失败：handle创建失败");
            t->session->complete(t, true, true);
            return;
        }
        t->session->readNext(t);
    }

    // Reads into the buffer being filled, else into a free one, unless none is free (the writer gives one back)
    // or the reply has ended.
    void readNext(Task* t) {
        if (t->readPending || t->ended) return;
        if (!t->reading) {
            if (t->free.empty()) return;
            t->reading = t->free.back();
            t->free.pop_back();
            t->filled = 0;
        }
        t->readPending = true;
        g_input_stream_read_async(t->stream, t->reading + t->filled, kChunk - t->filled, G_PRIORITY_DEFAULT, nullptr,
                                  &ExportSession::onRead, t);
    }

    static void onRead(GObject*, GAsyncResult* result, gpointer data) {
        auto* t = static_cast<Task*>(data);
        ExportSession* self = t->session;
        GError* error = nullptr;
        gssize n = g_input_stream_read_finish(t->stream, result, &error);
        t->readPending = false;
        if (n < 0) {
            g_clear_error(&error);
            t->failed = true;
        }
        if (n > 0) t->filled += static_cast<std::size_t>(n);
        if (n <= 0) t->ended = true;
        if (t->filled < kChunk && !t->ended) {
            self->readNext(t);
            return;
        }
        // A full buffer, or the last bytes of the reply, go to the writer.
        char* buffer = t->reading;
        const std::size_t size = t->filled;
        t->reading = nullptr;
        t->filled = 0;
        int fd = -1;
        if (size > 0 && !t->failed) {
            std::lock_guard lock(self->mu_);
            auto it = self->records_.find(t->id);
            if (it != self->records_.end()) fd = it->second.handle;
            if (fd < 0) t->ended = t->failed = true;
        }
        if (fd < 0) {
            t->free.push_back(buffer);
            self->finishWhenWritten(t);
            return;
        }
        ++t->writing;
        self->queueWrite(WriteJob{t, fd, buffer, size});
        if (t->ended) self->finishWhenWritten(t);
        else self->readNext(t);
    }

    // Back on the session's thread after the writer is done with a chunk.
    struct Written {
        WriteJob job;
        bool ok;
    };
    static gboolean onWritten(gpointer data) {
        std::unique_ptr<Written> w(static_cast<Written*>(data));
        Task* t = w->job.task;
        --t->writing;
        t->free.push_back(w->job.data);
        if (!w->ok) t->ended = t->failed = true;
        if (t->ended) t->session->finishWhenWritten(t);
        else t->session->readNext(t);
        return G_SOURCE_REMOVE;
    }

    void finishWhenWritten(Task* t) {
        if (t->readPending || t->writing > 0) return;
        complete(t, t->failed);
    }

    void queueWrite(WriteJob job) {
        std::lock_guard lock(writeMu_);
        writes_.push_back(job);
        writeCv_.notify_one();
    }

    void writerLoop() {
        while (true) {
            WriteJob job;
            {
                std::unique_lock lock(writeMu_);
                writeCv_.wait(lock, [this] { return !writes_.empty(); });
                job = writes_.front();
                writes_.pop_front();
            }
            const bool ok = writeChunk(job.task->id, job.fd, job.data, job.size);
            g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, &ExportSession::onWritten, new Written{job, ok},
                                       nullptr);
        }
    }

    // The suggested name: the reply's attachment name, else the last piece of the address.
    static std::string suggestedFilename(SoupMessage* msg) {
        std::string name;
        char* disposition = nullptr;
        GHashTable* params = nullptr;
        if (soup_message_headers_get_content_disposition(soup_message_get_response_headers(msg), &disposition,
                                                         &params)) {
            if (const char* f = static_cast<const char*>(g_hash_table_lookup(params, "filename"))) name = f;
            g_free(disposition);
            g_hash_table_destroy(params);
        }
        if (name.empty()) {
            const char* path = g_uri_get_path(soup_message_get_uri(msg));
            std::string p = path ? path : "";
            name = p.substr(p.find_last_of('/') + 1);
        }
        return zm::platform::safeFileName(name, "exportContainerLog");
    }

    bool openFile(Task* t) {
        std::string folder;
        {
            std::lock_guard lock(mu_);
            auto it = records_.find(t->id);
            if (it == records_.end()) return false;
            folder = it->second.desPath;
        }
        const std::string name = suggestedFilename(t->msg);
        const goffset announced = soup_message_headers_get_content_length(soup_message_get_response_headers(t->msg));
        const bool known = soup_message_headers_get_encoding(soup_message_get_response_headers(t->msg)) ==
                           SOUP_ENCODING_CONTENT_LENGTH;
        // Created exclusively: an existing file, or a link put in its place, is never written.
        for (int n = 0; n <= kMaxNameTries; ++n) {
            const std::string leaf = n == 0 ? name : zm::platform::safeFileName(std::to_string(n) + "_" + name);
            const std::string path = folder + "/" + leaf;
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return false;
            }
            std::lock_guard lock(mu_);
            auto& r = records_[t->id];
            r.handle = fd;
            r.total = known && announced > 0 ? announced : 0;
            r.receive = 0;
            r.filePath = path;
            return true;
        }
        return false;
    }

    // On the writer thread: the whole chunk into the file, counted in the export's record.
    bool writeChunk(std::uint64_t id, int fd, const char* p, std::size_t n) {
        std::size_t left = n;
        while (left > 0) {
            ssize_t w = ::write(fd, p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            left -= static_cast<std::size_t>(w);
        }
        std::lock_guard lock(mu_);
        auto it = records_.find(id);
        if (it != records_.end()) it->second.receive += static_cast<std::int64_t>(n);
        return true;
    }

    void complete(Task* t, bool failed, bool cancelled = false) {
        ExportRecord r;
        bool had = false;
        {
            std::lock_guard lock(mu_);
            auto it = records_.find(t->id);
            if (it != records_.end()) {
                r = it->second;
                had = true;
                records_.erase(it);
            }
        }
        if (had) {
            if (r.handle >= 0) ::close(r.handle);
            // A cancelled transfer keeps the empty file the handle could not be opened on; a failed or short one
            // leaves nothing.
            const bool cut = failed && !cancelled;
            if (!r.filePath.empty() && (cut || (r.total > 0 && r.receive != r.total))) ::unlink(r.filePath.c_str());
        }
        if (t->stream) {
            g_input_stream_close(t->stream, nullptr, nullptr);
            g_object_unref(t->stream);
        }
        g_object_unref(t->msg);
        delete t;
    }

    GMainContext* context_ = nullptr;
    SoupSession* soup_ = nullptr;
    std::mutex writeMu_;
    std::condition_variable writeCv_;
    std::deque<WriteJob> writes_;
    mutable std::mutex mu_;
    std::uint64_t nextId_ = 0;
    std::map<std::uint64_t, ExportRecord> records_;
};

std::string containerIdText(const json& id) {
    if (id.is_string()) return id.get<std::string>();
    if (id.is_null()) return "";
    return id.dump();
}

}  // namespace

namespace zm::transfer {
std::size_t runningContainerLogExports() { return ExportSession::shared().running(); }
}  // namespace zm::transfer

void ZMFunctionTools::exportDockerContainerLogWithContainerId(const json& containerId, CommandReplyBlock responseBlock) {
    if (!responseBlock) responseBlock = [](std::int64_t, const json&, const std::string&) {};
    const std::string id = containerIdText(containerId);
    zm::platform::postToMain([id, responseBlock] {
        auto& tools = shareFunctionTools();
        zm::transfer::FilePanel::Options options;
        options.canChooseFiles = false;
        options.canChooseDirectories = true;
        options.allowsMultipleSelection = false;
        options.canCreateDirectories = true;
        options.prompt = tools.localizedStringFromKeyString("upload_select_all");
        zm::transfer::filePanel()->run(options, [id, responseBlock](std::optional<std::vector<std::string>> chosen) {
            auto& tools = shareFunctionTools();
            if (!chosen) {
                responseBlock(-20003, json::object(), tools.localizedStringFromKeyString("file_operate_cancel"));
                return;
            }
            if (chosen->size() != 1 || chosen->front().empty()) {
                responseBlock(-20006, json::object(), tools.localizedStringFromKeyString("file_selected_cannot_empty"));
                return;
            }
            const std::string folder = chosen->front();
            zm::transfer::withDeviceWebServer(
                [folder, id, responseBlock](const std::string& host, std::uint16_t port) {
                    shareFunctionTools().realDownloadFileWithDesPath(
                        folder, zm::transfer::deviceURL(host, port, "/zirivive/v1/docker/exportContainerLog"), id,
                        responseBlock);
                },
                responseBlock);
        });
    });
}

void ZMFunctionTools::realDownloadFileWithDesPath(const std::string& desPath, const std::string& requestUrl,
                                                  const std::string& containerId, CommandReplyBlock responseBlock) {
    if (!responseBlock) responseBlock = [](std::int64_t, const json&, const std::string&) {};
    const json body{{"kid", singleDeviceManager().deviceToken()}, {"container_id", containerId}};
    const std::string url = ZMSDKTools::urlEncode(requestUrl);
    if (!ExportSession::shared().start(desPath, url, ZMSDKTools::jsonOjbectToData(body).value_or("{}"))) {
        writeTransmitFileToDownloadDir("导出docker：任务创建失败");
        responseBlock(-50006, json::object(), shareFunctionTools().localizedStringFromKeyString("log_export_failed"));
        return;
    }
    responseBlock(0, json::object(), "");
}
