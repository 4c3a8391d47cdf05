// The transfer-pipe check, the task poll, task insertion and start-all / stop-all of the transfer module.
#include "transfer/ZMNetWorkTransmitManager.h"

#include "core/Records.h"
#include "core/TextFormat.h"
#include "core/device/MVWebSocketManage.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/engines/ZMQNTEngine.h"
#include "platform/engines/ZMTutkEngine.h"
#include "transfer/PathText.h"

#include <sys/stat.h>

namespace {

using json = ZMNetWorkTransmitManager::json;

ZMDeviceManager& session() { return ZMDeviceManager::shareDeviceManager(); }

// Seconds, measured in logPollFailure against the scheduler's clock.
constexpr double kFailureLogInterval = 60.0;
// The middleware's mark of a task that was cut off from the device and waits for it (interrupted, err 1001).
constexpr std::uint64_t kInterruptedStatus = 3;
constexpr std::int32_t kUnreachableError = 1001;

// The request-log entry of a failed middleware exchange.
std::string failureText(const ZMResponseInfoPtr& info, const char* operation) {
    // The complete message wins when there is one. Otherwise a line is composed, so a reply with
    // code 500 and no message to "init" logs "transfer middleware init: responseCode = 500,
    // responseMessage = " and a blank line.
    if (info->responseFullMsg() && !info->responseFullMsg()->empty()) return *info->responseFullMsg();
    return std::string("transfer middleware ") + operation + ": responseCode = " + std::to_string(info->responseCode()) +
           ", responseMessage = " + info->responseMessage().value_or("") + "\n\n";
}

// A text known for the error code takes precedence over the server's own message; with neither,
// the caller gets an empty string.
std::string replyMessage(const ZMResponseInfoPtr& info) {
    if (auto t = ZMFunctionTools::errMsgFromMyRequestErrorCode(info->responseCode())) return *t;
    return info->responseMessage().value_or("");
}

std::string localized(const char* key) { return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key); }

}  // namespace

// Accepts a null info, which is what a wait that ended without a reply hands over. Neither that
// nor a reply with code 0 writes anything.
void ZMNetWorkTransmitManager::logFailedReply(const ZMResponseInfoPtr& info, const char* operation) {
    if (info && info->responseCode() != 0) ZMFunctionTools::writeHttpResponseToDownloadDir(failureText(info, operation));
}

// Builds on the device info fields and adds where the device is to be reached: ip and port are the
// device's own on the local network, or the loopback end of the tunnel, as pipeCheckOnQueue
// decides.
ZMNetWorkTransmitManager::json ZMNetWorkTransmitManager::initParams(const std::string& ip, std::uint16_t port) const {
    json p = deviceInfoParams();
    p["platform"] = 2;
    p["ip"] = ip;
    p["port"] = port;
    p["kid"] = session().deviceToken();
    p["strategy"] = 2;
    return p;
}

ZMNetWorkTransmitManager::json ZMNetWorkTransmitManager::pollParams() const {
    // One fixed window of up to 1000 entries is requested; no later poll moves the offset on.
    json p{{"task_status", 1}, {"task_type", 2}, {"offset", 0}, {"len", 1000}};
    // Kept as a non-const copy because [] on a mutable json object yields null for an absent key,
    // while on a const one a missing key is not allowed.
    json who = deviceInfoParams();
    p["user_id"] = who["user_id"];
    p["device_id"] = who["device_id"];
    return p;
}

bool ZMNetWorkTransmitManager::hasPendingCheck() const {
    std::lock_guard lock(mutex_);
    return checkTimer_.pending();
}

bool ZMNetWorkTransmitManager::hasPendingPoll() const {
    std::lock_guard lock(mutex_);
    return pollTimer_.pending();
}

// ---- Pipe check ----------------------------------------------------------------------------------------

void ZMNetWorkTransmitManager::checkTransmitPipe() {
    if (!transmitModuleIsStart()) return;
    // The generation is read when the check is requested, so the queued work can tell whether the
    // module was torn down or restarted before its turn came.
    const std::uint64_t generation = generation_.load();
    // The check waits for middleware replies, so it runs on the operation queue and not on the
    // caller's thread.
    operationQueue_.async([this, generation] { pipeCheckOnQueue(generation); });
}

