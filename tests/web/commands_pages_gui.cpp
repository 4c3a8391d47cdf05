// The photo-browser, camera and update pages' command tables, with fake services and the window hooks; the
// photo and camera hosts hold web views, so this runs with a display.
#include "core/ZMFunctionTools.h"
#include "core/net/ServiceSettings.h"
#include "core/session/ZMDeviceManager.h"
#include "devicesim/Simulator.h"
#include "platform/Xdg.h"
#include "support/TestSupport.h"
#include "web/PageReplies.h"
#include "web/SimulatedCloud.h"
#include "web/commands/ZMMainCommands.h"
#include "web/commands/ZMPageInterfaces.h"
#include "web/commands/ZMPageRecords.h"
#include "web/commands/ZMWebHooks.h"
#include "web/hosts/ZMSmallPageHosts.h"

#include <gtest/gtest.h>

namespace {
using json = nlohmann::ordered_json;
using zm::platform::pumpUntil;

// The hosts load their pages from the simulated cloud's web host.
void useSimulator() { zm::webtest::simulatedCloud(); }

// Fixture that sends page requests through the installed command tables and catches their effects.
// send() hands a JSON request to a page interface, and the answer arrives in page->replies. The
// hooks and services set in SetUp are lambdas that write into the members below, so a test can
// check both the reply and what the command did outside the page.
class PageCommands : public ::testing::Test {
protected:
    void SetUp() override {
        useSimulator();
        // The resets come before the fakes are assigned. Done afterwards, they would wipe the
        // fakes and the commands would run against the defaults.
        zmResetWebHooks();
        zmResetMainCommandServices();
        zm::web::installPageCommands();
        zmWebHooks().openURL = [this](const std::string& u) { opened.push_back(u); };
        zmWebHooks().closeUpdateWindow = [this] { ++closes; };
        zmWebHooks().openDeviceFolder = [this](const std::string& p, const std::string& s) { folders.push_back(p + "|" + s); };
        // Answers at once with the odd code 3, the number of files as data and a message made of
        // quote marks and a percent sign. A test can then see that code, data and text reach the
        // page unaltered.
        zmMainCommandServices().downloadSelectedFiles = [this](const std::vector<ZMFileInfo>& files, bool forMain,
                                                               ZMMainCommandServices::Reply r) {
            downloads = files;
            forMainWindow = forMain;
            r(3, json{{"n", files.size()}}, "m'\"%");
        };
        // Sending fails unless a test replaces this, as CameraTable does halfway through.
        zmMainCommandServices().sendWebSocketMessage = [](const std::string&) { return false; };
    }
    void TearDown() override {
        // The command tables are set on the interface classes, not on objects, so they would
        // outlast the test. The hooks and services hold this fixture's pointer and must be reset
        // before it is destroyed.
        PhotoJsInterface::setCommandTable(nullptr);
        CameraJsInterface::setCommandTable(nullptr);
        UpdateAppInterface::setCommandTable(nullptr);
        zmResetMainCommandServices();
        zmResetWebHooks();
    }
    // Sends one request and returns the "responseInfo" of its reply, or nullopt if none arrives
    // within the given seconds. Tests that dereference the result directly rely on a reply coming.
    std::optional<json> send(ZMPageInterfaceBase& target, std::int64_t cmd, const json& info = json::object(), double seconds = 5) {
        std::string text = json{{"webType", 1}, {"cmd", cmd}, {"requestInfo", info}}.dump();
        auto cb = WKJSDataFunction::initWithWebView(page);
        // Replies pile up over a test, so the count is taken before sending. A reply delivered
        // inside sendRequest itself is then still seen as new.
        size_t before = page->replies.size();
        target.sendRequest(&text, cb);
        pumpUntil([&] { return page->replies.size() > before; }, seconds);
        if (page->replies.size() == before) return std::nullopt;
        EXPECT_EQ(page->replies.back()["cmd"], cmd);
        return page->replies.back()["responseInfo"];
    }
    // Looks the expected text up by key, so the checks hold in whichever language is current.
    std::string text(const char* key) { return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key); }

    zm::test::VirtualClock clock;
    std::shared_ptr<zm::webtest::PageCallbacks> page = std::make_shared<zm::webtest::PageCallbacks>();
    std::vector<std::string> opened, folders;
    std::vector<ZMFileInfo> downloads;
    // Starts true so that the check for false in PhotoBrowserTable can only pass after the
    // download fake has run.
    bool forMainWindow = true;
    int closes = 0;
};
// The plain success reply, shared by commands that return no data. An ordered_json object compares
// its members in order, so a reply with the same members in another order would not match.
const json kDefault{{"error_code", 0}, {"message", ""}, {"data", json::object()}};
}  // namespace

