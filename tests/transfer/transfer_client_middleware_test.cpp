// The middleware client against a recording middleware on the engine's real local server: batches of the
// add operation, the task rows, the transport of each operation.
#include "transfer_client_fixture.h"

using namespace zm::test;

namespace {

// Each test talks to its own engine over a real local connection. The members go in reverse order
// after TearDown has closed the server, so the middleware behind the handler outlives the server
// that calls it.
class MiddlewareClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler goes in before the server opens, so that even the first request meets the
        // recorder.
        engine.setMiddlewareHandler(middleware.handler());
        std::uint16_t p = closedPort();
        ASSERT_EQ(engine.qntInitHttpServerWithPort(p, "", "", std::make_shared<MVQNTDataReader>(), nullptr), 0);
        port = std::to_string(p);
    }
    // The test that runs without a server has already destroyed it by the time this runs, so a
    // second call has to be harmless.
    void TearDown() override { engine.qntDestoryHttpServer(); }

    // Waits for a completion and answers what it got.
    ZMResponseInfoPtr await(const std::function<void(ZMResponseBlock)>& send) {
        ZMResponseInfoPtr got;
        int calls = 0;
        // The callback writes to locals of this function, so an answer has to arrive before it
        // returns. Counting the calls, rather than setting a flag, lets a repeated answer show up.
        send([&](const ZMResponseInfoPtr& info) {
            got = info;
            ++calls;
        });
        EXPECT_TRUE(zm::platform::pumpUntil([&] { return calls > 0; }, 10));
        // The wait ends at the first answer. Draining what is still queued gives a second answer
        // the chance to be counted before the check for exactly one.
        zm::platform::drainMainContext();
        EXPECT_EQ(calls, 1);
        return got;
    }

    // Paths are numbered so that order can be checked later, and odd indexes are folders:
    // records(3) gives /src/0 as a file, /src/1 as a folder and /src/2 as a file.
    static std::vector<ZMTransmitTaskModel> records(size_t n) {
        std::vector<ZMTransmitTaskModel> out(n);
        for (size_t i = 0; i < n; ++i) {
            out[i].setSrcPath("/src/" + std::to_string(i));
            out[i].setSourceFileIsDir(i % 2 == 1);
        }
        return out;
    }

    VirtualClock clock;
    ZMQNTEngine engine;
    RecordingMiddleware middleware;
    std::string port;
    ZMDataTranmitManager client;
};

// The cases sit on both sides of the limit: 1000 records still fit one request, 1001 need a second
// one that holds a single record, and 2500 split into 1000, 1000 and 500.
TEST_F(MiddlewareClientTest, AddSendsBatchesOfAThousandOneAfterAnother) {
    struct Case {
        size_t records;
        std::vector<size_t> batches;
    } cases[] = {{1, {1}}, {1000, {1000}}, {1001, {1000, 1}}, {2500, {1000, 1000, 500}}};
    for (const auto& c : cases) {
        middleware.clear();
        // With replies held back, the test decides when each batch is answered and can look at
        // what the client does in between.
        middleware.setHold(true);
        int calls = 0;
        ZMResponseInfoPtr got;
        client.useNetworkApiAddUpDownloadTaskWithQNTLibHttpPort(
            port, json{{"task_type", 1}, {"des_path", "/dst"}}, records(c.records), [&](const ZMResponseInfoPtr& info) {
                got = info;
                ++calls;
            });
        for (size_t b = 0; b < c.batches.size(); ++b) {
            ASSERT_TRUE(zm::platform::pumpUntil([&] { return middleware.heldCount() == 1; }, 10)) << c.records;
            // Nothing more goes out while this batch waits for its answer.
            zm::platform::pumpUntil([] { return false; }, 0.05);
            // For 2500 records and b = 1 exactly two requests have arrived: the answered first and
            // the held second. The caller has heard nothing yet, since its answer waits for the
            // last batch.
            EXPECT_EQ(middleware.count("add"), b + 1) << c.records;
            EXPECT_EQ(calls, 0);
            middleware.releaseOne();
        }
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return calls > 0; }, 10));
        zm::platform::drainMainContext();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(got->responseCode(), 0);
        auto sent = middleware.calls("add");
        ASSERT_EQ(sent.size(), c.batches.size());
        // The index of the first record expected in the current batch. For 2500 records it is 0,
        // 1000 and then 2000.
        size_t next = 0;
        for (size_t b = 0; b < sent.size(); ++b) {
            // The caller's own fields are repeated in each batch, so a batch can be understood
            // without the ones before it.
            json body = sent[b].object();
            EXPECT_EQ(body["task_type"], 1);
            EXPECT_EQ(body["des_path"], "/dst");
            ASSERT_EQ(body["task_list"].size(), c.batches[b]);
            // The caller's order, each item with its path and folder flag.
            EXPECT_EQ(body["task_list"][0], (json{{"path", "/src/" + std::to_string(next)}, {"is_dir", next % 2}}));
            // Once advanced, next - 1 is the last record of this batch: 999, 1999 and 2499 for the
            // three batches of 2500. Checking both ends of each batch catches a gap or an overlap
            // where two batches meet.
            next += c.batches[b];
            EXPECT_EQ(body["task_list"].back()["path"], "/src/" + std::to_string(next - 1));
        }
    }
}

