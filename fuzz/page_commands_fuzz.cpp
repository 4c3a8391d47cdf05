// The page command tables (desktop, login, photo browser, camera, update) on any request text, with members
// of any type: the first input byte picks the page, the rest is the text the page would post. The cloud and
// the devices are the simulator on loopback (its service settings in the fuzz home); every service that
// leaves the tables (windows, panels, the transfer module, the browser, the exit) answers at once without
// acting. A reply, when one comes, is a JSON object.
#include "FuzzSupport.h"
#include "FuzzPeer.h"
#include "core/ZMFunctionTools.h"
#include "core/net/ServiceSettings.h"
#include "core/session/ZMDeviceManager.h"
#include "devicesim/Simulator.h"
#include "platform/Xdg.h"
#include "web/PageReplies.h"
#include "web/commands/LoginJsInterface.h"
#include "web/commands/MainJsInterface.h"
#include "web/commands/ZMMainCommands.h"
#include "web/commands/ZMPageInterfaces.h"
#include "web/commands/ZMWebHooks.h"

namespace {

using json = nlohmann::ordered_json;
using Reply = ZMMainCommandServices::Reply;

// Runs last in World's constructor, after the reset and both installs, so these assignments
// replace whatever those steps put in the same slots. Called earlier, they could be overwritten
// and a page command would reach a real window or transfer.
void stubServices() {
    auto& s = zmMainCommandServices();
    // Copied by value into the lambdas below, because they stay in the process-wide table long
    // after this function has returned. An empty Reply is skipped, otherwise code 0 goes back with
    // an empty object, before the service call returns.
    auto ok = [](const Reply& r) {
        if (r) r(0, json::object(), "");
    };
    s.downloadSelectedFiles = [ok](const std::vector<ZMFileInfo>&, bool, Reply r) { ok(r); };
    s.uploadFileToDesPath = [ok](const std::string&, bool, Reply r) { ok(r); };
    s.changeAccountHeader = [ok](Reply r) { ok(r); };
    s.deleteLocalFiles = [ok](const json&, Reply r) { ok(r); };
    s.localFileIsExist = [ok](const std::string&, Reply r) { ok(r); };
    s.uploadFileToPhotoAlbum = [ok](const std::string&, const json&, const json&, Reply r) { ok(r); };
    s.dragUploadFiles = [](const json&, const std::string&, ZMMainCommandServices::Result r) {
        if (r) r(0, "");
    };
    // Both ends are included, so the commands 35 to 47 get 13 entries, each under its own number.
    for (std::int64_t cmd = 35; cmd <= 47; ++cmd) s.appCenter[cmd] = [ok](const json&, Reply r) { ok(r); };
    s.sendFeedback = [ok](const std::string&, const std::string&, bool, Reply r) { ok(r); };
    s.enterFeedbackPage = s.exitFeedbackPage = s.uploadFeedbackMedia = s.uploadDeskBackgroundImage = [ok](Reply r) { ok(r); };
    s.feedbackMediaProgress = s.cancelFeedbackMedia = s.exportContainerLog = [ok](const std::string&, Reply r) { ok(r); };
    s.userSendFeedback = [ok](const std::string&, const std::string&, bool, const std::string&, Reply r) { ok(r); };
    s.openFile = [](const std::string&) { return false; };
    // Answers as if no folder had been picked, and does so inside the call, so no dialog is waited
    // for.
    s.chooseFolder = [](std::function<void(std::optional<std::string>)> done) {
        if (done) done(std::nullopt);
    };
    s.revealFile = [](const std::string&) {};
    s.qrCodePicture = [] { return std::optional<std::string>(); };
    s.currentWindowType = [] { return std::uint64_t{2}; };
    s.mainWindowControl = [](std::int64_t) {};
    s.changeZoomFactor = [](double) { return false; };
    s.closeMediaWindows = [] {};
    s.cameraHasDeleted = [](const json&) {};
    s.showCamera = [](const json&, const std::string&, const std::string&) {};
    // Runs done before returning, so a command that continues in it is not left hanging.
    s.destroyTransmitModule = s.startTransmitModule = [](std::function<void()> done) {
        if (done) done();
    };
    // The same folder that home() creates and names in XDG_DOWNLOAD_DIR, so paths built from it
    // stay in the temporary home.
    s.downloadsFolder = [] { return zm::fuzz::home() + "/downloads"; };
    s.sendWebSocketMessage = [](const std::string&) { return false; };
    auto& h = zmWebHooks();
    h.showWindowWithType = [](int) {};
    h.updateStatusMenu = [](unsigned long) {};
    h.openURL = [](const std::string&) {};
    // Must do nothing: a real exit asked for by one input would end the whole fuzz run.
    h.exitProcess = [](int) {};
    h.openDeviceFolder = [](const std::string&, const std::string&) {};
    h.closeUpdateWindow = [] {};
}

// Built once and kept for the whole process, so the session and whatever a command changes carry
// over from one input to the next. Members are destroyed in reverse order, so sim, declared first,
// goes after the page interfaces.
struct World {
    zm::sim::Simulator sim;
    std::shared_ptr<zm::webtest::PageCallbacks> target = std::make_shared<zm::webtest::PageCallbacks>();
    std::shared_ptr<MainJsInterface> desktop = std::make_shared<MainJsInterface>();
    std::shared_ptr<LoginJsInterface> login = std::make_shared<LoginJsInterface>();
    std::shared_ptr<PhotoJsInterface> photo = std::make_shared<PhotoJsInterface>();
    std::shared_ptr<CameraJsInterface> camera = std::make_shared<CameraJsInterface>();
    std::shared_ptr<UpdateAppInterface> update = std::make_shared<UpdateAppInterface>();