void ZMNetWorkTransmitManager::armNextCheck(std::uint64_t generation) {
    // One chain however often the module is started: a new arm replaces the pending one.
    zm::platform::postToMain([this, generation] {
        // Tested again on the main thread: a destroy between the post and this point must not
        // leave a timer behind for the old module.
        if (generation != generation_.load()) return;
        std::lock_guard lock(mutex_);
        checkTimer_.cancel();
        // The timer goes through checkTransmitPipe, which takes the generation afresh, so the
        // chain continues only while the module is started.
        checkTimer_ = zm::platform::postDelayed(kCheckInterval, [this] { checkTransmitPipe(); });
    });
}

// One round of the check: decide between local network and tunnel, initialise the middleware if
// that has not succeeded yet, resume cut-off tasks, then arm the next round. Paths that leave
// early because the device can't be reached still arm the next round; those that leave because the
// module stopped or the generation changed do not, which ends the chain.
void ZMNetWorkTransmitManager::pipeCheckOnQueue(std::uint64_t generation) {
    if (!transmitModuleIsStart() || generation != generation_.load()) return;
    auto& dm = session();
    auto tutk = tutkEngine();
    const ZMDeviceInfo device = dm.currentConnectDevice();
    auto probe = [&] { return qntEngine().isLocalAreaWithDevice(device.ip, tutk->deviceNgixPort()); };

    const std::int64_t status = networkStatus();
    // With these two statuses the device is used only over the local network. If the probe fails,
    // the tunnel is stopped, an initialised middleware is shut down and the round ends without
    // trying the tunnel.
    if (status == 0 || status == 1) {
        const bool local = probe();
        dm.setIsLocalAreaDevice(local);
        if (!local) {
            tutk->stopNormalTunnel();
            // The deinit goes out only if an init succeeded before. Clearing the flag afterwards
            // makes a later round initialise again once the device is reachable.
            if (hasStartUploadDownloadTasks()) deinitAndWait(generation, true);
            setHasStartUploadDownloadTasks(false);
            if (dm.supportWebsocket())
                zm::platform::postToMain([] { MVWebSocketManage::shareManager().closeWebsocket(); });
            armNextCheck(generation);
            return;
        }
    }
    // Probes only when no route is known. A device already marked local keeps that mark here, and
    // an open tunnel is not given up for a probe.
    if (!dm.isLocalAreaDevice() && !tutk->isOpenNormalTunnel()) dm.setIsLocalAreaDevice(probe());
    if (!dm.isLocalAreaDevice()) tutk->startNormalTunnelWithP2PUUID(device.device_tutk_uuid, dm.supportNewTunnelDomain());

    std::string ip;
    std::uint16_t port = 0;
    if (dm.isLocalAreaDevice()) {
        ip = device.ip;
        // The transmit port serves the transfer itself; the web port, used by the probes, is
        // passed to resumeCutTasks separately below.
        port = tutk->deviceTransmitPort();
    } else if (tutk->isOpenNormalTunnel()) {
        // An open tunnel shows the device's ports on this machine, hence loopback with the mapped
        // port in place of the device's own.
        ip = "127.0.0.1";
        port = tutk->mappingTransmitPort();
    } else {
        armNextCheck(generation);
        return;
    }

    // Runs until one init succeeds. A missing reply or a non-zero code leaves the flag false, so
    // the next round repeats the request.
    if (!hasStartUploadDownloadTasks()) {
        // The token goes only to a server of ours (the client sends nothing elsewhere); the next check tries again.
        const std::string middlewarePort = portText();
        const json params = initParams(ip, port);
        auto reply = waitForReply(generation, [&](ZMResponseBlock done) {
            ZMDataTranmitManager().useNetworkApiRecoverUpDownloadTaskWithQNTLibHttpPort(middlewarePort, params,
                                                                                        std::move(done));
        });
        // The wait can outlast the module. Setting the flag from an old reply would make a newly
        // started module believe it was initialised.
        if (generation != generation_.load()) return;
        setHasStartUploadDownloadTasks(reply && reply->responseCode() == 0);
        logFailedReply(reply, "init");
    }
    // The address and web port must belong to the same route: the device's ip with its own port,
    // or loopback with the mapped one.
    resumeCutTasks(generation, ip, dm.isLocalAreaDevice() ? tutk->deviceNgixPort() : tutk->mappingNgixPort());
    if (dm.supportWebsocket()) zm::platform::postToMain([] { MVWebSocketManage::shareManager().connectWebsocket(); });
    armNextCheck(generation);
}

