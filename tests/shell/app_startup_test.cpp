// Start-up and quit as the delegate runs them: the order of the steps, what the two cloud replies do.
#include "app_fakes.h"

#include "core/ZMFunctionTools.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "shell/app/ZMApplication.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace zm::test;
using json = nlohmann::ordered_json;

namespace {
// Records the steps start-up and quit take; the two cloud calls wait for the test to answer them.
struct Steps : DelegateFixture {
    // Replaces the shared shell services with callbacks that write a name to the log, so the order
    // of the steps can be compared as a list of texts. The callbacks point at this fixture and
    // read its fields when called, so a test can change a field after construction.
    Steps() {
        auto& s = zmShellServices();
        auto step = [this](const char* name) { return [this, name] { log.push_back(name); }; };
        s.ourAppDataArea = [this] {
            log.push_back("data folder");
            return std::string("/data");
        };
        s.registerDefaults = step("defaults");
        s.applyLaunchAtLogin = step("launch at login");
        s.accessHistoryDownloadPaths = [this](bool open) { log.push_back(open ? "open folders" : "close folders"); };
        s.cloudOrigin = [] { return std::string("https://cloud.test"); };
        s.setPolicyDocuments = [this](const std::string& p, const std::string& a) { log.push_back("policy " + p + " " + a); };
        s.startLocalWebServer = step("local web server");
        s.startDeviceManager = step("device manager");
        // Logs the request and keeps its reply without calling it. The test decides when the
        // answer comes and with what code and data.
        s.requestErrorCodeList = [this](ZMShellServices::Reply r) {
            log.push_back("error list");
            errorListReply = std::move(r);
        };
        // Kept apart from the log, so a stored list does not show up among the steps.
        s.storeErrorCodeList = [this](const json& list) { stored.push_back(list); };
        s.clearWebsiteData = step("clear web data");
        s.requestLatestVersion = [this](const std::string& version, ZMShellServices::Reply r) {
            log.push_back("update " + version);
            updateReply = std::move(r);
        };
        s.loginHelperRunning = [this] { return helperRunning; };
        s.postKillLoginHelper = step("kill helper");
        // The real teardown ends later, on the main context.
        s.destroyTransmitModule = [this](std::function<void()> done) {
            log.push_back("transfer teardown");
            // Without the end, the completion callback is dropped and the quit has to go on by
            // itself.
            if (!teardownEnds) return;
            // Completion runs from the main context, not inside this call, so the quit has to let
            // that context run before it can see the teardown end.
            zm::platform::postToMain([this, done = std::move(done)] {
                log.push_back("teardown ended");
                done();
            });
        };
        s.stopTransfers = step("transfers stopped");
        s.releaseKeepAwake = step("keep-awake released");
        s.shortVersion = [this] { return version; };
    }
    std::vector<std::string> log;
    std::vector<json> stored;
    // Both stay empty until the delegate makes the call, so testing one as a bool tells whether
    // the request went out.
    ZMShellServices::Reply errorListReply, updateReply;
    bool helperRunning = false;
    bool teardownEnds = true;
    std::string version = "2.1.0-7";
};
}  // namespace

TEST(StartUp, RunsItsStepsInOrderAndChecksForUpdateASecondLater) {
    Steps fx;
    auto& d = *fx.delegate;
    d.applicationDidFinishLaunching();
    // The whole log is compared, so a step that is absent from this list must not run either. The
    // local web server has a logging callback but no entry here, so start-up must not start it.
    EXPECT_EQ(fx.log, (std::vector<std::string>{"data folder", "defaults", "launch at login", "open folders",
                                                "policy https://cloud.test/mvcloudh5/#/doc/privacy-policy "
                                                "https://cloud.test/mvcloudh5/#/doc/user-agreement",
                                                "device manager", "error list", "clear web data"}));
    EXPECT_TRUE(d.keyMonitorInstalled());
    // Zero means that no window type has been shown yet; the login window makes it 1.
    EXPECT_EQ(d.currentWindowType(), 0u);
    EXPECT_EQ(d.loginWindowControllerSlot(), nullptr) << "no login window before the error list has answered";
    // The two advances add up to exactly one second of virtual time and show that the check is
    // sent neither early nor late.
    fx.clock.advance(0.99);
    EXPECT_FALSE(fx.updateReply);
    fx.clock.advance(0.01);
    ASSERT_TRUE(fx.updateReply);
    EXPECT_EQ(fx.log.back(), "update 2.1.0.7");
}

