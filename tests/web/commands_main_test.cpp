// The desktop page's command table: routing over every command number and request type, the reply shapes
// as the page decodes them, the busy rule of log-out and leave-device, and the rows with their arguments,
// with fake services and, for the rows that leave the process, the simulated cloud and a loopback service.
#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "core/net/ServiceSettings.h"
#include "core/session/ZMDeviceManager.h"
#include "devicesim/Simulator.h"
#include "platform/Xdg.h"
#include "support/TestSupport.h"
#include "platform/engines/ZMQNTEngine.h"
#include "platform/engines/ZMTutkEngine.h"
#include "transfer/ZMNetWorkTransmitManager.h"
#include "web/PageReplies.h"
#include "web/SimulatedCloud.h"
#include "web/commands/MainJsInterface.h"
#include "web/commands/ZMMainCommands.h"
#include "web/commands/ZMPageRecords.h"
#include "web/commands/ZMWebHooks.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace {
using json = nlohmann::ordered_json;
namespace fx = zm::sim::fixture;
using zm::platform::pumpUntil;
using zm::webtest::PageCallbacks;

// SetUp calls this and drops the result; NickNameRefresh uses the reference to read the listed
// device.
zm::sim::Simulator& simulator() { return zm::webtest::simulatedCloud(); }

// A file that cannot be opened gives an empty string, because the iterators meet the end at once.
// A missing log therefore shows up as a failed search in the test, not as an exception.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stand-in for the transfer service in the process's own local server (the only one the page's transfer
// rows may reach), keeping each body and the headers it was sent.
class TaskService {
public:
    // The handler is installed before the server is started, so no request can arrive without it.
    // It captures this, which is why the destructor stops the server first and then clears the
    // handler.
    TaskService() {
        engine().setMiddlewareHandler([this](const ZMQNTEngine::Request& req, const std::shared_ptr<MVQNTDataReader>&,
                                             ZMQNTEngine::Responder respond) {
            const auto at = req.query.find("opt=");
            // The value runs from behind "opt=" to the next "&". For "opt=get_list&x=1", at is 0
            // and the "&" is at 12, so the length is 12 - 0 - 4 = 8. Without a later "&" the
            // subtraction starts from npos, the length stays huge, and substr stops at the end of
            // the query.
            const std::string opt = at == std::string::npos ? "" : req.query.substr(at + 4, req.query.find('&', at) - at - 4);
            std::lock_guard lock(mu_);
            // Parsing without exceptions turns a malformed body into a discarded value, so it is
            // still recorded and the handler still answers. Recording comes before respond, so the
            // call is in the list by the time a row's reply reaches the page.
            calls.emplace_back(opt, json::parse(req.body, nullptr, false));
            // A call without the header is kept as an empty string, so keys and calls stay the
            // same length and a missing key fails the later comparison instead of being skipped.
            keys.push_back(req.headers.count("x-zumak-local-key") ? req.headers.at("x-zumak-local-key") : "");
            respond({200, "application/json", answer});
        });
        // A port found free can be taken before the server binds it, so the search and the bind
        // are repeated up to 20 times. The loop ends as soon as port is set; it stays 0 when every
        // attempt fails.
        for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
            int p = ZMTutkEngine::findFreePort();
            if (engine().qntInitHttpServerWithPort(p, "", "", std::make_shared<MVQNTDataReader>(), nullptr) == 0) port = p;
        }
        // ASSERT_NE returns from the function and so cannot be used in a constructor. The test
        // runs on after this failure.
        EXPECT_NE(port, 0) << "no port for the local server";
        // The transfer rows take their port from this shared manager, so it has to point at the
        // server just started.
        ZMNetWorkTransmitManager::shareNetWorkTransmitManager().setCurrentPort(port);
    }
    // The engine and the transmit manager outlive this object, so the server, the handler and the
    // port are all put back for the next test.
    ~TaskService() {
        engine().qntDestoryHttpServer();
        engine().setMiddlewareHandler(nullptr);
        ZMNetWorkTransmitManager::shareNetWorkTransmitManager().setCurrentPort(ZMNetWorkTransmitManager::kFirstPort);
    }
    // The engine is one per process, so two of these objects must not live at the same time: the
    // second would replace the first one's handler.
    static ZMQNTEngine& engine() { return ZMQNTEngine::singleQNTEngine(); }
    int port = 0;
    std::vector<std::pair<std::string, json>> calls;  // operation, body
    std::vector<std::string> keys;                    // the key header of each call
    // Read anew for each request, so a test can assign another text between two commands, as the
    // failing-service case does.
    std::string answer = R"({"code":0,"msg":"ok","data":{"list":[]}})";

private:
    std::mutex mu_;
};

