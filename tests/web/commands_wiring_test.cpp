// The desktop rows that the shell wires to the transfer and device front end reach the real services: each
// row goes through the page command table with the shell's wiring and answers what the service answers,
// against the simulated device, with a stand-in open panel (the transfer module is not started, so queued
// transfers answer that the local server is still opening).
#include "core/DeviceTestFixture.h"
#include "core/ZMSDKTools.h"
#include "shell/app/ZMPageCommandWiring.h"
#include "transfer/ContainerLogExport.h"
#include "transfer/ZMNetWorkTransmitManager.h"
#include "transfer/front_fixture.h"
#include "web/PageReplies.h"
#include "web/commands/MainJsInterface.h"
#include "web/commands/ZMMainCommands.h"
#include "web/commands/ZMPageInterfaces.h"

#include <filesystem>
#include <fstream>

using namespace zm::test;
namespace fs = std::filesystem;

namespace {

// Fixture that runs page requests through the shell's real service wiring, down to the simulated
// device and the local disk. Only the open panel is faked: a test sets panel->answer before a
// request and reads panel->last to see how the panel was asked. Files live under a folder of the
// test's own, and the transfer module must stay stopped, because the expected answers of queued
// transfers depend on it.
class FrontEndWiring : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The wiring fills in the service table, so the table is reset first and wired afterwards;
        // the other order would discard the wiring.
        zmResetMainCommandServices();
        zm::web::installMainCommands();
        zm::web::installPageCommands();
        zmWireFrontEndServices(zmMainCommandServices());
        panel = std::make_shared<FakePanel>();
        zm::transfer::registerFilePanel(panel);
        // The process id keeps test runs side by side out of each other's folders. Removing the
        // folder first clears what an earlier process with the same id may have left.
        root = fs::path(::testing::TempDir()) / ("wiring-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "export");
        fs::create_directories(root / "elsewhere");
        ZMFunctionTools::updateUseDefaultDownloadPath(false);
        // An old drop record would be taken for this test's own, so it is cleared here and again
        // in TearDown.
        ZMFunctionTools::shareFunctionTools().setDragResourceInfo(nullptr);
        // The rows that expect -30002 hold only while the module is stopped, so a started one ends
        // the test here instead of failing row by row.
        ASSERT_FALSE(ZMNetWorkTransmitManager::shareNetWorkTransmitManager().transmitModuleIsStart());
    }
    void TearDown() override {
        // A log export can still be running after its reply. It has to end before its target
        // folder is deleted and the services are reset, and the drain then runs callbacks still
        // queued on the main context.
        EXPECT_TRUE(zm::platform::pumpUntil([] { return zm::transfer::runningContainerLogExports() == 0; }, 30));
        zm::platform::drainMainContext();
        MainJsInterface::setCommandTable(nullptr);
        PhotoJsInterface::setCommandTable(nullptr);
        zmResetMainCommandServices();
        zm::transfer::registerFilePanel(nullptr);
        ZMFunctionTools::shareFunctionTools().setDragResourceInfo(nullptr);
        // The logs belong to the simulator and not to this fixture, so they are emptied for both
        // devices.
        for (auto* id : {fx::kLocalDeviceId, fx::kRemoteDeviceId}) sim().setContainerLog(id, {});
        fs::remove_all(root);
        DeviceTest::TearDown();
    }

    // One request of the desktop page (or of the photo-browser page) and the reply it decodes.
    template <class Page>
    std::optional<json> send(Page& target, std::int64_t cmd, const json& info) {
        std::string text = json{{"webType", 1}, {"cmd", cmd}, {"requestInfo", info}}.dump();
        auto cb = WKJSDataFunction::initWithWebView(page);
        cb->setFuncID("__cb1");
        // Counted before sending, so a reply that arrives during sendRequest is not missed.
        const size_t before = page->replies.size();
        target.sendRequest(&text, cb);
        zm::platform::pumpUntil([&] { return page->replies.size() > before; }, 10);
        // No reply within ten seconds gives nullopt, which the tests report as a failure of that
        // row.
        if (page->replies.size() == before) return std::nullopt;
        return page->replies.back()["responseInfo"];
    }
    // Creates a one-byte file and returns its path; the folder must already exist. The temporary
    // stream closes at the end of its statement, so the byte is written before the path is handed
    // out.
    std::string file(const fs::path& p) {
        std::ofstream(p) << "x";
        return p.string();
    }

    std::shared_ptr<zm::webtest::PageCallbacks> page = std::make_shared<zm::webtest::PageCallbacks>();
    std::shared_ptr<MainJsInterface> desktop = std::make_shared<MainJsInterface>();
    std::shared_ptr<PhotoJsInterface> photo = std::make_shared<PhotoJsInterface>();
    std::shared_ptr<FakePanel> panel;
    fs::path root;
};

