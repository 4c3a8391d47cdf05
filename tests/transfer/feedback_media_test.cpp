// Feedback media uploads against the simulated cloud: the picker's answers and bad picks, the 30 MB bound,
// the upload as the cloud received it, progress while it runs and after, failures, cancel and the page's
// opening and closing.
#include "core/DeviceTestFixture.h"
#include "core/ZMSDKTools.h"
#include "support/ScriptedPeer.h"
#include "transfer/FeedbackMedia.h"
#include "front_fixture.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace zm::test;
namespace fs = std::filesystem;

namespace {

// Exercises uploads that outlive the call which starts them. A pick answers with a task key as
// soon as the upload is under way, and its fate is then read by polling with that key: status 0
// while running, 1 when stored, -1 when failed. The records behind those answers belong to the
// open feedback page, so the fixture opens the page before each case and closes it afterwards.
// What the simulated cloud recorded is checked against what the page was told.
const char* const kUpload = "/fixer/v1/user-feedback/upload";

// Fixture that keeps a feedback page open around each case. upload() and pick() return once the
// start is answered, progress() reads the state at that moment, and settled() polls until the
// upload has ended; a case that looks at the cloud's copy of a finished upload calls settled()
// first.
class FeedbackMediaTest : public PanelDeviceTest {
protected:
    FeedbackMediaTest() : PanelDeviceTest("feedback-media") {}
    void SetUp() override {
        PanelDeviceTest::SetUp();
        useDevice(false, true);
        Answer a;
        tools().userEnterFeedbackPageWithResponseBlock(collect(a));
        EXPECT_EQ(a.code, 0);
    }
    void TearDown() override {
        Answer a;
        tools().userExistFeedbackPageWithResponseBlock(collect(a));
        sim().clearFaults();
        // Cancelled uploads answer on the main context: let them finish before the next case.
        zm::platform::pumpUntil([] { return false; }, 0.05);
        PanelDeviceTest::TearDown();
    }
    std::string file(const std::string& name, std::uint64_t size, char fill = 'p') {
        const std::string path = (root / name).string();
        std::ofstream out(path, std::ios::binary);
        // One chunk of at most 1 MiB is written repeatedly, so a 30 MiB file never sits in memory
        // whole: 31457279 bytes take 29 full chunks and one of 1048575. Size 0 skips the loop and
        // leaves an empty file.
        std::string chunk(std::min<std::uint64_t>(size, 1 << 20), fill);
        for (std::uint64_t left = size; left > 0;) {
            const auto n = std::min<std::uint64_t>(left, chunk.size());
            out.write(chunk.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        // The stream closes as the function returns, so the caller finds the file complete.
        return path;
    }
    Answer pick(std::optional<std::vector<std::string>> answer) {
        // The panel's answer has to be in place before the call that opens the panel.
        panel->answer = std::move(answer);
        Answer a;
        tools().userUploadFeedbackMediaWithResponseBlock(collect(a));
        EXPECT_TRUE(waitFor(a));
        return a;
    }
    Answer upload(const std::string& path) { return pick(std::vector<std::string>{path}); }
    Answer progress(const std::string& key) {
        Answer a;
        tools().userUploadFeedbackMediaProgressWithTaskKey(key, collect(a));
        // The query answers before it returns, with no pumping. That is why settled() can call it
        // inside its own wait condition.
        EXPECT_EQ(a.calls, 1);
        return a;
    }
    // Waits until the upload of `key` left the running state.
    json settled(const std::string& key) {
        json state;
        zm::platform::pumpUntil([&] {
            state = progress(key).data;
            return state.is_array() && !state.empty() && state[0]["taskStatus"] != 0;
        }, 20);
        // After a timeout this yields the state still marked 0, or null when the key has no
        // record, so a caller's check of the status fails instead of passing by accident.
        return state.empty() ? json() : state[0];
    }
};

TEST_F(FeedbackMediaTest, APictureIsUploadedAsTheCloudExpectsAndFinishesWithItsStoredPath) {
    const std::string path = file("shot.PNG", 5000);
    Answer a = upload(path);
    ASSERT_EQ(a.code, 0);
    ASSERT_EQ(a.message, "");
    const std::string key = a.data["taskKey"].get<std::string>();
    // Right after the start nothing was sent yet.
    json first = progress(key).data;
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], (json{{"taskStatus", 0}, {"progress", 0}, {"errMsg", ""}, {"remoteFilePath", ""},
                              {"taskKey", key}, {"type", 0}}));
    json done = settled(key);
    EXPECT_EQ(done["taskStatus"], 1);
    EXPECT_EQ(done["progress"], 100);
    auto r = sim().requestsTo(zm::sim::kCloud, kUpload).at(0);
    auto fields = zm::sim::Simulator::formFields(r);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].data, std::string(5000, 'p'));
    EXPECT_EQ(fields[0].contentType, "image/png");
    // The first 14 characters are left unchecked and the rest must be exactly .png, in lower case
    // although the picked file ends in .PNG.
    EXPECT_EQ(fields[0].fileName.substr(14), ".png");
    // The text after the last slash of the stored path must be the name that was sent, which ties
    // the finished record to this very request.
    EXPECT_EQ(done["remoteFilePath"].get<std::string>().substr(done["remoteFilePath"].get<std::string>().rfind('/') + 1),
              fields[0].fileName);
    // The key is the MD5 of the path and the request's timestamp.
    const std::string ts = r.query.substr(r.query.find("timestamp=") + 10);
    // Built from the path and the timestamp alone, the key is the same for two picks of one file
    // that share a timestamp; the last test depends on this.
    EXPECT_EQ(key, ZMSDKTools::md5ForString(path + "_" + ts));
    // Signing again with the timestamp taken from the request spares the test from knowing the
    // clock's value.
    EXPECT_EQ(r.headers["x-api-sign"], zm::sim::Simulator::sign(sim().keys(), "", std::stoll(ts)));
    // The panel: one file from the home folder, pictures and movies.
    EXPECT_TRUE(panel->last.canChooseFiles);
    EXPECT_FALSE(panel->last.canChooseDirectories);
    EXPECT_FALSE(panel->last.allowsMultipleSelection);
    EXPECT_FALSE(panel->last.canCreateDirectories);
    EXPECT_EQ(panel->last.startFolder, "");
    EXPECT_EQ(panel->last.prompt, text("upload_select_all"));
    for (const char* ext : {"png", "jpeg", "webp", "tiff", "svg", "bmp", "dng", "mp4", "mkv", "mov"})
        EXPECT_NE(std::find(panel->last.extensions.begin(), panel->last.extensions.end(), ext), panel->last.extensions.end())
            << ext;
}

