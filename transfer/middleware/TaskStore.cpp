/*
 * Keeps the task table in one JSON file and turns status and error codes into text. On saving,
 * each task becomes an object through Task::stored, and the whole document goes to a temporary
 * file that is renamed over the old one. Loading runs the other way through Task::fromStored,
 * which refuses entries it cannot use. Both sides share keepAsIs_: load sets it when the existing
 * file must not be replaced, and save then refuses. Nothing here takes a lock and saves share one
 * temporary name, so calls must not overlap.
 */
#include "core/JsonValues.h"
#include "platform/JsonLimits.h"
#include "platform/Xdg.h"
#include "transfer/middleware/TaskStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace zm::transfer::mw {

// A code without a case gets the general text at the end. That can happen with stored tasks, since
// fromStored accepts any non-negative err_no.
const char* taskErrorText(int errNo) {
    switch (errNo) {
    case kErrNone: return "";
    case kErrUnreachable: return "the device cannot be reached";
    case kErrRefused: return "the device refused the request";
    case kErrBrokenReply: return "the device's reply is broken";
    case kErrTimeout: return "the device did not answer in time";
    case kErrWrite: return "a local write failed";
    case kErrDiskFull: return "the disk is full";
    case kErrSourceUnreadable: return "the local source cannot be read";
    case kErrNoAccess: return "no access to the local path";
    case kErrNoDestination: return "the destination folder does not exist";
    case kErrNoTransferProtocol: return "the device does not accept uploads";
    case kErrListing: return "the folder cannot be listed";
    case kErrNoSource: return "the source does not exist on the device";
    }
    return "transfer failed";
}

const char* taskStatusName(int status) {
    switch (status) {
    case kRunning: return "running";
    case kWaiting: return "waiting";
    case kPaused: return "paused";
    case kInterrupted: return "interrupted";
    case kFailed: return "failed";
    case kCompleted: return "completed";
    case kCancelled: return "cancelled";
    }
    return "unknown";
}

// Each counter is loaded on its own while a job may be advancing them, so a row is not one
// consistent snapshot. The speed counts only for a running task. For type 0 the local side is
// localPath, for the other type it is the source itself.
nlohmann::ordered_json Task::row(std::uint64_t speed) const {
    return {{"id", id},
            {"task_name", name},
            {"src", src},
            {"des", des},
            {"is_dir", isDir ? 1 : 0},
            {"type", type},
            {"status", status},
            {"err_no", errNo},
            {"err_msg", taskErrorText(errNo)},
            {"completed_size", progress->completedBytes.load()},
            {"total_size", progress->totalBytes.load()},
            {"completed_files", progress->completedFiles.load()},
            {"total_files", progress->totalFiles.load()},
            {"failed_files", progress->failedFiles.load()},
            {"completed_date", completedDate},
            {"add_date", addDate},
            {"speed", status == kRunning ? speed : 0},
            {"local_path", type == 0 ? localPath : src}};
}

nlohmann::ordered_json Task::stored() const {
    // In memory the records are JSON text, on disk a nested object. The last argument turns
    // exceptions off, so broken text gives a discarded value, which the next line replaces with an
    // empty object.
    auto records = nlohmann::ordered_json::parse(partRecords.empty() ? "{}" : partRecords, nullptr, false);
    if (!records.is_object()) records = nlohmann::ordered_json::object();
    return {{"id", id},
            {"type", type},
            {"is_dir", isDir},
            {"src", src},
            {"des", des},
            {"name", name},
            {"user_id", userId},
            {"device_id", deviceId},
            {"status", status},
            {"err_no", errNo},
            {"add_date", addDate},
            {"completed_date", completedDate},
            {"local_path", localPath},
            {"part_path", partPath},
            {"remote_path", remotePath},
            {"completed_size", progress->completedBytes.load()},
            {"total_size", progress->totalBytes.load()},
            {"completed_files", progress->completedFiles.load()},
            {"total_files", progress->totalFiles.load()},
            {"failed_files", progress->failedFiles.load()},
            {"part_records", std::move(records)}};
}

