#pragma once
// The transfer module: starts and stops the peer-to-peer engine's local server (which hosts the transfer
// middleware), hands the engine the device endpoint through a data reader, keeps the device's service ports in
// the tunnel engine and reacts to network changes. While started it runs the 3 s transfer-pipe check and the
// task poll (1 s while a task runs, 6 s otherwise) and adds tasks for the front end.
//
// Start, destroy, network change and pipe check run one at a time on the module's serial queue; the pipe check
// and the network change block it while waiting for a middleware reply, which arrives on the main thread. The
// poll runs on the main thread. Every completion runs on the main thread.
#include "core/ZMFunctionTools.h"
#include "core/device/UpperLayers.h"
#include "platform/NotificationCenter.h"
#include "platform/Queues.h"
#include "platform/Scheduler.h"
#include "transfer/ZMDataTranmitManager.h"
#include "transfer/ZMTransmitTaskModel.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ZMFileInfo;
class ZMQNTEngine;
class ZMTutkEngine;
class MVQNTDataReader;

// Posted on the main thread after every successful task poll; the object is a
// std::shared_ptr<const ZMTaskSpeedInfo>.
inline constexpr const char* ZMUploadDownloadTaskSpeedChangedNotification =
    "ZMUploadDownloadTaskSpeedChangedNotification";

struct ZMTaskSpeedInfo {
    bool hasRunningTask = false;
    std::vector<ZMTransmitTaskModel> tasks;         // every record of the reply, in order
    std::vector<ZMTransmitTaskModel> runningTasks;  // those whose taskStatus is 0, in order
};

namespace zm::transfer {

// What the module needs of the application's windows; the shell registers its implementation at start-up.
// Until it does, no movie or camera window counts as open.
class AppWindows {
public:
    virtual ~AppWindows() = default;
    virtual bool hasMovieWindow() const = 0;
    virtual bool hadShowCameraWindow() const = 0;
    // The camera page is gone (a network change closes its window).
    virtual void cameraHasDelelted() = 0;
    // The "task added" bubble; the Select All menu item while an upload panel is open, and the default menu.
    virtual void showAddTaskSuccessBubbleView() {}
    virtual void showSelectedAllMenu() {}
    virtual void showDefaultMenu() {}
};
void registerAppWindows(std::shared_ptr<AppWindows> windows);
std::shared_ptr<AppWindows> appWindows();

}  // namespace zm::transfer

class ZMNetWorkTransmitManager : public zm::device::TransmitModule {
public:
    using json = nlohmann::ordered_json;
    using CommandReplyBlock = ZMFunctionTools::CommandReplyBlock;

    static constexpr std::int32_t kFirstPort = 9090;
    static constexpr int kPortAttempts = 12;  // 9090 to 9101
    static constexpr double kCheckInterval = 3.0;
    static constexpr double kRunningPollInterval = 1.0;
    static constexpr double kIdlePollInterval = 6.0;
    static constexpr double kFailedPollInterval = 1.0;
    // Client-made code of an insertion before the module started.
    static constexpr std::int64_t kNotStarted = -30002;

    // The process's module, made on first use; it registers itself as the device layer's transfer module.
    static ZMNetWorkTransmitManager& shareNetWorkTransmitManager();

    // ---- Lifecycle ------------------------------------------------------------------------------------
    // Returns at once; `block` gets currentPort later, on the main thread, or 0 when no port could be bound
    // (the module then stays stopped).
    void startTransmitModuleWithComplateBlock(std::function<void(std::int32_t port)> block) override;
    // Returns at once; `block` runs exactly once, later, on the main thread.
    void destoryTransmitModuleWithComplate(std::function<void()> block) override;
    // Observer of the session's network change: queues the de-initialisation of the endpoint.
    void networkStateChanged();
    // Observer of the engine's file-complete notification; nothing to do.
    void uploadDownloadComplteNotification(const zm::platform::Notification& notification);

    // ---- Pipe check, poll, tasks ---------------------------------------------------------------------
    // When started, queues one pipe check.
    void checkTransmitPipe();
    // When started, sends one task poll; otherwise ends the poll chain.
    void refreshUploadDownloadTaskSpeed();
    // Adds download tasks of device files (task type 0, or 3 and 4 for device-side copy and move).
    void insertTaskWithDiskFileModel(const std::vector<ZMFileInfo>& items, std::uint64_t taskType,
                                     const std::string& desPath, std::int32_t desBuckedId, CommandReplyBlock complateBlock);
    // Adds upload tasks of local paths (task type 1); paths whose attributes cannot be read are left out.
    void insertTaskWithDiskFileModel(const std::vector<std::string>& localPaths, std::uint64_t taskType,
                                     const std::string& desPath, std::int32_t desBuckedId, CommandReplyBlock complateBlock);
    void startAllTaskWithComplate(std::function<void()> block);
    void stopAllTaskWithComplate(std::function<void()> block);
    // A task-list query with the caller's members and the device token.
    void acquireComplateUploadDownloadTaskWithParams(
        const json& params,
        std::function<void(std::int64_t code, const std::optional<ZMDataTranmitManager::TaskList>& tasks,
                           const std::string& message)>
            compteB);