// Fixture that installs the real command table over fake services. The fakes append to the vectors
// and fields below, a request goes in through send or desk, and the tests compare the page's reply
// with what the fakes recorded. The hooks, the services, the device manager and the page records
// are shared by the process, so SetUp clears what these tests rely on.
class MainCommands : public ::testing::Test {
protected:
    void SetUp() override {
        simulator();
        // Both resets come before the fakes are assigned; run later, they would wipe them. They
        // also drop replacements that an earlier test made.
        zmResetWebHooks();
        zmResetMainCommandServices();
        zm::web::installMainCommands();
        auto& h = zmWebHooks();
        h.showWindowWithType = [this](int t) { windowTypes.push_back(t); };
        h.openURL = [this](const std::string& u) { opened.push_back(u); };
        h.exitProcess = [this](int s) { exits.push_back(s); };
        auto& s = zmMainCommandServices();
        // Builds a fake that notes its name and replies with success: answer("header") appends
        // "header" to calls and replies with code 0 and {"svc":"header"}. Fakes whose services
        // take more parameters capture answer by value, since it is a local of SetUp and they run
        // after SetUp has returned.
        auto answer = [this](const std::string& name) {
            return [this, name](ZMMainCommandServices::Reply r) {
                calls.push_back(name);
                r(0, json{{"svc", name}}, "");
            };
        };
        s.downloadSelectedFiles = [this](const std::vector<ZMFileInfo>& files, bool forMain, ZMMainCommandServices::Reply r) {
            downloads = files;
            downloadForMain = forMain;
            r(0, json{{"svc", "download"}}, "");
        };
        s.uploadFileToDesPath = [this](const std::string& d, bool folder, ZMMainCommandServices::Reply r) {
            // The arguments are folded into one text the test can compare, such as "upload /up
            // folder".
            calls.push_back("upload " + d + (folder ? " folder" : " files"));
            r(0, json::object(), "");
        };
        s.changeAccountHeader = answer("header");
        s.deleteLocalFiles = [answer](const json&, ZMMainCommandServices::Reply r) { answer("delete")(r); };
        s.localFileIsExist = [answer](const std::string&, ZMMainCommandServices::Reply r) { answer("exist")(r); };
        s.uploadFileToPhotoAlbum = [this](const std::string& d, const json& pics, const json& movies, ZMMainCommandServices::Reply r) {
            albumArgs = json{{"desPath", d}, {"pics", pics}, {"movies", movies}};
            r(0, json::object(), "");
        };
        s.dragUploadFiles = [this](const json& paths, const std::string& d, ZMMainCommandServices::Result r) {
            dropped = json{{"paths", paths}, {"desPath", d}};
            r(0, "");
        };
        // One fake for each number from 35 to 47. c is captured by value, so each keeps its own
        // number, and the parameters are echoed as data so that a test can check the round trip.
        for (std::int64_t c = 35; c <= 47; ++c)
            s.appCenter[c] = [this, c](const json& params, ZMMainCommandServices::Reply r) {
                calls.push_back("app" + std::to_string(c));
                r(0, params, "");
            };
        s.sendFeedback = [answer](const std::string&, const std::string&, bool, ZMMainCommandServices::Reply r) { answer("feedback")(r); };
        s.enterFeedbackPage = answer("enter");
        s.exitFeedbackPage = answer("exit");
        s.uploadFeedbackMedia = answer("media");
        // Null data on purpose: the row behind it, 60, has to turn this into an empty array for
        // the page.
        s.feedbackMediaProgress = [](const std::string&, ZMMainCommandServices::Reply r) { r(0, nullptr, ""); };
        s.cancelFeedbackMedia = [answer](const std::string&, ZMMainCommandServices::Reply r) { answer("cancel")(r); };
        s.userSendFeedback = [this](const std::string& c, const std::string& d, bool log, const std::string& type, ZMMainCommandServices::Reply r) {
            calls.push_back("send " + c + "/" + d + "/" + (log ? "log" : "nolog") + "/" + type);
            r(0, json::object(), "");
        };
        // The service calls the member wallpaper_path, while the page receives it as path; the
        // test of command 63 checks that change of name.
        s.uploadDeskBackgroundImage = [](ZMMainCommandServices::Reply r) { r(0, json{{"wallpaper_path", "/w.jpg"}}, ""); };
        s.exportContainerLog = [answer](const std::string&, ZMMainCommandServices::Reply r) { answer("container")(r); };
        s.openFile = [this](const std::string& u) { opened.push_back(u); return true; };
        s.currentWindowType = [] { return std::uint64_t(1); };
        s.mainWindowControl = [this](std::int64_t t) { controls.push_back(t); };
        s.changeZoomFactor = [](double) { return true; };
        // With holdDestroy set, the completion is parked in held, so a test can look at the state
        // while the module is still going down and then finish it by calling held(). Otherwise it
        // completes at once.
        s.destroyTransmitModule = [this](std::function<void()> done) {
            ++destroys;
            if (holdDestroy) held = std::move(done);
            else done();
        };
        s.startTransmitModule = [](std::function<void()> done) { done(); };
        // Sending fails by default, which gives command 75 its error reply until a test puts in a
        // fake that succeeds.
        s.sendWebSocketMessage = [](const std::string&) { return false; };
        // Tokens and the local-network flag live in a process-wide manager, so they are cleared
        // here. The current device and the account are not, so a test that depends on them has to
        // set its own.
        auto& dm = ZMFunctionTools::singleDeviceManager();
        dm.setAccessToken("");
        dm.setDeviceToken("");
        dm.setIsLocalAreaDevice(false);
        // The page records are stored outside the fixture; a login or device record left by an
        // earlier test would change what log-out and the nickname refresh find.
        for (auto* k : {ZMPageRecords::kLoginParam, ZMPageRecords::kUserDeviceInfo}) ZMPageRecords::removeValue(k);
        ZMFunctionTools::shareFunctionTools().setDragResourceInfo(nullptr);
    }
    // The fakes and hooks hold this and sometimes references to a test's locals, so they must be
    // gone before the fixture is destroyed.
    void TearDown() override {
        MainJsInterface::setCommandTable(nullptr);
        zmResetMainCommandServices();
        zmResetWebHooks();
    }

    // Sends one request and waits for a reply (or for `seconds` without one).
    // With `advance`, the virtual clock moves on while waiting, for rows that wait on timers.
    std::optional<json> send(const json& request, double seconds = 10, bool advance = false) {
        // A JSON string is sent as its bare text, which is how a test can send something that is
        // not JSON; any other value is serialised first. The local text stays in scope for the
        // whole wait, since sendRequest is given its address.
        std::string text = request.is_string() ? request.get<std::string>() : request.dump();
        auto cb = WKJSDataFunction::initWithWebView(page);
        cb->setFuncID("__cb1");
        // Counted before sending, because a reply may arrive inside sendRequest itself; counting
        // afterwards would miss it and wait until the timeout.
        size_t before = page->replies.size();
        main->sendRequest(&text, cb);
        pumpUntil([&] {
            // Each poll moves virtual time on by half a second, so a row that waits one virtual
            // second is due after two polls, with no real delay.
            if (advance) clock.advance(0.5);
            return page->replies.size() > before;
        }, seconds);
        // Judged by the number of replies: no new one means silence, returned as nullopt, which
        // the rows that must not answer are tested for.
        if (page->replies.size() == before) return std::nullopt;
        return page->replies.back();
    }
    // Sends as request type 1, checks that the reply carries the same command number, and returns
    // just its responseInfo. Virtual time does not move here, so rows that wait on a timer need
    // send with advance or a hand-driven clock.
    std::optional<json> desk(std::int64_t cmd, const json& info = json::object(), double seconds = 10) {
        auto r = send(json{{"webType", 1}, {"cmd", cmd}, {"requestInfo", info}}, seconds);
        if (r) {
            EXPECT_EQ((*r)["cmd"], cmd);
        }
        return r ? std::optional<json>((*r)["responseInfo"]) : std::nullopt;
    }

