#include "platform/JsonLimits.h"
#include "transfer/middleware/TaskStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zm::transfer::mw {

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

bool Task::fromStored(const nlohmann::json& j, Task& t) {
    if (!j.is_object()) return false;
    try {
        t = Task{};
        t.id = j.at("id").get<std::int64_t>();
        t.type = j.value("type", 0) == 1 ? 1 : 0;
        t.isDir = j.value("is_dir", false);
        t.src = j.value("src", "");
        t.des = j.value("des", "");
        t.name = j.value("name", "");
        t.userId = j.value("user_id", "");
        t.deviceId = j.value("device_id", "");
        t.status = j.value("status", static_cast<int>(kInterrupted));
        t.errNo = j.value("err_no", 0);
        t.addDate = j.value("add_date", std::int64_t{0});
        t.completedDate = j.value("completed_date", std::int64_t{0});
        t.localPath = j.value("local_path", "");
        t.partPath = j.value("part_path", "");
        t.remotePath = j.value("remote_path", "");
        t.progress->completedBytes = j.value("completed_size", std::uint64_t{0});
        t.progress->totalBytes = j.value("total_size", std::uint64_t{0});
        t.progress->completedFiles = j.value("completed_files", std::int64_t{0});
        t.progress->totalFiles = j.value("total_files", std::int64_t{0});
        t.progress->failedFiles = j.value("failed_files", std::int64_t{0});
        if (j.contains("part_records") && j["part_records"].is_object()) t.partRecords = j["part_records"].dump();
    } catch (...) {
        return false;
    }
    if (t.id <= 0 || t.src.empty() || t.status < kRunning || t.status > kCancelled) return false;
    return true;
}

TaskStore::TaskStore(std::string folder) : folder_(std::move(folder)), path_(folder_ + "/tasks.json") {}

bool TaskStore::load(std::map<std::int64_t, Task>& tasks, std::int64_t& nextId) const {
    tasks.clear();
    nextId = 1;
    std::ifstream in(path_, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    nlohmann::json j = zm::platform::parseBoundedPlainJson(ss.str());
    if (!j.is_object()) return false;
    if (j.contains("next_id") && j["next_id"].is_number_integer()) nextId = std::max<std::int64_t>(1, j["next_id"].get<std::int64_t>());
    if (j.contains("tasks") && j["tasks"].is_array()) {
        for (const auto& e : j["tasks"]) {
            Task t;
            if (!Task::fromStored(e, t)) continue;
            if (t.status == kRunning || t.status == kWaiting) t.status = kInterrupted;
            nextId = std::max(nextId, t.id + 1);
            tasks[t.id] = std::move(t);
        }
    }
    return true;
}

bool TaskStore::save(const std::map<std::int64_t, Task>& tasks, std::int64_t nextId) const {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [id, t] : tasks) list.push_back(t.stored());
    const std::string text = nlohmann::ordered_json{{"version", 1}, {"next_id", nextId}, {"tasks", list}}.dump(1);
    const std::string tmp = path_ + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        off += static_cast<std::size_t>(n);
    }
    // No fsync: it would commit the file system's journal and with it every dirty transfer byte, in the middle
    // of a transfer. The rename alone keeps the file whole (old or new), and a killed process loses nothing
    // that was written.
    const bool ok = ::close(fd) == 0;
    if (!ok || ::rename(tmp.c_str(), path_.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace zm::transfer::mw
