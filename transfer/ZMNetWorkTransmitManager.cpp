// Start, destroy and network change of the transfer module, its data reader and the device's ports.
#include "transfer/ZMNetWorkTransmitManager.h"

#include "core/JsonValues.h"
#include "core/TextFormat.h"
#include "core/ZMSDKTools.h"
#include "core/device/MVWebSocketManage.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/engines/ZMQNTEngine.h"
#include "platform/engines/ZMTutkEngine.h"
#include "transfer/middleware/TransferMiddleware.h"

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>

namespace zm::transfer {

namespace {
// Static inside a function, so it is created at first use. A registration made while other static
// objects are still being set up finds it ready.
std::mutex& windowsMutex() {
    static std::mutex m;
    return m;
}
// To be touched only with windowsMutex held; the two functions below do so.
std::shared_ptr<AppWindows>& windowsSlot() {
    static std::shared_ptr<AppWindows> s;
    return s;
}
}  // namespace

// Replaces the object registered before. Registering null removes it, and callers of appWindows
// then have to get along without windows.
void registerAppWindows(std::shared_ptr<AppWindows> windows) {
    std::lock_guard lock(windowsMutex());
    windowsSlot() = std::move(windows);
}

// Hands out a shared pointer by value, so the object stays alive for the caller even if another is
// registered meanwhile. The result may be null.
std::shared_ptr<AppWindows> appWindows() {
    std::lock_guard lock(windowsMutex());
    return windowsSlot();
}

}  // namespace zm::transfer

