#pragma once
// The middleware's tasks and the file that keeps them across restarts. The file never holds a token.
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zm::transfer::mw {

enum TaskStatus : int {
    kRunning = 0,
    kWaiting = 1,
    kPaused = 2,
    kInterrupted = 3,
    kFailed = 4,
    kCompleted = 5,
    kCancelled = 6,
};

enum TaskError : int {
    kErrNone = 0,
    kErrUnreachable = 1001,
    kErrRefused = 1002,
    kErrBrokenReply = 1003,
    kErrTimeout = 1004,
    kErrWrite = 1005,
    kErrDiskFull = 1006,
    kErrSourceUnreadable = 1007,
    kErrNoAccess = 1008,
    kErrNoDestination = 1009,
    kErrNoTransferProtocol = 1010,
    kErrListing = 1011,
    kErrNoSource = 1012,
};

const char* taskErrorText(int errNo);
const char* taskStatusName(int status);

// Ids stay within what the task rows' readers hold (a 32-bit integer).
inline constexpr std::int64_t kMaxTaskId = INT32_MAX;

inline bool isFinished(int status) { return status == kFailed || status == kCompleted || status == kCancelled; }

// Counters a running job updates while the list is read.
struct Progress {
    std::atomic<std::uint64_t> completedBytes{0};
    std::atomic<std::uint64_t> totalBytes{0};
    std::atomic<std::int64_t> completedFiles{0};
    std::atomic<std::int64_t> totalFiles{0};
    std::atomic<std::int64_t> failedFiles{0};  // files of a folder that did not arrive
    std::atomic<std::uint64_t> moved{0};  // bytes moved by this run, for the speed
};

struct Task {
    std::int64_t id = 0;
    int type = 0;  // 0 download, 1 upload
    bool isDir = false;
    std::string src, des, name;
    std::string userId, deviceId;
    int status = kWaiting;
    int errNo = 0;
    std::int64_t addDate = 0, completedDate = 0;
    // Chosen once and kept, so that a resumed task writes the same files: the final local file or folder of
    // a download (or the local source of an upload), the partial file of a single download, and the device
    // file or folder an upload writes.
    std::string localPath, partPath, remotePath;
    // What the device said of each partial file when it began (JSON object: part path -> validators), so that
    // a resumed download continues only on the same device file.
    std::string partRecords;

    std::shared_ptr<Progress> progress = std::make_shared<Progress>();
    // Runtime only.
    std::shared_ptr<std::atomic<bool>> cancel;
    bool jobAlive = false;
    std::vector<std::pair<double, std::uint64_t>> speedSamples;  // (seconds, moved)

    nlohmann::ordered_json row(std::uint64_t speed) const;
    nlohmann::ordered_json stored() const;
    static bool fromStored(const nlohmann::ordered_json& j, Task& t);
};

// Reads and writes "<folder>/tasks.json" (a temporary file renamed into place).
class TaskStore {
public:
    explicit TaskStore(std::string folder);
    const std::string& path() const { return path_; }
    // Tasks as stored, and the next id; running and waiting tasks come back interrupted. A file that is not a
    // task list is moved aside under a name of its own, and the ids it still shows are not given again; what
    // happened goes to `note` for the log ("" when the file was read or is missing).
    void load(std::map<std::int64_t, Task>& tasks, std::int64_t& nextId, std::string& note) const;
    // False when the file cannot be written, or must not be (see load).
    bool save(const std::map<std::int64_t, Task>& tasks, std::int64_t nextId) const;

private:
    std::string folder_, path_;
    // A store that is there but could not be read, nor moved aside, is never written over.
    mutable bool keepAsIs_ = false;
};

}  // namespace zm::transfer::mw