namespace {

// A value of another type reads as empty text instead of throwing: "src": 5 comes back empty, and
// fromStored then refuses the task.
std::string textOf(const nlohmann::ordered_json& j, const char* key) {
    const auto& v = zm::jsonv::member(j, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// The largest id a damaged store still shows ("id" and "next_id" members whose digits survived), so that new
// tasks do not take ids that the page or the log have seen.
std::int64_t largestIdIn(const std::string& text) {
    std::int64_t best = 0;
    // Searches for the ending that both keys share. In "next_id": 42, it stops behind the closing
    // quote, recognises the nine characters before it, skips the colon and reads 42 up to the
    // comma.
    for (std::size_t pos = 0; (pos = text.find("id\"", pos)) != std::string::npos;) {
        pos += 3;  // past the closing quote
        auto endsWith = [&](const char* key, std::size_t n) { return pos >= n && text.compare(pos - n, n, key) == 0; };
        // Keys such as "user_id" and "device_id" have the same ending, so the opening quote is
        // part of the comparison.
        if (!endsWith("\"id\"", 4) && !endsWith("\"next_id\"", 9)) continue;
        std::size_t i = pos;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r')) ++i;
        if (i >= text.size() || text[i] != ':') continue;
        ++i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r')) ++i;
        std::int64_t v = 0;
        std::size_t digits = 0;
        // Stops taking digits once v has passed kMaxTaskId, so a long run of digits cannot keep
        // growing it. One past the maximum is still accepted below, because next_id may hold that
        // value.
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && v <= kMaxTaskId; ++i, ++digits) v = v * 10 + (text[i] - '0');
        // A number cut by the damage may have lost digits: only one that ends before the cut counts.
        if (digits == 0 || i >= text.size() || v > kMaxTaskId + 1) continue;
        best = std::max(best, v);
    }
    return best;
}

}  // namespace

// On false the task may be only partly filled and must be dropped. An id or status out of range or
// an empty source refuses the entry; a missing status counts as interrupted.
bool Task::fromStored(const nlohmann::ordered_json& j, Task& t) {
    namespace v = zm::jsonv;
    if (!j.is_object()) return false;
    // Clears what t held before and gives it fresh counters, so the writes through progress below
    // do not reach another task's.
    t = Task{};
    const std::int64_t id = v::integer(j, "id");
    const std::int64_t status = j.contains("status") ? v::integer(j, "status") : kInterrupted;
    // The range check runs on the 64-bit values. Narrowed first, a status of 4294967296 would turn
    // into 0.
    if (id <= 0 || id > kMaxTaskId || status < kRunning || status > kCancelled) return false;
    t.id = id;
    t.status = static_cast<int>(status);
    t.type = v::integer(j, "type") == 1 ? 1 : 0;
    t.isDir = v::truth(j, "is_dir");
    t.src = textOf(j, "src");
    t.des = textOf(j, "des");
    t.name = textOf(j, "name");
    t.userId = textOf(j, "user_id");
    t.deviceId = textOf(j, "device_id");
    t.errNo = static_cast<int>(std::clamp<std::int64_t>(v::integer(j, "err_no"), 0, INT32_MAX));
    t.addDate = v::integer(j, "add_date");
    t.completedDate = v::integer(j, "completed_date");
    t.localPath = textOf(j, "local_path");
    t.partPath = textOf(j, "part_path");
    t.remotePath = textOf(j, "remote_path");
    t.progress->completedBytes = v::unsignedInteger(j, "completed_size");
    t.progress->totalBytes = v::unsignedInteger(j, "total_size");
    t.progress->completedFiles = v::integer(j, "completed_files");
    t.progress->totalFiles = v::integer(j, "total_files");
    t.progress->failedFiles = v::integer(j, "failed_files");
    if (const auto& records = v::member(j, "part_records"); records.is_object()) t.partRecords = records.dump();
    return !t.src.empty();
}

// path_ is built from folder_ because the parameter has already been moved from; folder_ must
// therefore stay declared before path_ in the class.
TaskStore::TaskStore(std::string folder) : folder_(std::move(folder)), path_(folder_ + "/tasks.json") {}

// All outputs are reset first, so a missing file gives an empty table, ids from 1 and no note.
void TaskStore::load(std::map<std::int64_t, Task>& tasks, std::int64_t& nextId, std::string& note) const {
    keepAsIs_ = false;
    tasks.clear();
    nextId = 1;
    note.clear();
    std::string text;
    switch (zm::platform::readFileStatus(path_, text)) {
    case zm::platform::ReadStatus::Missing: return;
    case zm::platform::ReadStatus::Unreadable:
        // Without this the next save would rename a new file over one that may only be unreadable
        // for the moment.
        keepAsIs_ = true;
        note = "the task store " + path_ + " cannot be read; it is left as it is and new tasks are refused";
        return;
    case zm::platform::ReadStatus::Read: break;
    }
    const nlohmann::ordered_json j = zm::platform::parseBoundedJson(text);
    if (!j.is_object()) {
        const std::string aside = zm::platform::moveAside(path_);
        // An empty result means the damaged file is still in its place, so saving stays blocked to
        // preserve it.
        keepAsIs_ = aside.empty();
        // With a highest surviving id of 7 and a next_id of 8, new tasks start at 9; with no id
        // found, at 1.
        nextId = std::clamp<std::int64_t>(largestIdIn(text) + 1, 1, kMaxTaskId + 1);
        note = "the task store " + path_ + " is damaged; kept as " + (aside.empty() ? "it was" : aside) +
               ", new tasks start at id " + std::to_string(nextId);
        return;
    }
    const std::int64_t stored = zm::jsonv::integer(j, "next_id");
    if (stored >= 1 && stored <= kMaxTaskId + 1) nextId = stored;
    const auto& list = zm::jsonv::member(j, "tasks");
    if (!list.is_array()) return;
    for (const auto& e : list) {
        Task t;
        if (!Task::fromStored(e, t)) continue;
        // No job is running for a task that was just loaded, so an active status would be untrue.
        if (t.status == kRunning || t.status == kWaiting) t.status = kInterrupted;
        // Corrects a next_id that lags behind the tasks: 3 beside a task with id 7 becomes 8.
        nextId = std::max(nextId, t.id + 1);
        tasks[t.id] = std::move(t);
    }
}

// Writes the complete table each time. False means the previous file is still in place.
bool TaskStore::save(const std::map<std::int64_t, Task>& tasks, std::int64_t nextId) const {
    if (keepAsIs_) return false;
    std::error_code ec;
    // The error is not checked here: if the folder is missing, the open below fails and save
    // returns false.
    std::filesystem::create_directories(folder_, ec);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [id, t] : tasks) list.push_back(t.stored());
    const std::string text = nlohmann::ordered_json{{"version", 1}, {"next_id", nextId}, {"tasks", list}}.dump(1);
    const std::string tmp = path_ + ".tmp";
    // O_TRUNC clears what an interrupted save left behind, and O_NOFOLLOW makes the open fail if
    // the name is a symbolic link.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, since a write that makes no progress would repeat forever.
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        // A write may take only part: after 4096 of 10000 bytes, the next one starts at 4096 with
        // 5904 left.
        off += static_cast<std::size_t>(n);
    }
    // No fsync: it would commit the file system's journal and with it every dirty transfer byte, in the middle
    // of a transfer. The rename alone keeps the file whole (old or new), and a killed process loses nothing
    // that was written.
    const bool ok = ::close(fd) == 0;
    // close can still report a write error, so the old file is replaced only after it has
    // succeeded.
    if (!ok || ::rename(tmp.c_str(), path_.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace zm::transfer::mw