TEST_F(FeedbackMediaTest, TheBoundIsOneByteUnderThirtyMebibytes) {
    // 31457280 is 30 x 1024 x 1024, the first size refused; 31457279 further down is the last one
    // accepted.
    Answer over = upload(file("over.mp4", 31457280));
    EXPECT_EQ(over.code, -20007);
    EXPECT_EQ(over.data, json::object());
    EXPECT_EQ(over.message, text("file_size_more_than_30M"));
    // Checked before the accepted upload, and it also ensures that request 0 below belongs to the
    // second file.
    EXPECT_TRUE(sim().requestsTo(zm::sim::kCloud, kUpload).empty());
    Answer at = upload(file("at.MKV", 31457279));
    ASSERT_EQ(at.code, 0);
    json done = settled(at.data["taskKey"]);
    EXPECT_EQ(done["taskStatus"], 1);
    EXPECT_EQ(done["type"], 1);  // a movie by its extension, in any case
    auto fields = zm::sim::Simulator::formFields(sim().requestsTo(zm::sim::kCloud, kUpload).at(0));
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].data.size(), 31457279u);
    EXPECT_EQ(fields[0].contentType, "application/octet-stream");
}

TEST_F(FeedbackMediaTest, PanelAnswersAndBadPicksGetTheirCodesAndSendNothing) {
    fs::create_directories(root / "folder.png");
    ::mkfifo((root / "pipe.png").c_str(), 0600);
    // The first argument is the target, which need not exist: gone.png is never created, so this
    // link leads nowhere.
    fs::create_symlink(root / "gone.png", root / "dangling.png");
    fs::create_symlink(root / "pipe.png", root / "to-pipe.png");
    // Links are judged by what they lead to. A pipe without a writer would block a plain open for
    // reading, so both pipe cases also show that the refusal comes without one.
    const auto cases = refusedPicks({
        {"vanished", std::vector<std::string>{(root / "gone.png").string()}, -20011, "file_not_exist"},
        {"a folder", std::vector<std::string>{(root / "folder.png").string()}, -20011, "file_not_exist"},
        {"a pipe", std::vector<std::string>{(root / "pipe.png").string()}, -20011, "file_not_exist"},
        {"dangling link", std::vector<std::string>{(root / "dangling.png").string()}, -20011, "file_not_exist"},
        {"link to a pipe", std::vector<std::string>{(root / "to-pipe.png").string()}, -20011, "file_not_exist"},
    });
    for (const auto& c : cases) {
        Answer a = pick(c.answer);
        EXPECT_EQ(a.code, c.code) << c.name;
        EXPECT_EQ(a.data, json::object()) << c.name;
        EXPECT_EQ(a.message, text(c.key)) << c.name;
    }
    EXPECT_TRUE(sim().requestsTo(zm::sim::kCloud, kUpload).empty());
    // A refused pick must leave no record either, or the page would list an upload that never
    // started.
    EXPECT_TRUE(tools().feedbackUploadImgsDic()->records.empty());
}