    // ---- State ---------------------------------------------------------------------------------------
    bool transmitModuleIsStart() const { return transmitModuleIsStart_.load(); }
    void setTransmitModuleIsStart(bool v) { transmitModuleIsStart_.store(v); }
    // The middleware accepted init for the current endpoint.
    bool hasStartUploadDownloadTasks() const { return hasStartUploadDownloadTasks_.load(); }
    void setHasStartUploadDownloadTasks(bool v) { hasStartUploadDownloadTasks_.store(v); }
    // The last successful poll saw a running task.
    bool hasRunningUploadDownloadTask() const { return hasRunningUploadDownloadTask_.load(); }
    void setHasRunningUploadDownloadTask(bool v) { hasRunningUploadDownloadTask_.store(v); }
    // A start-all or stop-all request is in flight.
    bool inControlTask() const { return inControlTask_.load(); }
    void setInControlTask(bool v) { inControlTask_.store(v); }
    std::int32_t currentPort() const { return currentPort_.load(); }
    void setCurrentPort(std::int32_t v) { currentPort_.store(v); }
    // Whether our own engine's server listens on currentPort: only then does a request carrying the device
    // token go there.
    bool middlewarePortIsOurs() const;

    std::string dbPath() const;
    zm::platform::SerialQueue& operationQueue() { return operationQueue_; }
    ZMQNTEngine& qntEngine() const;
    // Made on first use, with its log going to "TUTK.txt" and its log folder "TutkLog".
    std::shared_ptr<ZMTutkEngine> tutkEngine();

    // ---- Set-up of the process and of tests ----------------------------------------------------------
    // Puts the middleware into the engine before its server starts; without one, the process's transfer
    // middleware is installed.
    void setMiddlewareInstaller(std::function<void(ZMQNTEngine&)> installer);
    // The first of the twelve ports tried (9090); currentPort returns to it at destroy.
    void setFirstPort(std::int32_t port);
    std::int32_t firstPort() const { return firstPort_.load(); }
    // Where the network status comes from (the session's, unless replaced).
    void setNetworkStatusProvider(std::function<std::int64_t()> provider);
    std::int64_t networkStatus() const;
    // Armed delayed checks and polls (at most one of each).
    bool hasPendingCheck() const;
    bool hasPendingPoll() const;

    // Appends a failed middleware exchange to the request log (nothing for code 0).
    static void logFailedReply(const ZMResponseInfoPtr& info, const char* operation);

    // The request objects the module sends.
    json deviceInfoParams() const;
    json initParams(const std::string& ip, std::uint16_t port) const;
    json pollParams() const;

private:
    ZMNetWorkTransmitManager();

    std::shared_ptr<MVQNTDataReader> makeDataReader();
    void storeDevicePorts(const ZMResponseInfoPtr& info);
    void addObservers();
    void removeObservers();
    void startOnQueue(std::function<void(std::int32_t)> block);
    void destroyOnQueue(std::function<void()> block);
    void networkChangedOnQueue(std::uint64_t generation);
    void pipeCheckOnQueue(std::uint64_t generation);
    void deinitAndWait(std::uint64_t generation, bool logFailure);
    // Starts the tasks that the last poll saw cut off from the device, once the device answers at the endpoint.
    void resumeCutTasks(std::uint64_t generation, const std::string& ip, std::uint16_t webPort);
    // Sends through `send` and waits (on the queue) for the reply; nothing when the module was destroyed
    // meanwhile or no reply came in time.
    ZMResponseInfoPtr waitForReply(std::uint64_t generation,
                                   const std::function<void(ZMResponseBlock)>& send);
    void armNextCheck(std::uint64_t generation);
    void armNextPoll(double seconds);
    void handlePollReply(std::uint64_t generation, const ZMResponseInfoPtr& info);
    void logPollFailure(const ZMResponseInfoPtr& info);
    // Refuses before start; else builds the records on a global queue and adds them from the main thread.
    void insertRecords(std::uint64_t taskType, const std::string& desPath, CommandReplyBlock complateBlock,
                       std::function<std::vector<ZMTransmitTaskModel>()> build);
    void sendAdd(std::uint64_t taskType, const std::string& desPath, std::vector<ZMTransmitTaskModel> records,
                 CommandReplyBlock complateBlock);
    void controlAllTasks(const char* which, std::function<void()> block);
    std::string portText() const { return std::to_string(currentPort()); }

    std::atomic<bool> transmitModuleIsStart_{false};
    std::atomic<bool> hasStartUploadDownloadTasks_{false};
    std::atomic<bool> hasRunningUploadDownloadTask_{false};
    std::atomic<bool> inControlTask_{false};
    std::atomic<std::int32_t> currentPort_{kFirstPort};
    std::atomic<std::int32_t> firstPort_{kFirstPort};
    // Moves on at every destroy: work begun before it stops instead of acting on the next start.
    std::atomic<std::uint64_t> generation_{0};

    mutable std::mutex mutex_;
    std::function<void(ZMQNTEngine&)> middlewareInstaller_;
    std::function<std::int64_t()> networkStatusProvider_;
    std::shared_ptr<ZMTutkEngine> tutkEngine_;
    zm::platform::TimerHandle checkTimer_;
    zm::platform::TimerHandle pollTimer_;
    std::vector<std::int64_t> tasksWaitingForDevice_;  // from the last successful poll
    zm::platform::NotificationCenter::Token networkObserver_ = 0;
    zm::platform::NotificationCenter::Token completeObserver_ = 0;

    // Main thread: identical poll failures reach the request log at most once a minute, with their count.
    struct PollFailureLog {
        std::string text;
        double writtenAt = 0;
        long unwritten = 0;
    } pollFailureLog_;

    // Last member: its worker joins first when the module goes.
    zm::platform::SerialQueue operationQueue_{"ZMNetWorkTransmitManager.operationQueue"};
};
