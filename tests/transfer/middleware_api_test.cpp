// The middleware's task API: its answers to good and bad requests, the list, the controls, the store.
#include "transfer/middleware_fixture.h"

namespace zm::test {
namespace {

// These tests speak to the middleware over HTTP as a client would and read the results from its
// task list. A task needs a named device to be added and an endpoint, given by `initLocal`, to
// run: without the endpoint it stays waiting, which keeps rows still while they are inspected.
// Where a test needs a task caught in the middle, the device's reply stalls after 1,000 bytes, and
// the test later clears the stall and lets the task run again.
class MiddlewareApiTest : public MiddlewareTest {
protected:
    // A stalled reply must not time out while a test looks at it.
    MiddlewareApiTest() { idleSeconds = 30; }

    // A device folder whose files stall after their first bytes, so tasks stay running while a test looks.
    std::string stalledFiles(int n, const std::string& tag) {
        // The tag and the process id keep the folders of different tests and of parallel runs
        // apart.
        const std::string rel = "/api-" + tag + "-" + std::to_string(::getpid());
        for (int i = 0; i < n; ++i) {
            const std::string name = rel + "/f" + std::to_string(i) + ".bin";
            // The index goes into the pattern as well, so the files differ and a mix-up between
            // two downloads would be seen.
            writeBytes(deviceFiles() + name, patterned(200000, i));
            // The fault is tied to the path of the request, which is the file's name within the
            // space behind the service prefix. `clearStalls` has to build the very same text to
            // remove it.
            sim().setFault(fx::kLocalDeviceId, "/zirivive" + space(name), zm::sim::Fault::stallBody(1000));
        }
        return rel;
    }
    // Takes the count and the folder that `stalledFiles` was given and returned; a smaller count
    // would leave some files stalled.
    void clearStalls(int n, const std::string& rel) {
        for (int i = 0; i < n; ++i) sim().clearFault(fx::kLocalDeviceId, "/zirivive" + space(rel + "/f" + std::to_string(i) + ".bin"));
    }
};

TEST_F(MiddlewareApiTest, BadRequestsGetTheirErrorsAndChangeNothing) {
    nameDevice(fx::kLocalDeviceId);
    // One item more than the limit of 1,000.
    json many = json::array();
    for (int i = 0; i < 1001; ++i) many.push_back({{"path", "/mnt/x" + std::to_string(i)}, {"is_dir", 0}});
    // The codes fall into groups: 40001 for a body that cannot be read as an object, 40002 for a
    // missing member or a wrong type or value, 40003 for too many, 40004 for an unknown operation
    // and 40005 for an unknown id.
    struct Case {
        const char* name;
        std::string op;
        std::string body;
        int code;
    } cases[] = {
        {"not JSON", "add", "{\"task_type\": 0, ", 40001},
        {"JSON but not an object", "get_list", "[1, 2]", 40001},
        {"a text that is not JSON", "stop", "stop everything", 40001},
        {"nested far too deep", "add", "{\"task_list\": " + std::string(100000, '[') + std::string(100000, ']') + "}", 40001},
        {"unknown operation", "format_disk", "{}", 40004},
        {"no operation", "", "{}", 40004},
        {"task_type a text", "add", R"({"task_type": "0", "des_path": "/tmp", "task_list": [{"path": "/a"}]})", 40002},
        {"no task_type", "add", R"({"des_path": "/tmp", "task_list": [{"path": "/a"}]})", 40002},
        {"task_type 3", "add", R"({"task_type": 3, "des_path": "/tmp", "task_list": [{"path": "/a"}]})", 40002},
        {"des_path a number", "add", R"({"task_type": 0, "des_path": 7, "task_list": [{"path": "/a"}]})", 40002},
        {"relative destination", "add", R"({"task_type": 0, "des_path": "Downloads", "task_list": [{"path": "/a"}]})", 40002},
        {"task_list an object", "add", R"({"task_type": 0, "des_path": "/tmp", "task_list": {"path": "/a"}})", 40002},
        {"empty task_list", "add", R"({"task_type": 0, "des_path": "/tmp", "task_list": []})", 40002},
        {"item without path", "add", R"({"task_type": 0, "des_path": "/tmp", "task_list": [{"is_dir": 0}]})", 40002},
        {"is_dir a bool", "add", R"({"task_type": 0, "des_path": "/tmp", "task_list": [{"path": "/a", "is_dir": true}]})", 40002},
        {"relative upload source", "add", R"({"task_type": 1, "des_path": "/mnt", "task_list": [{"path": "a.txt"}]})", 40002},
        {"more than 1000 items", "add",
         nlohmann::json{{"task_type", 0}, {"des_path", "/tmp"}, {"task_list", many}}.dump(), 40003},
        {"len above 1000", "get_list", R"({"len": 1001})", 40003},
        {"len 0", "get_list", R"({"len": 0})", 40002},
        {"task_status 3", "get_list", R"({"task_status": 3})", 40002},
        {"offset a text", "get_list", R"({"offset": "0"})", 40002},
        {"ids not numbers", "stop", R"({"task_list": ["1"]})", 40002},
        {"ids a number", "start", R"({"task_list": 1})", 40002},
        {"unknown id", "del", R"({"task_list": [424242]})", 40005},
        {"port a text", "init", R"({"ip": "127.0.0.1", "port": "80"})", 40002},
        {"port out of range", "init", R"({"ip": "127.0.0.1", "port": 70000})", 40002},
        {"no ip", "init", R"({"port": 80})", 40002},
        {"user_id a number", "set_device_info", R"({"user_id": 100001})", 40002},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        MwReply r = post(c.op, c.body);
        // Errors of the API travel in the body, and the HTTP status stays 200. The reply keeps its
        // shape too, with a message and an object as `data`.
        EXPECT_EQ(r.status, 200) << r.body;
        json j = r.json();
        ASSERT_TRUE(j.is_object()) << r.body;
        EXPECT_EQ(j["error_code"], c.code) << r.body;
        EXPECT_FALSE(j["error_msg"].get<std::string>().empty());
        EXPECT_TRUE(j["data"].is_object());
    }
    // More than 1,000 items in any id list.
    json ids = json::array();
    for (int i = 0; i < 1001; ++i) ids.push_back(i);
    // None of these ids exists, and an unknown id alone would give 40005. Getting 40003 shows that
    // the count is checked before the ids are looked up.
    EXPECT_EQ(post("stop", json{{"task_list", ids}}).code(), 40003);
    // A body above 8 MiB.
    MwReply big = post("add", std::string(9u << 20, ' '));
    // 9,437,184 bytes against a limit of 8,388,608. This is refused by the HTTP status and not by
    // an error code in a normal reply.
    EXPECT_NE(big.status, 200);
    EXPECT_TRUE(rows().empty());  // nothing was added by any of them
}

TEST_F(MiddlewareApiTest, OnlyOurOwnClientIsAdmitted) {
    const std::string target = "/middleware/transfer/v1/task?opt=get_list";
    const std::string key = std::string(ZMQNTEngine::kRequestKeyHeader) + ": " + ZMQNTEngine::requestKey() + "\r\n";
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // Each refused case differs from the first in a single header, so the 403 can only come from
    // that one. Even an Origin with the server's own address is refused, and so is "localhost",
    // although it names the same machine.
    struct Case {
        const char* name;
        std::string headers;
        int status;
    } cases[] = {
        {"ours", host + key, 200},
        {"no key", host, 403},
        {"an Origin", host + key + "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n", 403},
        {"another Host", "Host: localhost:" + std::to_string(port) + "\r\n" + key, 403},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rawPost(port, target, "{}", c.headers).status, c.status);
    }
    EXPECT_EQ(rawPost(port, "/middleware/transfer/v1/other", "{}").status, 404);
}

TEST_F(MiddlewareApiTest, AddsBeforeADeviceIsNamedAreRefused) {
    MwReply r = post("add", json{{"task_type", 0}, {"des_path", downloads}, {"task_list", {{{"path", "/a"}}}}});
    // The request is otherwise complete, so the code stems from the missing `nameDevice` call
    // alone.
    EXPECT_EQ(r.code(), 40006);
}

TEST_F(MiddlewareApiTest, RowsCarryTheFixedMembersAndTheFiltersSelect) {
    // The device is named but no endpoint is given, so nothing is transferred and the rows cannot
    // change during the checks.
    nameDevice(fx::kLocalDeviceId);
    const std::string src = root + "/up.txt";
    writeBytes(src, "hello");
    auto down = add(0, downloads, json::array({{{"path", space("/Documents/readme.txt")}, {"is_dir", 0}}}));
    auto up = add(1, space("/Documents"), json::array({{{"path", src}, {"is_dir", 0}}, {{"path", root}, {"is_dir", 1}}}));
    ASSERT_EQ(down.size(), 1u);
    ASSERT_EQ(up.size(), 2u);
    // Ids grow in the order of adding, also across separate requests and within one list. The
    // order of the rows below builds on that.
    EXPECT_LT(down[0], up[0]);
    EXPECT_LT(up[0], up[1]);
    json all = call("get_list", {{"task_status", 0}, {"task_type", 2}, {"offset", 0}, {"len", 1000}});
    EXPECT_EQ(all["total"], 3);
    ASSERT_EQ(all["task_list"].size(), 3u);
    for (auto& r : all["task_list"])
        for (const char* k : {"id", "task_name", "src", "des", "is_dir", "status", "err_no", "type", "completed_size",
                              "total_size", "completed_files", "total_files", "completed_date", "speed"})
            EXPECT_TRUE(r.contains(k)) << k;
    // Newest first while none runs; waiting until an endpoint is known.
    EXPECT_EQ(all["task_list"][0]["id"], up[1]);
    EXPECT_EQ(all["task_list"][0]["is_dir"], 1);
    EXPECT_EQ(all["task_list"][0]["type"], 1);
    EXPECT_EQ(all["task_list"][0]["status"], 1);
    // The download was added first, so it comes last in the list. Its name is the last part of its
    // source path.
    EXPECT_EQ(all["task_list"][2]["task_name"], "readme.txt");
    EXPECT_EQ(rows({{"task_type", 0}}).size(), 1u);
    EXPECT_EQ(rows({{"task_type", 1}}).size(), 2u);
    // The filter's numbers are not those of a row's status: the request above with 0 returned all
    // three rows, whose status is 1.
    EXPECT_EQ(rows({{"task_status", 1}}).size(), 3u);
    EXPECT_EQ(rows({{"task_status", 2}}).size(), 0u);
    EXPECT_EQ(rows({{"device_id", "someone else"}}).size(), 0u);
    EXPECT_EQ(rows({{"user_id", fx::kUserId}, {"device_id", fx::kLocalDeviceId}}).size(), 3u);
    EXPECT_EQ(rows({{"offset", 1}, {"len", 1}}).size(), 1u);
    // The order is up[1], up[0], down[0]; skipping one and taking one gives up[0].
    EXPECT_EQ(rows({{"offset", 1}, {"len", 1}})[0]["id"], up[0]);
    // A page's request with its own extra members is answered the same way.
    EXPECT_EQ(call("get_list", {{"task_status", 1}, {"kid", "sim-kid-0001"}, {"page", 3}}).value("total", 0), 3);

    call("del", {{"task_list", {up[1]}}});
    EXPECT_EQ(rows().size(), 2u);
    // An empty list means every task here, as does a request without the list further below.
    call("stop", {{"task_list", json::array()}});
    for (auto& r : rows()) EXPECT_EQ(r["status"], 2);
    call("start", {{"task_list", {down[0]}}});
    EXPECT_EQ(row(down[0])["status"], 1);
    EXPECT_EQ(row(up[0])["status"], 2);
    call("del", json::object());  // all
    EXPECT_TRUE(rows().empty());
}

TEST_F(MiddlewareApiTest, AtMostThreeRunAndRunningTasksComeFirst) {
    const std::string rel = stalledFiles(5, "three");
    initLocal();
    json items = json::array();
    for (int i = 0; i < 5; ++i) items.push_back({{"path", space(rel + "/f" + std::to_string(i) + ".bin")}, {"is_dir", 0}});
    auto ids = add(0, downloads, items);
    ASSERT_EQ(ids.size(), 5u);
    // Waits until three tasks have both started and received all that comes before the stall. From
    // then on nothing moves, so the list can be read at leisure.
    ASSERT_TRUE(zm::platform::pumpUntil(
        [&] {
            int running = 0;
            for (auto& r : rows()) running += r["status"] == 0 && r["completed_size"] == 1000;
            return running == 3;
        },
        10));
    json list = rows();
    ASSERT_EQ(list.size(), 5u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list[i]["status"], 0) << list.dump();  // the running ones lead
    for (int i = 3; i < 5; ++i) EXPECT_EQ(list[i]["status"], 1);
    // Each had its first 1,000 bytes inside the last second, and nothing since they stalled.
    int withSpeed = 0;
    for (int i = 0; i < 3; ++i) withSpeed += list[i]["speed"].get<int>() > 0;
    // One speed above 0 is enough. The three did not start at the same instant, and the bytes of
    // the earliest may already be too old to count.
    EXPECT_GT(withSpeed, 0);
    // Longer than the second over which the speed is measured, so the first bytes have dropped out
    // of it for all three.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    for (auto& r : rows()) EXPECT_EQ(r["speed"], 0) << r.dump();
    // Stopping one lets a waiting one run.
    call("stop", {{"task_list", {ids[0]}}});
    // Stopping keeps the count of bytes already received.
    EXPECT_EQ(waitStatus(ids[0], 2)["completed_size"], 1000);
    clearStalls(5, rel);
    // Some tasks still hang on a stalled reply. Stopping and starting them all makes them ask
    // again, now that the faults are gone.
    call("stop", json::object());
    call("start", json::object());
    for (auto id : ids) EXPECT_EQ(waitFinished(id)["status"], 5);
    // The whole contents are compared, so a download continued at a wrong position would fail even
    // with the right size.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(readAll(downloads + "/f" + std::to_string(i) + ".bin"), patterned(200000, i));
}

TEST_F(MiddlewareApiTest, TheStoreSurvivesARestartWithoutTokensAndInterruptedTasksResume) {
    const std::string rel = stalledFiles(2, "store");
    initLocal();
    auto id = add(0, downloads, json::array({{{"path", space(rel + "/f0.bin")}, {"is_dir", 0}}}))[0];
    // The first task has to be running with bytes on record before the restart; otherwise there
    // would be nothing to interrupt.
    waitRow(id, [](const json& r) { return r["status"] == 0 && r["completed_size"] == 1000; });
    auto waiting = add(0, downloads, json::array({{{"path", space(rel + "/f1.bin")}, {"is_dir", 0}}}))[0];
    // Paused by request, in contrast to the first task, so that the restart is seen to treat the
    // two differently.
    call("stop", {{"task_list", {waiting}}});
    restartServer();
    // The store holds the tasks and no device token.
    const std::string stored = readAll(dataFolder + "/transfer/tasks.json");
    EXPECT_NE(stored.find("f0.bin"), std::string::npos);
    EXPECT_EQ(stored.find(fx::kLocalDeviceToken), std::string::npos);
    EXPECT_EQ(stored.find(fx::kAccessToken), std::string::npos);
    EXPECT_EQ(row(id)["status"], 3);       // was running: interrupted
    EXPECT_EQ(row(waiting)["status"], 2);  // was paused: stays paused
    clearStalls(2, rel);
    initLocal();
    json r = waitFinished(id);
    EXPECT_EQ(r["status"], 5);
    EXPECT_EQ(readAll(downloads + "/f0.bin"), patterned(200000, 0));
    // The new endpoint resumes the interrupted task but not the paused one, which waits for an
    // explicit start.
    EXPECT_EQ(row(waiting)["status"], 2);
    // New ids never reuse old ones.
    auto next = add(0, downloads, json::array({{{"path", space("/Documents/readme.txt")}, {"is_dir", 0}}}))[0];
    // `waiting` holds the highest id given out before the restart, so comparing with it covers
    // both old tasks.
    EXPECT_GT(next, waiting);
    // A store that is not JSON is not a crash: the list starts empty.
    stopServer();
    // Written while the server is stopped, so that it cannot overwrite the file and has to read it
    // when it starts.
    writeBytes(dataFolder + "/transfer/tasks.json", "{\"tasks\": [ broken");
    startServer();
    EXPECT_TRUE(rows().empty());
    // Nor is one nested past any sane depth.
    stopServer();
    // 200,000 open brackets would exhaust the stack of a parser that calls itself for each level.
    // The server has to start anyway, with an empty list.
    writeBytes(dataFolder + "/transfer/tasks.json", "{\"tasks\": [" + std::string(200000, '[') + std::string(200000, ']') + "]}");
    startServer();
    EXPECT_TRUE(rows().empty());
}

TEST_F(MiddlewareApiTest, DeinitInterruptsAndTheNextInitResumes) {
    const std::string rel = stalledFiles(1, "deinit");
    initLocal();
    auto id = add(0, downloads, json::array({{{"path", space(rel + "/f0.bin")}, {"is_dir", 0}}}))[0];
    waitRow(id, [](const json& r) { return r["status"] == 0 && r["completed_size"] == 1000; });
    // An empty body is accepted, unlike the text that is not JSON in the first test, which gives
    // 40001.
    MwReply r = post("deinit", std::string());  // no body at all
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(waitStatus(id, 3)["completed_size"], 1000);
    clearStalls(1, rel);
    // Leaves time for a task that wrongly started again to show itself; with the stall cleared it
    // would no longer be held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(row(id)["status"], 3);  // nothing runs without an endpoint
    initLocal();
    EXPECT_EQ(waitFinished(id)["status"], 5);
    EXPECT_EQ(readAll(downloads + "/f0.bin"), patterned(200000, 0));
}

TEST_F(MiddlewareApiTest, EachStateChangeIsOneLogLineWithoutAToken) {
    initLocal();
    auto id = add(0, downloads, json::array({{{"path", space("/Documents/readme.txt")}, {"is_dir", 0}}}))[0];
    EXPECT_EQ(waitFinished(id)["status"], 5);
    // Clearing removes the finished row but writes no state line, as the count of three below
    // shows.
    call("clear", json::object());
    EXPECT_TRUE(rows().empty());
    auto lines = logs();
    // The space at the end keeps the number whole: without it the tag of task 1 would also match
    // the lines of task 12.
    const std::string tag = "transfer task " + std::to_string(id) + " ";
    std::vector<std::string> states;
    for (auto& l : lines) {
        EXPECT_EQ(l.find(fx::kLocalDeviceToken), std::string::npos) << l;
        EXPECT_EQ(l.find(fx::kAccessToken), std::string::npos) << l;
        // A search from the end limited to position 0 finds the tag only at the very start of the
        // line.
        if (l.rfind(tag, 0) == 0) states.push_back(l);
    }
    ASSERT_EQ(states.size(), 3u);
    EXPECT_NE(states[0].find("waiting"), std::string::npos);
    EXPECT_NE(states[1].find("running"), std::string::npos);
    EXPECT_NE(states[2].find("completed"), std::string::npos);
    EXPECT_NE(states[2].find(downloads + "/readme.txt"), std::string::npos);
}

TEST_F(MiddlewareApiTest, ACompletedTaskIsAnnouncedOnce) {
    std::vector<std::int64_t> announced;
    std::mutex m;
    // The server may call this from a thread of its own, hence the lock here and around the final
    // check.
    onCompleted = [&](std::int64_t id) {
        std::lock_guard lock(m);
        announced.push_back(id);
    };
    // The fixture's server was started before the callback was set, so a new one is started with
    // it.
    restartServer();
    initLocal();
    auto ok = add(0, downloads, json::array({{{"path", space("/Documents/readme.txt")}, {"is_dir", 0}}}))[0];
    auto bad = add(0, downloads, json::array({{{"path", space("/Documents/none.txt")}, {"is_dir", 0}}}))[0];
    EXPECT_EQ(waitFinished(ok)["status"], 5);
    // The source does not exist, so this task ends with an error. It counts as finished for the
    // wait but must not be announced.
    EXPECT_EQ(waitFinished(bad)["err_no"], 1012);
    std::lock_guard lock(m);
    EXPECT_EQ(announced, std::vector<std::int64_t>{ok});
}

TEST_F(MiddlewareApiTest, DeletingARunningDownloadRemovesItsPartialFileOnly) {
    const std::string rel = stalledFiles(1, "del");
    // A file of the same name is already there. The download collects its bytes in a hidden file
    // with a .part ending, so deleting the task can remove those and leave this one untouched.
    writeBytes(downloads + "/f0.bin", "the user's");
    initLocal();
    auto id = add(0, downloads, json::array({{{"path", space(rel + "/f0.bin")}, {"is_dir", 0}}}))[0];
    waitRow(id, [](const json& r) { return r["status"] == 0 && r["completed_size"] == 1000; });
    EXPECT_TRUE(fs::exists(downloads + "/.f0.bin.part"));
    call("del", {{"task_list", {id}}});
    EXPECT_TRUE(row(id).is_null());
    // The row is gone as soon as the request is answered, but the partial file may follow a little
    // later, so it is waited for.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return !fs::exists(downloads + "/.f0.bin.part"); }, 5));
    EXPECT_EQ(readAll(downloads + "/f0.bin"), "the user's");
    clearStalls(1, rel);
}

TEST_F(MiddlewareApiTest, TheDataReaderDecidesAccessToLocalPaths) {
    std::vector<std::string> opened, paused;
    std::mutex m;
    reader->setOpenPermission([&](const std::string& p) {
        std::lock_guard lock(m);
        opened.push_back(p);
        // Refuses a single folder and allows all others, so both outcomes are seen with one
        // reader.
        return p != downloads + "/locked";
    });
    reader->setPausePermission([&](const std::string& p) {
        std::lock_guard lock(m);
        paused.push_back(p);
        return true;
    });
    fs::create_directories(downloads + "/locked");
    initLocal();
    auto ok = add(0, downloads, json::array({{{"path", space("/Documents/readme.txt")}, {"is_dir", 0}}}))[0];
    // The same source as the task above; only the destination differs, so error 1008 comes from
    // the refused access.
    auto no = add(0, downloads + "/locked", json::array({{{"path", space("/Documents/readme.txt")}, {"is_dir", 0}}}))[0];
    EXPECT_EQ(waitFinished(ok)["status"], 5);
    json r = waitFinished(no);
    EXPECT_EQ(r["status"], 4);
    EXPECT_EQ(r["err_no"], 1008);
    EXPECT_TRUE(listNames(downloads + "/locked").empty());
    std::lock_guard lock(m);
    // The reader is asked about the destination folder and not about the file in it. The path is
    // searched for rather than the list compared, since other paths may be asked about too.
    EXPECT_NE(std::find(opened.begin(), opened.end(), downloads), opened.end());
    EXPECT_NE(std::find(paused.begin(), paused.end(), downloads), paused.end());  // access is given back after
}

}  // namespace
}  // namespace zm::test