TEST_F(FeedbackMediaTest, ALinkToAPictureUploadsThePicture) {
    // The fill differs from the helper's default, and the 321 bytes checked below can only come
    // from the link's target.
    fs::create_symlink(file("target.jpg", 321, 't'), root / "link.jpg");
    Answer a = upload((root / "link.jpg").string());
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(settled(a.data["taskKey"])["taskStatus"], 1);
    auto fields = zm::sim::Simulator::formFields(sim().requestsTo(zm::sim::kCloud, kUpload).at(0));
    EXPECT_EQ(fields.at(0).data, std::string(321, 't'));
    EXPECT_EQ(fields.at(0).contentType, "image/jpeg");
}

TEST_F(FeedbackMediaTest, AFailedUploadIsSeenAtTheNextQuery) {
    struct Case {
        const char* name;
        zm::sim::Fault fault;
        std::int64_t code;
    };
    const Case cases[] = {
        {"server code", zm::sim::Fault::custom(200, R"({"code": 321, "msg": "refused"})"), 321},
        {"not JSON", zm::sim::Fault::notJson(), -10006},
        {"HTTP 500", zm::sim::Fault::http500(), 0},
        {"closed", zm::sim::Fault::close(), 0},
        {"cut short", zm::sim::Fault::cutBody(3), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim().setFault(zm::sim::kCloud, kUpload, c.fault);
        // Taken anew for each case, so the growth checked at the end belongs to this upload and
        // not to an earlier one.
        const auto logged = httpLog().size();
        Answer a = upload(file("p.png", 100));
        // The start succeeds even though the upload is going to fail; the failure shows up only in
        // the record.
        ASSERT_EQ(a.code, 0);
        json state = settled(a.data["taskKey"]);
        EXPECT_EQ(state["taskStatus"], -1);
        // A failed upload falls back to 0 instead of keeping the share it had reached.
        EXPECT_EQ(state["progress"], 0);
        EXPECT_EQ(state["remoteFilePath"], "");
        if (c.code == 321) EXPECT_EQ(state["errMsg"], "refused");
        EXPECT_GT(httpLog().size(), logged);
    }
}

TEST_F(FeedbackMediaTest, AnUploadThatNeverAnswersTimesOutOnTheClock) {
    sim().setFault(zm::sim::kCloud, kUpload, zm::sim::Fault::hang());
    Answer a = upload(file("p.png", 100));
    // The clock may move only once the request is out; a jump made earlier could pass before the
    // upload's time limit began to run.
    ASSERT_TRUE(sim().waitForRequest([](auto& r) { return r.path == kUpload; }));
    // The whole body is out: 100 % while no answer has come.
    zm::platform::pumpUntil([&] { return progress(a.data["taskKey"]).data[0]["progress"] == 100; }, 5);
    json running = progress(a.data["taskKey"]).data[0];
    EXPECT_EQ(running["taskStatus"], 0);
    EXPECT_EQ(running["progress"], 100);
    clock.advance(61);
    json state = settled(a.data["taskKey"]);
    EXPECT_EQ(state["taskStatus"], -1);
    EXPECT_EQ(state["errMsg"], text("network_timeout"));
}

TEST_F(FeedbackMediaTest, ProgressFollowsTheBytesTheCloudHasTaken) {
    // A peer that reads the head and 1 MiB of the body, then takes nothing more until told.
    ScriptedPeer peer([](ScriptedPeer& p, int fd, const std::string&) {
        // The head has already been read by the peer, perhaps with some first bytes of the body,
        // so about 1 MiB of the body is taken here.
        std::string buf(1 << 20, '\0');
        std::size_t got = 0;
        while (got < buf.size()) {
            ssize_t n = ::recv(fd, buf.data() + got, buf.size() - got, 0);
            if (n <= 0) return;
            got += static_cast<std::size_t>(n);
        }
        std::string go;
        // Waiting here keeps the connection open without reading, since returning would close it.
        // The wait also ends when the peer stops, so its thread can be joined.
        p.next(go);
    });
    auto settings = sim().serviceJson();
    settings["origin"] = peer.origin();
    // Points the service at the peer. The unnamed stream is closed at the end of this statement,
    // so the reload below reads a complete file.
    std::ofstream(zm::net::ServiceSettings::filePath()) << settings.dump();
    zm::net::ServiceSettings::reload();
    Answer a = upload(file("movie.mp4", 31457279));
    ASSERT_EQ(a.code, 0);
    const std::string key = a.data["taskKey"];
    int seen = 0;
    zm::platform::pumpUntil([&] {
        seen = progress(key).data[0]["progress"].get<int>();
        return seen > 0;
    }, 5);
    // Settles where the socket buffers are full.
    zm::platform::pumpUntil([] { return false; }, 0.3);
    json mid = progress(key).data[0];
    // The figure is already held in mid, so the simulator's own settings can go back before the
    // checks.
    sim().writeServiceJson(zm::net::ServiceSettings::filePath());
    zm::net::ServiceSettings::reload();
    EXPECT_EQ(mid["taskStatus"], 0);
    // The peer alone takes 1048576 of 31457279 bytes, a little over 3 %, so a figure of 2 or less
    // would mean that taken bytes were not counted.
    EXPECT_GT(mid["progress"].get<int>(), 2);
    EXPECT_LT(mid["progress"].get<int>(), 100);
    Answer cancelled;
    // Cancelling comes before the peer is released, so the upload is ended by the cancel and not
    // by a closed connection.
    tools().userCancelFeedbackMediaWithTaskKey(key, collect(cancelled));
    peer.push("go");
}

TEST_F(FeedbackMediaTest, CancelForgetsTheUploadAndEndsItsRequest) {
    sim().setFault(zm::sim::kCloud, kUpload, zm::sim::Fault::hang());
    Answer a = upload(file("p.png", 100));
    const std::string key = a.data["taskKey"];
    ASSERT_TRUE(sim().waitForRequest([](auto& r) { return r.path == kUpload; }));
    const auto logged = httpLog().size();
    Answer c;
    tools().userCancelFeedbackMediaWithTaskKey(key, collect(c));
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.data, json::object());
    Answer q = progress(key);
    EXPECT_EQ(q.code, -50002);
    EXPECT_EQ(q.data, json::array());
    EXPECT_EQ(q.message, text("unknow_error"));
    // The ended request is only logged.
    EXPECT_TRUE(zm::platform::pumpUntil([&] { return httpLog().size() > logged; }, 5));
    // An empty key asks for the whole list, which is simply empty, whereas asking for the
    // cancelled key is an error.
    EXPECT_EQ(progress("").data, json::array());
    // An unknown key is no error for a cancel.
    Answer again;
    tools().userCancelFeedbackMediaWithTaskKey("nope", collect(again));
    EXPECT_EQ(again.code, 0);
}