void ZMNetWorkTransmitManager::resumeCutTasks(std::uint64_t generation, const std::string& ip, std::uint16_t webPort) {
    std::vector<std::int64_t> ids;
    {
        // The ids are copied and the lock released before any probing or waiting, since
        // handlePollReply takes the same mutex to replace the list.
        std::lock_guard lock(mutex_);
        ids = tasksWaitingForDevice_;
    }
    // The empty test matters beyond saving a request: a start with an empty task_list is what
    // startAllTaskWithComplate sends, so it would not be limited to cut-off tasks.
    if (ids.empty() || !hasStartUploadDownloadTasks() || !middlewarePortIsOurs()) return;
    // Only once the device answers again: a start while it is still away would cut them off once more.
    if (!qntEngine().isLocalAreaWithDevice(ip, webPort)) return;
    json list = json::array();
    for (auto id : ids) list.push_back(id);
    const std::string middlewarePort = portText();
    auto reply = waitForReply(generation, [&](ZMResponseBlock done) {
        ZMDataTranmitManager().useNetworkApiStartUpDownloadTaskWithQNTLibHttpPort(
            middlewarePort, json{{"task_list", list}}, std::move(done));
    });
    if (generation != generation_.load()) return;
    logFailedReply(reply, "start");
    // On failure or without a reply the ids stay, and the next check tries them again.
    if (reply && reply->responseCode() == 0) {
        std::lock_guard lock(mutex_);
        tasksWaitingForDevice_.clear();  // the next poll tells again
    }
}

// ---- Task poll -----------------------------------------------------------------------------------------

void ZMNetWorkTransmitManager::refreshUploadDownloadTaskSpeed() {
    if (!transmitModuleIsStart()) return;
    const std::uint64_t generation = generation_.load();
    ZMDataTranmitManager().useNetworkApiAcquireUpDownloadTaskListWithQNTLibHttpPort(
        portText(), pollParams(),
        [this, generation](const ZMResponseInfoPtr& info) { handlePollReply(generation, info); });
}

void ZMNetWorkTransmitManager::armNextPoll(double seconds) {
    std::lock_guard lock(mutex_);
    // Cancelling first keeps a single poll timer pending, even if polling was started more than
    // once.
    pollTimer_.cancel();
    pollTimer_ = zm::platform::postDelayed(seconds, [this] { refreshUploadDownloadTaskSpeed(); });
}

void ZMNetWorkTransmitManager::logPollFailure(const ZMResponseInfoPtr& info) {
    // Identical failures at the 1 s cadence would fill the log and push its history out: the first is written,
    // the repeats are counted and written with their count at most once a minute.
    const std::string text = failureText(info, "get_list");
    const double now = zm::platform::scheduler().now();
    auto& log = pollFailureLog_;
    // Example with one identical failure per second: the one at 0 s is written, those at 1 to 59 s
    // are only counted, and the one at 60 s is written with "failed 59 more times". A different
    // text never waits for the minute.
    if (text == log.text && now - log.writtenAt < kFailureLogInterval) {
        ++log.unwritten;
        return;
    }
    // The failure changed, so the count of the old one is written before the new text replaces it
    // in the log state; otherwise the number would be lost.
    if (log.unwritten > 0 && text != log.text)
        ZMFunctionTools::writeHttpResponseToDownloadDir(
            zm::fillFormat("task poll: the failure before repeated %@ more times\n\n", {std::to_string(log.unwritten)}));
    std::string entry = text;
    if (log.unwritten > 0 && text == log.text)
        entry = zm::fillFormat("task poll: failed %@ more times since the last entry\n", {std::to_string(log.unwritten)}) +
                text;
    ZMFunctionTools::writeHttpResponseToDownloadDir(entry);
    log.text = text;
    log.writtenAt = now;
    log.unwritten = 0;
}