// An empty list counts as success. No request goes out, so the code 0 comes from the client
// itself, and await checks that it comes once.
TEST_F(MiddlewareClientTest, AddWithoutRecordsSendsNothingAndAnswersOnce) {
    auto info = await([&](ZMResponseBlock done) {
        client.useNetworkApiAddUpDownloadTaskWithQNTLibHttpPort(port, json{{"task_type", 0}}, {}, done);
    });
    EXPECT_EQ(info->responseCode(), 0);
    EXPECT_EQ(middleware.count("add"), 0u);
}

TEST_F(MiddlewareClientTest, AFailedBatchIsReportedAndDoesNotStopTheNext) {
    // The replies are used in order, one for each batch. The first fails and the two after it
    // succeed, so code 7 at the end shows that a later success does not cover an earlier failure.
    middleware.setReplies("add", {RecordingMiddleware::fail(7, "disk full"), RecordingMiddleware::ok(),
                                  RecordingMiddleware::ok(json{{"last", true}})});
    auto info = await([&](ZMResponseBlock done) {
        client.useNetworkApiAddUpDownloadTaskWithQNTLibHttpPort(port, json{{"task_type", 0}}, records(2500), done);
    });
    EXPECT_EQ(middleware.count("add"), 3u);
    EXPECT_EQ(info->responseCode(), 7);
    EXPECT_EQ(info->responseMessage(), std::optional<std::string>("disk full"));

    // When no batch fails, the caller gets the data of the last reply. Here 1001 records make two
    // batches, and the second carries the marker.
    middleware.setReplies("add", {RecordingMiddleware::ok(), RecordingMiddleware::ok(json{{"last", true}})});
    info = await([&](ZMResponseBlock done) {
        client.useNetworkApiAddUpDownloadTaskWithQNTLibHttpPort(port, json{{"task_type", 0}}, records(1001), done);
    });
    EXPECT_EQ(info->responseCode(), 0);
    EXPECT_EQ(info->responseData(), (json{{"last", true}}));
}

