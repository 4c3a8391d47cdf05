// The desktop rows of feedback, feedback media, avatar and wallpaper go through the page command table with
// the shell's wiring to the real services and back in each row's envelope, against the simulator.
#include "core/DeviceTestFixture.h"
#include "shell/app/ZMPageCommandWiring.h"
#include "web/PageReplies.h"
#include "web/commands/MainJsInterface.h"
#include "web/commands/ZMMainCommands.h"
#include "front_fixture.h"

#include <filesystem>
#include <fstream>

using namespace zm::test;
namespace fs = std::filesystem;

namespace {

// Each test sends desktop rows by their number through the real command table and reads what the
// page got back. The file panel is a fake, so a test must set panel->answer before it sends a row
// that asks for a file.
class FeedbackRows : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        useDevice(false, true);
        zmResetMainCommandServices();
        zm::web::installMainCommands();
        zmWireFrontEndServices(zmMainCommandServices());
        panel = std::make_shared<FakePanel>();
        zm::transfer::registerFilePanel(panel);
        picture = fs::path(::testing::TempDir()) / ("rows-" + std::to_string(::getpid()) + ".png");
        // Only the eight signature bytes are those of a PNG. The name and the start look right but
        // the content cannot be decoded, and the avatar row's decode error depends on that.
        std::ofstream(picture, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "not really";
    }
    void TearDown() override {
        // The main context is drained before the command table, the services and the panel go, so
        // work still queued there runs while they are in place.
        tools().userExistFeedbackPageWithResponseBlock(nullptr);
        zm::platform::drainMainContext();
        MainJsInterface::setCommandTable(nullptr);
        zmResetMainCommandServices();
        zm::transfer::registerFilePanel(nullptr);
        fs::remove(picture);
        DeviceTest::TearDown();
    }
    json send(std::int64_t cmd, const json& info) {
        std::string text = json{{"webType", 1}, {"cmd", cmd}, {"requestInfo", info}}.dump();
        auto cb = WKJSDataFunction::initWithWebView(page);
        cb->setFuncID("__cb1");
        // The count is taken before the request goes out, so a reply delivered during sendRequest
        // itself also counts as new. If none comes, the method returns null JSON instead of the
        // answer of an earlier row.
        const size_t before = page->replies.size();
        desktop->sendRequest(&text, cb);
        zm::platform::pumpUntil([&] { return page->replies.size() > before; }, 20);
        EXPECT_GT(page->replies.size(), before) << "no reply to " << cmd;
        return page->replies.size() > before ? page->replies.back()["responseInfo"] : json();
    }

    std::shared_ptr<zm::webtest::PageCallbacks> page = std::make_shared<zm::webtest::PageCallbacks>();
    std::shared_ptr<MainJsInterface> desktop = std::make_shared<MainJsInterface>();
    std::shared_ptr<FakePanel> panel;
    fs::path picture;
};

TEST_F(FeedbackRows, FeedbackAndItsMediaRows) {
    EXPECT_EQ(send(57, json::object()), (json{{"error_code", 0}, {"error_msg", ""}, {"data", json::object()}}));
    panel->answer = std::vector<std::string>{picture.string()};
    json started = send(59, json::object());
    ASSERT_EQ(started["error_code"], 0) << started.dump();
    const std::string key = started["data"]["taskKey"];
    json state;
    // Row 59 hands out the task key while the upload may still be running, so row 60 is asked
    // again until the status is 1. Each try is a full send with its own reply, and the list is
    // checked for being empty before its first element is read.
    zm::platform::pumpUntil([&] {
        state = send(60, {{"taskKey", key}});
        return state["data"].is_array() && !state["data"].empty() && state["data"][0]["taskStatus"] == 1;
    }, 10);
    ASSERT_EQ(state["data"][0]["taskStatus"], 1) << state.dump();
    EXPECT_EQ(send(60, {{"taskKey", "unknown"}}),
              (json{{"error_code", -50002}, {"error_msg", text("unknow_error")}, {"data", json::array()}}));
    json sent = send(62, {{"contact", "c"}, {"content", "d"}, {"sendLog", false}, {"type", 4}});
    EXPECT_EQ(sent["error_code"], 0) << sent.dump();
    json body = json::parse(sim().requestsTo(zm::sim::kCloud, "/fixer/v1/user-feedback").back().body);
    EXPECT_EQ(body["type"], 4);
    EXPECT_EQ(body["imgURLs"], json::array({state["data"][0]["remoteFilePath"]}));
    // Once row 61 has dropped the task, row 60 without a key lists nothing.
    EXPECT_EQ(send(61, {{"taskKey", key}})["error_code"], 0);
    EXPECT_EQ(send(60, json::object())["data"], json::array());
    // Row 50 is the older form: its body has no type key at all, rather than a type of 0.
    EXPECT_EQ(send(50, {{"contact", "c"}, {"content", "old form"}, {"sendLog", false}})["error_code"], 0);
    EXPECT_FALSE(json::parse(sim().requestsTo(zm::sim::kCloud, "/fixer/v1/user-feedback").back().body).contains("type"));
    EXPECT_EQ(send(58, json::object())["error_code"], 0);
    EXPECT_EQ(tools().feedbackUploadImgsDic(), nullptr);
}

TEST_F(FeedbackRows, AvatarAndWallpaperRows) {
    panel->answer = std::vector<std::string>{picture.string()};
    // Not a picture: the avatar row answers in its own envelope.
    EXPECT_EQ(send(11, json::object()),
              (json{{"error_code", -20012}, {"message", text("file_image_decode_error")}, {"data", json::object()}}));
    json wall = send(63, json::object());
    ASSERT_EQ(wall["error_code"], 0) << wall.dump();
    const std::string stored = wall["data"]["path"];
    EXPECT_EQ(stored.substr(stored.size() - 4), ".png");
    // An answer without a value stands for a cancelled panel. The reply is then an error, yet its
    // data still has a path, as an empty string.
    panel->answer = std::nullopt;
    EXPECT_EQ(send(63, json::object()),
              (json{{"error_code", -20003}, {"error_msg", text("file_operate_cancel")}, {"data", {{"path", ""}}}}));
}

}  // namespace
