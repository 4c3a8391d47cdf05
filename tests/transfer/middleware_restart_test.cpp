// The process that hosts the middleware is killed mid-transfer and started again: the task finishes from its
// partial bytes, with one copy and the right bytes. The host is this test program run again as a child.
#include "transfer/middleware_fixture.h"

#include <signal.h>
#include <sys/wait.h>

namespace zm::test {
namespace {

// Set only in the environment that spawn builds for the child. Its value is the path of the info
// file, and its absence is what makes Host skip in an ordinary run of the test program.
constexpr const char* kChildEnv = "ZM_MW_CHILD_INFO";

// In the child: hosts the middleware until killed. Its port, key and temporary root go to the info file.
TEST(MiddlewareChild, Host) {
    const char* info = std::getenv(kChildEnv);
    if (!info) GTEST_SKIP() << "runs only as the child of the restart tests";
    transfer::MiddlewareOptions o;
    // This variable and ZM_MW_CHILD_WEB are read without a check: spawn sets them together with
    // the info path, so whoever starts Host by hand has to set all three.
    o.dataFolder = std::getenv("ZM_MW_CHILD_DATA");
    const auto webPort = static_cast<std::uint16_t>(std::atoi(std::getenv("ZM_MW_CHILD_WEB")));
    o.webPortFor = [webPort](const std::string&, std::uint16_t) { return webPort; };
    o.idleTimeoutSeconds = 30;
    auto mw = transfer::makeTransferMiddleware(o);
    ZMQNTEngine engine;
    transfer::installTransferMiddleware(engine, mw);
    int port = 0;
    // A failed start asks closedPort again, up to 20 times. port stays 0 until a start has
    // returned 0, so the assertion after the loop fails exactly when no try worked.
    for (int i = 0; i < 20 && port == 0; ++i) {
        int p = closedPort();
        if (engine.qntInitHttpServerWithPort(p, o.dataFolder, "", std::make_shared<MVQNTDataReader>(), nullptr) == 0) port = p;
    }
    ASSERT_NE(port, 0);
    // The parent polls for the info file's existence and reads it at once, so the file must appear
    // whole. The temporary stream is closed at the end of its statement, and the rename within one
    // folder then puts the finished file in place in one step.
    const std::string tmp = std::string(info) + ".tmp";
    std::ofstream(tmp) << port << "\n" << ZMQNTEngine::requestKey() << "\n" << tempRoot() << "\n";
    std::filesystem::rename(tmp, info);
    // Host does not return: killHard ends it with SIGKILL, so no destructor or teardown runs here.
    // That is why the temporary root is reported to the parent, which removes it.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Runs the middleware in a second process that can be killed without harming the test, while the
// simulated device stays in the parent. A test pairs each spawn with a killHard; children of one
// test share childData, so the next one finds the tasks the killed one stored.
class MiddlewareRestartTest : public MiddlewareTest {
protected:
    struct Child {
        // -1 means there is no process to kill. killHard sets it back, so a second call for the
        // same Child does nothing.
        pid_t pid = -1;
        int port = 0;
        std::string key, root;
    };

    Child spawn() {
        Child c;
        const std::string info = root + "/child-info";
        // A test spawns more than once with the same path. If the first child's file were left,
        // the wait below would end at once with the port and key of a dead process.
        std::filesystem::remove(info);
        const std::string self = std::filesystem::canonical("/proc/self/exe").string();
        // The simulator's objects do not exist in the child, so it is told the web port by number;
        // Host's webPortFor returns it whatever address it is asked for.
        const std::string web = std::to_string(sim().localDevice().webPort);
        // Everything the child needs is made before the fork: after it only exec runs.
        std::vector<std::string> env = {std::string(kChildEnv) + "=" + info, "ZM_MW_CHILD_DATA=" + childData(),
                                        "ZM_MW_CHILD_WEB=" + web};
        // The child runs one test of its own: a shard of the parent's run would leave it out.
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("GTEST_SHARD_", 0) != 0 && std::string_view(*e).rfind("GTEST_TOTAL_SHARDS=", 0) != 0)
                env.emplace_back(*e);
        // These pointers lead into the strings of env, so they are taken once env is complete:
        // growing the vector later could move the strings and leave them dangling.
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // Without the filter the child would run the whole program, these restart tests included.
        std::string filter = "--gtest_filter=MiddlewareChild.Host";
        char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execve(self.c_str(), argv, envp.data());
            ::_exit(127);
        }
        // Stored before the wait, so a Child returned after the timeout still has its pid. Its
        // port is then 0, which is what the tests check.
        c.pid = pid;
        if (!zm::platform::pumpUntil([&] { return fs::exists(info); }, 15)) {
            ADD_FAILURE() << "the child did not start";
            return c;
        }
        std::ifstream in(info);
        in >> c.port >> c.key >> c.root;
        return c;
    }
    // SIGKILL cannot be caught, so the child gets no chance to save or tidy anything. Waiting for
    // it afterwards makes sure that the process is gone before the next child opens the same data
    // folder.
    void killHard(Child& c) {
        if (c.pid <= 0) return;
        ::kill(c.pid, SIGKILL);
        int status = 0;
        ::waitpid(c.pid, &status, 0);
        c.pid = -1;
        std::error_code ec;
        // The path was read from a file and is removed recursively, so it must be non-empty and
        // begin with /tmp/. The child's data folder is under the parent's root and is not the one
        // removed here.
        if (!c.root.empty() && c.root.rfind("/tmp/", 0) == 0) fs::remove_all(c.root, ec);
    }
    std::string childData() { return root + "/child-data"; }