namespace {

ZMDeviceManager& session() { return ZMDeviceManager::shareDeviceManager(); }

// Entries of a bookmark folder (0 when it is missing).
long countEntries(const std::string& folder) {
    // With an error code the iterator does not throw. A missing folder sets it at once and gives
    // 0; an error midway ends the loop with the count reached so far.
    std::error_code ec;
    long n = 0;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

namespace fs = std::filesystem;

bool inside(const fs::path& item, const fs::path& folder) {
    const fs::path rel = item.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

// Whether the user chose `path`: it has a bookmark of its own in the store, or lies (after its links are
// followed) inside a folder that has one. Nothing else is open to the transfer service: the system has no
// grants of its own here, so without this the service's key would reach every file of the user.
bool chosenByUser(const std::string& path, bool downloadFolders) {
    fs::path raw(path);
    if (!raw.is_absolute()) return false;
    for (const auto& part : raw)
        if (part == "..") return false;
    raw = raw.lexically_normal();
    if (raw.has_parent_path() && raw.filename().empty()) raw = raw.parent_path();
    const std::string store = ZMFunctionTools::bookMarkStorePath(downloadFolders);
    auto marked = [&](const fs::path& p) {
        std::error_code ec;
        return fs::exists(store + "/" + ZMSDKTools::md5ForString(p.string()), ec);
    };
    if (marked(raw)) return true;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(raw, ec);
    if (ec) return false;
    if (downloadFolders) {
        // A download goes into the very folder chosen for it, or the download folder of the settings.
        const fs::path downloads = fs::weakly_canonical(ZMFunctionTools::downloadPath(), ec);
        return (!ec && real == downloads) || marked(real);
    }
    for (fs::path a = raw.parent_path();; a = a.parent_path()) {
        if (marked(a)) {
            const fs::path realA = fs::canonical(a, ec);
            if (!ec && inside(real, realA)) return true;
        }
        if (a == a.root_path() || a.empty()) break;
    }
    for (fs::path a = real;; a = a.parent_path()) {
        if (marked(a)) return true;
        if (a == a.root_path() || a.empty()) break;
    }
    return false;
}

// A port of the device's report: 1 to 65535, else nothing (the value held before stays).
std::optional<std::uint16_t> reportedPort(const nlohmann::ordered_json& v) {
    // For instance 8080 is returned as it is, while 0, -1 and 70000 give nothing. Testing before
    // the cast matters, since 70000 would otherwise wrap to 4464.
    const std::int64_t n = zm::jsonv::integer(v);
    if (n < 1 || n > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(n);
}

}  // namespace

ZMNetWorkTransmitManager& ZMNetWorkTransmitManager::shareNetWorkTransmitManager() {
    // Lives until exit: the serial queue must not be joined during static destruction.
    static ZMNetWorkTransmitManager* module = [] {
        auto* m = new ZMNetWorkTransmitManager();
        // The empty deleter keeps the registry's shared pointer from ever freeing the module,
        // whatever happens to the last copy.
        zm::device::registerTransmitModule(std::shared_ptr<ZMNetWorkTransmitManager>(m, [](ZMNetWorkTransmitManager*) {}));
        return m;
    }();
    return *module;
}

ZMNetWorkTransmitManager::ZMNetWorkTransmitManager() = default;

std::string ZMNetWorkTransmitManager::dbPath() const { return ZMFunctionTools::ourAppDataArea(); }

ZMQNTEngine& ZMNetWorkTransmitManager::qntEngine() const { return ZMQNTEngine::singleQNTEngine(); }

// Created at first use under the lock, so threads calling at the same time get one engine with its
// log settings in place.
std::shared_ptr<ZMTutkEngine> ZMNetWorkTransmitManager::tutkEngine() {
    std::lock_guard lock(mutex_);
    if (!tutkEngine_) {
        tutkEngine_ = ZMTutkEngine::singleTunnelWithLogBlock([](const std::string& line) {
            ZMFunctionTools::writeTutkInfoToDownloadDir(line);
            g_info("tutk:__%s", line.c_str());
        });
        tutkEngine_->setTunnelLogDirB([] { return ZMFunctionTools::tutkLogPath(); });
    }
    return tutkEngine_;
}

// True only if the engine has bound a port and it is the one requests are addressed to. The start
// flag is not enough for this, as it is also set when no port could be bound.
bool ZMNetWorkTransmitManager::middlewarePortIsOurs() const {
    const int bound = qntEngine().serverPort();
    return bound != 0 && bound == currentPort();
}

// Read once per start, so a new installer takes effect at the next start and leaves a running
// server as it is.
void ZMNetWorkTransmitManager::setMiddlewareInstaller(std::function<void(ZMQNTEngine&)> installer) {
    std::lock_guard lock(mutex_);
    middlewareInstaller_ = std::move(installer);
}

void ZMNetWorkTransmitManager::setFirstPort(std::int32_t port) {
    firstPort_.store(port);
    // A running server keeps its port, since requests are addressed by currentPort_. The new first
    // port is then taken up by the next destroy, which resets the current one.
    if (!transmitModuleIsStart()) currentPort_.store(port);
}

void ZMNetWorkTransmitManager::setNetworkStatusProvider(std::function<std::int64_t()> provider) {
    std::lock_guard lock(mutex_);
    networkStatusProvider_ = std::move(provider);
}

std::int64_t ZMNetWorkTransmitManager::networkStatus() const {
    std::function<std::int64_t()> provider;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock and called outside it, so a provider that calls back into this
        // object does not meet a mutex it already holds.
        provider = networkStatusProvider_;
    }
    return provider ? provider() : session().networkStatus();
}

ZMNetWorkTransmitManager::json ZMNetWorkTransmitManager::deviceInfoParams() const {
    return json{{"user_id", session().dorerAccountModel().userId},
                {"device_id", session().currentConnectDevice().device_id}};
}

// ---- Data reader ---------------------------------------------------------------------------------------

std::shared_ptr<MVQNTDataReader> ZMNetWorkTransmitManager::makeDataReader() {
    auto reader = std::make_shared<MVQNTDataReader>();
    reader->setDeviceIpBlock([this]() -> std::string {
        if (session().isLocalAreaDevice()) return session().currentConnectDevice().ip;
        if (tutkEngine()->isOpenNormalTunnel()) return "127.0.0.1";
        return "";
    });
    reader->setDevicePortBlock([this]() -> std::uint16_t {
        auto tutk = tutkEngine();
        if (session().isLocalAreaDevice()) return tutk->deviceTransmitPort();
        if (tutk->isOpenNormalTunnel()) return tutk->mappingTransmitPort();
        return 0;
    });
    reader->setDeviceTokenBlock([] { return session().deviceToken(); });
    reader->setOpenPermission([](const std::string& path) {
        if (path.empty()) {
            ZMFunctionTools::writeTransmitFileToDownloadDir("传入空路径获取权限！！！");
            return false;
        }
        if (!chosenByUser(path, false)) {
            ZMFunctionTools::writeTransmitFileToDownloadDir(zm::fillFormat("not a path the user chose: %@", {path}));
            return false;
        }
        if (ZMFunctionTools::accessFileWithFilePaths({path}, false)) {
            ZMFunctionTools::writeTransmitFileToDownloadDir(zm::fillFormat("文件权限授权成功___%@", {path}));
            return true;
        }
        const long granted = countEntries(ZMFunctionTools::bookMarkStorePath(false)) +
                             countEntries(ZMFunctionTools::bookMarkStorePath(true));
        ZMFunctionTools::writeTransmitFileToDownloadDir(zm::fillFormat("已授权文件权限数:%@", {std::to_string(granted)}));
        return false;
    });
    reader->setWritePermission([](const std::string& folder) {
        if (chosenByUser(folder, true)) return true;
        ZMFunctionTools::writeTransmitFileToDownloadDir(zm::fillFormat("not a download folder the user chose: %@", {folder}));
        return false;
    });
    reader->setPausePermission([](const std::string& path) {
        if (!path.empty()) ZMFunctionTools::stopFileAccessWithFilePaths({path}, false);
        return true;
    });
    reader->setClosePermission([](const std::string& path) {
        if (!path.empty()) ZMFunctionTools::removeBookmarkDataWithPaths({path}, false);
        return true;
    });
    return reader;
}

// ---- Start -------------------------------------------------------------------------------------------

void ZMNetWorkTransmitManager::startTransmitModuleWithComplateBlock(std::function<void(std::int32_t)> block) {
    // Start, destroy, network change and pipe check share this serial queue. Their steps cannot
    // interleave, so the server is not taken down halfway through its own start.
    operationQueue_.async([this, block = std::move(block)]() mutable { startOnQueue(std::move(block)); });
}

void ZMNetWorkTransmitManager::startOnQueue(std::function<void(std::int32_t)> block) {
    if (transmitModuleIsStart()) {
        zm::platform::postToMain([this, block = std::move(block)] {
            checkTransmitPipe();
            refreshUploadDownloadTaskSpeed();
            if (block) block(currentPort());
        });
        return;
    }
    const std::uint64_t generation = generation_.load();
    auto reader = makeDataReader();
    std::function<void(ZMQNTEngine&)> installer;
    {
        std::lock_guard lock(mutex_);
        installer = middlewareInstaller_;
    }
    ZMQNTEngine& engine = qntEngine();
    if (installer) installer(engine);
    else zm::transfer::installTransferMiddleware(engine);
    const std::int32_t last = firstPort() + kPortAttempts - 1;
    while (engine.qntInitHttpServerWithPort(currentPort(), dbPath(), ZMFunctionTools::qntLogPath(), reader,
                                            [](const std::string& line) {
                                                ZMFunctionTools::writeTransmitFileToDownloadDir(line);
                                            }) != 0) {
        if (currentPort() >= last) {
            // Other programs hold every port: whatever would go to them carries the key or the user's data,
            // so the module stays stopped (tasks are refused as before a start) and a later start tries again.
            ZMFunctionTools::writeTransmitFileToDownloadDir("启动qntserver失败");
            setCurrentPort(firstPort());
            zm::platform::postToMain([block = std::move(block)] {
                if (block) block(0);
            });
            return;
        }
        currentPort_.fetch_add(1);
    }
    setTransmitModuleIsStart(true);

    zm::platform::postToMain([this, generation, block = std::move(block)]() mutable {
        session().getDevicePortsInfoComplation([this, generation, block = std::move(block)](const ZMResponseInfoPtr& info) {
            storeDevicePorts(info);
            // A destroy that came meanwhile has removed the observers already; none may come back.
            if (generation == generation_.load()) addObservers();
            ZMDataTranmitManager().useNetworkApiSetDeviceInfoWithQNTLibHttpPort(
                portText(), deviceInfoParams(), [this, block](const ZMResponseInfoPtr& reply) {
                    logFailedReply(reply, "set_device_info");
                    checkTransmitPipe();
                    refreshUploadDownloadTaskSpeed();
                    if (block) block(currentPort());
                });
        });
    });
}

// Takes over the ports the device reports. A failed reply, a missing field or a number outside the
// range leaves the value held before.
void ZMNetWorkTransmitManager::storeDevicePorts(const ZMResponseInfoPtr& info) {
    if (info->responseCode() != 0) return;
    const json& data = info->responseData();
    if (!data.is_object()) return;
    auto tutk = tutkEngine();
    if (auto it = data.find("nginx_port"); it != data.end())
        if (auto p = reportedPort(*it)) tutk->setDeviceNgixPort(*p);
    if (auto it = data.find("filecloud_transfer_port"); it != data.end())
        if (auto p = reportedPort(*it)) tutk->setDeviceTransmitPort(*p);
    // The control port has a default. A reported 0 clears the held value and 8084 takes its place;
    // 70000 is ignored and keeps the held value, or leads to 8084 if that was 0.
    if (auto it = data.find("device_control_port"); it != data.end()) {
        if (auto p = reportedPort(*it)) tutk->setDeviceControlPort(*p);
        else if (zm::jsonv::integer(*it) == 0) tutk->setDeviceControlPort(0);  // "none": the default follows
        if (tutk->deviceControlPort() == 0) tutk->setDeviceControlPort(8084);
    }
}

void ZMNetWorkTransmitManager::addObservers() {
    auto& center = zm::platform::NotificationCenter::defaultCenter();
    std::lock_guard lock(mutex_);
    // An id of 0 means not registered. The test keeps a second start from adding the observer
    // twice, which would handle each network change twice.
    if (!networkObserver_)
        networkObserver_ = center.addObserver(MVNetworkChangedNotificationKey,
                                              [this](const zm::platform::Notification&) { networkStateChanged(); });
    if (!completeObserver_)
        completeObserver_ = center.addObserver(
            MVQNTUploadDownloadFileDidComplateNotificationKey,
            [this](const zm::platform::Notification& n) { uploadDownloadComplteNotification(n); });
}

void ZMNetWorkTransmitManager::removeObservers() {
    auto& center = zm::platform::NotificationCenter::defaultCenter();
    std::lock_guard lock(mutex_);
    if (networkObserver_) center.removeObserver(networkObserver_);
    if (completeObserver_) center.removeObserver(completeObserver_);
    // Back to 0, so that addObservers registers again at the next start.
    networkObserver_ = completeObserver_ = 0;
}

void ZMNetWorkTransmitManager::uploadDownloadComplteNotification(const zm::platform::Notification&) {}

// ---- Destroy -----------------------------------------------------------------------------------------

void ZMNetWorkTransmitManager::destoryTransmitModuleWithComplate(std::function<void()> block) {
    ZMFunctionTools::shareFunctionTools().spaceListArray() = json::array();
    // Raised here and not on the queue: work already running there, such as waitForReply, notices
    // it and gives way, so the destroy does not sit behind a long wait. Replies to earlier polls
    // are dropped by the same number.
    generation_.fetch_add(1);
    {
        std::lock_guard lock(mutex_);
        // Both timers go at once, so no new check or poll is set off while the destroy waits for
        // its turn.
        checkTimer_.cancel();
        pollTimer_.cancel();
    }
    operationQueue_.async([this, block = std::move(block)]() mutable { destroyOnQueue(std::move(block)); });
}

// Queue part of the destroy. The websocket is closed even if the module was not started, and the
// block is called on the main thread in both cases.
void ZMNetWorkTransmitManager::destroyOnQueue(std::function<void()> block) {
    if (session().supportWebsocket()) zm::platform::postToMain([] { MVWebSocketManage::shareManager().closeWebsocket(); });
    if (!transmitModuleIsStart()) {
        zm::platform::postToMain([block = std::move(block)] {
            if (block) block();
        });
        return;
    }
    ZMFunctionTools::writeTutkInfoToDownloadDir("start qntDestoryHttpServer");
    qntEngine().qntDestoryHttpServer();
    ZMFunctionTools::writeTutkInfoToDownloadDir("end qntDestoryHttpServer");
    // The next start tries from the first port again, not from the one this run had to move up to.
    setCurrentPort(firstPort());
    setTransmitModuleIsStart(false);
    setHasStartUploadDownloadTasks(false);
    tutkEngine()->stopNormalTunnel();
    // The next pipe check must find out for itself whether the device is local.
    session().setIsLocalAreaDevice(false);
    zm::platform::postToMain([this, block = std::move(block)] {
        // Removed before the block runs, so a block that starts the module again does not lose its
        // new observers to this step.
        removeObservers();
        if (block) block();
    });
}

// ---- Network change ----------------------------------------------------------------------------------

void ZMNetWorkTransmitManager::networkStateChanged() {
    // Lets the wait for the interrupt reply end early if a destroy follows the network change.
    const std::uint64_t generation = generation_.load();
    operationQueue_.async([this, generation] { networkChangedOnQueue(generation); });
}

// Drops the connection but not the module: server and timers go on. As flag, tunnel and local
// state are reset, the next pipe check chooses a route afresh and sends init again.
void ZMNetWorkTransmitManager::networkChangedOnQueue(std::uint64_t generation) {
    if (hasStartUploadDownloadTasks()) deinitAndWait(generation, true);
    setHasStartUploadDownloadTasks(false);
    if (session().supportWebsocket()) zm::platform::postToMain([] { MVWebSocketManage::shareManager().closeWebsocket(); });
    zm::platform::postToMain([] {
        // The window object is optional, so a module running without windows passes this step by.
        if (auto windows = zm::transfer::appWindows()) windows->cameraHasDelelted();
    });
    tutkEngine()->stopNormalTunnel();
    session().setIsLocalAreaDevice(false);
}

// Sends the interrupt request and blocks the operation queue for its reply. The tasks count as not
// started afterwards whatever the reply was, which makes a later check send init again.
void ZMNetWorkTransmitManager::deinitAndWait(std::uint64_t generation, bool logFailure) {
    const std::string port = portText();
    auto reply = waitForReply(generation, [port](ZMResponseBlock done) {
        ZMDataTranmitManager().useNetworkApiInterruptUpDownloadTaskWithQNTLibHttpPort(port, json::object(), std::move(done));
    });
    setHasStartUploadDownloadTasks(false);
    if (logFailure) logFailedReply(reply, "deinit");
}

// Turns a callback request into a blocking one. The result is null if the generation is outdated,
// before sending or during the wait, or if the time limit passes; callers must allow for that.
ZMResponseInfoPtr ZMNetWorkTransmitManager::waitForReply(std::uint64_t generation,
                                                         const std::function<void(ZMResponseBlock)>& send) {
    struct Slot {
        std::mutex m;
        std::condition_variable cv;
        ZMResponseInfoPtr reply;
    };
    if (generation != generation_.load()) return nullptr;
    // Shared with the callback, so a reply that arrives after the wait was given up still writes
    // into a living object and not into a finished stack frame.
    auto slot = std::make_shared<Slot>();
    send([slot](const ZMResponseInfoPtr& info) {
        std::lock_guard lock(slot->m);
        slot->reply = info;
        slot->cv.notify_all();
    });
    // The client's own time-out answers first (60 s); this bound only keeps a lost reply from holding the
    // queue for ever. A destroy stops the wait at its next turn.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(75);
    // Locked only after send has returned. A callback that runs inside send can thus take the
    // mutex and store its reply without a deadlock.
    std::unique_lock lock(slot->m);
    // The reply is tested before the generation, so one that is already there is returned. Waking
    // without a reason just leads to another turn.
    while (!slot->reply) {
        if (generation != generation_.load()) return nullptr;
        // Waits in steps of at most 50 ms, so a destroy is noticed about that soon. Near the end
        // the deadline is the smaller value: with 20 ms left the step is 20 ms. The second test is
        // needed because most time-outs only end a step, not the whole wait.
        if (slot->cv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline)
            return nullptr;
    }
    return slot->reply;
}
