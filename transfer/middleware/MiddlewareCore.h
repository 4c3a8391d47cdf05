#pragma once
// Inside of the transfer middleware: the task table, the scheduler and the jobs that move the bytes.
#include "transfer/middleware/DeviceLink.h"
#include "transfer/middleware/TaskStore.h"
#include "transfer/middleware/TransferMiddleware.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zm::transfer {

namespace mw {

struct Endpoint {
    bool set = false;
    std::string ip;
    std::uint16_t transferPort = 0;
    std::uint16_t webPort = 0;
    std::string kid;
    std::string userId, deviceId;
};

// What a job reports when it ends. `status` is kCompleted, kFailed or kInterrupted.
struct JobResult {
    int status = kCompleted;
    int errNo = 0;
    bool cancelled = false;
};


// One running task, on a thread of its own.
struct JobContext {
    TransferMiddleware* mw = nullptr;
    Task task;  // a copy; `progress` and `cancel` are shared with the table
    Endpoint ep;
    std::shared_ptr<MVQNTDataReader> reader;
    const MiddlewareOptions* opt = nullptr;

    // Keeps a choice of the job in the table and the store before the job relies on it; `soon`: the store is
    // written within the scheduler's flush period instead of at once.
    void remember(std::string Task::*field, const std::string& value, bool soon = false);
    bool cancelled() const { return task.cancel && task.cancel->load(); }
    // The task was deleted (not only stopped): what it left half done goes.
    bool deleted() const;
    LinkLimits limits() const { return {opt->connectTimeoutSeconds, opt->idleTimeoutSeconds, opt->headTimeoutSeconds}; }
    bool mayOpen(const std::string& localPath) const;
    // The download's destination folder: the write permission, else the open permission.
    bool mayWriteInto(const std::string& folder) const;
    void donePermission(const std::string& localPath) const;
    ssize_t write(int fd, const void* data, std::size_t n, off_t offset) const;
};

JobResult runDownloadFile(JobContext& c);
JobResult runDownloadFolder(JobContext& c);
JobResult runUploadFile(JobContext& c);
JobResult runUploadFolder(JobContext& c);
// After a stopped upload was deleted: its temporary file on the device goes.
void removeUploadLeftovers(JobContext& c);

// "name", "name (1).ext", ... within 255 bytes; `n` 0 gives the name itself.
std::string nameVariant(const std::string& name, int n);
// ".<name>.part" within 255 bytes.
std::string partName(const std::string& name);
// Unlinks the partial files that a folder download's records (Task::partRecords) name inside `folder`.
void removePartFiles(const std::string& partRecords, const std::string& folder);

}  // namespace mw

class TransferMiddleware {
public:
    explicit TransferMiddleware(MiddlewareOptions options);
    ~TransferMiddleware();
    TransferMiddleware(const TransferMiddleware&) = delete;
    TransferMiddleware& operator=(const TransferMiddleware&) = delete;

    void handle(const ZMQNTEngine::Request& req, const std::shared_ptr<MVQNTDataReader>& reader,
                ZMQNTEngine::Responder respond);
    // Stops every job (their tasks stay resumable) and the scheduler.
    void shutdown();

    // Whether a download task wrote `path` (canonical): see isDownloadOutput.
    bool wroteLocally(const std::string& path);

    // For the jobs.
    void rememberChoice(std::int64_t id, std::string mw::Task::*field, const std::string& value, bool soon = false);
    bool taskDeleted(std::int64_t id);

private:
    using json = nlohmann::ordered_json;
    json dispatch(const std::string& op, const nlohmann::json& body, const std::shared_ptr<MVQNTDataReader>& reader);
    json opSetDeviceInfo(const nlohmann::json& body);
    json opInit(const nlohmann::json& body);
    json opDeinit();
    json opGetList(const nlohmann::json& body);
    json opAdd(const nlohmann::json& body);
    json opIds(const std::string& op, const nlohmann::json& body);

    void schedulerLoop();
    void startJobLocked(mw::Task& t);
    std::shared_ptr<mw::JobContext> contextLocked(const mw::Task& t);
    void jobEnded(std::int64_t id, mw::JobResult r);
    void setStatusLocked(mw::Task& t, int status, int errNo = 0);
    bool saveLocked();
    void logLocked(const mw::Task& t);
    std::uint64_t speedLocked(const mw::Task& t) const;

    MiddlewareOptions opt_;
    mw::TaskStore store_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::int64_t, mw::Task> tasks_;
    std::int64_t nextId_ = 1;
    mw::Endpoint endpoint_;
    std::string userId_, deviceId_;
    std::shared_ptr<MVQNTDataReader> reader_;
    std::map<std::int64_t, std::thread> jobs_;
    std::vector<std::int64_t> endedJobs_;
    std::map<std::int64_t, std::string> orphanParts_;  // deleted tasks whose job still runs: their part file
    bool stopping_ = false;
    bool dirty_ = false;
    bool storeFailing_ = false;
    std::thread scheduler_;
};

}  // namespace zm::transfer