TEST_F(MiddlewareClientTest, TaskRowsBecomeRecords) {
    // Five entries but three records: the text and the null are skipped without failing the list,
    // and the rows around them keep their order. The fourth entry leaves out most fields to show
    // what a missing one turns into.
    json rows = json::array({
        {{"id", 41}, {"task_name", "a.mkv"}, {"src", "/dev/a.mkv"}, {"des", "/home/u/Downloads"}, {"is_dir", 0},
         {"status", 0}, {"err_no", 0}, {"type", 0}, {"completed_size", 5000000000LL}, {"total_size", 6000000000LL},
         {"completed_files", 1}, {"total_files", 2}, {"completed_date", 1700000000}, {"speed", 123456}},
        {{"id", 42}, {"task_name", "dir"}, {"src", "/local/dir"}, {"des", "/mnt/x"}, {"is_dir", 1}, {"status", 5},
         {"err_no", 12}, {"type", 2}},
        "not a row",
        {{"id", 43}, {"is_dir", 2}, {"type", 1}, {"speed", -5}, {"status", "9"}},
        nullptr,
    });
    middleware.setReply("get_list", RecordingMiddleware::ok(json{{"task_list", rows}, {"total", 3}}));
    auto info = await([&](ZMResponseBlock done) {
        client.useNetworkApiAcquireUpDownloadTaskListWithQNTLibHttpPort(port, json{{"len", 1000}}, done);
    });
    ASSERT_EQ(info->responseCode(), 0);
    const auto* tasks = info->responseRecord<ZMDataTranmitManager::TaskList>();
    ASSERT_NE(tasks, nullptr);
    // The size is asserted before indexing, because the checks below read elements 0 to 2
    // directly.
    ASSERT_EQ(tasks->size(), 3u);
    const auto& a = (*tasks)[0];
    EXPECT_EQ(a.taskId(), 41);
    EXPECT_EQ(a.fileName(), std::optional<std::string>("a.mkv"));
    EXPECT_EQ(a.srcPath(), std::optional<std::string>("/dev/a.mkv"));
    EXPECT_EQ(a.desPath(), std::optional<std::string>("/home/u/Downloads"));
    EXPECT_FALSE(a.sourceFileIsDir());
    EXPECT_EQ(a.taskStatus(), 0u);
    EXPECT_EQ(a.taskType(), 0u);
    // Five thousand million is beyond the 32-bit limit of 4294967295, so the sizes have to stay 64
    // bits wide from the JSON to the record.
    EXPECT_EQ(a.completed_bytes(), 5000000000ULL);
    EXPECT_EQ(a.total_bytes(), 6000000000ULL);
    EXPECT_EQ(a.completed_fileCount(), 1);
    EXPECT_EQ(a.total_fileCount(), 2);
    EXPECT_EQ(a.completed_time(), 1700000000);
    EXPECT_EQ(a.speed(), 123456u);
    const auto& b = (*tasks)[1];
    EXPECT_TRUE(b.sourceFileIsDir());
    EXPECT_EQ(b.taskStatus(), 5u);
    EXPECT_EQ(b.errorCode(), 12);
    EXPECT_EQ(b.taskType(), 1u);  // any type but 0 is an upload
    const auto& c = (*tasks)[2];
    EXPECT_FALSE(c.sourceFileIsDir());  // only 1 is a folder
    EXPECT_EQ(c.taskType(), 1u);
    // The row says -5. It reads as 0 instead of wrapping round to a huge unsigned speed.
    EXPECT_EQ(c.speed(), 0u);
    // The status came as the text "9" and is still read as a number.
    EXPECT_EQ(c.taskStatus(), 9u);
    // A missing name stays absent, which differs from a name that is empty.
    EXPECT_FALSE(c.fileName().has_value());
    // The rows are handed over as records, and the raw JSON is not kept beside them.
    EXPECT_FALSE(info->hasResponseData());
}

TEST_F(MiddlewareClientTest, AListThatIsEmptyMissingOrFailedYieldsNoRecords) {
    // The last reply holds a well-formed row next to an error code, so the error has to win over
    // the list.
    const json replies[] = {
        RecordingMiddleware::ok(json{{"task_list", json::array()}}),
        RecordingMiddleware::ok(json{{"total", 0}}),
        RecordingMiddleware::ok(json{{"task_list", "not a list"}}),
        json{{"error_code", 9}, {"error_msg", "no"}, {"data", {{"task_list", json::array({{{"id", 1}}})}}}},
    };
    for (const auto& reply : replies) {
        middleware.setReply("get_list", reply);
        auto info = await([&](ZMResponseBlock done) {
            client.useNetworkApiAcquireUpDownloadTaskListWithQNTLibHttpPort(port, json::object(), done);
        });
        // Even a valid but empty list gives a null pointer and not an empty vector, so a caller
        // has to test the pointer before using it.
        EXPECT_EQ(info->responseRecord<ZMDataTranmitManager::TaskList>(), nullptr) << reply.dump();
        EXPECT_FALSE(info->hasResponseData()) << reply.dump();
    }
}