    // Declared first, so it is built before the page and the interface and destroyed after them.
    zm::test::VirtualClock clock;
    std::shared_ptr<PageCallbacks> page = std::make_shared<PageCallbacks>();
    std::shared_ptr<MainJsInterface> main = std::make_shared<MainJsInterface>();
    std::vector<int> windowTypes, exits;
    std::vector<std::string> opened, calls;
    std::vector<std::int64_t> controls;
    std::vector<ZMFileInfo> downloads;
    bool downloadForMain = false;
    json albumArgs, dropped;
    int destroys = 0;
    bool holdDestroy = false;
    // Completion parked by destroyTransmitModule while holdDestroy is set. It is empty until that
    // fake has run, so tests wait for destroys to reach 1 before calling it.
    std::function<void()> held;
};

// A value that is not an object gives an empty set, so a reply of the wrong kind fails against
// every named shape below except kNone.
std::set<std::string> keys(const json& o) {
    std::set<std::string> k;
    if (o.is_object())
        for (auto it = o.begin(); it != o.end(); ++it) k.insert(it.key());
    return k;
}

const std::set<std::string> kBare{"error_code"};
const std::set<std::string> kAck{"error_code", "message", "error_msg", "data"};
const std::set<std::string> kMessage{"error_code", "message", "data"};
const std::set<std::string> kErrorText{"error_code", "error_msg", "data"};
// Holds the same names as kAck, so a comparison of keys cannot tell these two kinds of reply
// apart; tests that care compare the values.
const std::set<std::string> kTwoText{"error_code", "message", "error_msg", "data"};
// Stands for no reply at all, not for a reply without members: the routing test tests for empty()
// and then expects silence.
const std::set<std::string> kNone{};

}  // namespace

// Just the member names of each reply are compared here; values are left to the later tests. A
// number missing from the shape table is expected to get the plain acknowledgement.
TEST_F(MainCommands, RoutingOverEveryCommandAndRequestType) {
    // Commands 27 to 31 go over HTTP to the process's local server, so one has to be listening.
    TaskService tasks;
    std::string local = zm::platform::cacheHome() + "/routing.txt";
    { std::ofstream(local) << "x"; }
    // Arguments that let each row do its work against the fakes.
    std::map<std::int64_t, json> args = {
        {0, {{"file_list", {{{"path", "/a/b.txt"}, {"is_dir", false}}}}}},
        {6, {{"url", "https://example.test/x"}}},
        {7, {{"file_local_path", local}}},
        {52, {{"port", 8080}, {"relatePath", "no-slash"}}},
        {69, {{"path", "/nonexistent/player"}}},
    };
    std::map<std::int64_t, std::set<std::string>> shape;
    for (std::int64_t c : {4, 9, 15, 17, 19}) shape[c] = kAck;
    // For 8 and 66 this is the reply after a full run, which the fixture's destroy fake completes
    // at once. Their busy replies have other shapes, checked in the log-out test.
    for (std::int64_t c : {6, 7, 8, 66}) shape[c] = kBare;
    for (std::int64_t c : {0, 2, 11, 14, 16, 18, 20, 21, 22, 23, 24, 25, 26, 32, 33, 34, 72, 73}) shape[c] = kMessage;
    for (std::int64_t c = 35; c <= 47; ++c) shape[c] = kErrorText;
    for (std::int64_t c : {48, 50, 51, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 76}) shape[c] = kErrorText;
    for (std::int64_t c : {67, 71, 74, 75}) shape[c] = kTwoText;
    for (std::int64_t c : {3, 13, 49, 77}) shape[c] = kNone;
    for (std::int64_t c : {27, 28, 29, 30, 31}) shape[c] = kMessage;  // HTTP reply
    // This row spells its text member errorMsg, unlike the error_msg used by the other rows, so
    // none of the shared sets fits.
    shape[5] = {"error_code", "data", "errorMsg"};
    shape[12] = {"error_code", "data"};
    // The path "no-slash" given above is refused by the row, so this is the shape of the refusal
    // and no device is needed.
    shape[52] = kErrorText;
    shape[69] = kMessage;  // the player check's own dictionary
    // 10 goes to the device switch, 1 and 69 to the media services, 68 and 70 open a chooser or a player.
    std::set<std::int64_t> skipped = {1, 10, 68, 70};

    std::vector<std::int64_t> numbers;
    for (std::int64_t c = -3; c <= 80; ++c) numbers.push_back(c);
    // The reply must echo the number, so a command narrowed to 32 bits on the way would come back
    // changed at INT64_MAX or INT64_MIN and fail.
    for (std::int64_t c : std::initializer_list<std::int64_t>{998, 999, 1000, 1001, 1002, 1999, 2000, 2001, 3000, 3001, 100000, INT64_MAX, INT64_MIN}) numbers.push_back(c);
    for (std::int64_t c : numbers) {
        if (skipped.count(c)) continue;
        auto expected = shape.count(c) ? shape[c] : kAck;
        if (c == 1000) expected = kMessage;
        if (c == 1001) expected = kBare;
        json info = args.count(c) ? args[c] : json::object();
        for (int type : {1, 4}) {
            // A silent row costs its whole waiting time, hence 0.2 seconds instead of 10. Virtual
            // time moves on meanwhile, so a reply delayed by a timer would still be caught.
            auto reply = send(json{{"webType", type}, {"cmd", c}, {"requestInfo", info}}, expected.empty() ? 0.2 : 10, true);
            if (expected.empty()) {
                EXPECT_FALSE(reply) << "cmd " << c;
                continue;
            }
            // Stops the whole test on a missing reply, because the next lines dereference it.
            ASSERT_TRUE(reply) << "cmd " << c << " type " << type;
            EXPECT_EQ((*reply)["cmd"], c);
            EXPECT_EQ(keys((*reply)["responseInfo"]), expected) << "cmd " << c << ": " << reply->dump();
        }
    }
    EXPECT_EQ(exits, std::vector<int>({0, 0}));  // 49, once per request type
    // Request types other than 0, 1 and 4 get nothing; type 0 goes to the binding table (acknowledgement).
    for (json type : {json(2), json(3), json(5), json(-1), json(1000)}) {
        EXPECT_FALSE(send(json{{"webType", type}, {"cmd", 18}}, 0.2)) << type.dump();
    }
    EXPECT_EQ((*send(json{{"webType", 0}, {"cmd", 18}}))["responseInfo"], MainJsInterface::acknowledgement());
    // A request without a webType is handled like type 0, and even text that does not parse is
    // answered, with command number 0.
    EXPECT_EQ((*send(json{{"cmd", 26}}))["responseInfo"], MainJsInterface::acknowledgement());
    EXPECT_EQ((*send(json("not json")))["cmd"], 0);
}

