// Container log export against the simulated devices: the folder panel's answers, what the device received,
// logs of 0 bytes and 256 MiB, a reply cut short, failing statuses, names taken and hostile suggested names.
#include "core/DeviceTestFixture.h"
#include "core/ZMSDKTools.h"
#include "transfer/ContainerLogExport.h"
#include "front_fixture.h"

#include <filesystem>
#include <fstream>

using namespace zm::test;
namespace fs = std::filesystem;

namespace {

// Every test here sets a log on a simulated device, runs an export through the fake panel, then
// checks what lies in `folder` and what the device was asked. The export is answered before its
// file is finished, so a test has to call `waitForExports` after `exportLog` and before it looks
// at the folder.
class ContainerLogTest : public PanelDeviceTest {
protected:
    ContainerLogTest() : PanelDeviceTest("container-log") {}
    void SetUp() override {
        PanelDeviceTest::SetUp();
        folder = root / "chosen";
        fs::create_directories(folder);
        // The default answer of the panel is one valid folder; a test that needs another answer
        // replaces it before it exports.
        panel->answer = std::vector<std::string>{folder.string()};
    }
    void TearDown() override {
        // An export still running writes below `root` and reads the simulator's log, so it has to
        // end before the logs are reset and the base class removes `root`.
        waitForExports();
        for (auto* id : {fx::kLocalDeviceId, fx::kRemoteDeviceId}) sim().setContainerLog(id, {});
        PanelDeviceTest::TearDown();
    }
    // The id is json rather than a string so that a test can also pass null.
    Answer exportLog(const json& id = "c1") {
        Answer a;
        tools().exportDockerContainerLogWithContainerId(id, collect(a));
        EXPECT_TRUE(waitFor(a));
        return a;
    }
    void waitForExports() {
        // The count is polled rather than one export awaited, because the answer to the page does
        // not tell when the file is done.
        EXPECT_TRUE(zm::platform::pumpUntil([] { return zm::transfer::runningContainerLogExports() == 0; }, 60));
    }
    std::vector<std::string> filesIn(const fs::path& dir) {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        // A directory is listed in no fixed order; sorting lets the tests compare with a literal
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The file holds exactly `length` bytes of the simulator's pattern.
    void expectPattern(const fs::path& file, std::int64_t length) {
        ASSERT_TRUE(fs::exists(file)) << file;
        // The size is asserted before the contents, so the loop can count up to `length` and a
        // file that is too long fails as well. The ASSERT macros return from this function only,
        // not from the test that called it.
        ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(file)), length);
        std::ifstream in(file, std::ios::binary);
        std::string chunk(1 << 20, '\0');
        std::int64_t off = 0;
        while (off < length) {
            in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            // The last read may fall short: for a file of 1,000 bytes it asks for 1 MiB, gets
            // 1,000 and sets the stream's fail bit, so gcount is what counts, not the stream's
            // state. A read of 0 bytes has to fail the test, or the loop would never end.
            const auto n = in.gcount();
            ASSERT_GT(n, 0);
            for (std::streamsize i = 0; i < n; ++i)
                if (chunk[static_cast<std::size_t>(i)] != zm::sim::Simulator::containerLogByte(off + i))
                    FAIL() << "byte " << off + i;
            off += n;
        }
    }

    // A subfolder of `root`, so that a file written one level too high shows up in a listing of
    // `root`.
    fs::path folder;
};

TEST_F(ContainerLogTest, TheDeviceGetsTheTokenAndContainerAndAnEmptyLogLeavesAnEmptyFile) {
    auto d = useDevice(false, true);
    // The three values are the length of the log, the name the device suggests and the HTTP status
    // of the reply.
    sim().setContainerLog(d.deviceId, {0, "c1.log", 200});
    Answer a = exportLog("c1");
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.data, json::object());
    EXPECT_EQ(a.message, "");
    waitForExports();
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"c1.log"});
    EXPECT_EQ(fs::file_size(folder / "c1.log"), 0u);

    EXPECT_EQ(panel->shown, 1);
    EXPECT_FALSE(panel->last.canChooseFiles);
    EXPECT_TRUE(panel->last.canChooseDirectories);
    EXPECT_FALSE(panel->last.allowsMultipleSelection);
    EXPECT_TRUE(panel->last.canCreateDirectories);
    EXPECT_EQ(panel->last.prompt, text("upload_select_all"));

    auto got = sim().requestsTo(d.deviceId, "/zirivive/v1/docker/exportContainerLog");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    // The whole body is compared, so an extra member fails the test as much as a missing one.
    EXPECT_EQ(got[0].body,
              *ZMSDKTools::jsonOjbectToData(json{{"kid", fx::kLocalDeviceToken}, {"container_id", "c1"}}));
    EXPECT_EQ(got[0].headers.count("content-type"), 0u);
    EXPECT_EQ(got[0].headers.count("sign"), 0u);
}

TEST_F(ContainerLogTest, ALongLogIsStreamedWholeThroughBothRoutes) {
    for (bool tunnel : {false, true}) {
        SCOPED_TRACE(tunnel ? "tunnel" : "local network");
        auto d = tunnel ? useTunnel() : useDevice(false, true);
        const std::int64_t length = tunnel ? (8 << 20) : (256ll << 20);
        sim().setContainerLog(d.deviceId, {length, "long.log", 200});
        EXPECT_EQ(exportLog(nullptr).code, 0);
        waitForExports();
        expectPattern(folder / "long.log", length);
        auto got = sim().requestsTo(d.deviceId, "/zirivive/v1/docker/exportContainerLog");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(json::parse(got[0].body)["container_id"], "") << "a null container is sent as empty text";
        // Without this the second round would find its name taken and save under a numbered one.
        // The recorded requests are cleared for the same reason: each round expects exactly one.
        fs::remove(folder / "long.log");
        sim().clearRequests();
        engine->stopNormalTunnel();
    }
}