TEST_F(MiddlewareClientTest, EveryOperationPostsJsonWithTheKeyAndDeinitHasNoBody) {
    using Op = void (ZMDataTranmitManager::*)(const std::string&, const json&, ZMResponseBlock) const;
    // All of these share one signature, so a single loop can drive them through member pointers.
    // The add operation also takes records and has its own tests above.
    const std::pair<const char*, Op> ops[] = {
        {"set_device_info", &ZMDataTranmitManager::useNetworkApiSetDeviceInfoWithQNTLibHttpPort},
        {"init", &ZMDataTranmitManager::useNetworkApiRecoverUpDownloadTaskWithQNTLibHttpPort},
        {"deinit", &ZMDataTranmitManager::useNetworkApiInterruptUpDownloadTaskWithQNTLibHttpPort},
        {"get_list", &ZMDataTranmitManager::useNetworkApiAcquireUpDownloadTaskListWithQNTLibHttpPort},
        {"start", &ZMDataTranmitManager::useNetworkApiStartUpDownloadTaskWithQNTLibHttpPort},
        {"stop", &ZMDataTranmitManager::useNetworkApiStopUpDownloadTaskWithQNTLibHttpPort},
        {"clear", &ZMDataTranmitManager::useNetworkApiCleanUpDownloadTaskWithQNTLibHttpPort},
        {"retry", &ZMDataTranmitManager::useNetworkApiRetryUpDownloadTaskWithQNTLibHttpPort},
        {"del", &ZMDataTranmitManager::useNetworkApiDeleteUpDownloadTaskWithQNTLibHttpPort},
    };
    const json request{{"task_list", json::array({3, 4})}, {"kid", "k"}};
    for (const auto& [opt, op] : ops) {
        // Clearing first means the single call found below belongs to this operation and not to an
        // earlier turn of the loop.
        middleware.clear();
        auto info = await([&](ZMResponseBlock done) { (client.*op)(port, request, done); });
        EXPECT_EQ(info->responseCode(), 0) << opt;
        auto calls = middleware.calls(opt);
        ASSERT_EQ(calls.size(), 1u) << opt;
        EXPECT_EQ(calls[0].headers["x-zumak-local-key"], ZMQNTEngine::requestKey());
        // The same request object is passed to deinit as to the others, but it is dropped: the
        // body is empty and no content type is announced. Asking for the count tells an absent
        // header from an empty one.
        if (std::string(opt) == "deinit") {
            EXPECT_EQ(calls[0].body, "");
            EXPECT_EQ(calls[0].headers.count("content-type"), 0u);
        } else {
            EXPECT_EQ(calls[0].object(), request) << opt;
            EXPECT_EQ(calls[0].headers["content-type"], "application/json;charset=UTF-8") << opt;
        }
    }
}

TEST_F(MiddlewareClientTest, RepliesAreReadAsTheEnvelope) {
    // A reply without a data member gives its whole object as the data, error_code included.
    middleware.setReply("del", json{{"error_code", 0}, {"deleted", 2}});
    auto info = await([&](ZMResponseBlock done) { client.useNetworkApiDeleteUpDownloadTaskWithQNTLibHttpPort(port, json::object(), done); });
    EXPECT_EQ(info->responseData(), (json{{"error_code", 0}, {"deleted", 2}}));

    // The code and the message are also understood under the shorter names code and msg.
    middleware.setReply("clear", json{{"code", 5}, {"msg", "busy"}});
    info = await([&](ZMResponseBlock done) { client.useNetworkApiCleanUpDownloadTaskWithQNTLibHttpPort(port, json::object(), done); });
    EXPECT_EQ(info->responseCode(), 5);
    EXPECT_EQ(info->responseMessage(), std::optional<std::string>("busy"));

    // A body that cannot be parsed still produces an answer, with a code of its own, so the caller
    // is not left waiting.
    middleware.setRawReply("retry", "<html>");
    info = await([&](ZMResponseBlock done) { client.useNetworkApiRetryUpDownloadTaskWithQNTLibHttpPort(port, json::object(), done); });
    EXPECT_EQ(info->responseCode(), ZMResponseInfo::kNotJson);
}