TEST_F(MainCommands, RepliesReachThePageExactlyAsSent) {
    // Each piece breaks under a different mistake in passing text into a script: quotes, the
    // backslash and the newline need escaping, "%25" shrinks to "%" if decoded once too often,
    // "</script>" can end an inline script, and U+2028 counted as a line end inside string
    // literals in older JavaScript.
    const std::string awkward = "q\"uote \\back\nline\r% 100%25 'single' </script> \u2028 ünï €";
    zmMainCommandServices().deleteLocalFiles = [&](const json&, ZMMainCommandServices::Reply r) {
        r(7, json{{"t", awkward}}, awkward);
    };
    zmMainCommandServices().appCenter[35] = [&](const json&, ZMMainCommandServices::Reply r) { r(1, json{{awkward, awkward}}, awkward); };
    zmMainCommandServices().exportContainerLog = [&](const std::string&, ZMMainCommandServices::Reply r) { r(-2, nullptr, awkward); };
    // The same text travels under message for 14, under error_msg for 35 and under both for 74,
    // where null data also becomes an empty object. ordered_json compares members in sequence, so
    // these checks fix the order of the keys too.
    EXPECT_EQ(*desk(14), (json{{"error_code", 7}, {"message", awkward}, {"data", {{"t", awkward}}}}));
    EXPECT_EQ(*desk(35), (json{{"error_code", 1}, {"error_msg", awkward}, {"data", {{awkward, awkward}}}}));
    EXPECT_EQ(*desk(74), (json{{"error_code", -2}, {"message", awkward}, {"error_msg", awkward}, {"data", json::object()}}));
    // The page's own arguments come back through the app center unchanged.
    json params{{"name", awkward}, {"list", {1, "two", nullptr}}};
    zmMainCommandServices().appCenter[36] = [](const json& p, ZMMainCommandServices::Reply r) { r(0, p, ""); };
    EXPECT_EQ((*desk(36, params))["data"], params);
}

TEST_F(MainCommands, AFailedCallbackIsLoggedAndNotRetried) {
    std::string log = ZMFunctionTools::appLogPath() + "/DataTransmit.txt";
    std::error_code ec;
    // The error code version is used so that a log that does not exist yet is no failure. Starting
    // without the file ensures that the text found below comes from this run.
    std::filesystem::remove(log, ec);
    page->failWith = "ReferenceError: EasyJS";
    // The page fake records the reply even though it reports a failure, so desk still returns it
    // and the count below can show a second attempt.
    ASSERT_TRUE(desk(18));
    EXPECT_EQ(page->replies.size(), 1u);
    EXPECT_NE(readFile(log).find("js_execute_err____cmd=18 \n responseString="), std::string::npos);
}

TEST_F(MainCommands, LogoutAndLeaveDeviceAreBusyUntilTheModuleIsDown) {
    auto& dm = ZMFunctionTools::singleDeviceManager();
    // Set once before the loop, so the 66 round also relies on the 8 round leaving the token in
    // the manager.
    dm.setAccessToken("tok-1");
    for (auto [cmd, autoLogin, token, busyKeys] :
         {std::tuple<int, int, std::string, std::set<std::string>>{8, 0, "", kMessage}, {66, 1, "tok-1", kErrorText}}) {
        // The values 5 and "old" match neither expected result, so a field left unwritten is
        // noticed. Log-out ends with autoLogin 0 and an empty token; leaving the device ends with
        // 1 and the manager's "tok-1" in place of "old".
        ZMPageRecords::storeValue(ZMPageRecords::kLoginParam, json{{"autoLogin", 5}, {"accessToken", "old"}, {"user", "u"}}.dump());
        ZMPageRecords::storeValue(ZMPageRecords::kUserDeviceInfo, json{{"deviceInfo", {{"deviceId", "d"}}}}.dump());
        windowTypes.clear();
        destroys = 0;
        holdDestroy = true;
        auto cb = WKJSDataFunction::initWithWebView(page);
        std::string text = json{{"webType", 1}, {"cmd", cmd}}.dump();
        page->replies.clear();
        // Sent by hand, since desk would sit waiting for a reply that cannot come before held() is
        // called.
        main->sendRequest(&text, cb);
        EXPECT_TRUE(main->loading());
        ASSERT_TRUE(pumpUntil([&] { return destroys == 1; }, 5));
        // A second one while the first is running answers at once and starts nothing.
        auto second = desk(cmd);
        ASSERT_TRUE(second);
        EXPECT_EQ(keys(*second), busyKeys);
        EXPECT_EQ(destroys, 1);
        EXPECT_TRUE(windowTypes.empty());
        // Nothing is pumped after this call, so the reply, the window change and both record
        // updates must all happen within the completion itself.
        held();
        EXPECT_FALSE(main->loading());
        EXPECT_EQ(page->replies.back()["responseInfo"], (json{{"error_code", 0}}));
        EXPECT_EQ(windowTypes, std::vector<int>{1});
        auto login = json::parse(ZMPageRecords::storedText(ZMPageRecords::kLoginParam));
        EXPECT_EQ(login["autoLogin"], autoLogin);
        EXPECT_EQ(login["accessToken"], token);
        // The record is updated in place: members the command does not own survive. In the device
        // record below, deviceInfo is kept as an empty string and not removed.
        EXPECT_EQ(login["user"], "u");
        EXPECT_EQ(json::parse(ZMPageRecords::storedText(ZMPageRecords::kUserDeviceInfo))["deviceInfo"], "");
    }
}