TEST_F(ContainerLogTest, ALogCutShortOrRefusedLeavesNoFile) {
    auto d = useDevice(false, true);
    const std::string path = "/zirivive/v1/docker/exportContainerLog";
    sim().setContainerLog(d.deviceId, {1 << 20, "cut.log", 200});
    // The log is 1,048,576 bytes long and the body ends after 307,200, so the export fails with
    // part of the log already received.
    sim().setFault(d.deviceId, path, zm::sim::Fault::cutBody(300 * 1024));
    EXPECT_EQ(exportLog().code, 0) << "the page is answered once the download has started";
    waitForExports();
    EXPECT_TRUE(filesIn(folder).empty());
    sim().clearFault(d.deviceId, path);

    for (int status : {404, 500}) {
        SCOPED_TRACE(status);
        sim().setContainerLog(d.deviceId, {100, "refused.log", status});
        // A refusing status does not change the answer; the empty folder is the only sign of the
        // failure.
        EXPECT_EQ(exportLog().code, 0);
        waitForExports();
        EXPECT_TRUE(filesIn(folder).empty());
    }
    sim().setFault(d.deviceId, path, zm::sim::Fault::close());
    EXPECT_EQ(exportLog().code, 0);
    waitForExports();
    EXPECT_TRUE(filesIn(folder).empty());
}

TEST_F(ContainerLogTest, ATakenNameGetsANumberAndNothingIsOverwritten) {
    auto d = useDevice(false, true);
    sim().setContainerLog(d.deviceId, {1000, "app.log", 200});
    { std::ofstream(folder / "app.log") << "mine"; }
    { std::ofstream(folder / "1_app.log") << "mine too"; }
    // A link in the way is passed over, never followed.
    fs::create_symlink(root / "outside.log", folder / "2_app.log");
    // The names are tried in turn: app.log and 1_app.log are files, 2_app.log is a link, so the
    // log goes to 3_app.log.
    EXPECT_EQ(exportLog().code, 0);
    waitForExports();
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"1_app.log", "2_app.log", "3_app.log", "app.log"}));
    expectPattern(folder / "3_app.log", 1000);
    // The link's target does not exist. A plain existence check follows the link and calls the
    // name free, and writing there would then create this file outside the chosen folder.
    EXPECT_FALSE(fs::exists(root / "outside.log"));
    std::ifstream in(folder / "app.log");
    std::string mine;
    std::getline(in, mine);
    EXPECT_EQ(mine, "mine");
}

TEST_F(ContainerLogTest, HostileSuggestedNamesStayInsideTheChosenFolder) {
    auto d = useDevice(false, true);
    const std::string longName(1000, 'n');
    for (std::string name : {std::string("../../escape.log"), std::string("a/b/../c.log"), std::string(".."),
                             std::string("x\x01\x1fy.log"), longName}) {
        SCOPED_TRACE(name.substr(0, 40));
        sim().setContainerLog(d.deviceId, {10, name, 200});
        EXPECT_EQ(exportLog().code, 0);
        waitForExports();
        // The exact cleaned name is left open; only its rules are checked: one entry, no slash,
        // not the parent folder, at most 255 bytes and no control characters.
        auto names = filesIn(folder);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].find('/'), std::string::npos);
        EXPECT_NE(names[0], "..");
        EXPECT_LE(names[0].size(), 255u);
        for (char c : names[0]) EXPECT_GE(static_cast<unsigned char>(c), 0x20u);
        expectPattern(folder / names[0], 10);
        // A name that climbs one level would show here. One that climbs two, such as the first,
        // would land beside `root` and is caught above, because `folder` would then be empty.
        EXPECT_EQ(filesIn(root), std::vector<std::string>{"chosen"});
        fs::remove(folder / names[0]);
    }
}

TEST_F(ContainerLogTest, PanelAnswersAndAnUnreachableDeviceSendNothing) {
    auto d = useDevice(false, true);
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> answer;
        std::int64_t code;
        const char* key;
    } cases[] = {
        {"dismissed", std::nullopt, -20003, "file_operate_cancel"},
        {"nothing chosen", std::vector<std::string>{}, -20006, "file_selected_cannot_empty"},
        {"two folders", std::vector<std::string>{"/tmp", "/var"}, -20006, "file_selected_cannot_empty"},
        {"no path", std::vector<std::string>{""}, -20006, "file_selected_cannot_empty"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        panel->answer = c.answer;
        Answer a = exportLog();
        EXPECT_EQ(a.calls, 1);
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.data, json::object());
        EXPECT_EQ(a.message, text(c.key));
    }
    // Checked once after the loop: none of the four answers may lead to a request.
    EXPECT_TRUE(sim().requests(d.deviceId).empty());

    panel->answer = std::vector<std::string>{folder.string()};
    useDevice(true, false);  // off the local network, tunnel never up
    Answer a;
    tools().exportDockerContainerLogWithContainerId("c1", collect(a));
    // Queued work runs first, so that a wait it begins is counted from before the jump of the test
    // clock on the next line.
    zm::platform::drainMainContext();
    clock.advance(6.0);
    ASSERT_TRUE(waitFor(a));
    EXPECT_EQ(a.code, -30001);
    // This failure carries null, whereas the panel refusals above carry an empty object.
    EXPECT_TRUE(a.data.is_null());
    EXPECT_EQ(a.message, text("tunnel_opening"));
    // Four cases and this export make five, so the panel is shown before the device is found to be
    // out of reach.
    EXPECT_EQ(panel->shown, 5) << "no panel shown again";
    EXPECT_TRUE(sim().requests(fx::kRemoteDeviceId).empty());
}

}  // namespace