    // Speaks to the child's own port with the child's own key; a restarted child has to be
    // addressed through its new Child. A reply without an error_code counts as -1 and fails the
    // test, also when the call is part of a polling loop.
    json childCall(const Child& c, const std::string& op, const json& body) {
        MwReply r = rawPost(c.port, "/middleware/transfer/v1/task?opt=" + op, body.dump(),
                            "Host: 127.0.0.1:" + std::to_string(c.port) + "\r\n" + ZMQNTEngine::kRequestKeyHeader + ": " +
                                c.key + "\r\n");
        json j = r.json();
        EXPECT_TRUE(j.is_object()) << op << ": " << r.body;
        EXPECT_EQ(j.value("error_code", -1), 0) << op << ": " << r.body;
        return j.is_object() ? j.value("data", json::object()) : json::object();
    }
    // An unknown id gives a null json, so the tests ask only for ids that add returned.
    json childRow(const Child& c, std::int64_t id) {
        for (auto& r : childCall(c, "get_list", json::object()).value("task_list", json::array()))
            if (r["id"] == id) return r;
        return json();
    }
    void childInit(const Child& c) {
        auto d = sim().localDevice();
        childCall(c, "init", {{"user_id", fx::kUserId}, {"device_id", d.deviceId}, {"platform", 2}, {"ip", d.advertisedIp},
                              {"port", d.transferPort}, {"kid", fx::kLocalDeviceToken}, {"strategy", 2}});
    }
};

TEST_F(MiddlewareRestartTest, TheChildStartsWhicheverShardTheParentRunsIn) {
    for (const char* index : {"0", "1"}) {
        SCOPED_TRACE(index);
        ::setenv("GTEST_TOTAL_SHARDS", "2", 1);
        ::setenv("GTEST_SHARD_INDEX", index, 1);
        // spawn copies the environment before it forks, so the two variables have to be set by now
        // and can be dropped straight after. With two shards a single test falls to one index
        // only: passed on, they would leave one of the two children with nothing to run and no
        // info file.
        Child c = spawn();
        ::unsetenv("GTEST_TOTAL_SHARDS");
        ::unsetenv("GTEST_SHARD_INDEX");
        EXPECT_NE(c.port, 0);
        killHard(c);
    }
}

TEST_F(MiddlewareRestartTest, AKilledDownloadFinishesAfterARestartWithOneWholeCopy) {
    const std::string rel = "/restart-" + std::to_string(::getpid());
    const std::string bytes = patterned(16 << 20, 31);
    writeBytes(deviceFiles() + rel + "/big.bin", bytes);
    const std::string target = "/zirivive" + space(rel + "/big.bin");
    // The first request stalls after 4 MiB of 16 and the fault is then used up, so the second
    // child's request runs through.
    sim().setFault(fx::kLocalDeviceId, target, zm::sim::Fault::stallBody(4 << 20).withTimes(1));

    Child first = spawn();
    ASSERT_GT(first.port, 0);
    childInit(first);
    auto ids = childCall(first, "add", {{"task_type", 0}, {"des_path", downloads},
                                        {"task_list", {{{"path", space(rel + "/big.bin")}, {"is_dir", 0}}}}})
                   .value("task_ids", json::array());
    ASSERT_EQ(ids.size(), 1u);
    const std::int64_t id = ids[0].get<std::int64_t>();
    // Waiting for the exact count puts the kill at a known point: 4 << 20 is 4194304 bytes.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return childRow(first, id).value("completed_size", 0) == (4 << 20); }, 15));
    killHard(first);
    // Bytes already written to the file outlive the process, so the partial file must match what
    // the row reported.
    EXPECT_EQ(fs::file_size(downloads + "/.big.bin.part"), 4u << 20);

    Child second = spawn();
    ASSERT_GT(second.port, 0);
    // Has to be read before childInit: once the device is known again the task goes on by itself,
    // without a start call.
    EXPECT_EQ(childRow(second, id)["status"], 3);  // interrupted by the kill
    childInit(second);
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return childRow(second, id).value("status", -1) == 5; }, 20));
    EXPECT_EQ(readAll(downloads + "/big.bin"), bytes);
    EXPECT_EQ(listNames(downloads), std::vector<std::string>{"big.bin"});  // one copy, no partial file
    auto reqs = sim().requestsTo(fx::kLocalDeviceId, target);
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs.back().headers["range"], "bytes=4194304-");  // the bytes already there were not fetched again
    killHard(second);
}