TEST_F(MainCommands, RedirectAddressIsDecodedOneLevelFurther) {
    struct Case {
        std::string in, out;
    };
    // In the first case "%253A" becomes ":", while "%20" in a and "%2541" in b stay as they were,
    // so just redirect_uri is touched. In the second, "%2526" stops at "%26": a bare "&" would cut
    // the value short and make b a parameter of its own.
    const std::vector<Case> cases = {
        {"https://h.test/p?a=1%202&redirect_uri=http%253A%252F%252Fx.test%252Fy&b=%2541",
         "https://h.test/p?a=1%202&redirect_uri=http://x.test/y&b=%2541"},
        {"https://h.test/p?redirect_uri=a%2526b%253Dc", "https://h.test/p?redirect_uri=a%26b%3Dc"},
        {"https://h.test/p", "https://h.test/p"},
        {"https://h.test/p?x=1#frag", "https://h.test/p?x=1#frag"},
    };
    for (const auto& c : cases) EXPECT_EQ(zm::web::rebuiltRedirectURL(c.in), c.out) << c.in;
    // Through the command: opened, then the bare reply; a refused scheme still answers 0.
    ASSERT_TRUE(desk(6, {{"url", cases[0].in}}));
    EXPECT_EQ(opened, (std::vector<std::string>{cases[0].out}));
    // With the hook cleared nothing more lands in opened, so the two checks below look at the
    // reply alone. A url that is not a string gets the same 0.
    zmWebHooks().openURL = nullptr;
    EXPECT_EQ(*desk(6, {{"url", "javascript:alert(1)"}}), (json{{"error_code", 0}}));
    EXPECT_EQ(*desk(6, {{"url", 12}}), (json{{"error_code", 0}}));
}

TEST_F(MainCommands, DownloadFolderChoice) {
    // The new path is the chosen folder plus the last part of the old path. The second check has a
    // trailing slash, which must not be taken for an empty last part.
    EXPECT_EQ(zm::web::newDownloadPath("/Volumes/Disk", "/home/u/Downloads/X"), "/Volumes/Disk/X");
    EXPECT_EQ(zm::web::newDownloadPath("/Volumes/Disk", "/home/u/Downloads/X/"), "/Volumes/Disk/X");

    // A home folder deeper than two levels: the user's Downloads is still the one the system names.
    std::string root = zm::platform::cacheHome() + "/choose";
    std::string downloads = root + "/srv/people/u/Downloads";
    std::filesystem::create_directories(downloads + "/inside");
    std::filesystem::create_directories(root + "/elsewhere");
    zmMainCommandServices().downloadsFolder = [downloads] { return downloads; };
    // The last part is kept through every choice, so reading it once before the first change is
    // enough for all the checks below.
    std::string last = std::filesystem::path(ZMFunctionTools::downloadPath()).filename().string();
    std::optional<std::string> pick;
    // pick is captured by reference, so assigning it sets the next answer of the chooser. Left
    // empty it stands for a choice without a folder, which gives -20003.
    zmMainCommandServices().chooseFolder = [&](std::function<void(std::optional<std::string>)> done) { done(pick); };
    // Remembered access is a file in the bookmark store named by the MD5 of the chosen folder's
    // path, so its existence is the test.
    auto bookmark = [](const std::string& p) {
        return std::filesystem::exists(ZMFunctionTools::bookMarkStorePath(true) + "/" + ZMSDKTools::md5ForString(p));
    };
    EXPECT_EQ((*desk(25))["error_code"], -20003);
    pick = downloads + "/inside";
    auto in = desk(25);
    EXPECT_EQ((*in)["data"]["downloadPath"], *pick + "/" + last);
    EXPECT_EQ(ZMFunctionTools::downloadPath(), *pick + "/" + last);
    EXPECT_FALSE(bookmark(*pick)) << "a folder inside Downloads needs no remembered access";
    pick = root + "/elsewhere";
    auto out = desk(25);
    EXPECT_EQ((*out)["data"]["downloadPath"], *pick + "/" + last);
    EXPECT_TRUE(bookmark(*pick));
    // The row also creates the folder it reports, not just the setting.
    EXPECT_TRUE(std::filesystem::is_directory(*pick + "/" + last));

    // The QR picture is saved into the same Downloads folder and shown there.
    std::string picture = root + "/qr.jpg";
    std::ofstream(picture) << "jpeg";
    std::vector<std::string> revealed;
    zmMainCommandServices().qrCodePicture = [picture]() -> std::optional<std::string> { return picture; };
    zmMainCommandServices().revealFile = [&](const std::string& p) { revealed.push_back(p); };
    EXPECT_EQ((*desk(51))["error_code"], 0);
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(std::filesystem::path(revealed[0]).parent_path().string(), downloads);
    EXPECT_TRUE(std::filesystem::exists(revealed[0]));
}