// The login window must appear whatever the reply says, while storing depends on the code alone.
// With code 0, data without a usable list is stored as an empty array; with another code nothing
// is stored, even when the data holds a list, as in the last row.
TEST(StartUp, EveryErrorListReplyShowsTheLoginWindowButOnlySuccessIsKept) {
    struct {
        const char* name;
        int code;
        json data;
        bool stored;
        // Compared in the rows that store something; the others leave it null.
        json list;
    } rows[] = {
        {"list", 0, {{"error_list", {{{"code", 1}, {"msg", "a"}}}}}, true, {{{"code", 1}, {"msg", "a"}}}},
        {"no list member", 0, {{"other", 1}}, true, json::array()},
        {"list is not a list", 0, {{"error_list", "oops"}}, true, json::array()},
        {"data is not an object", 0, "<html>", true, json::array()},
        {"time-out", -10001, json::object(), false, nullptr},
        {"not JSON", -10006, json::object(), false, nullptr},
        {"server code", 10404, {{"error_list", json::array({1})}}, false, nullptr},
    };
    for (const auto& r : rows) {
        Steps fx;
        fx.delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(fx.errorListReply);
        fx.errorListReply(r.code, r.data);
        // An assertion and not an expectation, because the next check reads the first element.
        ASSERT_EQ(fx.stored.size(), r.stored ? 1u : 0u) << r.name;
        if (r.stored) {
            EXPECT_EQ(fx.stored[0], r.list) << r.name;
        }
        EXPECT_EQ(fx.delegate->currentWindowType(), 1u) << r.name;
        ASSERT_NE(fx.delegate->loginWindowControllerSlot(), nullptr) << r.name;
        // Exactly one load: the reply must not make the login page load twice.
        EXPECT_EQ(pageOf(fx.delegate->loginWindowControllerSlot())->loads, 1) << r.name;
    }
}

// Both conditions are needed. Status may be the number 1 or the text "1", but a status of 1 under
// a non-zero code shows nothing, and neither does data that is an array.
TEST(StartUp, OnlyAnUpdateReplyWithCodeZeroAndStatusOneShowsTheUpdateWindow) {
    struct {
        const char* name;
        int code;
        json data;
        bool shown;
    } rows[] = {
        {"status 1", 0, {{"status", 1}}, true},
        {"status text 1", 0, {{"status", "1"}}, true},
        {"status 0", 0, {{"status", 0}}, false},
        {"status 2", 0, {{"status", 2}}, false},
        {"no status", 0, {{"version", "9"}}, false},
        {"status null", 0, {{"status", nullptr}}, false},
        {"not an object", 0, json::array({1}), false},
        {"failure with status 1", -10002, {{"status", 1}}, false},
        {"server code", 500, {{"status", 1}}, false},
    };
    for (const auto& r : rows) {
        Steps fx;
        fx.delegate->applicationDidFinishLaunching();
        // The request goes out one second after launch, so without this advance there would be no
        // reply to call.
        fx.clock.advance(1.0);
        ASSERT_TRUE(fx.updateReply) << r.name;
        fx.updateReply(r.code, r.data);
        auto update = fx.delegate->updateAppWindowControllerSlot();
        // An empty slot counts as not shown, so a row passes whether the window was never made or
        // is merely hidden.
        EXPECT_EQ(update && update->isVisible(), r.shown) << r.name;
        // The update window is brought forward with the application.
        EXPECT_EQ(update ? frameOf(update).activations.size() : 0u, r.shown ? 1u : 0u) << r.name;
    }
}

TEST(StartUp, WithoutAShortVersionTheUpdateCheckSendsAnEmptyVersion) {
    Steps fx;
    fx.version = "";
    fx.delegate->applicationDidFinishLaunching();
    fx.clock.advance(1.0);
    EXPECT_EQ(fx.log.back(), "update ");
}