TEST_F(MiddlewareRestartTest, AKilledUploadFinishesAfterARestartWithOneWholeCopy) {
    static int run = 0;  // a device folder of its own for each run, so that no earlier copy takes the name
    const std::string rel = "/restart-up-" + std::to_string(::getpid()) + "-" + std::to_string(++run);
    // The target folder must exist first; an upload into a missing one ends with error 1009.
    fs::create_directories(deviceFiles() + rel);
    const std::string bytes = patterned(16 << 20, 37);
    writeBytes(root + "/video.mp4", bytes);
    sim().setFault(fx::kLocalDeviceId, "/transfer/v1/write", zm::sim::Fault::stallBody(3 << 20).withTimes(1));

    Child first = spawn();
    ASSERT_GT(first.port, 0);
    childInit(first);
    auto ids = childCall(first, "add", {{"task_type", 1}, {"des_path", space(rel)},
                                        {"task_list", {{{"path", root + "/video.mp4"}, {"is_dir", 0}}}}})
                   .value("task_ids", json::array());
    ASSERT_EQ(ids.size(), 1u);
    const std::int64_t id = ids[0].get<std::int64_t>();
    const std::string there = deviceFiles() + rel + "/video.mp4";
    const std::string partial = deviceFiles() + rel + "/.video.mp4.part";
    ASSERT_TRUE(zm::platform::pumpUntil(
        [&] {
            std::error_code ec;
            // The row already shows all 16 MiB while the device holds 3: an upload's
            // completed_size runs ahead of what has arrived, so it cannot serve as the point to
            // resume from. With the error code, file_size returns a huge value rather than
            // throwing while the file is not there yet.
            return fs::file_size(partial, ec) == (3u << 20) && childRow(first, id).value("completed_size", 0) == (16 << 20);
        },
        15));
    killHard(first);
    EXPECT_FALSE(fs::exists(there));  // a partial upload never looks complete

    Child second = spawn();
    ASSERT_GT(second.port, 0);
    childInit(second);
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return childRow(second, id).value("status", -1) == 5; }, 20));
    EXPECT_EQ(readAll(there), bytes);
    EXPECT_EQ(listNames(deviceFiles() + rel), std::vector<std::string>{"video.mp4"});
    auto writes = sim().requestsTo(fx::kLocalDeviceId, "/transfer/v1/write");
    ASSERT_FALSE(writes.empty());
    // 3145728 is 3 << 20, the size of the partial file on the device and not the 16777216 that the
    // row showed.
    EXPECT_NE(writes.back().query.find("offset=3145728"), std::string::npos) << writes.back().query;
    killHard(second);
}

}  // namespace
}  // namespace zm::test