TEST_F(MainCommands, OpeningLocalFilesRefusesProgramsAndScripts) {
    std::string dir = zm::platform::cacheHome() + "/open";
    std::filesystem::create_directories(dir);
    auto make = [&](const std::string& name, const std::string& body, mode_t mode) {
        std::string p = dir + "/" + name;
        // The temporary stream is closed at the end of this statement, so the content is on file
        // before the mode is changed.
        std::ofstream(p) << body;
        ::chmod(p.c_str(), mode);
        return p;
    };
    struct Case {
        std::string path;
        bool opens;
    };
    // Contents with zero bytes are built with an explicit length, because a plain literal would
    // end at the first zero. The literal is split in "\x7f" "ELF" because E is a hex digit and
    // would otherwise be read as part of the escape.
    const std::vector<Case> cases = {
        {make("note.txt", "hello", 0644), true},
        {make("tool", "\x7f" "ELF", 0755), false},
        {make("run.sh", "echo", 0644), false},
        {make("app.desktop", "[Desktop Entry]", 0644), false},
        {make("script", "#!/bin/sh\necho", 0644), false},
        // Programs of other systems and installers, which their openers run, by their first bytes or their name.
        {make("report.pdf", std::string("MZ\x90\0\3\0\0\0", 8), 0644), false},
        {make("data.bin", std::string("\x7f" "ELF\2\1\1\0\0\0\0\0\0\0\0\0\3\0\x3e\0", 20), 0644), false},
        {make("setup.bat", "@echo off", 0644), false},
        {make("SETUP.CMD", "@echo off", 0644), false},
        {make("setup.msi", "x", 0644), false},
        {make("setup.exe", "x", 0644), false},
        {make("run.ps1", "Write-Host", 0644), false},
        {make("run.pyw", "print(1)", 0644), false},
        {make("run.vbs", "MsgBox 1", 0644), false},
        {make("app.js", "alert(1)", 0644), false},
        // Documents of every other kind open, texts among them.
        {make("table.csv", "a,b\n1,2", 0644), true},
        {make("page.html", "<html></html>", 0644), true},
        {make("photo.png", std::string("\x89PNG\r\n\x1a\n", 8), 0644), true},
        {make("empty.txt", "", 0644), true},
        {dir, true},
        {dir + "/missing.txt", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Cleared for every case, so the size check counts this case's openings and a refusal is
        // seen to open nothing.
        opened.clear();
        auto r = desk(7, {{"file_local_path", c.path}});
        ASSERT_TRUE(r);
        if (c.opens) {
            EXPECT_EQ(*r, (json{{"error_code", 0}})) << c.path;
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0].rfind("file://", 0), 0u);
        } else {
            // A refused program, a missing file and an empty path share this one code.
            EXPECT_EQ((*r)["error_code"], -20011) << c.path;
            EXPECT_TRUE(opened.empty()) << c.path;
        }
    }
}

TEST_F(MainCommands, LocalAndSettingsRows) {
    // 0: entries become file records; an empty or missing list is refused.
    EXPECT_EQ((*desk(0, {{"file_list", json::array()}}))["error_code"], -20006);
    EXPECT_EQ((*desk(0, {{"file_list", "x"}}))["error_code"], -20006);
    // Three entries give three records, even the one whose path is a number. is_dir set to true
    // gives file type 6; the entry without is_dir gets another type.
    ASSERT_TRUE(desk(0, {{"file_list", {{{"path", "/d/photos"}, {"is_dir", true}}, {{"path", "/d/a.mp4"}}, {{"path", 5}}}}}));
    ASSERT_EQ(downloads.size(), 3u);
    EXPECT_EQ(downloads[0].name, "photos");
    EXPECT_EQ(downloads[0].fileType, 6u);
    EXPECT_EQ(downloads[1].name, "a.mp4");
    EXPECT_NE(downloads[1].fileType, 6u);
    // 2 and 67 pass their arguments; 67 fills the default extension lists.
    ASSERT_TRUE(desk(2, {{"des_path", "/up"}, {"is_dir", true}}));
    EXPECT_EQ(calls.back(), "upload /up folder");
    ASSERT_TRUE(desk(67, {{"desPath", "/album"}}));
    EXPECT_EQ(albumArgs["pics"], json(ZMSDKTools::picExtensions()));
    ASSERT_TRUE(desk(67, {{"desPath", "/album"}, {"picExtensions", {"jpg"}}}));
    EXPECT_EQ(albumArgs["pics"], json({"jpg"}));
    // 5, 12, 26, 1000.
    EXPECT_EQ(*desk(5, {{"dir", "/d/x"}}), (json{{"error_code", 0}, {"data", json::object()}, {"errorMsg", ""}}));
    EXPECT_EQ(ZMFunctionTools::shareFunctionTools().currentWebShowPath(), "/d/x");
    EXPECT_EQ((*desk(12))["data"]["port"], "8888");
    EXPECT_EQ((*desk(26))["data"]["version"], ZMFunctionTools::appInfoWithType(1));
    // Settings written and read back: close-quits, zoom, default download folder, launch at login.
    ASSERT_TRUE(desk(65, {{"quit", true}}));
    EXPECT_EQ((*desk(64))["data"]["quit"], true);
    // A missing quit counts as false and overwrites the stored true. Command 73 below differs:
    // without use it leaves the setting as it was.
    ASSERT_TRUE(desk(65));
    EXPECT_EQ((*desk(64))["data"]["quit"], false);
    ASSERT_TRUE(desk(55, {{"factor", 1.25}}));
    EXPECT_DOUBLE_EQ((*desk(56))["data"]["factor"].get<double>(), 1.25);
    // The factor is stored when the window accepts it; a refused 2.0 leaves 1.25 in place.
    zmMainCommandServices().changeZoomFactor = [](double) { return false; };
    ASSERT_TRUE(desk(55, {{"factor", 2.0}}));
    EXPECT_DOUBLE_EQ((*desk(56))["data"]["factor"].get<double>(), 1.25);
    ASSERT_TRUE(desk(73, {{"use", true}}));
    EXPECT_EQ((*desk(72))["data"]["use"], true);
    ASSERT_TRUE(desk(73));
    EXPECT_EQ((*desk(72))["data"]["use"], true);
    ASSERT_TRUE(desk(73, {{"use", false}}));
    EXPECT_EQ((*desk(72))["data"]["use"], false);
    EXPECT_EQ((*desk(24))["data"]["downloadPath"], ZMFunctionTools::downloadPath());
    // 20 and 21: the cache size, then emptied.
    std::string cache = ZMFunctionTools::ourAppCacheArea();
    std::filesystem::create_directories(cache);
    { std::ofstream(cache + "/blob") << std::string(5000, 'x'); }
    // At least 5000, since the cache area may already hold other files; after command 21 it must
    // be exactly 0.
    EXPECT_GE((*desk(20))["data"]["size"].get<std::uint64_t>(), 5000u);
    EXPECT_EQ((*desk(21))["data"]["size"], 0u);
    // 54 passes the control type; 1001 writes the page log.
    ASSERT_TRUE(desk(54, {{"controlType", 3}}));
    EXPECT_EQ(controls, std::vector<std::int64_t>{3});
    ASSERT_TRUE(desk(1001, {{"message", "page says hi"}}));
    EXPECT_NE(readFile(ZMFunctionTools::appLogPath() + "/WebLog.txt").find("page says hi"), std::string::npos);
    // 13 does nothing outside a desktop window.
    EXPECT_FALSE(desk(13, json::object(), 0.2));
}