TEST_F(FeedbackMediaTest, ReopeningThePageForgetsTheLastVisitAndWithoutAPageUploadsRunUnrecorded) {
    sim().setFault(zm::sim::kCloud, kUpload, zm::sim::Fault::hang());
    Answer a = upload(file("p.png", 100));
    ASSERT_TRUE(sim().waitForRequest([](auto& r) { return r.path == kUpload; }));
    Answer enter;
    tools().userEnterFeedbackPageWithResponseBlock(collect(enter));
    EXPECT_EQ(enter.code, 0);
    EXPECT_EQ(progress(a.data["taskKey"]).code, -50002);
    sim().clearFaults();
    // Without this, the wait for the second upload would be satisfied at once by the first one's
    // recorded request.
    sim().clearRequests();
    Answer leave;
    tools().userExistFeedbackPageWithResponseBlock(collect(leave));
    EXPECT_EQ(leave.code, 0);
    // With no page open there is no table at all, unlike the empty table of a page without
    // uploads.
    EXPECT_EQ(tools().feedbackUploadImgsDic(), nullptr);
    Answer b = upload(file("q.png", 100));
    ASSERT_EQ(b.code, 0);
    EXPECT_TRUE(sim().waitForRequest([](auto& r) { return r.path == kUpload; }));
    // The pick still hands out a key and the file still travels, but no record was made for the
    // key to find.
    EXPECT_EQ(progress(b.data["taskKey"]).code, -50002);
    Answer all = progress("");
    EXPECT_EQ(all.code, 0);
    EXPECT_EQ(all.data, json::array());
}