// The reply's code and text, whichever envelope the row uses.
std::int64_t codeOf(const json& r) { return r.contains("error_code") ? r["error_code"].get<std::int64_t>() : r["code"].get<std::int64_t>(); }
// Takes "message" if present, otherwise "error_msg", and gives "" when the reply has neither.
std::string messageOf(const json& r) {
    for (const char* k : {"message", "error_msg"})
        if (r.contains(k)) return r[k].get<std::string>();
    return "";
}

// Runs a table of requests one after another on the same device, files and panel. Each row gives
// the panel's answer and the expected code and text, and may add a check of its side effects.
TEST_F(FrontEndWiring, EachRowAnswersWithItsService) {
    auto d = useDevice(false, true);
    const std::string upload = file(root / "elsewhere" / "up.jpg");
    // This file lies in the download folder while the next one lies outside it. The delete row
    // names both and may remove only this one.
    const std::string doomed = file(fs::path(ZMFunctionTools::downloadPath()) / ("wiring-" + std::to_string(::getpid())));
    const std::string kept = file(root / "elsewhere" / "keep.bin");
    // The album row without a "desPath" has to pick up this "defaultPath" and send it on to the
    // device.
    sim().setReplyData(d.deviceId, "/zirivive/v1/photoAlbum/gallery/setting",
                       json{{"defaultPath", "/mnt/sata1/Photos"}, {"saveType", 1}});
    // The export row later expects a file of this name and of 4096 bytes in the chosen folder.
    sim().setContainerLog(d.deviceId, {4096, "c1.log", 200});

    struct Row {
        const char* name;
        bool photoPage;
        std::int64_t cmd;
        json info;
        std::optional<std::vector<std::string>> panelAnswer;  // nothing: dismissed
        json drop;                                            // the drop record before the row, when set
        std::int64_t code;
        const char* textKey;                                  // nullptr: ""
        std::function<void(const json& reply)> check;
    };
    const std::string folder = (root / "elsewhere").string();
    // Order matters, since the rows share state: the delete row uses up its file, and the drop
    // record set for row 71 stays in place afterwards. The filtered album row lists "jpg", ".mp4"
    // and the number 5, and the panel must receive just "jpg" and "mp4": the leading dot goes and
    // the non-text entry is skipped.
    const std::vector<Row> rows = {
        {"0 download into a chosen folder", false, 0, {{"file_list", {{{"path", "/mnt/sata1/a.txt"}}}}},
         std::vector<std::string>{folder}, nullptr, -30002, "local_server_http_opening",
         [&](const json&) {
             EXPECT_TRUE(panel->last.canChooseDirectories && !panel->last.canChooseFiles);
             EXPECT_FALSE(panel->last.onPhotoBrowserWindow);
         }},
        {"0 panel dismissed", false, 0, {{"file_list", {{{"path", "/mnt/sata1/a.txt"}}}}}, std::nullopt, nullptr,
         -20003, "file_operate_cancel", nullptr},
        {"photo 1 download from the photo browser", true, 1, {{"file_list", {{{"path", "/mnt/sata1/p.jpg"}}}}},
         std::vector<std::string>{folder}, nullptr, -30002, "local_server_http_opening",
         [&](const json&) { EXPECT_TRUE(panel->last.onPhotoBrowserWindow); }},
        {"2 upload files", false, 2, {{"des_path", "/mnt/sata1/in"}, {"is_dir", false}},
         std::vector<std::string>{upload}, nullptr, -30002, "local_server_http_opening",
         [&](const json&) {
             EXPECT_TRUE(panel->last.canChooseFiles && !panel->last.canChooseDirectories);
             EXPECT_TRUE(panel->last.allowsMultipleSelection);
         }},
        {"2 upload a folder", false, 2, {{"des_path", "/mnt/sata1/in"}, {"is_dir", true}},
         std::vector<std::string>{folder}, nullptr, -30002, "local_server_http_opening",
         [&](const json&) { EXPECT_TRUE(panel->last.canChooseDirectories && !panel->last.canChooseFiles); }},
        {"2 without a destination", false, 2, {{"is_dir", false}}, std::nullopt, nullptr, -20009,
         "file_upload_despath_not_exist", nullptr},
        {"14 delete inside the download folder only", false, 14, {{"file_list", {doomed, kept, 7}}}, std::nullopt,
         nullptr, 0, nullptr,
         [&](const json&) {
             // The list also held the number 7. It does not spoil the request: the row still
             // answers 0 and the file in the download folder is gone.
             EXPECT_FALSE(fs::exists(doomed));
             EXPECT_TRUE(fs::exists(kept));
         }},
        {"14 nothing listed", false, 14, {{"file_list", json::array()}}, std::nullopt, nullptr, -20006,
         "file_selected_cannot_empty", nullptr},
        {"16 an existing file", false, 16, {{"path", kept}}, std::nullopt, nullptr, 0, nullptr,
         [](const json& r) { EXPECT_EQ(r["data"]["is_exist"], 1); }},
        {"16 a missing file", false, 16, {{"path", (root / "none").string()}}, std::nullopt, nullptr, 0, nullptr,
         [](const json& r) { EXPECT_EQ(r["data"]["is_exist"], 0); }},
        {"67 album upload into a folder, filtered", false, 67,
         {{"desPath", "/mnt/sata1/album"}, {"picExtensions", {"jpg"}}, {"movieExtensions", {".mp4", 5}}},
         std::vector<std::string>{upload}, nullptr, -30002, "local_server_http_opening",
         [&](const json&) { EXPECT_EQ(panel->last.extensions, (std::vector<std::string>{"jpg", "mp4"})); }},
        {"67 album upload to the device's album", false, 67, json::object(), std::vector<std::string>{upload},
         nullptr, -30002, "local_server_http_opening",
         [&](const json&) {
             // Requests are cleared before each row, so the single one found here was made by this
             // row.
             auto created = sim().requestsTo(d.deviceId, "/zirivive/v1/photoAlbum/gallery/batchCreate");
             ASSERT_EQ(created.size(), 1u);
             EXPECT_EQ(json::parse(created[0].body)["path"], json::array({"/mnt/sata1/Photos"}));
         }},
        {"71 dropped files", false, 71, {{"desPath", "/mnt/sata1/in"}}, std::nullopt,
         {{"code", 0}, {"data", {upload}}}, -30002, "local_server_http_opening", nullptr},
        {"74 container log into a chosen folder", false, 74, {{"containerId", "c1"}},
         std::vector<std::string>{(root / "export").string()}, nullptr, 0, nullptr,
         [&](const json&) {
             // The reply does not mean that the log is fully written, so the size is read only
             // once no export is running.
             ASSERT_TRUE(zm::platform::pumpUntil([] { return zm::transfer::runningContainerLogExports() == 0; }, 30));
             EXPECT_EQ(fs::file_size(root / "export" / "c1.log"), 4096u);
             auto got = sim().requestsTo(d.deviceId, "/zirivive/v1/docker/exportContainerLog");
             ASSERT_EQ(got.size(), 1u);
             EXPECT_EQ(json::parse(got[0].body)["container_id"], "c1");
         }},
        {"74 panel dismissed", false, 74, {{"containerId", "c1"}}, std::nullopt, nullptr, -20003,
         "file_operate_cancel", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim().clearRequests();
        // An empty optional plays the user dismissing the panel, which the rows expect as -20003.
        // A row that never opens the panel leaves it empty too.
        panel->answer = row.panelAnswer;
        if (!row.drop.is_null()) ZMFunctionTools::shareFunctionTools().setDragResourceInfo(row.drop);
        auto r = row.photoPage ? send(*photo, row.cmd, row.info) : send(*desktop, row.cmd, row.info);
        // Stops the test when there is no reply, because the checks below dereference it.
        ASSERT_TRUE(r) << "no reply";
        EXPECT_EQ(codeOf(*r), row.code) << r->dump();
        // A row without a text key must answer with an empty message, so a stray text on success
        // fails too.
        EXPECT_EQ(messageOf(*r), row.textKey ? text(row.textKey) : "");
        if (row.check) row.check(*r);
    }
    // Takes the canned setting back out of the simulator, which outlives this test.
    sim().clearReplyData(d.deviceId, "/zirivive/v1/photoAlbum/gallery/setting");
}

// Commands 35 to 47 each forward the page's parameters to one app-center path on the device and
// return its answer.
TEST_F(FrontEndWiring, AppCenterRowsReachTheirDevicePaths) {
    auto d = useDevice(false, true);
    // The position in this list is the command number less 35: 35 goes to "list", 38 to
    // "uninstall" and 47 to "manageAppList". The 13 names must stay in step with the loop's range.
    const char* paths[] = {"list",   "detail",        "install",       "uninstall",    "update",
                           "progress", "checkApp",    "manage",        "checkAppStore", "cancelInstall",
                           "setAccessDir", "appListProgress", "manageAppList"};
    for (std::int64_t cmd = 35; cmd <= 47; ++cmd) {
        const std::string path = std::string("/zirivive/v1/appstore/app/") + paths[cmd - 35];
        SCOPED_TRACE(path);
        sim().clearRequests();
        // Putting the command number among the parameters makes each body different, so the
        // comparison below shows that this very request was passed on whole.
        const json params{{"app_id", "sim.notes"}, {"cmd", cmd}};
        auto r = send(*desktop, cmd, params);
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)["error_code"], 0) << r->dump();
        EXPECT_TRUE(r->contains("error_msg"));
        auto got = sim().requestsTo(d.deviceId, path);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(json::parse(got[0].body), params);
    }
}

}  // namespace