// Runs the quit with and without the login helper, then repeats it and lets the two start-up calls
// come due to show that nothing more happens.
TEST(Quit, RunsTheQuitStepsOnceAndRepliesAfterwardsDoNothing) {
    for (bool helper : {false, true}) {
        Steps fx;
        fx.helperRunning = helper;
        auto& d = *fx.delegate;
        d.applicationDidFinishLaunching();
        // Start-up has filled the log already; from here it holds the quit steps alone.
        fx.log.clear();
        auto& center = zm::platform::NotificationCenter::defaultCenter();
        auto token = center.addObserver("NSApplicationWillTerminateNotification",
                                        [&fx](const zm::platform::Notification&) { fx.log.push_back("will terminate"); });
        d.applicationWillTerminate();
        // The observer refers to this round's fixture, so it has to go before the fixture does.
        center.removeObserver(token);
        // The announcement comes first, as the framework's does before its delegate's quit steps.
        // The teardown has ended before the jobs are stopped and the quit steps are done.
        std::vector<std::string> expected{"will terminate", "close folders", "transfer teardown", "teardown ended",
                                          "transfers stopped", "keep-awake released"};
        // Position 1 is right behind the announcement, so a running helper is told to stop before
        // the folders are closed.
        if (helper) expected.insert(expected.begin() + 1, "kill helper");
        EXPECT_EQ(fx.log, expected);
        EXPECT_FALSE(d.keyMonitorInstalled());
        d.applicationWillTerminate();
        EXPECT_EQ(fx.log, expected) << "the steps run once";
        // The cloud answers while the application quits: no window is made any more.
        fx.errorListReply(0, {{"error_list", json::array()}});
        // Reaches the moment the update check was due, one second after launch. The quit came
        // first, so no request may go out.
        fx.clock.advance(1.0);
        EXPECT_FALSE(fx.updateReply) << "no update check once quitting";
        EXPECT_EQ(d.loginWindowControllerSlot(), nullptr);
    }
}

TEST(Quit, ATeardownThatNeverEndsDoesNotHoldTheQuit) {
    Steps fx;
    fx.teardownEnds = false;
    fx.delegate->applicationDidFinishLaunching();
    fx.log.clear();
    fx.delegate->applicationWillTerminate();  // returns: the wait has its bound
    // "teardown ended" is missing because completion never comes, yet the two later steps still
    // run. The announcement is missing too, as this test adds no observer for it.
    EXPECT_EQ(fx.log, (std::vector<std::string>{"close folders", "transfer teardown", "transfers stopped",
                                                 "keep-awake released"}));
}

// The services outlive the delegate here, so a late reply that reached it would show: a stored list, a
// login window, an update check.
TEST(Quit, RepliesThatArriveAfterTheDelegateIsGoneAreDropped) {
    Steps fx;
    fx.delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(fx.errorListReply);
    ZMShellServices::Reply late = fx.errorListReply;
    // The count before the delegate goes is the measure for whether the late reply makes a window.
    const auto windows = fx.factory->made.size();
    fx.delegate.reset();
    // Code 0 with a proper list is the reply that would be stored and would show the login window
    // if the delegate were still there.
    late(0, {{"error_list", json::array({{{"code", 1}, {"msg", "a"}}})}});
    fx.clock.advance(2.0);  // past the update check of the gone delegate
    EXPECT_TRUE(fx.stored.empty());
    EXPECT_EQ(fx.factory->made.size(), windows);
    EXPECT_FALSE(fx.updateReply);
}

// The same against the simulated cloud over real sockets, with the real cloud calls.
#include "core/net/ServiceSettings.h"
#include "platform/UserDefaults.h"
#include "platform/Xdg.h"

#include <devicesim/Simulator.h>

namespace {
namespace sim = zm::sim;
constexpr const char* kErrorListPath = "/user/other/v1/latestErrCodeDetail";
constexpr const char* kUpdatePath = "/fixer/v1/ota/latestVersion";

sim::Fault fault(sim::FaultKind kind, int delayMs = 0) {
    sim::Fault f;
    f.kind = kind;
    f.delayMs = delayMs;
    return f;
}

// A 200 JSON answer with the given body.
sim::Fault answer(const char* body) {
    sim::Fault f = fault(sim::FaultKind::Custom);
    f.body = body;
    return f;
}

// Runs the delegate against a simulated cloud. The simulator starts first, then the service file
// is written from it, and the settings are reloaded last so that they take in the new file.
struct CloudFixture : DelegateFixture {
    CloudFixture() {
        std::string error;
        started = cloud.start(&error);
        EXPECT_TRUE(started) << error;
        cloud.writeServiceJson(zm::platform::configHome() + "/Morvanti/service.json");
        zm::net::ServiceSettings::reload();
        // A known list from before lets a test tell a failure, which leaves it alone, from an
        // answer that replaces it with an empty list.
        zm::platform::UserDefaults::standard().setObject("error_list_key", json::array({"earlier"}));
    }
    // Asks for a page load as well as a window, since the controller alone does not prove that the
    // login page was requested.
    bool loginShown() {
        auto login = delegate->loginWindowControllerSlot();
        return login && pageOf(login)->loads > 0;
    }
    json storedList() { return zm::platform::UserDefaults::standard().objectForKey("error_list_key"); }
    sim::Simulator cloud;
    bool started = false;
};
}  // namespace

