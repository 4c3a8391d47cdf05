// Container log export: the folder panel, the device request on the road known now, and the reply streamed
// chunk by chunk into a new file of the chosen folder. The downloads run on their own thread and context (the
// export session); the record table is shared with the main thread under one lock.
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
#include <fcntl.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using json = ZMFunctionTools::json;

constexpr std::size_t kChunk = 256 * 1024;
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
            records_[id] = ExportRecord{desPath};
        }
        auto* task = new Task{this, id, msg, nullptr, std::string(kChunk, '\0')};
        g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, &ExportSession::begin, task, nullptr);
        return true;
    }

    std::size_t running() const {
        std::lock_guard lock(mu_);
        return records_.size();
    }

private:
    struct Task {
        ExportSession* session;
        std::uint64_t id;
        SoupMessage* msg;
        GInputStream* stream;
        std::string buffer;
    };

    ExportSession() {
        context_ = g_main_context_new();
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

    void readNext(Task* t) {
        g_input_stream_read_async(t->stream, t->buffer.data(), t->buffer.size(), G_PRIORITY_DEFAULT, nullptr,
                                  &ExportSession::onRead, t);
    }

    static void onRead(GObject*, GAsyncResult* result, gpointer data) {
        auto* t = static_cast<Task*>(data);
        GError* error = nullptr;
        gssize n = g_input_stream_read_finish(t->stream, result, &error);
        if (n < 0) {
            g_clear_error(&error);
            t->session->complete(t, true);
            return;
        }
        if (n == 0) {
            t->session->complete(t, false);
            return;
        }
        if (!t->session->write(t, static_cast<std::size_t>(n))) {
            t->session->complete(t, true);
            return;
        }
        t->session->readNext(t);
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

    bool write(Task* t, std::size_t n) {
        int fd;
        {
            std::lock_guard lock(mu_);
            auto it = records_.find(t->id);
            if (it == records_.end() || it->second.handle < 0) {
                if (it != records_.end()) records_.erase(it);
                return false;
            }
            fd = it->second.handle;
        }
        const char* p = t->buffer.data();
        std::size_t left = n;
        while (left > 0) {
            ssize_t w = ::write(fd, p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            left -= static_cast<std::size_t>(w);
        }
        std::lock_guard lock(mu_);
        auto it = records_.find(t->id);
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