// Turns a poll reply into the speed notification, the list of tasks to resume and the keep-awake
// state, then arms the next poll. info must not be null here.
void ZMNetWorkTransmitManager::handlePollReply(std::uint64_t generation, const ZMResponseInfoPtr& info) {
    // A reply to a poll sent before a destroy belongs to the module that was.
    if (generation != generation_.load()) return;
    // A failed poll says nothing about the tasks, so the running flag, the waiting list and the
    // keep-awake state stay as they were and no notification is posted.
    if (info->responseCode() != 0) {
        logPollFailure(info);
        armNextPoll(kFailedPollInterval);
        return;
    }
    // A success ends the run of failures. Its count is written out and the state reset, so the
    // next failure is logged at once even if its text is the same.
    if (pollFailureLog_.unwritten > 0)
        ZMFunctionTools::writeHttpResponseToDownloadDir(zm::fillFormat(
            "task poll: the failure before repeated %@ more times\n\n", {std::to_string(pollFailureLog_.unwritten)}));
    pollFailureLog_ = {};

    auto speed = std::make_shared<ZMTaskSpeedInfo>();
    // A successful reply without a task list counts as an empty list: it is still posted and it
    // empties the waiting list.
    if (const auto* tasks = info->responseRecord<ZMDataTranmitManager::TaskList>()) speed->tasks = *tasks;
    std::vector<std::int64_t> cut;
    for (const auto& t : speed->tasks) {
        if (t.taskStatus() == 0) speed->runningTasks.push_back(t);
        // Both values must match. A task with status 3 but another error is not resumed
        // automatically.
        if (t.taskStatus() == kInterruptedStatus && t.errorCode() == kUnreachableError) cut.push_back(t.taskId());
    }
    {
        std::lock_guard lock(mutex_);
        // Replaces the whole list, so tasks that were resumed or removed meanwhile drop out.
        tasksWaitingForDevice_ = std::move(cut);
    }
    speed->hasRunningTask = !speed->runningTasks.empty();
    // Read before the post, because speed is moved into the notification and is null afterwards.
    const bool running = speed->hasRunningTask;
    zm::platform::NotificationCenter::defaultCenter().post(ZMUploadDownloadTaskSpeedChangedNotification,
                                                           std::shared_ptr<const ZMTaskSpeedInfo>(std::move(speed)));
    if (running) {
        setHasRunningUploadDownloadTask(true);
        ZMFunctionTools::computerKeepWake();
        armNextPoll(kRunningPollInterval);
        return;
    }
    setHasRunningUploadDownloadTask(false);
    auto windows = zm::transfer::appWindows();
    // With no task running, an open movie or camera window still keeps the computer awake. Without
    // a windows object there is nothing to keep it awake for.
    const bool keepForWindow = windows && (windows->hasMovieWindow() || windows->hadShowCameraWindow());
    if (!keepForWindow) ZMFunctionTools::destoryComputerKeepWakeAssertionID();
    armNextPoll(kIdlePollInterval);
}

// ---- Task insertion ------------------------------------------------------------------------------------

namespace {

// The fields every inserted record shares.
ZMTransmitTaskModel insertedRecord(std::uint64_t taskType, const std::string& desPath, std::int32_t desBuckedId,
                                   const std::string& deviceId) {
    ZMTransmitTaskModel t;
    t.setDeviceId(deviceId);
    t.setDesPath(desPath);
    t.setDesBuckedId(desBuckedId);
    t.setTaskType(taskType);
    t.setHandleType(2);
    return t;
}

}  // namespace