TEST(StartUpAgainstTheCloud, ErrorListRepliesLateMissingOrGarbledStillShowTheLoginWindow) {
    struct {
        const char* name;
        std::optional<sim::Fault> fault;
        // Needed where the call ends by running out of time: the hanging row moves 11 virtual
        // seconds, while the late answer arrives by itself after its delay of 300 ms.
        double advance;  // virtual seconds the client waits
        bool kept;
    } rows[] = {
        {"answer", std::nullopt, 0, true},
        {"late answer", fault(sim::FaultKind::Delay, 300), 0, true},
        {"no answer", fault(sim::FaultKind::Hang), 11, false},
        {"HTML", fault(sim::FaultKind::Html), 0, false},
        {"not JSON", fault(sim::FaultKind::NotJson), 0, false},
        {"connection closed", fault(sim::FaultKind::Close), 0, false},
        {"server error", fault(sim::FaultKind::Http500), 0, false},
        {"list of the wrong type", answer(R"({"code":0,"msg":"","data":{"error_list":"oops"}})"),
         0, true},
    };
    for (const auto& r : rows) {
        CloudFixture fx;
        ASSERT_TRUE(fx.started);
        fx.cloud.setErrorList(json::array({{{"code", 7}, {"msg", "seven"}}}));
        // Has to be in place before launch, because launching sends the request.
        if (r.fault) fx.cloud.setFault(sim::kCloud, kErrorListPath, *r.fault);
        fx.delegate->applicationDidFinishLaunching();
        // Virtual time moves after the request has reached the simulator, so the advance applies
        // to a call that is already under way.
        ASSERT_TRUE(fx.cloud.waitForRequest([](const sim::LoggedRequest& q) { return q.path == kErrorListPath; }))
            << r.name;
        if (r.advance > 0) {
            EXPECT_FALSE(fx.loginShown()) << r.name << ": not before the call has ended";
            fx.clock.advance(r.advance);
        }
        EXPECT_TRUE(zm::platform::pumpUntil([&] { return fx.loginShown(); }, 10)) << r.name;
        if (!r.kept) {
            // Even though HTTP may have delivered something, as with the HTML row, the list seeded
            // by the fixture must survive.
            EXPECT_EQ(fx.storedList(), json::array({"earlier"})) << r.name << ": a failure keeps the earlier list";
        } else if (std::string(r.name) == "list of the wrong type") {
            // This answer has code 0, so it counts as a success and replaces the earlier list with
            // an empty one.
            EXPECT_EQ(fx.storedList(), json::array()) << r.name;
        } else {
            EXPECT_EQ(fx.storedList(), json::array({{{"code", 7}, {"msg", "seven"}}})) << r.name;
        }
        fx.cloud.clearFaults();
    }
}

TEST(StartUpAgainstTheCloud, OnlyANewerVersionBringsTheUpdateWindow) {
    struct {
        const char* name;
        std::optional<sim::Fault> fault;
        // Null leaves the simulator's own latest version as it is, which is the case of no newer
        // version.
        const char* latest;
        bool shown;
    } rows[] = {
        {"newer version", std::nullopt, "99.0.0", true},
        {"same version", std::nullopt, nullptr, false},
        {"HTML", fault(sim::FaultKind::Html), "99.0.0", false},
        {"not JSON", fault(sim::FaultKind::NotJson), "99.0.0", false},
        {"closed", fault(sim::FaultKind::Close), "99.0.0", false},
        {"no answer", fault(sim::FaultKind::Hang), "99.0.0", false},
        {"no status", answer(R"({"code":0,"data":{}})"), "99.0.0", false},
        {"status as text", answer(R"({"code":0,"data":{"status":"1"}})"), "99.0.0", true},
    };
    for (const auto& r : rows) {
        CloudFixture fx;
        ASSERT_TRUE(fx.started);
        if (r.latest) fx.cloud.setLatestAppVersion(r.latest);
        if (r.fault) fx.cloud.setFault(sim::kCloud, kUpdatePath, *r.fault);
        fx.delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return fx.loginShown(); }, 10)) << r.name;
        // The login window is up by now, but virtual time has not moved, so the update request
        // must not have been sent.
        EXPECT_TRUE(fx.cloud.requestsTo(sim::kCloud, kUpdatePath).empty()) << r.name;
        fx.clock.advance(1.0);
        auto sent = fx.cloud.waitForRequest([](const sim::LoggedRequest& q) { return q.path == kUpdatePath; });
        ASSERT_TRUE(sent) << r.name;
        EXPECT_NE(sent->headers.count("x-api-sign"), 0u);
        // With exceptions turned off, a body that is not JSON gives a discarded value, and the
        // comparison below fails instead of throwing.
        auto body = json::parse(sent->body, nullptr, false);
        // This JSON type keeps its members in order and compares them in order, so the sequence of
        // the keys is checked along with their values.
        EXPECT_EQ(body, (json{{"productId", "MAC01"}, {"version", ZMFunctionTools::appInfoWithType(1)},
                              {"mac", "00:11:22:33:44:55"}, {"language", 1}}))
            << r.name;
        // A window that should come gets up to 10 seconds and the wait ends as soon as it is
        // visible. A window that should not come can be shown absent just by waiting, so those
        // rows use the full half second.
        bool shown = zm::platform::pumpUntil(
            [&] { return fx.delegate->updateAppWindowControllerSlot() && fx.delegate->updateAppWindowControllerSlot()->isVisible(); },
            r.shown ? 10 : 0.5);
        EXPECT_EQ(shown, r.shown) << r.name;
    }
}