TEST_F(PageCommands, PhotoBrowserTable) {
    auto photo = std::make_shared<PhotoJsInterface>();
    // No host: command 0 fails with the unknown-error text in all three message members.
    std::string unknown = text("unknow_error");
    EXPECT_EQ(*send(*photo, 0), (json{{"code", -99999}, {"data", json::object()}, {"message", unknown}, {"error_msg", unknown}, {"errorMsg", unknown}}));
    auto host = MVPhotoBrowserViewController::make();
    photo->setPhotoVC(host);
    host->setReadFileListBlock([] { return json(); });
    // A host whose block returns null still gives the page an array, so "file_list" can be looped
    // over without a check.
    EXPECT_EQ((*send(*photo, 0))["data"], (json{{"file_list", json::array()}}));
    json list = json::array({{{"path", "http://d/a.jpg"}, {"is_local_file", false}, {"name", "a.jpg"}}});
    host->setReadFileListBlock([list] { return list; });
    EXPECT_EQ(*send(*photo, 0), (json{{"code", 0}, {"data", {{"file_list", list}}}, {"message", ""}, {"error_msg", ""}, {"errorMsg", ""}}));
    // 1 downloads, not for the main window, and answers with the download's code and message three times.
    auto r = send(*photo, 1, {{"file_list", {{{"path", "/d/pics"}, {"is_dir", true}}, {{"path", "/d/b.png"}}}}});
    // Two entries were sent, so the fake's data is {"n": 2}. Its code 3 and its message come back
    // unchanged, the message in all three text members.
    EXPECT_EQ(*r, (json{{"code", 3}, {"data", {{"n", 2}}}, {"message", "m'\"%"}, {"error_msg", "m'\"%"}, {"errorMsg", "m'\"%"}}));
    EXPECT_FALSE(forMainWindow);
    ASSERT_EQ(downloads.size(), 2u);
    // The first entry was marked "is_dir", which arrives at the service as fileType 6.
    EXPECT_EQ(downloads[0].fileType, 6u);
    // 4 and 5: stored, read back; a never-stored key reads "".
    EXPECT_EQ((*send(*photo, 4, {{"key", "photoPageKey"}, {"value", "v1"}}))["code"], 0);
    EXPECT_EQ((*send(*photo, 5, {{"key", "photoPageKey"}}))["data"], (json{{"value", "v1"}}));
    EXPECT_EQ((*send(*photo, 5, {{"key", "never-stored-photo"}}))["data"], (json{{"value", ""}}));
    // 6: the folder jump with "isSecret" as text.
    EXPECT_EQ(*send(*photo, 6, {{"folderPath", "/d/x"}, {"isSecret", true}}), kDefault);
    // The boolean true reaches the hook as the text "1", which the fake joins to the path as
    // "/d/x|1".
    EXPECT_EQ(folders, std::vector<std::string>{"/d/x|1"});
    EXPECT_EQ((*send(*photo, 1000))["data"]["language"], ZMFunctionTools::currentLanguage());
    // Numbers without a special result, negative and large ones included, still get a reply, so
    // the page is not left waiting.
    for (std::int64_t c : {2, 3, 7, 26, 999, -1, 3000}) EXPECT_EQ(*send(*photo, c), kDefault) << c;
    // A relay path without its slash is refused with the error-text shape.
    auto relay = send(*photo, 52, {{"port", 80}, {"relatePath", "x"}});
    // Only a nonzero code and the presence of "error_msg" are required here; the exact code is
    // left open.
    EXPECT_NE((*relay)["error_code"], 0);
    EXPECT_TRUE(relay->contains("error_msg"));
}

TEST_F(PageCommands, CameraTable) {
    auto camera = std::make_shared<CameraJsInterface>();
    // Command 1 gives the plain reply both without a host and with a host that has no read block.
    // Only the block set below puts anything into "data".
    EXPECT_EQ(*send(*camera, 1), kDefault);
    auto host = MVCameraWiewController::make();
    camera->setCameraVC(host);
    EXPECT_EQ(*send(*camera, 1), kDefault);
    // The quotes inside the name show that the description survives being turned into reply text
    // and parsed again.
    json description{{"id", "cam-1"}, {"name", "door \"front\""}};
    host->setReadCameraInfoB([description] { return description; });
    EXPECT_EQ((*send(*camera, 1))["data"], description);
    std::string failed = text("message_send_failed");
    // The fixture's send fake returns false, which becomes code -50007 with the same text in
    // "message" and "error_msg".
    EXPECT_EQ(*send(*camera, 75, {{"message", "hi"}}),
              (json{{"error_code", -50007}, {"message", failed}, {"error_msg", failed}, {"data", json::object()}}));
    // Returns true only for exactly "hi", so the success below also proves that the message text
    // was passed on unchanged.
    zmMainCommandServices().sendWebSocketMessage = [](const std::string& t) { return t == "hi"; };
    EXPECT_EQ(*send(*camera, 75, {{"message", "hi"}}), (json{{"error_code", 0}, {"message", ""}, {"error_msg", ""}, {"data", json::object()}}));
    EXPECT_EQ((*send(*camera, 1000))["data"]["language"], ZMFunctionTools::currentLanguage());
    for (std::int64_t c : {0, 6, 26, 3000}) EXPECT_EQ(*send(*camera, c), kDefault) << c;
}

TEST_F(PageCommands, UpdateTable) {
    auto update = std::make_shared<UpdateAppInterface>();
    // Command 0 closes the window and sends no reply, so send() has to run into its time limit.
    // The limit is cut to 0.2 seconds to keep that wait short.
    EXPECT_FALSE(send(*update, 0, json::object(), 0.2));
    EXPECT_EQ(closes, 1);
    // Command 6 opens the address and closes the window as well, taking closes from 1 to 2. Its
    // reply holds "error_code" alone, without the message and data of the plain reply.
    EXPECT_EQ(*send(*update, 6, {{"url", "https://dl.test/z.deb"}}), (json{{"error_code", 0}}));
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(opened, std::vector<std::string>{"https://dl.test/z.deb"});
    EXPECT_EQ(*send(*update, 26), (json{{"error_code", 0}, {"message", ""}, {"data", {{"version", ZMFunctionTools::appInfoWithType(1)}}}}));
    for (std::int64_t c : {1, 5, 1000, 3000, -7}) EXPECT_EQ(*send(*update, c), kDefault) << c;
}