TEST_F(MainCommands, DroppedFilesAreUsedOnce) {
    auto& tools = ZMFunctionTools::shareFunctionTools();
    EXPECT_EQ((*desk(71, {{"desPath", "/d"}}))["error_code"], -99999);
    // A drop that was recorded with an error passes its own code on, and its message fills both
    // text members.
    tools.setDragResourceInfo(json{{"code", -5}, {"message", "too many"}});
    EXPECT_EQ(*desk(71), (json{{"error_code", -5}, {"message", "too many"}, {"error_msg", "too many"}, {"data", json::object()}}));
    tools.setDragResourceInfo(json{{"code", 0}, {"data", {"/tmp/a", "/tmp/b"}}});
    EXPECT_EQ((*desk(71, {{"desPath", "/d"}}))["error_code"], 0);
    EXPECT_EQ(dropped, (json{{"paths", {"/tmp/a", "/tmp/b"}}, {"desPath", "/d"}}));
    // The same request succeeded just before; the drop was used up by it, so this one ends like a
    // request without any drop.
    EXPECT_EQ((*desk(71, {{"desPath", "/d"}}))["error_code"], -99999);
}

TEST_F(MainCommands, FeedbackWallpaperAndMessages) {
    ASSERT_TRUE(desk(62, {{"contact", "me"}, {"content", "it broke"}, {"sendLog", true}, {"type", 3}}));
    // The numeric type 3 reaches the service as the text "3".
    EXPECT_EQ(calls.back(), "send me/it broke/log/3");
    EXPECT_EQ((*desk(60, {{"taskKey", "k"}}))["data"], json::array());
    EXPECT_EQ(*desk(63), (json{{"error_code", 0}, {"error_msg", ""}, {"data", {{"path", "/w.jpg"}}}}));
    EXPECT_EQ(*desk(75, {{"message", "hi"}}),
              (json{{"error_code", -50007}, {"message", ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("message_send_failed")},
                    {"error_msg", ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("message_send_failed")},
                    {"data", json::object()}}));
    // Succeeds for the exact text alone, so the 0 below also shows that the message arrives
    // unchanged.
    zmMainCommandServices().sendWebSocketMessage = [](const std::string& t) { return t == "hi"; };
    EXPECT_EQ((*desk(75, {{"message", "hi"}}))["error_code"], 0);
    // A service the program has not provided answers a failure instead of nothing.
    zmMainCommandServices().enterFeedbackPage = nullptr;
    EXPECT_EQ((*desk(57))["error_code"], -99999);
}