// The real first two steps: the settings file holds only what the user or the program chose.
#include "platform/Autostart.h"

#include <filesystem>
#include <fstream>
#include <optional>

namespace {
constexpr const char* kHelper = "com.qrtavo.nas.launchHelper";

// Reads the file itself and not the settings object, so a default that is merely registered in
// memory does not count as stored. A missing file reads as an empty object.
json defaultsFile() {
    std::ifstream in(zm::platform::configHome() + "/Morvanti/defaults.json");
    if (!in) return json::object();
    return json::parse(in, nullptr, false);
}
}  // namespace

TEST(StartUp, LaunchAtLoginIsAppliedWithoutStoringTheSetting) {
    struct {
        const char* name;
        // Three states matter: empty means the user never chose, which must act like off but must
        // not be written down as off.
        std::optional<bool> stored;
        bool entryBefore, entryAfter;
    } rows[] = {
        {"never set, stale entry", std::nullopt, true, false},
        {"never set", std::nullopt, false, false},
        {"set on", true, false, true},
        {"set off", false, true, false},
    };
    for (const auto& r : rows) {
        std::filesystem::remove(zm::platform::configHome() + "/Morvanti/defaults.json");
        // Removing the file is not enough, as the settings object could still hold the values of
        // the row before.
        zm::platform::UserDefaults::resetStandard();
        if (r.stored) zm::platform::UserDefaults::standard().setBool("ZMAutoLaunchKey", *r.stored);
        ASSERT_TRUE(zm::platform::setAutostartEnabled(kHelper, r.entryBefore, "/bin/true", "Zumak"));
        // Taken after the row's own setting was stored, so any later difference comes from the two
        // launch steps.
        const json before = defaultsFile();
        // Puts the services back to their own callbacks, in place of any that a fixture assigned,
        // so that the next two calls do the real work.
        zmResetShellServices();
        auto& s = zmShellServices();
        s.registerDefaults();
        s.applyLaunchAtLogin();
        EXPECT_EQ(zm::platform::autostartEnabled(kHelper), r.entryAfter) << r.name;
        // Fails if launch at login reads as on without a stored true. In the "set on" row the
        // right side is false, so that row passes here whatever is read; its entry is checked
        // above.
        EXPECT_FALSE(ZMFunctionTools::shareFunctionTools().autoStartApp() && !r.stored.value_or(false)) << r.name;
        EXPECT_EQ(defaultsFile(), before) << r.name << ": launch wrote the defaults file";
        EXPECT_EQ(defaultsFile().contains("ZMAutoLaunchKey"), r.stored.has_value()) << r.name;
    }
    // Leaves no autostart entry behind, even if a row failed to remove its own.
    zm::platform::setAutostartEnabled(kHelper, false, "/bin/true", "Zumak");
}

// Quitting does not wait for the transfer module's teardown, whose worker goes on posting to the main
// context: the process still ends with its status, not with a crash in the objects going away under it.
TEST(Quit, TheProcessEndsWithItsStatusWhileAWorkerStillPosts) {
    // Status 3 shows that the given value is passed on; with 0 alone, a fixed success status would
    // go unnoticed.
    for (int status : {0, 3}) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The worker has to start in the child, because fork carries over just the thread that
            // called it. It is detached and never stops, so it is still posting when the process
            // ends.
            std::thread([] {
                for (;;) zm::platform::postToMain([] {});
            }).detach();
            // Gives the worker time to get going, so that the end falls in the middle of its
            // posting.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // The child must end here. If this call came back, the child would go on into the
            // parent's part of the loop.
            ZMApplication::endProcess(status);
        }
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        // The exit status has a meaning only after a normal exit, so death by a signal stops the
        // test here and names the signal.
        ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
        EXPECT_EQ(WEXITSTATUS(st), status);
    }
}