// Without our server on the port nothing is sent: every operation is answered here.
TEST_F(MiddlewareClientTest, WithoutOurServerEveryOperationIsAnsweredUnsent) {
    // The port text stays as it was while the server behind it is gone, so the client has to
    // notice this by itself.
    engine.qntDestoryHttpServer();
    const std::vector<std::function<void(ZMResponseBlock)>> sends = {
        [&](ZMResponseBlock done) { client.useNetworkApiStartUpDownloadTaskWithQNTLibHttpPort(port, json::object(), done); },
        [&](ZMResponseBlock done) { client.useNetworkApiAcquireUpDownloadTaskListWithQNTLibHttpPort(port, json::object(), done); },
        [&](ZMResponseBlock done) {
            // These records would need two batches, yet await still demands one single answer.
            client.useNetworkApiAddUpDownloadTaskWithQNTLibHttpPort(port, json{{"task_type", 0}}, records(1001), done);
        },
    };
    for (const auto& send : sends) {
        auto info = await(send);
        EXPECT_EQ(info->responseCode(), ZMDataTranmitManager::kNoServer);
    }
    EXPECT_TRUE(middleware.calls().empty());
    // Without a server of ours on the port there are no headers to give, and so no key either.
    EXPECT_TRUE(ZMDataTranmitManager::middlewareHeaders(port).empty());
}

TEST_F(MiddlewareClientTest, CopyAndMoveTasksGoToTheCloudGateway) {
    auto& sim = simulator();
    // The simulator is shared between tests, so earlier requests are dropped before this one is
    // counted.
    sim.clearRequests();
    auto& dm = ZMDeviceManager::shareDeviceManager();
    dm.setAccessToken(fx::kAccessToken);
    ZMDeviceInfo device;
    device.device_id = fx::kLocalDeviceId;
    // The current device supplies the deviceId of the query, and its token becomes the kid of the
    // body.
    dm.setCurrentConnectDevice(device);
    dm.setDeviceToken(fx::kLocalDeviceToken);
    auto tasks = records(2);
    // The common fields are set on the first task alone. The request has one title, target, user
    // and type for the whole list, and they are taken from that task, while each task adds its own
    // path and folder flag.
    tasks[0].setTitle("a等(2)项");
    tasks[0].setDesPath("/mnt/dst");
    tasks[0].setUserId(fx::kPhone);
    tasks[0].setTaskType(4);
    await([&](ZMResponseBlock done) { client.useNetworkApiAddCopyMoveTasks(tasks, done); });
    auto sent = sim.requestsTo(zm::sim::kCloud, "/gateway/api/v1/basic/task/add_task");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].query.find("deviceId=" + std::string(fx::kLocalDeviceId)), std::string::npos);
    // Nothing in this test sets a strategy: the client adds the 2 itself.
    EXPECT_EQ(json::parse(sent[0].body),
              (json{{"kid", fx::kLocalDeviceToken},
                    {"fileList", json::array({{{"srcPath", "/src/0"}, {"isDir", 0}}, {{"srcPath", "/src/1"}, {"isDir", 1}}})},
                    {"title", "a等(2)项"},
                    {"desPath", "/mnt/dst"},
                    {"userId", fx::kPhone},
                    {"type", 4},
                    {"strategy", 2}}));
}

}  // namespace