void ZMNetWorkTransmitManager::insertRecords(std::uint64_t taskType, const std::string& desPath,
                                             CommandReplyBlock complateBlock,
                                             std::function<std::vector<ZMTransmitTaskModel>()> build) {
    // The block runs at once on the caller's thread here, and build is never called.
    if (!transmitModuleIsStart()) {
        if (complateBlock) complateBlock(kNotStarted, json::object(), localized("local_server_http_opening"));
        return;
    }
    // Building may touch the disk for each path, so it runs in the background; the request is then
    // sent from the main thread.
    zm::platform::dispatchGlobal([this, taskType, desPath, complateBlock = std::move(complateBlock),
                                  build = std::move(build)]() mutable {
        auto records = build();
        zm::platform::postToMain([this, taskType, desPath, records = std::move(records),
                                  complateBlock = std::move(complateBlock)]() mutable {
            sendAdd(taskType, desPath, std::move(records), std::move(complateBlock));
        });
    });
}

void ZMNetWorkTransmitManager::insertTaskWithDiskFileModel(const std::vector<ZMFileInfo>& items, std::uint64_t taskType,
                                                           const std::string& desPath, std::int32_t desBuckedId,
                                                           CommandReplyBlock complateBlock) {
    // Everything is captured by value, as the builder runs after this method has returned.
    insertRecords(taskType, desPath, std::move(complateBlock), [items, taskType, desPath, desBuckedId] {
        const auto account = session().dorerAccountModel();
        const std::string deviceId = session().currentConnectDevice().device_id;
        const bool copyOrMove = taskType == 3 || taskType == 4;
        std::vector<ZMTransmitTaskModel> records;
        records.reserve(items.size());
        for (const auto& file : items) {
            ZMTransmitTaskModel t = insertedRecord(taskType, desPath, desBuckedId, deviceId);
            t.setSourceFileIsDir(file.fileType == ZMFileInfo::Folder);
            // Copy and move tasks (types 3 and 4) identify the user by phone number, the others by
            // user id. sendAdd makes the same split when it picks the request.
            t.setUserId(copyOrMove ? account.phoneNumber : account.userId);
            t.setSrcPath(file.path);
            t.setSrcBuckedId(static_cast<std::int32_t>(file.bucketId));
            t.setFileName(file.name);
            // Three items give the record of a.txt the title "a.txt等(3)项"; a single item is titled
            // with its name alone.
            if (copyOrMove)
                t.setTitle(items.size() < 2 ? file.name
                                            : zm::fillFormat("%@等(%@)项", {file.name, std::to_string(items.size())}));
            records.push_back(std::move(t));
        }
        return records;
    });
}

void ZMNetWorkTransmitManager::insertTaskWithDiskFileModel(const std::vector<std::string>& localPaths,
                                                           std::uint64_t taskType, const std::string& desPath,
                                                           std::int32_t desBuckedId, CommandReplyBlock complateBlock) {
    insertRecords(taskType, desPath, std::move(complateBlock), [localPaths, taskType, desPath, desBuckedId] {
        const std::string userId = session().dorerAccountModel().userId;
        const std::string deviceId = session().currentConnectDevice().device_id;
        std::vector<ZMTransmitTaskModel> records;
        records.reserve(localPaths.size());
        for (const auto& path : localPaths) {
            // lstat does not follow links: a symbolic link to a folder is recorded as a
            // non-folder, and a link whose target is gone is still accepted.
            struct stat st{};
            if (path.empty() || ::lstat(path.c_str(), &st) != 0) continue;  // gone since it was chosen
            ZMTransmitTaskModel t = insertedRecord(taskType, desPath, desBuckedId, deviceId);
            t.setSourceFileIsDir(S_ISDIR(st.st_mode));
            t.setUserId(userId);
            t.setSrcPath(path);
            t.setSrcBuckedId(0);
            t.setFileName(zm::transfer::lastPathComponent(path));
            records.push_back(std::move(t));
        }
        return records;
    });
}