TEST_F(MainCommands, TransferRowsAddTheSessionMembers) {
    TaskService tasks;
    auto& dm = ZMFunctionTools::singleDeviceManager();
    ZMDeviceInfo d;
    d.device_id = "DEV-7";
    dm.setCurrentConnectDevice(d);
    ZMDorerAccountModel a;
    a.userId = "U-9";
    dm.setDorerAccountModel(a);
    auto r = desk(27, {{"page", 1}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["error_code"], 0);
    EXPECT_EQ((*r)["data"], (json{{"list", json::array()}}));
    ASSERT_EQ(tasks.calls.size(), 1u);
    // Command 27 keeps the page's argument and appends the account's and the device's id, whereas
    // 28 to 31 below append kid, which carries the device token.
    EXPECT_EQ(tasks.calls[0], (std::pair<std::string, json>{"get_list", {{"page", 1}, {"user_id", "U-9"}, {"device_id", "DEV-7"}}}));
    const std::vector<std::pair<int, std::string>> ops = {{28, "del"}, {29, "clear"}, {30, "start"}, {31, "stop"}};
    for (auto [cmd, op] : ops) {
        ASSERT_TRUE(desk(cmd, {{"task_ids", {"t1"}}}));
        // kid is present even when empty: SetUp has cleared the device token, and the next step
        // sets it to see the value change.
        EXPECT_EQ(tasks.calls.back(), (std::pair<std::string, json>{op, {{"task_ids", {"t1"}}, {"kid", ""}}}));
    }
    dm.setDeviceToken("kid-1");
    ASSERT_TRUE(desk(28));
    EXPECT_EQ(tasks.calls.back().second, (json{{"kid", "kid-1"}}));
    // A failing service passes its code and message on.
    tasks.answer = R"({"code":4001,"msg":"no such task"})";
    auto failed = desk(28);
    EXPECT_EQ((*failed)["error_code"], 4001);
    EXPECT_EQ((*failed)["message"], "no such task");
    for (const auto& key : tasks.keys) EXPECT_EQ(key, ZMQNTEngine::requestKey()) << "admitted by the service";
    // A port our engine does not listen on gets nothing, neither the token nor the service's key.
    const auto sent = tasks.calls.size();
    // One above the bound port, so the manager's port no longer matches the engine's. The rows
    // must answer -30002 themselves, and the count of recorded calls must stand still.
    ZMNetWorkTransmitManager::shareNetWorkTransmitManager().setCurrentPort(tasks.port + 1);
    for (std::int64_t cmd : {27, 28, 29, 30, 31}) {
        auto r = desk(cmd, {{"task_ids", {"t1"}}});
        ASSERT_TRUE(r) << cmd;
        EXPECT_EQ((*r)["error_code"], -30002) << cmd;
        EXPECT_EQ((*r)["message"], ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("local_server_http_opening"));
    }
    EXPECT_EQ(tasks.calls.size(), sent);
}

TEST_F(MainCommands, DeviceRows) {
    auto& dm = ZMFunctionTools::singleDeviceManager();
    ZMDeviceInfo d;
    d.device_id = "DEV-7";
    d.ip = "127.0.0.1";
    dm.setCurrentConnectDevice(d);
    // 48: unreachable answers at once and opens nothing; on the local network the address opens a second later.
    EXPECT_EQ((*desk(48, {{"port", 8080}, {"relatePath", "/x"}}))["error_code"], -30001);
    EXPECT_TRUE(opened.empty());
    dm.setIsLocalAreaDevice(true);
    auto cb = WKJSDataFunction::initWithWebView(page);
    std::string text = json{{"webType", 1}, {"cmd", 48}, {"requestInfo", {{"port", 8080}, {"relatePath", "/x?y=1"}}}}.dump();
    size_t before = page->replies.size();
    // Sent by hand so that the test moves the clock: at 0.5 seconds nothing is open, and at 0.5 +
    // 0.6 = 1.1 the one-second delay has passed.
    main->sendRequest(&text, cb);
    clock.advance(0.5);
    EXPECT_TRUE(opened.empty());
    clock.advance(0.6);
    EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:8080/x?y=1"});
    EXPECT_EQ(page->replies.size(), before + 1);
    // 53 on the local network answers the port it was given; numbers past the integer range saturate.
    for (auto [port, text] : {std::pair{json(8080), "8080"}, {json(8080.9), "8080"}, {json("8081"), "8081"},
                              {json(1e300), "9223372036854775807"}, {json(-1e300), "-9223372036854775808"}}) {
        auto r = desk(53, {{"port", port}});
        ASSERT_TRUE(r);
        // The port comes back as text whatever was sent: 8080.9 loses its fraction, and the string
        // "8081" is read as a number.
        EXPECT_EQ((*r)["data"]["port"], text) << port.dump();
    }
    // 52: a relay path that does not begin with "/" or a foreign scheme is refused, never sent.
    for (json bad : {json{{"port", 80}, {"relatePath", "x"}}, json{{"port", 80}, {"relatePath", "/x"}, {"protocol", "file"}},
                     json{{"port", 80}, {"relatePath", "/x"}, {"protocol", "javascript"}}}) {
        auto r = desk(52, bad);
        ASSERT_TRUE(r);
        EXPECT_NE((*r)["error_code"], 0) << bad.dump();
        EXPECT_EQ(keys(*r), kErrorText);
    }
    // 52 with the error-code detail path goes to the cloud, not the device.
    dm.setAccessToken(fx::kAccessToken);
    auto detail = desk(52, {{"relatePath", "/user/other/v1/latestErrCodeDetail"}, {"port", 80}});
    ASSERT_TRUE(detail);
    EXPECT_EQ(keys(*detail), kErrorText);
    // 76 that fails answers; 77 never does.
    zmMainCommandServices().cameraHasDeleted = [this](const json& c) { calls.push_back("camera " + c.dump()); };
    // No reply is expected, so the wait runs its full 0.2 seconds; the line below shows that the
    // service was called nevertheless.
    EXPECT_FALSE(desk(77, {{"id", "c1"}}, 0.2));
    EXPECT_EQ(calls.back(), R"(camera {"id":"c1"})");
}

TEST_F(MainCommands, NickNameRefresh) {
    auto& dm = ZMFunctionTools::singleDeviceManager();
    dm.setAccessToken(fx::kAccessToken);
    // No record: acknowledgement and nothing stored.
    EXPECT_EQ(*desk(2000), MainJsInterface::acknowledgement());
    EXPECT_EQ(ZMPageRecords::storedText(ZMPageRecords::kUserDeviceInfo), "");
    // Going through text turns the simulator's value into the ordered_json used here.
    json listed = json::parse(simulator().deviceInfoJson(fx::kLocalDeviceId).dump());
    // A device listed in the cloud gets its nickname from there; one that is not listed gets an
    // empty name. Neither keeps "stale", and the unrelated member keep survives.
    for (auto [id, nick] : {std::pair<std::string, json>{fx::kLocalDeviceId, listed["deviceNickName"]}, {"not-bound", ""}}) {
        ZMPageRecords::storeValue(ZMPageRecords::kUserDeviceInfo,
                                  json{{"deviceInfo", {{"deviceId", id}, {"deviceNickName", "stale"}}}, {"keep", 1}}.dump());
        EXPECT_EQ(*desk(2000), MainJsInterface::acknowledgement());
        auto rec = json::parse(ZMPageRecords::storedText(ZMPageRecords::kUserDeviceInfo));
        EXPECT_EQ(rec["deviceInfo"]["deviceNickName"], nick) << id;
        EXPECT_EQ(rec["keep"], 1);
    }
}

TEST_F(MainCommands, HostileArgumentsGetAnswersNotCrashes) {
    // First come values that are no objects at all, then objects whose members have the wrong
    // type, and last, added below, a list of 20000 entries. With 23 commands and 8 values the loop
    // sends 184 requests.
    std::vector<json> infos = {nullptr, json::array(), json("x"), json(5),
                               json{{"file_list", {nullptr, 1, "a", {{"path", nullptr}}}}},
                               json{{"file_list", json::array()}, {"path", {1, 2}}, {"dir", {{"a", 1}}}, {"url", "file:///etc/passwd"}},
                               json{{"factor", "big"}, {"controlType", 1e300}, {"port", -1}, {"relatePath", nullptr}}};
    json huge = json::array();
    for (int i = 0; i < 20000; ++i) huge.push_back({{"path", "/d/" + std::to_string(i)}});
    infos.push_back(json{{"file_list", huge}});
    for (std::int64_t c : {0, 2, 5, 6, 7, 12, 14, 16, 23, 48, 52, 53, 54, 55, 60, 62, 63, 67, 71, 73, 75, 1001, 2000}) {
        for (const auto& info : infos) {
            // Time moves on here because some of these rows, such as 48, may answer after a delay.
            auto r = send(json{{"webType", 1}, {"cmd", c}, {"requestInfo", info}}, 10, true);
            ASSERT_TRUE(r) << c << " " << info.dump().substr(0, 100);
            EXPECT_TRUE((*r)["responseInfo"].contains("error_code"));
        }
    }
    // openURL and openFile both record into opened, so this covers either way of opening an
    // address.
    for (const auto& u : opened) EXPECT_EQ(u.rfind("file:///etc", 0), std::string::npos) << u;
}
