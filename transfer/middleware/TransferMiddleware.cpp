/*
 * Serves transfer tasks over a local HTTP path and runs them on threads, keeping the task list on
 * disk. A request goes from handle through dispatch to an op method, which changes tasks under mu_
 * and wakes the scheduler. The scheduler thread joins ended jobs, samples speeds and starts
 * waiting tasks for the device that init has set, up to maxRunning at a time. A job works on a
 * copy of its task and reports through jobEnded, which settles the status and queues the thread
 * for joining. Methods whose names end in Locked expect mu_ to be held. Free functions at the end
 * keep one shared instance per process and attach it to an engine.
 */
#include "platform/JsonLimits.h"
#include "transfer/middleware/TransferMiddleware.h"

#include "core/ZMFunctionTools.h"
#include "core/net/ZMHttpURL.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "platform/engines/ZMTutkEngine.h"
#include "transfer/middleware/MiddlewareCore.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>

namespace zm::transfer {

using namespace mw;
using json = nlohmann::ordered_json;

namespace {

// 8 MiB, that is 8,388,608 bytes, checked before the body is parsed.
constexpr std::size_t kMaxBody = 8u << 20;
// Bounds the ids in a request, the items of one add and the length of a list page. The error texts
// spell out 1000, so they change together with it.
constexpr std::size_t kMaxItems = 1000;

// These go into error_code of the answer. A failed operation still travels with HTTP status 200,
// so a client has to look at the code and not at the status alone.
enum RequestError {
    kBadJson = 40001,
    kBadMember = 40002,
    kTooMany = 40003,
    kUnknownOp = 40004,
    kUnknownId = 40005,
    kNoDevice = 40006,
    kTooLarge = 41300,
    kStoreUnwritable = 50001,
};

// The data member is present in errors too, as an empty object unless the caller passes something.
json envelope(int code, const std::string& msg, json data = json::object()) {
    return json{{"error_code", code}, {"error_msg", msg}, {"data", std::move(data)}};
}

// Thrown by the member readers and the op methods, and turned into an envelope in handle. Locks
// held by guards are released on the way out, so a check may throw anywhere before tasks are
// changed.
struct BadRequest {
    int code;
    std::string msg;
};

// Typed members of a request; a member of the wrong type stops the request.
const nlohmann::json* member(const nlohmann::json& body, const char* key) {
    // A null member counts as missing, so callers fall back to their default for both. The pointer
    // returned points into body and is valid only as long as body is.
    auto it = body.find(key);
    return it == body.end() || it->is_null() ? nullptr : &*it;
}

// The fallback is returned without a range check. A number written as 1.0 is refused, because JSON
// keeps it as a floating value.
long long intMember(const nlohmann::json& body, const char* key, long long fallback, long long lo, long long hi) {
    const nlohmann::json* m = member(body, key);
    if (!m) return fallback;
    if (!m->is_number_integer()) throw BadRequest{kBadMember, std::string(key) + " must be an integer"};
    // An unsigned value above INT64_MAX would turn negative when read as signed and could slip
    // under hi. It is replaced by hi + 1, which the range check below refuses. This needs hi to be
    // below the largest long long, as it is for the callers here.
    long long v = m->is_number_unsigned() && m->get<unsigned long long>() > static_cast<unsigned long long>(INT64_MAX)
                      ? hi + 1
                      : m->get<long long>();
    if (v < lo || v > hi) throw BadRequest{kBadMember, std::string(key) + " is out of range"};
    return v;
}

// A missing text and an empty text give the same result, so callers that need a value test for
// empty.
std::string textMember(const nlohmann::json& body, const char* key) {
    const nlohmann::json* m = member(body, key);
    if (!m) return "";
    if (!m->is_string()) throw BadRequest{kBadMember, std::string(key) + " must be a text"};
    return m->get<std::string>();
}

// An absent list comes back empty, which opIds takes to mean all tasks.
std::vector<std::int64_t> idList(const nlohmann::json& body) {
    std::vector<std::int64_t> ids;
    const nlohmann::json* m = member(body, "task_list");
    if (!m) return ids;
    if (!m->is_array()) throw BadRequest{kBadMember, "task_list must be a list"};
    if (m->size() > kMaxItems) throw BadRequest{kTooMany, "more than 1000 items"};
    for (const auto& e : *m) {
        if (!e.is_number_integer()) throw BadRequest{kBadMember, "task ids must be integers"};
        ids.push_back(e.get<std::int64_t>());
    }
    return ids;
}

// Finds the operation in the query: "a=1&opt=get_list" gives "get_list". When opt is repeated the
// last one counts. An escape that cannot be decoded gives an empty name, which dispatch answers as
// unknown.
std::string opFromQuery(const std::string& query) {
    std::string op;
    std::size_t pos = 0;
    while (pos <= query.size()) {
        std::size_t amp = query.find('&', pos);
        std::string part = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        if (part.rfind("opt=", 0) == 0) {
            char* raw = g_uri_unescape_string(part.c_str() + 4, nullptr);
            op = raw ? raw : "";
            g_free(raw);
        }
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return op;
}

// Trailing slashes are dropped first, so that a folder given as "/home/u/docs/" is named "docs". A
// path without a slash is returned whole.
std::string lastComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Steady time, so a change of the wall clock does not disturb speeds or flush intervals. The
// values mean nothing in another run and are not for storing.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// The tasks are loaded before the scheduler thread exists, so no lock is needed here. The thread
// has to start last, because it uses the other members at once.
TransferMiddleware::TransferMiddleware(MiddlewareOptions options)
    : opt_(std::move(options)), store_(opt_.dataFolder + "/transfer") {
    // With a limit of zero the scheduler would never start a task.
    if (opt_.maxRunning < 1) opt_.maxRunning = 1;
    std::string note;
    store_.load(tasks_, nextId_, note);
    if (!note.empty() && opt_.log) opt_.log(note);
    scheduler_ = std::thread([this] { schedulerLoop(); });
}

TransferMiddleware::~TransferMiddleware() { shutdown(); }

// Stops the scheduler and the jobs, then writes the list a last time. A later call finds the
// scheduler joined and returns at once, so the destructor can call it after an explicit shutdown.
void TransferMiddleware::shutdown() {
    std::map<std::int64_t, std::thread> jobs;
    {
        std::lock_guard lock(mu_);
        if (stopping_ && !scheduler_.joinable()) return;
        stopping_ = true;
        // Only the flags are raised here. The tasks stay kRunning until jobEnded turns those of
        // cancelled jobs into kInterrupted, and a later init for their device sets them waiting
        // again.
        for (auto& [id, t] : tasks_)
            if (t.cancel) t.cancel->store(true);
    }
    cv_.notify_all();
    // The scheduler both adds to jobs_ and takes from it, so it has to be gone before the map is
    // emptied below.
    if (scheduler_.joinable()) scheduler_.join();
    {
        std::lock_guard lock(mu_);
        jobs.swap(jobs_);
    }
    // Joined without mu_, because each job takes that lock in jobEnded before its thread ends;
    // holding it here would deadlock.
    for (auto& [id, th] : jobs)
        if (th.joinable()) th.join();
    std::lock_guard lock(mu_);
    saveLocked();
}

// ---- requests ----

void TransferMiddleware::handle(const ZMQNTEngine::Request& req, const std::shared_ptr<MVQNTDataReader>& reader,
                                ZMQNTEngine::Responder respond) {
    // Wrong paths, methods and sizes get their own HTTP status; everything after that is answered
    // with 200.
    auto answer = [&](const json& j, unsigned status = 200) { respond({status, "application/json", j.dump()}); };
    if (req.path != "/middleware/transfer/v1/task") {
        answer(envelope(404, "not found"), 404);
        return;
    }
    if (req.method != "POST") {
        answer(envelope(kUnknownOp, "only POST is served"), 405);
        return;
    }
    if (req.body.size() > kMaxBody) {
        answer(envelope(kTooLarge, "the request is too large"), 413);
        return;
    }
    // An empty body stands for an empty object, so operations without arguments, such as deinit,
    // need not send one.
    nlohmann::json body = req.body.empty() ? nlohmann::json::object() : zm::platform::parseBoundedPlainJson(req.body);
    if (!body.is_object()) {
        answer(envelope(kBadJson, "the request is not a JSON object"));
        return;
    }
    try {
        // The answer is built inside the try, so text that dump() refuses, such as invalid UTF-8,
        // also ends in an error envelope instead of an exception in the caller.
        answer(dispatch(opFromQuery(req.query), body, reader));
    } catch (const BadRequest& e) {
        answer(envelope(e.code, e.msg));
    } catch (const std::exception&) {
        answer(envelope(kBadMember, "the request cannot be read"));
    }
}

json TransferMiddleware::dispatch(const std::string& op, const nlohmann::json& body,
                                  const std::shared_ptr<MVQNTDataReader>& reader) {
    // The latest reader is kept for the jobs, which run long after this request. A request without
    // one leaves the earlier reader in place.
    if (reader) {
        std::lock_guard lock(mu_);
        reader_ = reader;
    }
    if (op == "set_device_info") return opSetDeviceInfo(body);
    if (op == "init") return opInit(body);
    if (op == "deinit") return opDeinit();
    if (op == "get_list") return opGetList(body);
    if (op == "add") return opAdd(body);
    if (op == "start" || op == "stop" || op == "retry" || op == "del" || op == "clear") return opIds(op, body);
    return envelope(kUnknownOp, "unknown operation");
}

// Names the user and device that added tasks will carry, without setting an endpoint. Tasks can
// therefore be added now, but wait until init names the same device.
json TransferMiddleware::opSetDeviceInfo(const nlohmann::json& body) {
    std::string user = textMember(body, "user_id"), device = textMember(body, "device_id");
    std::lock_guard lock(mu_);
    userId_ = user;
    deviceId_ = device;
    return envelope(0, "");
}

// Everything is read and checked before the lock is taken, so a bad member leaves the former
// endpoint untouched.
json TransferMiddleware::opInit(const nlohmann::json& body) {
    Endpoint ep;
    ep.userId = textMember(body, "user_id");
    ep.deviceId = textMember(body, "device_id");
    // Read only to refuse a wrong type or range; the values are not used.
    intMember(body, "platform", 0, INT32_MIN, INT32_MAX);
    intMember(body, "strategy", 0, INT32_MIN, INT32_MAX);
    ep.ip = textMember(body, "ip");
    ep.transferPort = static_cast<std::uint16_t>(intMember(body, "port", 0, 0, 65535));
    ep.kid = textMember(body, "kid");
    if (ep.ip.empty()) throw BadRequest{kBadMember, "ip is missing"};
    if (ep.transferPort == 0) throw BadRequest{kBadMember, "port is missing"};
    ep.webPort = opt_.webPortFor ? opt_.webPortFor(ep.ip, ep.transferPort) : 0;
    ep.set = true;
    {
        std::lock_guard lock(mu_);
        endpoint_ = ep;
        userId_ = ep.userId;
        deviceId_ = ep.deviceId;
        // Interrupted tasks of this device go on by themselves. Paused ones stay paused, since a
        // stop was asked for, and tasks of other devices wait for their own init.
        for (auto& [id, t] : tasks_)
            if (t.status == kInterrupted && t.deviceId == ep.deviceId) setStatusLocked(t, kWaiting);
        saveLocked();
    }
    cv_.notify_all();
    return envelope(0, "");
}

// Clearing the endpoint keeps the scheduler from starting anything. Running tasks become
// interrupted at once, while their threads may still be finishing; waiting tasks stay waiting.
json TransferMiddleware::opDeinit() {
    std::lock_guard lock(mu_);
    endpoint_ = Endpoint{};
    for (auto& [id, t] : tasks_) {
        if (t.status != kRunning) continue;
        if (t.cancel) t.cancel->store(true);
        setStatusLocked(t, kInterrupted);
    }
    saveLocked();
    return envelope(0, "");
}

json TransferMiddleware::opGetList(const nlohmann::json& body) {
    // task_status 0 lists all tasks, 1 the unfinished and 2 the finished ones; task_type 2 lists
    // both directions.
    const long long which = intMember(body, "task_status", 0, 0, 2);
    const long long type = intMember(body, "task_type", 2, 0, 2);
    const long long offset = intMember(body, "offset", 0, 0, INT32_MAX);
    // Checked ahead of intMember only to answer with kTooMany instead of the general out-of-range
    // error.
    const nlohmann::json* lenMember = member(body, "len");
    if (lenMember && lenMember->is_number_integer() && lenMember->get<long long>() > static_cast<long long>(kMaxItems))
        throw BadRequest{kTooMany, "len is above 1000"};
    const long long len = intMember(body, "len", kMaxItems, 1, kMaxItems);
    const std::string user = textMember(body, "user_id"), device = textMember(body, "device_id");

    std::lock_guard lock(mu_);
    // These point into tasks_, so the lock has to be held until the rows are built.
    std::vector<const Task*> running, rest;
    for (auto& [id, t] : tasks_) {
        if (which == 1 && isFinished(t.status)) continue;
        if (which == 2 && !isFinished(t.status)) continue;
        if (type != 2 && t.type != type) continue;
        if (!user.empty() && t.userId != user) continue;
        if (!device.empty() && t.deviceId != device) continue;
        (t.status == kRunning ? running : rest).push_back(&t);
    }
    std::reverse(rest.begin(), rest.end());  // newest first
    running.insert(running.end(), rest.begin(), rest.end());
    json list = json::array();
    // The page is cut after filtering and sorting, and total counts the matches before the cut.
    // With tasks 1 to 5 and 2 running, the order is 2, 5, 4, 3, 1; offset 1 and len 2 give 5 and
    // 4, with a total of 5.
    for (std::size_t i = static_cast<std::size_t>(offset); i < running.size() && list.size() < static_cast<std::size_t>(len); ++i)
        list.push_back(running[i]->row(speedLocked(*running[i])));
    return envelope(0, "", json{{"task_list", std::move(list)}, {"total", running.size()}});
}

// Adds all items of the request or none. The items are checked before the first task is made, and
// a failed save takes the new tasks out again.
json TransferMiddleware::opAdd(const nlohmann::json& body) {
    const nlohmann::json* typeMember = member(body, "task_type");
    if (!typeMember) throw BadRequest{kBadMember, "task_type is missing"};
    const int type = static_cast<int>(intMember(body, "task_type", 0, 0, 1));
    const std::string des = textMember(body, "des_path");
    if (des.empty()) throw BadRequest{kBadMember, "des_path is missing"};
    const nlohmann::json* list = member(body, "task_list");
    if (!list || !list->is_array() || list->empty()) throw BadRequest{kBadMember, "task_list must be a list of items"};
    if (list->size() > kMaxItems) throw BadRequest{kTooMany, "more than 1000 items"};
    if (type == 0 && des.front() != '/') throw BadRequest{kBadMember, "des_path must be an absolute local folder"};
    std::vector<std::pair<std::string, bool>> items;
    for (const auto& e : *list) {
        if (!e.is_object()) throw BadRequest{kBadMember, "each item must be an object"};
        const std::string path = textMember(e, "path");
        if (path.empty()) throw BadRequest{kBadMember, "an item has no path"};
        if (path.find('\0') != std::string::npos || des.find('\0') != std::string::npos)
            throw BadRequest{kBadMember, "a path holds NUL"};
        if (type == 1 && path.front() != '/') throw BadRequest{kBadMember, "an upload source must be an absolute path"};
        // is_dir is the number 0 or 1; a JSON true is not an integer and is refused.
        items.emplace_back(path, intMember(e, "is_dir", 0, 0, 1) == 1);
    }
    json ids = json::array();
    {
        std::lock_guard lock(mu_);
        if (deviceId_.empty()) return envelope(kNoDevice, "no device has been named");
        // The last id handed out may equal kMaxTaskId. With 3 items, nextId_ 2147483645 still
        // fits, using up to 2147483647, while 2147483646 is refused. The sum is 64-bit, so adding
        // 1 does not overflow.
        if (nextId_ > kMaxTaskId + 1 - static_cast<std::int64_t>(items.size()))
            return envelope(kStoreUnwritable, "no task ids are left");
        const std::int64_t firstId = nextId_;
        for (auto& [path, isDir] : items) {
            Task t;
            t.id = nextId_++;
            t.type = type;
            t.isDir = isDir;
            t.src = path;
            t.des = des;
            t.name = lastComponent(path);
            t.userId = userId_;
            t.deviceId = deviceId_;
            t.addDate = static_cast<std::int64_t>(std::time(nullptr));
            t.status = kWaiting;
            // The source of an upload is known now. A download's localPath stays empty at this
            // point.
            if (type == 1) t.localPath = path;
            ids.push_back(t.id);
            tasks_[t.id] = std::move(t);
        }
        // A task that the store cannot keep would vanish at the next start: none is added then.
        if (!saveLocked()) {
            for (std::int64_t id = firstId; id < nextId_; ++id) tasks_.erase(id);
            nextId_ = firstId;
            return envelope(kStoreUnwritable, "the task list cannot be saved");
        }
        // Logged only after the save, so that tasks taken back leave no line.
        for (std::int64_t id = firstId; id < nextId_; ++id) logLocked(tasks_.at(id));
    }
    cv_.notify_all();
    return envelope(0, "", json{{"task_ids", std::move(ids)}});
}

// Serves start, stop, retry, del and clear. One unknown id refuses the whole request before any
// task is changed, and an empty list means every task, for del as well. Tasks whose status does
// not fit the operation are passed over without an error.
json TransferMiddleware::opIds(const std::string& op, const nlohmann::json& body) {
    std::vector<std::int64_t> ids = idList(body);
    // A task named twice is acted on once.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    std::lock_guard lock(mu_);
    json unknown = json::array();
    for (auto id : ids)
        if (!tasks_.count(id)) unknown.push_back(id);
    if (!unknown.empty()) return envelope(kUnknownId, "unknown task id", json{{"unknown_ids", unknown}});
    std::vector<std::int64_t> chosen = ids;
    if (chosen.empty())
        for (auto& [id, t] : tasks_) chosen.push_back(id);
    std::vector<std::shared_ptr<JobContext>> leftovers;
    for (auto id : chosen) {
        Task& t = tasks_.at(id);
        if (op == "start") {
            // The page has no retry: its start of a failed task tries it again.
            if (t.status == kPaused || t.status == kInterrupted || t.status == kFailed) setStatusLocked(t, kWaiting);
        } else if (op == "stop") {
            if (t.status == kRunning || t.status == kWaiting) {
                if (t.cancel) t.cancel->store(true);
                setStatusLocked(t, kPaused);
            }
        } else if (op == "retry") {
            if (t.status == kFailed || t.status == kCancelled) setStatusLocked(t, kWaiting);
        } else if (op == "del") {
            // Taken before the status is overwritten below, since a completed upload must keep its
            // file on the device.
            const bool finished = t.status == kCompleted;
            if (t.cancel) t.cancel->store(true);
            // The task is erased a few lines on; setting the status first gets the cancellation
            // into the log.
            setStatusLocked(t, kCancelled);
            // The partial file goes; a finished file is the user's and stays.
            if (t.type == 0 && !t.isDir && !t.partPath.empty()) {
                // The job may still have this file open or make it again, so the path is left for
                // jobEnded to remove once the job is through.
                if (t.jobAlive) orphanParts_[id] = t.partPath;
                else ::unlink(t.partPath.c_str());
            }
            // A folder's partial files are those it keeps records of; a running job removes its own.
            if (t.type == 0 && t.isDir && !t.jobAlive) mw::removePartFiles(t.partRecords, t.localPath);
            // A stopped upload's temporary file on the device goes as well (a running job removes its own).
            if (t.type == 1 && !finished && !t.jobAlive && !jobs_.count(id) && endpoint_.set &&
                t.deviceId == endpoint_.deviceId)
                leftovers.push_back(contextLocked(t));
            tasks_.erase(id);
        } else if (op == "clear") {
            if (isFinished(t.status)) tasks_.erase(id);
        }
    }
    // One thread for them all, one after another, which stops with the middleware.
    if (!leftovers.empty() && !stopping_) {
        // The clean-up thread borrows the id of the first deleted task as its key. That id has no
        // entry in jobs_, which was checked above; assigning over a thread that is still joinable
        // would end the process.
        const std::int64_t key = leftovers.front()->task.id;
        jobs_[key] = std::thread([this, leftovers = std::move(leftovers), key] {
            for (const auto& ctx : leftovers) {
                {
                    std::lock_guard lock(mu_);
                    // Looked at between tasks, so shutdown waits for one removal at most and not
                    // for the whole list.
                    if (stopping_) break;
                }
                mw::removeUploadLeftovers(*ctx);
            }
            // The task is already erased, so this call only queues the thread for the scheduler to
            // join.
            jobEnded(key, JobResult{});
        });
    }
    saveLocked();
    cv_.notify_all();
    return envelope(0, "");
}

// ---- scheduling ----

void TransferMiddleware::setStatusLocked(Task& t, int status, int errNo) {
    // An unchanged state returns early and so writes no log line and keeps completedDate. Saving
    // is left to the caller.
    if (t.status == status && t.errNo == errNo) return;
    t.status = status;
    // An error number is kept only with a failed or interrupted task, so a task that is tried
    // again starts without its old error.
    t.errNo = status == kFailed || status == kInterrupted ? errNo : 0;
    if (status == kCompleted) t.completedDate = static_cast<std::int64_t>(std::time(nullptr));
    logLocked(t);
}

void TransferMiddleware::logLocked(const Task& t) {
    if (!opt_.log) return;
    std::string line = "transfer task " + std::to_string(t.id) + " " + (t.type == 1 ? "upload" : "download") +
                       (t.isDir ? " folder " : " ") + taskStatusName(t.status);
    if (t.errNo) line += " err " + std::to_string(t.errNo) + " (" + taskErrorText(t.errNo) + ")";
    // A download shows its final local path once that has been chosen, and the requested folder
    // before.
    line += ": " + t.src + " -> " + (t.type == 0 && !t.localPath.empty() ? t.localPath : t.des);
    opt_.log(line);
}

bool TransferMiddleware::saveLocked() {
    const bool saved = store_.save(tasks_, nextId_);
    // Cleared after a failed save too; the next change or the next tick with a running task sets
    // it again.
    dirty_ = false;
    // Said once when saving stops working, and once when it works again.
    if (saved == storeFailing_ && opt_.log)
        opt_.log(saved ? "the task store " + store_.path() + " is written again"
                       : "the task store " + store_.path() + " cannot be written; the task list is not kept");
    storeFailing_ = !saved;
    return saved;
}

// Bytes per second over roughly the last second, taken from the samples the scheduler collects.
std::uint64_t TransferMiddleware::speedLocked(const Task& t) const {
    if (t.status != kRunning || t.speedSamples.empty()) return 0;
    const double now = nowSeconds();
    const std::uint64_t moved = t.progress->moved.load();
    // Ends up at the newest sample that is at least a second old, or at the first one when the run
    // is younger than that.
    const auto* ref = &t.speedSamples.front();
    for (const auto& s : t.speedSamples)
        if (s.first <= now - 1.0) ref = &s;
    // The bytes of the last second: since the job started when that is more recent.
    const double span = now - ref->first;
    // Both values are unsigned, so a counter below its sample would wrap to a huge speed; it gives
    // 0 instead.
    const std::uint64_t delta = moved >= ref->second ? moved - ref->second : 0;
    // With samples at 10.9 s (4 MB) and 11.2 s (5 MB), now 12.0 s and 15 MB moved, the first is
    // the reference: 11 MB over 1.1 s give 10 MB/s. A run half a second old that moved 3 MB
    // reports 3 MB, not 6.
    return span <= 1.0 ? delta : static_cast<std::uint64_t>(static_cast<double>(delta) / span);
}

// Puts a value into the stored task, since a job's own task is a copy. Takes mu_, so the caller
// must not hold it. With soon the write is left to the scheduler's next flush; otherwise the store
// is written before returning. A task deleted meanwhile is ignored.
void TransferMiddleware::rememberChoice(std::int64_t id, std::string Task::*field, const std::string& value, bool soon) {
    std::lock_guard lock(mu_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return;
    it->second.*field = value;
    if (soon) dirty_ = true;
    else saveLocked();
}

bool TransferMiddleware::taskDeleted(std::int64_t id) {
    std::lock_guard lock(mu_);
    return !tasks_.count(id);
}

// The task is copied so that a job can read it without mu_, but progress and cancel are shared
// pointers and still reach the task in the list. The raw pointers to this object and its options
// hold because shutdown joins the jobs before they go away.
std::shared_ptr<JobContext> TransferMiddleware::contextLocked(const Task& t) {
    auto ctx = std::make_shared<JobContext>();
    ctx->mw = this;
    ctx->task = t;
    ctx->ep = endpoint_;
    // A kid from init wins; without one, the reader's token block is asked for it.
    if (ctx->ep.kid.empty() && reader_ && reader_->deviceTokenBlock()) ctx->ep.kid = reader_->deviceTokenBlock()();
    ctx->reader = reader_;
    ctx->opt = &opt_;
    return ctx;
}

// Needs jobs_ to hold no thread under this id; the scheduler makes sure of that before calling.
void TransferMiddleware::startJobLocked(Task& t) {
    // A new flag for each run, so that a cancel meant for an earlier run does not stop this one.
    // It has to be set before contextLocked copies the task, or the job would watch the old flag.
    t.cancel = std::make_shared<std::atomic<bool>>(false);
    t.jobAlive = true;
    // The counter and the samples start over together, because speeds are differences between
    // them.
    t.progress->moved = 0;
    t.speedSamples.assign(1, {nowSeconds(), 0});
    setStatusLocked(t, kRunning);
    auto ctx = contextLocked(t);
    const std::int64_t id = t.id;
    jobs_[id] = std::thread([this, ctx, id] {
        JobResult r;
        try {
            const Task& task = ctx->task;
            r = task.type == 0 ? (task.isDir ? runDownloadFolder(*ctx) : runDownloadFile(*ctx))
                               : (task.isDir ? runUploadFolder(*ctx) : runUploadFile(*ctx));
        } catch (...) {
            // An exception that left the thread function would end the whole process, so it
            // becomes a failed task.
            r = JobResult{kFailed, kErrWrite, false};
        }
        jobEnded(id, r);
    });
}

// Runs on the job's own thread as its last step, also for tasks deleted meanwhile.
void TransferMiddleware::jobEnded(std::int64_t id, JobResult r) {
    {
        std::lock_guard lock(mu_);
        // A thread cannot join itself, so it leaves its id for the scheduler.
        endedJobs_.push_back(id);
        auto orphan = orphanParts_.find(id);
        if (orphan != orphanParts_.end()) {
            ::unlink(orphan->second.c_str());
            orphanParts_.erase(orphan);
        }
        auto it = tasks_.find(id);
        if (it != tasks_.end()) {
            Task& t = it->second;
            t.jobAlive = false;
            // A whole file stays completed even when a stop or a deinit came after its last byte.
            const bool whole = r.status == kCompleted && !r.cancelled;
            // A status set while the job was running otherwise wins. A task stopped and started
            // again is already kWaiting when its cancelled job ends; it stays so, and the
            // scheduler starts it once this thread is joined.
            if (t.status == kRunning || (whole && (t.status == kPaused || t.status == kInterrupted))) {
                if (r.cancelled) setStatusLocked(t, kInterrupted);
                // Cut off from the device: it waits, and the pipe check starts it again once the device answers.
                else if (r.status == kFailed && r.errNo == kErrUnreachable) setStatusLocked(t, kInterrupted, kErrUnreachable);
                else setStatusLocked(t, r.status, r.errNo);
                // Called with mu_ held, so the callback must not call back into methods that take
                // the lock.
                if (t.status == kCompleted && opt_.completed) opt_.completed(id);
            }
            saveLocked();
        }
    }
    cv_.notify_all();
}

void TransferMiddleware::schedulerLoop() {
    double lastFlush = nowSeconds();
    std::unique_lock lock(mu_);
    while (!stopping_) {
        // Tasks, flags and ended jobs are looked at afresh each round, so a missed or spurious
        // wake-up costs at most a short delay. The timeout also sets the pace of the speed
        // samples.
        cv_.wait_for(lock, std::chrono::milliseconds(250));
        if (stopping_) break;
        // Jobs may end while one is joined (the lock is let go meanwhile): take the list until it stays empty.
        while (!endedJobs_.empty()) {
            std::vector<std::int64_t> ended;
            ended.swap(endedJobs_);
            for (auto id : ended) {
                auto it = jobs_.find(id);
                if (it == jobs_.end()) continue;
                // The thread is moved out and its entry erased before the lock is let go, so no
                // one else can find it and join it twice.
                std::thread th = std::move(it->second);
                jobs_.erase(it);
                lock.unlock();
                if (th.joinable()) th.join();
                lock.lock();
            }
        }
        const double now = nowSeconds();
        int running = 0;
        for (auto& [id, t] : tasks_) {
            if (t.status != kRunning) continue;
            ++running;
            t.speedSamples.emplace_back(now, t.progress->moved.load());
            // Drops the first sample while the second is also a second old, which leaves
            // speedLocked one reference of that age and keeps the list short.
            while (t.speedSamples.size() > 2 && t.speedSamples[1].first <= now - 1.0)
                t.speedSamples.erase(t.speedSamples.begin());
            dirty_ = true;
        }
        // The map is ordered by id, so the oldest waiting task goes first. Tasks of another device
        // are skipped and do not block those behind them.
        if (endpoint_.set) {
            for (auto& [id, t] : tasks_) {
                if (running >= opt_.maxRunning) break;
                // A job that ended is joined before its task runs again.
                if (t.status != kWaiting || t.jobAlive || jobs_.count(id) || t.deviceId != endpoint_.deviceId) continue;
                startJobLocked(t);
                ++running;
                saveLocked();
            }
        }
        // Progress of running tasks marks the list dirty on every round; this limits these writes
        // to one in two seconds.
        if (dirty_ && now - lastFlush >= 2.0) {
            saveLocked();
            lastFlush = now;
        }
    }
}

// ---- installation ----

std::shared_ptr<TransferMiddleware> makeTransferMiddleware(MiddlewareOptions options) {
    return std::make_shared<TransferMiddleware>(std::move(options));
}

// The handler holds a shared pointer, so the middleware lives at least as long as the engine keeps
// the handler.
void installTransferMiddleware(ZMQNTEngine& engine, std::shared_ptr<TransferMiddleware> middleware) {
    engine.setMiddlewareHandler([middleware](const ZMQNTEngine::Request& req,
                                             const std::shared_ptr<MVQNTDataReader>& reader,
                                             ZMQNTEngine::Responder respond) { middleware->handle(req, reader, respond); });
}

// Gives 0 when there is no tunnel engine. The loopback address together with the tunnel's mapped
// transfer port means the device is reached through the tunnel, so the web port has to be the
// mapped one; otherwise the device's own port is returned.
std::uint16_t tunnelAwareWebPort(const std::string& ip, std::uint16_t transferPort) {
    auto tunnel = ZMTutkEngine::currentTunnelEngine();
    if (!tunnel) return 0;
    if (ip == "127.0.0.1" && tunnel->isOpenNormalTunnel() && tunnel->mappingTransmitPort() == transferPort)
        return tunnel->mappingNgixPort();
    return tunnel->deviceNgixPort();
}

namespace {
// One per process; never destroyed, so no job is joined while the process exits.
std::mutex& processMutex() {
    static auto* mu = new std::mutex();
    return *mu;
}
std::shared_ptr<TransferMiddleware>& processSlot() {
    static auto* process = new std::shared_ptr<TransferMiddleware>();
    return *process;
}
}  // namespace

void shutdownTransferMiddleware() {
    std::shared_ptr<TransferMiddleware> mw;
    {
        std::lock_guard lock(processMutex());
        // Copied under the lock and used outside it, since shutdown waits for jobs and would hold
        // up everyone else who needs the slot.
        mw = processSlot();
    }
    if (mw) mw->shutdown();
}

// False as long as no middleware has been installed.
bool isDownloadOutput(const std::string& path) {
    std::shared_ptr<TransferMiddleware> mw;
    {
        std::lock_guard lock(processMutex());
        mw = processSlot();
    }
    return mw && mw->wroteLocally(path);
}

// Tells whether a path is the output or partial file of a listed download, or lies inside a
// downloaded folder. The path is compared as given, so it has to be absolute and already resolved.
// Outputs of deleted or cleared tasks are no longer known.
bool TransferMiddleware::wroteLocally(const std::string& path) {
    namespace fs = std::filesystem;
    // Collected under the lock and resolved after it, so slow file system calls do not hold up
    // requests and jobs.
    std::vector<std::pair<std::string, bool>> outputs;  // (path, a folder whose inside is the task's)
    {
        std::lock_guard lock(mu_);
        for (const auto& [id, t] : tasks_) {
            if (t.type != 0) continue;
            if (!t.localPath.empty()) outputs.emplace_back(t.localPath, t.isDir);
            if (!t.partPath.empty()) outputs.emplace_back(t.partPath, false);
        }
    }
    for (const auto& [out, folder] : outputs) {
        std::error_code ec;
        // Resolves links in the part of the path that exists and accepts a missing rest, so an
        // output not yet written can be compared too.
        const fs::path real = fs::weakly_canonical(out, ec);
        if (ec) continue;
        if (real == fs::path(path)) return true;
        if (!folder) continue;
        const fs::path rel = fs::path(path).lexically_relative(real);
        // For the folder /dl/album, /dl/album/a/1.jpg gives "a/1.jpg" and matches, while
        // /dl/album2 gives "../album2" and does not, which a plain prefix test would get wrong. An
        // empty result means that no relative path exists.
        if (!rel.empty() && *rel.begin() != ".." && rel != ".") return true;
    }
    return false;
}

// The first call creates the middleware and later calls attach the same one to another engine, so
// one scheduler and one task file serve them all.
void installTransferMiddleware(ZMQNTEngine& engine) {
    std::lock_guard lock(processMutex());
    auto* process = &processSlot();
    if (!*process) {
        MiddlewareOptions o;
        o.dataFolder = ZMFunctionTools::ourAppDataArea();
        o.log = [](const std::string& line) { ZMFunctionTools::writeTransmitFileToDownloadDir(line); };
        o.webPortFor = tunnelAwareWebPort;
        o.cloudOrigin = [] { return ZMHttpURL::proServersDomen(); };
        // Called on a job thread with mu_ held, so the notification is posted to the main thread
        // instead of being sent from here.
        o.completed = [](std::int64_t) {
            zm::platform::postToMain([] {
                zm::platform::NotificationCenter::defaultCenter().post(MVQNTUploadDownloadFileDidComplateNotificationKey);
            });
        };
        // Handed over as a function, so the token is fetched when it is called and not fixed at
        // installation.
        o.accessToken = [] { return ZMDeviceManager::shareDeviceManager().accessToken(); };
        *process = makeTransferMiddleware(std::move(o));
    }
    installTransferMiddleware(engine, *process);
}

}  // namespace zm::transfer