void ZMNetWorkTransmitManager::sendAdd(std::uint64_t taskType, const std::string& desPath,
                                       std::vector<ZMTransmitTaskModel> records, CommandReplyBlock complateBlock) {
    // Also reached when the caller passed an empty selection.
    if (records.empty()) {
        // Every item was gone: nothing may be sent, and the user hears that nothing usable was chosen.
        const bool upload = taskType == 1;
        if (complateBlock)
            complateBlock(upload ? -20010 : -20006, json::object(),
                          localized(upload ? "file_upload_selected_file_cannot_empty" : "file_selected_cannot_empty"));
        return;
    }
    auto reply = [complateBlock = std::move(complateBlock)](const ZMResponseInfoPtr& info) {
        if (complateBlock) {
            // The const reference keeps the substitute object alive until the block has returned,
            // so the block receives an object, not null, when the reply carries no data.
            const json& data = info->hasResponseData() && !info->responseData().is_null() ? info->responseData()
                                                                                           : json::object();
            complateBlock(info->responseCode(), data, replyMessage(info));
        }
        logFailedReply(info, "add");
    };
    ZMDataTranmitManager client;
    // These go out without the middleware port, and the destination travels only inside the
    // records.
    if (taskType == 3 || taskType == 4) {
        client.useNetworkApiAddCopyMoveTasks(records, std::move(reply));
        return;
    }
    // Only task type 1 is sent as 1; any other type reaching this point becomes 0.
    json params{{"task_type", taskType == 1 ? 1 : 0}, {"des_path", desPath}};
    client.useNetworkApiAddUpDownloadTaskWithQNTLibHttpPort(portText(), params, records, std::move(reply));
}

// ---- Start all, stop all, list query -------------------------------------------------------------------

void ZMNetWorkTransmitManager::controlAllTasks(const char* which, std::function<void()> block) {
    // The exchange tests and sets the flag in one step. Start-all and stop-all share it, so a stop
    // requested while a start is under way sends nothing and its block runs immediately.
    if (inControlTask_.exchange(true)) {
        if (block) block();
        return;
    }
    auto done = [this, which, block = std::move(block)](const ZMResponseInfoPtr& info) {
        // Cleared before the block runs, so the block may itself start or stop all tasks.
        setInControlTask(false);
        if (block) block();
        logFailedReply(info, which);
    };
    ZMDataTranmitManager client;
    const json params{{"task_list", json::array()}};
    // Compared as a string because comparing the two pointers would not compare the text. The same
    // word labels the log entry.
    if (std::string(which) == "start")
        client.useNetworkApiStartUpDownloadTaskWithQNTLibHttpPort(portText(), params, std::move(done));
    else
        client.useNetworkApiStopUpDownloadTaskWithQNTLibHttpPort(portText(), params, std::move(done));
}

void ZMNetWorkTransmitManager::startAllTaskWithComplate(std::function<void()> block) {
    controlAllTasks("start", std::move(block));
}

void ZMNetWorkTransmitManager::stopAllTaskWithComplate(std::function<void()> block) {
    controlAllTasks("stop", std::move(block));
}

void ZMNetWorkTransmitManager::acquireComplateUploadDownloadTaskWithParams(
    const json& params,
    std::function<void(std::int64_t, const std::optional<ZMDataTranmitManager::TaskList>&, const std::string&)> compteB) {
    // Anything but an object is replaced, since setting a key on an array or a plain value would
    // throw. A "kid" given by the caller is overwritten below.
    json request = params.is_object() ? params : json::object();
    request["kid"] = session().deviceToken();
    ZMDataTranmitManager().useNetworkApiAcquireUpDownloadTaskListWithQNTLibHttpPort(
        portText(), request, [compteB = std::move(compteB)](const ZMResponseInfoPtr& info) {
            // Stays empty when the reply holds no task list, so the caller can tell that from a
            // list with no tasks.
            std::optional<ZMDataTranmitManager::TaskList> tasks;
            if (const auto* t = info->responseRecord<ZMDataTranmitManager::TaskList>()) tasks = *t;
            if (compteB) compteB(info->responseCode(), tasks, replyMessage(info));
        });
}
