// The middleware after damage and loss: a task store that is broken or cannot be written, a device that goes
// away mid-transfer and comes back, a stop that comes when the last byte is in, and repeated ids.
#include "transfer/middleware_fixture.h"

#include <climits>

namespace zm::test {
namespace {

class MiddlewareRecoveryTest : public MiddlewareTest {
protected:
    void TearDown() override {
        sim().setDeviceOnline(fx::kLocalDeviceId, true);
        MiddlewareTest::TearDown();
    }
    std::string storePath() const { return dataFolder + "/transfer/tasks.json"; }
    bool logged(const std::string& part) {
        for (auto& l : logs())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::int64_t addOne(const std::string& devicePath) {
        auto ids = add(0, downloads, json::array({{{"path", devicePath}, {"is_dir", 0}}}));
        return ids.empty() ? -1 : ids[0];
    }
};

TEST_F(MiddlewareRecoveryTest, ADamagedStoreIsKeptAsideLoggedAndItsIdsAreNotGivenAgain) {
    nameDevice(fx::kLocalDeviceId);
    std::int64_t last = 0;
    for (int i = 0; i < 5; ++i) last = addOne(space("/Documents/f" + std::to_string(i)));
    stopServer();
    const std::string whole = readAll(storePath());
    ASSERT_GT(whole.size(), 200u);
    // Cut where a power loss could leave it: in the middle of the task list.
    const std::string cut = whole.substr(0, whole.size() / 2);
    writeBytes(storePath(), cut);
    {
        std::lock_guard lock(logMu);
        logLines.clear();
    }
    startServer();
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(readAll(storePath() + ".corrupt"), cut);  // the damaged bytes are kept, not written over
    EXPECT_TRUE(logged("damaged")) << ::testing::PrintToString(logs());
    EXPECT_TRUE(logged(storePath() + ".corrupt"));
    nameDevice(fx::kLocalDeviceId);
    EXPECT_GT(addOne(space("/Documents/next")), last);

    // A second damaged store does not take the first one's place.
    stopServer();
    writeBytes(storePath(), "{\"next_id\": 9, \"tasks\": [");
    startServer();
    EXPECT_EQ(readAll(storePath() + ".corrupt"), cut);
    EXPECT_EQ(readAll(storePath() + ".corrupt-1"), "{\"next_id\": 9, \"tasks\": [");
    nameDevice(fx::kLocalDeviceId);
    EXPECT_GE(addOne(space("/Documents/after")), 9);
}

TEST_F(MiddlewareRecoveryTest, StoredNumbersAreReadLenientlyAndIdsStayBounded) {
    struct Case {
        const char* name;
        std::string tasks;
        std::string nextId;
        std::vector<std::int64_t> kept;  // ids of the rows that come back
        std::int64_t next;               // the id the next add gets; 0: none is left
    } cases[] = {
        {"floating type and status", R"({"id": 4, "src": "/a", "type": 1e300, "status": 2.7})", "5", {4}, 5},
        {"status out of range as a float", R"({"id": 4, "src": "/a", "status": -1e300})", "5", {}, 5},
        {"type as a text", R"({"id": 4, "src": "/a", "type": "1", "status": "2"})", "5", {4}, 5},
        {"an id at the 64-bit limit", R"({"id": 9223372036854775807, "src": "/a"})", "3", {}, 3},
        {"an id above the 64-bit limit", R"({"id": 18446744073709551615, "src": "/a"})", "3", {}, 3},
        {"a floating id", R"({"id": 1e300, "src": "/a"})", "3", {}, 3},
        {"next_id at the 64-bit limit", R"({"id": 7, "src": "/a"})", "9223372036854775807", {7}, 8},
        {"next_id far below its tasks", R"({"id": 70, "src": "/a"})", "-5", {70}, 71},
        {"the last id a row can hold", R"({"id": 2147483647, "src": "/a"})", "1", {INT32_MAX}, 0},
        {"sizes that no counter holds", R"({"id": 4, "src": "/a", "completed_size": -1e300, "total_size": 1e300,
           "completed_files": 1e300, "err_no": 1e300, "add_date": -1e300})", "5", {4}, 5},
        {"members of other types", R"({"id": 4, "src": "/a", "is_dir": "yes", "des": 5, "name": [1]})", "5", {4}, 5},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        stopServer();
        std::filesystem::remove(storePath() + ".corrupt");
        writeBytes(storePath(), "{\"version\": 1, \"next_id\": " + c.nextId + ", \"tasks\": [" + c.tasks + "]}");
        startServer();
        std::vector<std::int64_t> ids;
        for (auto& r : rows()) ids.push_back(r["id"].get<std::int64_t>());
        EXPECT_EQ(ids, c.kept);
        nameDevice(fx::kLocalDeviceId);
        MwReply r = post("add", json{{"task_type", 0}, {"des_path", downloads}, {"task_list", {{{"path", "/b"}}}}});
        if (c.next == 0) {
            EXPECT_EQ(r.code(), 50001) << r.body;
        } else {
            ASSERT_EQ(r.code(), 0) << r.body;
            EXPECT_EQ(r.json()["data"]["task_ids"][0], c.next);
        }
        call("del", json::object());
    }
}

TEST_F(MiddlewareRecoveryTest, AStoreThatCannotBeWrittenRefusesNewTasksAndSaysSo) {
    stopServer();
    fs::remove(storePath());
    fs::create_directories(storePath());  // a folder where the file belongs
    startServer();
    EXPECT_TRUE(logged("cannot be read"));
    nameDevice(fx::kLocalDeviceId);
    MwReply r = post("add", json{{"task_type", 0}, {"des_path", downloads}, {"task_list", {{{"path", "/b"}}}}});
    EXPECT_EQ(r.code(), 50001) << r.body;
    EXPECT_TRUE(rows().empty());  // nothing runs that the next start would not know
    EXPECT_TRUE(logged("cannot be written"));
    // A link to a folder cannot be read either, and is not replaced by a file.
    stopServer();
    fs::remove_all(storePath());
    fs::create_directories(root + "/elsewhere");
    fs::create_directory_symlink(root + "/elsewhere", storePath());
    startServer();
    nameDevice(fx::kLocalDeviceId);
    EXPECT_EQ(post("add", json{{"task_type", 0}, {"des_path", downloads}, {"task_list", {{{"path", "/b"}}}}}).code(), 50001);
    stopServer();
    EXPECT_TRUE(fs::is_symlink(storePath()));
    // Once the folder is gone, adds work again and are kept.
    fs::remove(storePath());
    startServer();
    nameDevice(fx::kLocalDeviceId);
    auto id = addOne(space("/Documents/readme.txt"));
    EXPECT_GT(id, 0);
    EXPECT_NE(readAll(storePath()).find("readme.txt"), std::string::npos);
}

TEST_F(MiddlewareRecoveryTest, ATaskNamedTwiceIsActedOnOnce) {
    nameDevice(fx::kLocalDeviceId);
    auto a = addOne(space("/Documents/a")), b = addOne(space("/Documents/b"));
    for (const char* op : {"stop", "start", "del"}) {
        SCOPED_TRACE(op);
        MwReply r = post(op, json{{"task_list", {a, a}}});
        EXPECT_EQ(r.code(), 0) << r.body;
    }
    json left = rows();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["id"], b);
}

// The write layer lets the test press stop just as the last byte goes to the disk.
class StopAtTheEndTest : public MiddlewareRecoveryTest {
protected:
    void SetUp() override {
        MiddlewareRecoveryTest::SetUp();
        writeLayer = [this](int fd, const void* d, std::size_t n, off_t off) -> ssize_t {
            ssize_t w = ::pwrite(fd, d, n, off);
            struct stat st {};
            if (w > 0 && ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == lastFileSize.load() &&
                !stopped.exchange(true))
                stopReply = post("stop", json::object()).code();
            return w;
        };
        restartServer();
    }
    std::atomic<std::uint64_t> lastFileSize{0};
    std::atomic<bool> stopped{false};
    std::atomic<int> stopReply{-1};
};

TEST_F(StopAtTheEndTest, AStopAfterTheLastByteLeavesTheTaskCompleted) {
    initLocal();
    const std::string rel = deviceDir();
    const std::string bytes = patterned(300000, 5);
    writeBytes(deviceFiles() + rel + "/tree/z.bin", bytes);
    writeBytes(deviceFiles() + rel + "/one.bin", bytes);
    lastFileSize = bytes.size();
    for (bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        stopped = false;
        stopReply = -1;
        auto id = add(0, downloads, json::array({{{"path", space(rel + (folder ? "/tree" : "/one.bin"))}, {"is_dir", folder ? 1 : 0}}}))[0];
        // The stop makes the row paused at once; the job's end must turn it into completed.
        json r = waitStatus(id, 5, 10);
        EXPECT_TRUE(stopped.load());
        EXPECT_EQ(stopReply.load(), 0);
        EXPECT_EQ(readAll(downloads + (folder ? "/tree/z.bin" : "/one.bin")), bytes);
    }
}

TEST_F(MiddlewareRecoveryTest, ATaskCutOffFromTheDeviceWaitsAndResumesWhenStartedAgain) {
    initLocal();
    const std::string rel = deviceDir();
    const std::string down = patterned(3 << 20, 41), up = patterned(3 << 20, 42);
    writeBytes(deviceFiles() + rel + "/film.bin", down);
    writeBytes(root + "/up/clip.bin", up);
    sim().setFault(fx::kLocalDeviceId, "/zirivive" + space(rel + "/film.bin"), zm::sim::Fault::stallBody(1 << 20).withTimes(1));
    sim().setFault(fx::kLocalDeviceId, "/transfer/v1/write", zm::sim::Fault::stallBody(1 << 20).withTimes(1));
    auto d = add(0, downloads, json::array({{{"path", space(rel + "/film.bin")}, {"is_dir", 0}}}))[0];
    auto u = add(1, space(rel), json::array({{{"path", root + "/up/clip.bin"}, {"is_dir", 0}}}))[0];
    waitRow(d, [](const json& r) { return r["completed_size"] == (1 << 20); });
    ASSERT_TRUE(zm::platform::pumpUntil(
        [&] {
            for (auto& e : fs::recursive_directory_iterator(deviceFiles() + rel))
                if (e.is_regular_file() && e.path().filename() != "film.bin" && e.file_size() >= (1u << 20)) return true;
            return false;
        },
        15));
    ASSERT_TRUE(sim().setDeviceOnline(fx::kLocalDeviceId, false));
    for (auto id : {d, u}) {
        json r = waitStatus(id, 3);
        EXPECT_EQ(r["err_no"], 1001) << r.dump();  // waiting for the device, not failed
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(row(d)["status"], 3);  // nothing retries on its own while the device is away
    ASSERT_TRUE(sim().setDeviceOnline(fx::kLocalDeviceId, true));
    call("start", {{"task_list", {d, u}}});
    EXPECT_EQ(waitFinished(d, 30)["status"], 5);
    EXPECT_EQ(waitFinished(u, 30)["status"], 5);
    EXPECT_EQ(readAll(downloads + "/film.bin"), down);
    EXPECT_EQ(readAll(deviceFiles() + rel + "/clip.bin"), up);
    // The download went on from its bytes.
    auto reqs = sim().requestsTo(fx::kLocalDeviceId, "/zirivive" + space(rel + "/film.bin"));
    ASSERT_FALSE(reqs.empty());
    EXPECT_NE(reqs.back().headers["range"], "bytes=0-");
}

TEST_F(MiddlewareRecoveryTest, StartingAFailedTaskTriesItAgain) {
    initLocal();
    const std::string rel = deviceDir();
    auto id = addOne(space(rel + "/late.txt"));
    EXPECT_EQ(waitFinished(id)["err_no"], 1012);  // not there yet
    writeBytes(deviceFiles() + rel + "/late.txt", "arrived");
    call("start", json::object());  // the page's start-all
    json r = waitFinished(id);
    EXPECT_EQ(r["status"], 5);
    EXPECT_EQ(r["err_no"], 0);
    EXPECT_EQ(readAll(downloads + "/late.txt"), "arrived");
}

}  // namespace
}  // namespace zm::test
