// The whole program against the simulated cloud: start-up, the login window, the update check, quit.
#include "app_child.h"
#include "support/TestSupport.h"

#include <devicesim/Simulator.h>
#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using zm::e2e::ClientProcess;
namespace sim = zm::sim;

namespace {
// The client must ask for exactly this path. It selects the logged requests in requestsTo and is
// also where setFault places a fault, so a different spelling would leave the request lists empty
// and the faults unused.
constexpr const char* kErrorListPath = "/user/other/v1/latestErrCodeDetail";
constexpr const char* kUpdatePath = "/fixer/v1/ota/latestVersion";

// The fatal ASSERT macros return from their function and cannot be used in a constructor. A failed
// start is therefore recorded in started, which each test asserts before going on.
struct Cloud {
    Cloud() {
        std::string error;
        started = simulator.start(&error);
        EXPECT_TRUE(started) << error;
    }
    sim::Simulator simulator;
    bool started = false;
};

// An existing directory is kept with its contents, so each caller passes a name of its own.
std::string freshRoot(const char* name) {
    std::string root = zm::test::tempRoot() + "/" + name;
    std::filesystem::create_directories(root);
    return root;
}
}  // namespace

TEST(ClientLifecycle, StartsAsksForTheErrorListShowsLoginChecksForUpdateAndQuitsCleanly) {
    Cloud cloud;
    ASSERT_TRUE(cloud.started);
    cloud.simulator.setErrorList(nlohmann::json::array({{{"code", 10001}, {"msg", "token expired"}}}));
    cloud.simulator.setLatestAppVersion("99.0.0");
    ClientProcess client(freshRoot("lifecycle"));
    // The service file is written before start() so that the new process finds the simulator's
    // addresses from the beginning.
    ASSERT_TRUE(cloud.simulator.writeServiceJson(client.serviceJsonPath()));
    ASSERT_TRUE(client.start());

    auto login = client.waitForLog("window shown: login", 60);
    // The lambda is called on the spot, but only when the assertion fails, because the streamed
    // operands are not evaluated on success.
    ASSERT_TRUE(login) << client.log() << "\nrequests seen by the cloud: " << [&] {
        std::string out;
        for (auto& r : cloud.simulator.requests()) out += r.method + " " + r.path + "?" + r.query + "\n";
        return out;
    }();
    auto errorList = cloud.simulator.requestsTo(sim::kCloud, kErrorListPath);
    // This is fatal because errorList[0] is read next.
    ASSERT_EQ(errorList.size(), 1u);
    EXPECT_EQ(errorList[0].method, "GET");
    EXPECT_NE(errorList[0].headers.count("x-api-sign"), 0u);

    ASSERT_TRUE(client.waitForLog("window shown: update", 30)) << client.log();
    auto update = cloud.simulator.requestsTo(sim::kCloud, kUpdatePath);
    ASSERT_EQ(update.size(), 1u);
    // The bound is 900ms rather than a full second, which leaves 100ms for jitter in when the two
    // requests are logged.
    EXPECT_GE(update[0].at - errorList[0].at, 900ms) << "the update check waits a second after the error list";
    // With exceptions turned off, a bad body parses to a discarded value. The is_object check
    // catches that before value(), which throws on anything but an object.
    auto body = nlohmann::json::parse(update[0].body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << update[0].body;
    EXPECT_EQ(body.value("productId", ""), "MAC01");
    EXPECT_EQ(body.value("mac", ""), "00:11:22:33:44:55");
    EXPECT_EQ(body.value("language", 0), 1);

    // The error list was kept in the defaults.
    auto defaults = nlohmann::json::parse(std::ifstream(client.configDir() + "/Morvanti/defaults.json"), nullptr, false);
    ASSERT_TRUE(defaults.is_object());
    EXPECT_EQ(defaults["error_list_key"], nlohmann::json::array({{{"code", 10001}, {"msg", "token expired"}}}));

    // Exit code 0 alone would not show that the quit steps ran, so the log is searched for their
    // last message too.
    ASSERT_TRUE(client.activateAction("quit"));
    EXPECT_EQ(client.waitExit(30), 0) << client.log();
    EXPECT_NE(client.log().find("quit steps done"), std::string::npos);
}

TEST(ClientLifecycle, ShowsLoginWhenTheCloudAnswersGarbageAndNoUpdateWindow) {
    for (auto kind : {sim::FaultKind::Html, sim::FaultKind::NotJson, sim::FaultKind::Close, sim::FaultKind::Http500}) {
        Cloud cloud;
        ASSERT_TRUE(cloud.started);
        sim::Fault fault;
        fault.kind = kind;
        cloud.simulator.setFault(sim::kCloud, kErrorListPath, fault);
        cloud.simulator.setFault(sim::kCloud, kUpdatePath, fault);
        // The numeric fault kind in the name gives each round its own root, so nothing kept by one
        // round reaches the next.
        ClientProcess client(freshRoot(("garbage" + std::to_string(static_cast<int>(kind))).c_str()));
        ASSERT_TRUE(cloud.simulator.writeServiceJson(client.serviceJsonPath()));
        ASSERT_TRUE(client.start());
        ASSERT_TRUE(client.waitForLog("window shown: login", 60)) << client.log();
        // Without proof that the update check was sent, the missing update window below would show
        // nothing.
        ASSERT_TRUE(cloud.simulator.waitForRequest(
            [](const sim::LoggedRequest& r) { return r.path == kUpdatePath; }, 10s));
        std::this_thread::sleep_for(500ms);  // the reply has been read by now
        EXPECT_EQ(client.log().find("window shown: update"), std::string::npos);
        ASSERT_TRUE(client.activateAction("quit"));
        EXPECT_EQ(client.waitExit(30), 0) << client.log();
    }
}

TEST(ClientLifecycle, ASecondStartPresentsTheRunningOneAndOneDuringQuitDoesNoHarm) {
    Cloud cloud;
    ASSERT_TRUE(cloud.started);
    ClientProcess client(freshRoot("second"));
    ASSERT_TRUE(cloud.simulator.writeServiceJson(client.serviceJsonPath()));
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(client.waitForLog("window shown: login", 60)) << client.log();

    // A second start hands over to the running instance and ends.
    pid_t second = client.startSecondInstance();
    int st = 0;
    ASSERT_EQ(::waitpid(second, &st, 0), second);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    // The count is still 1, the first instance's own request.
    EXPECT_EQ(cloud.simulator.requestsTo(sim::kCloud, kErrorListPath).size(), 1u) << "no second start-up";

    // Another one while the first quits: either hands over or starts on its own; neither crashes.
    ASSERT_TRUE(client.activateAction("quit"));
    // There is no wait after "quit", so this start races with the shutdown.
    pid_t third = client.startSecondInstance();
    EXPECT_EQ(client.waitExit(30), 0) << client.log();
    std::this_thread::sleep_for(300ms);
    // WNOHANG returns 0 while the child still runs, meaning it started on its own and has to be
    // ended here. Otherwise this call has already reaped it and st holds its result.
    if (::waitpid(third, &st, WNOHANG) == 0) {
        ::kill(third, SIGTERM);
        ::waitpid(third, &st, 0);
        // Any other signal would mean that the child crashed before SIGTERM took effect.
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
    } else {
        EXPECT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
    }
}