    World() {
        // Comes before configHome() and filePath() are asked for, since it sets the XDG variables.
        // The settings file is then written before reload() reads it.
        zm::fuzz::home();
        std::string error;
        if (!sim.start(&error)) __builtin_trap();
        zm::platform::makeDirs(zm::platform::configHome() + "/Morvanti");
        sim.writeServiceJson(zm::net::ServiceSettings::filePath());
        zm::net::ServiceSettings::reload();
        // A session on the simulated local device, as after a sign-in.
        const auto d = sim.localDevice();
        ZMDeviceInfo info;
        info.device_id = d.deviceId;
        info.ip = d.advertisedIp;
        info.device_type = zm::sim::fixture::kDeviceType;
        auto& dm = ZMFunctionTools::singleDeviceManager();
        dm.setCurrentConnectDevice(info);
        dm.setAccessToken(zm::sim::fixture::kAccessToken);
        dm.setDeviceToken(zm::sim::fixture::kLocalDeviceToken);
        zmResetMainCommandServices();
        zm::web::installMainCommands();
        zm::web::installPageCommands();
        stubServices();
    }
};

// The exit handler is a plain function pointer and cannot capture the World, so it finds it
// through this slot.
World*& worldSlot() {
    static World* w = nullptr;
    return w;
}
World* world() { return worldSlot(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static World* w = [] {
        auto* made = new World();
        // Handlers run in reverse order of registration: home() registered its own inside the
        // constructor, so the one added below runs first.
        worldSlot() = made;
        // The simulator's own temporary folders go with it at exit, before the home.
        std::atexit([] { delete world(); });
        return made;
    }();
    // Without a first byte there is no page to pick, and size - 1 would wrap round.
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto cb = WKJSDataFunction::initWithWebView(w->target);
    cb->setFuncID("__cb1");
    // Replies pile up in the shared target, so this count marks where those of this input begin.
    const size_t before = w->target->replies.size();
    // For example, a first byte of 7 gives 7 % 5 = 2, the photo page; 4 and 9 both give the update
    // page.
    switch (data[0] % 5) {
        case 0: w->desktop->sendRequest(&text, cb); break;
        case 1: w->login->sendRequest(&text, cb); break;
        case 2: w->photo->sendRequest(&text, cb); break;
        case 3: w->camera->sendRequest(&text, cb); break;
        default: w->update->sendRequest(&text, cb);
    }
    // The result is ignored because a request may rightly get no reply; the wait then just runs to
    // its limit.
    zm::fuzz::runMainUntil([&] { return w->target->replies.size() > before; }, 3);
    for (size_t i = before; i < w->target->replies.size(); ++i)
        if (!w->target->replies[i].is_object()) __builtin_trap();
    // Clears only after the check above. With 60 held and 5 new, indexes 60 to 64 are checked,
    // then 65 exceeds 64 and the next input starts from 0.
    if (w->target->replies.size() > 64) w->target->replies.clear();
    return 0;
}