TEST_F(FeedbackMediaTest, TheFullListIsInTheOrderTheUploadsWereAddedWithTheirTimes) {
    std::vector<std::string> keys;
    // Three different names give three different keys even when all picks fall within one second.
    for (const char* name : {"a.png", "b.mov", "c.jpg"}) keys.push_back(upload(file(name, 50)).data["taskKey"]);
    for (const auto& k : keys) settled(k);
    Answer all = progress("");
    ASSERT_EQ(all.data.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(all.data[i]["taskKey"], keys[i]);
        EXPECT_TRUE(all.data[i]["addTime"].is_number());
        // Equal times are allowed, as quick picks may share one; the order itself is checked
        // through the keys.
        if (i) EXPECT_LE(all.data[i - 1]["addTime"].get<double>(), all.data[i]["addTime"].get<double>());
    }
    EXPECT_EQ(all.data[1]["type"], 1);
}

TEST_F(FeedbackMediaTest, TheSameFilePickedTwiceInOneSecondKeepsOneRecord) {
    const std::string path = file("same.png", 10);
    // A second can tick over between the two picks, so up to three attempts are made before the
    // test gives up.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Opening the page again drops the records of the attempt before, so the count below
        // starts from zero. The call takes a null block when nobody needs the answer.
        tools().userEnterFeedbackPageWithResponseBlock(nullptr);
        const std::string k1 = upload(path).data["taskKey"], k2 = upload(path).data["taskKey"];
        if (k1 != k2) continue;  // the picks fell on two seconds
        settled(k1);
        EXPECT_EQ(tools().feedbackUploadImgsDic()->records.size(), 1u);
        return;
    }
    ADD_FAILURE() << "never picked twice within one second";
}

}  // namespace
