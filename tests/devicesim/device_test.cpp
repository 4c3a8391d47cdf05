// The simulated devices over real sockets: files, secret files, uploads, faults, WebSocket, run modes.
#include "SimClient.h"
#include "devicesim/Simulator.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace zm::sim;
using simtest::httpRequest;
using simtest::json;
using simtest::postJson;
using simtest::WsClient;

namespace {

// The simulator is exercised here from outside, over loopback sockets, and the answers are
// compared with what the tests put in. The fixture starts a new Simulator for each of its tests;
// web() makes an address on a device's web port and space() a path inside the device's folder, and
// file requests join the two. Faults and replaced replies stay in the simulator until they are
// cleared or used up, so their order matters within a test. Tests about run modes, added devices,
// the log cap and the separate program make their own Simulator or process instead of using the
// fixture.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.start()); }
    std::string web(const std::string& pathAndQuery, const DeviceEndpoints& d) const {
        return "http://127.0.0.1:" + std::to_string(d.webPort) + pathAndQuery;
    }
    std::string web(const std::string& pathAndQuery) const { return web(pathAndQuery, sim.localDevice()); }
    std::string space(const std::string& rel) const { return std::string(fixture::kMySpacePath) + rel; }

    Simulator sim;
};

// A plain TCP connect that sends nothing; false means the connection was not made, whatever the
// reason.
bool connects(const char* ip, int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

}  // namespace

TEST_F(DeviceTest, RemoteDeviceIsAdvertisedWhereNothingListens) {
    const auto local = sim.localDevice();
    const auto remote = sim.remoteDevice();
    EXPECT_EQ(local.advertisedIp, "127.0.0.1");
    EXPECT_EQ(remote.advertisedIp, "127.0.0.2");
    EXPECT_TRUE(connects("127.0.0.1", local.webPort));
    EXPECT_TRUE(connects("127.0.0.1", remote.webPort));
    EXPECT_FALSE(connects("127.0.0.2", remote.webPort));
    EXPECT_FALSE(connects("127.0.0.2", remote.transferPort));
    // The real port answers the device API.
    auto r = postJson(web("/zirivive/v1/device/appInfo", remote), {{"kid", fixture::kRemoteDeviceToken}});
    EXPECT_EQ(r.envelope()["data"]["nginx_port"], remote.webPort);
}

TEST_F(DeviceTest, ServesFilesOfItsFolderWithRanges) {
    auto whole = httpRequest("GET", web("/zirivive" + space("/Documents/readme.txt") + "?type=0"));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "Files of the simulated device.\n");
    EXPECT_EQ(whole.contentType, "text/plain");

    auto part = httpRequest("GET", web("/zirivive" + space("/Documents/readme.txt")), "", {{"Range", "bytes=6-7"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "of");
    EXPECT_EQ(part.headers["content-range"], "bytes 6-7/31");
    auto tail = httpRequest("GET", web("/zirivive" + space("/Documents/readme.txt")), "", {{"Range", "bytes=-2"}});
    EXPECT_EQ(tail.body, ".\n");
    auto beyond = httpRequest("GET", web("/zirivive" + space("/Documents/readme.txt")), "", {{"Range", "bytes=99-"}});
    EXPECT_EQ(beyond.status, 416);

    // An empty file, and a range deep inside a larger one.
    std::ofstream(sim.localDevice().filesDir + "/Documents/empty.txt").flush();
    auto empty = httpRequest("GET", web("/zirivive" + space("/Documents/empty.txt")));
    EXPECT_EQ(empty.status, 200);
    EXPECT_TRUE(empty.body.empty());
    std::string big(3 << 20, 'a');
    big[2 << 20] = 'Z';
    std::ofstream(sim.localDevice().filesDir + "/Movies/big.mp4", std::ios::binary) << big;
    auto mid = httpRequest("GET", web("/zirivive" + space("/Movies/big.mp4")), "",
                           {{"Range", "bytes=" + std::to_string(2 << 20) + "-" + std::to_string((2 << 20) + 1)}});
    EXPECT_EQ(mid.status, 206);
    EXPECT_EQ(mid.body, "Za");
    EXPECT_EQ(mid.contentType, "video/mp4");
    EXPECT_EQ(httpRequest("GET", web("/zirivive" + space("/Movies/big.mp4"))).body.size(), big.size());

    // A blank in a name travels percent-encoded, and so does a percent sign, decoded once.
    std::ofstream(sim.localDevice().filesDir + "/Photos/a b.jpg") << "JPG";
    EXPECT_EQ(httpRequest("GET", web("/zirivive" + space("/Photos/a%20b.jpg") + "?type=0")).body, "JPG");
    std::ofstream(sim.localDevice().filesDir + "/Photos/a%b.jpg") << "PCT";
    std::ofstream(sim.localDevice().filesDir + "/Photos/a%25b.jpg") << "PCT25";
    EXPECT_EQ(httpRequest("GET", web("/zirivive" + space("/Photos/a%25b.jpg"))).body, "PCT");
    EXPECT_EQ(httpRequest("GET", web("/zirivive" + space("/Photos/a%2525b.jpg"))).body, "PCT25");

    // Validators, and If-Range: the range only while the file is the one they name.
    auto first = httpRequest("GET", web("/zirivive" + space("/Movies/big.mp4")), "", {{"Range", "bytes=0-0"}});
    const std::string etag = first.headers["etag"], modified = first.headers["last-modified"];
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(etag.front(), '"');
    ASSERT_FALSE(modified.empty());
    EXPECT_EQ(httpRequest("GET", web("/zirivive" + space("/Movies/big.mp4")), "", {{"Range", "bytes=1-1"}, {"If-Range", etag}}).status, 206);
    EXPECT_EQ(httpRequest("GET", web("/zirivive" + space("/Movies/big.mp4")), "", {{"Range", "bytes=1-1"}, {"If-Range", modified}}).status,
              206);
    for (const std::string& stale : {std::string("\"other\""), "W/" + etag, std::string("Thu, 01 Jan 1970 00:00:00 GMT")}) {
        auto whole = httpRequest("GET", web("/zirivive" + space("/Movies/big.mp4")), "", {{"Range", "bytes=1-1"}, {"If-Range", stale}});
        EXPECT_EQ(whole.status, 200) << stale;
        EXPECT_EQ(whole.body.size(), big.size()) << stale;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ofstream(sim.localDevice().filesDir + "/Movies/big.mp4", std::ios::binary) << std::string(big.size(), 'b');
    auto changed = httpRequest("GET", web("/zirivive" + space("/Movies/big.mp4")), "", {{"Range", "bytes=1-1"}, {"If-Range", etag}});
    EXPECT_EQ(changed.status, 200);
    EXPECT_NE(changed.headers["etag"], etag);

    for (const char* bad : {"/zirivive/mnt/sata1/user/100001/../../../../etc/passwd",
                            "/zirivive/mnt/sata1/user/100001/%2E%2E/%2E%2E/etc/passwd", "/zirivive/nothing/here"}) {
        auto r = httpRequest("GET", web(bad));
        EXPECT_NE(r.status, 200) << bad;
        EXPECT_EQ(r.code(), code::kNotFound) << bad;
    }
}

TEST_F(DeviceTest, SecretFilesNeedTokenAndSsig) {
    auto get = [&](const std::string& kid, const std::string& ssig) {
        // With no reserved characters allowed, the slashes are escaped as well, so the path stays
        // one query value. The string is allocated by GLib and freed once it has been copied into
        // the query.
        gchar* p = g_uri_escape_string(space("/.efs/secret.txt").c_str(), nullptr, FALSE);
        std::string q = std::string("?opt=consume&user=") + fixture::kPhone + "&path=" + p + "&kid=" + kid + "&ssig=" + ssig;
        g_free(p);
        return httpRequest("GET", web("/dorer/v1/efs/file" + q));
    };
    EXPECT_EQ(get(fixture::kLocalDeviceToken, sim.keys().fileSsig).body, "A file of the private space.\n");
    // One value is wrong at a time while the other is right, so the code returned tells which
    // check refused the request.
    EXPECT_EQ(get("other", sim.keys().fileSsig).code(), code::kDeviceTokenInvalid);
    EXPECT_EQ(get(fixture::kLocalDeviceToken, "xxxxx").code(), code::kBadSsig);
}

TEST_F(DeviceTest, ListsAndCreatesFolders) {
    const std::string kid = fixture::kLocalDeviceToken;
    EXPECT_EQ(postJson(web("/zirivive/v1/basic/file/mkdir"), {{"kid", kid}, {"path", space("/New")}}).code(), 0);
    // A path that climbs out of the folder is refused, and the listing below confirms that x was
    // not made inside it either.
    EXPECT_NE(postJson(web("/zirivive/v1/basic/file/mkdir"), {{"kid", kid}, {"path", space("/../x")}}).code(), 0);
    auto list = postJson(web("/zirivive/v1/basic/file/get_list"), {{"kid", kid}, {"path", space("")}, {"offset", 0}, {"len", 100}});
    ASSERT_EQ(list.code(), 0) << list.body;
    std::vector<std::string> names;
    const json files = list.envelope()["data"]["file_list"];
    for (auto& f : files) names.push_back(f["name"]);
    // The order is part of the check: the dot folder is listed and comes first, and New sits
    // between Music and Photos. The indexes used below rely on it, with Documents at 1.
    EXPECT_EQ(names, (std::vector<std::string>{".efs", "Documents", "Movies", "Music", "New", "Photos"}));
    EXPECT_EQ(files[1]["path"], space("/Documents"));
    EXPECT_EQ(files[1]["is_dir"], true);
    // Offset 4 of six entries leaves New and Photos, so count is 2 although 10 were asked for;
    // total_count still covers the whole folder.
    auto page = postJson(web("/zirivive/v1/basic/file/get_list"), {{"kid", kid}, {"path", space("")}, {"offset", 4}, {"len", 10}});
    EXPECT_EQ(page.envelope()["data"]["count"], 2);
    EXPECT_EQ(page.envelope()["data"]["total_count"], 6);
}

TEST_F(DeviceTest, WallpaperUploadOnTheControlPortIsSigned) {
    const auto dev = sim.localDevice();
    // The same seconds value goes into the address and into the signature, so it is taken once.
    const std::int64_t ts = g_get_real_time() / G_USEC_PER_SEC;
    const std::string url = "http://127.0.0.1:" + std::to_string(dev.controlPort) +
                            "/fixer/v1/tarnOS/uploadWallpaper?appId=" + sim.keys().appId + "&timestamp=" + std::to_string(ts);
    // The boundary must match the one in the content type below: two dashes before it open a part,
    // and two more after it end the body. The file name tries to climb out of the wallpaper
    // folder.
    const std::string body = std::string("--AaB03x\r\nContent-Disposition: form-data; name=\"kid\"\r\n\r\n") +
                             fixture::kLocalDeviceToken +
                             "\r\n--AaB03x\r\nContent-Disposition: form-data; name=\"file\"; filename=\"../20260101.png\"\r\n"
                             "Content-Type: image/png\r\n\r\nPNG\r\n--AaB03x--\r\n";
    const std::string type = "multipart/form-data; boundary=AaB03x";
    auto r = httpRequest("POST", url, body, {{"X-API-SIGN", Simulator::sign(sim.keys(), "", ts)}}, 5, type);
    ASSERT_EQ(r.code(), 0) << r.body;
    const std::string stored = r.envelope()["data"]["wallpaper_path"];
    // rfind with position 0 tests for a prefix: the stored path must begin with the wallpaper
    // folder.
    EXPECT_EQ(stored.rfind(space("/.wallpaper/"), 0), 0u);
    EXPECT_EQ(stored.find(".."), std::string::npos);
    // The same request without the signature header, so the signature is the one thing that can be
    // missed.
    EXPECT_EQ(httpRequest("POST", url, body, {}, 5, type).code(), code::kBadSign);
}

TEST_F(DeviceTest, TransferPortMovesFilesWithoutOverwriting) {
    const auto dev = sim.localDevice();
    const std::string base = "http://127.0.0.1:" + std::to_string(dev.transferPort) + "/transfer/v1/file?path=";
    gchar* p = g_uri_escape_string(space("/Music/new.mp3").c_str(), nullptr, FALSE);
    const std::string url = base + p;
    g_free(p);
    EXPECT_EQ(httpRequest("PUT", url, "ID3", {}, 5, "application/octet-stream").code(), 0);
    // The second upload to the same path must fail and leave the first contents, which the
    // download below confirms.
    EXPECT_NE(httpRequest("PUT", url, "XXX", {}, 5, "application/octet-stream").code(), 0);
    EXPECT_EQ(httpRequest("GET", url).body, "ID3");
}

// ---- faults ----

TEST_F(DeviceTest, EachFaultKindOnCloudAndDevice) {
    // The checks are plain function pointers, so the lambdas can't capture. One check serves both
    // the cloud and the device, which must therefore fail in the same way.
    struct Case {
        const char* name;
        Fault fault;
        void (*check)(const simtest::HttpResult&);
    } cases[] = {
        {"delay", Fault::delay(300),
         [](const simtest::HttpResult& r) {
             EXPECT_EQ(r.code(), 0);
             // The limit is 10 ms below the delay, which leaves room for timer rounding.
             EXPECT_GE(r.seconds, 0.29);
         }},
        {"http 500", Fault::http500(),
         [](const simtest::HttpResult& r) {
             EXPECT_EQ(r.status, 500);
             EXPECT_EQ(r.contentType, "text/html");
         }},
        {"html", Fault::html(),
         [](const simtest::HttpResult& r) {
             EXPECT_EQ(r.status, 200);
             EXPECT_EQ(r.contentType, "text/html");
             EXPECT_NE(r.body.find("<html>"), std::string::npos);
         }},
        {"not json", Fault::notJson(),
         [](const simtest::HttpResult& r) {
             EXPECT_EQ(r.status, 200);
             // The content type still claims JSON, so a client can notice this fault only by
             // parsing the body.
             EXPECT_EQ(r.contentType, "application/json");
             EXPECT_TRUE(r.envelope().is_discarded());
         }},
        {"close", Fault::close(),
         [](const simtest::HttpResult& r) {
             // Status 0 means that no HTTP answer arrived; the reason is then in error.
             EXPECT_EQ(r.status, 0);
             EXPECT_FALSE(r.error.empty());
         }},
        {"delayed close", Fault::close(200),
         [](const simtest::HttpResult& r) {
             EXPECT_EQ(r.status, 0);
             EXPECT_GE(r.seconds, 0.19);
         }},
        {"custom", Fault::custom(403, R"({"code": 77, "msg": "no"})"),
         [](const simtest::HttpResult& r) {
             EXPECT_EQ(r.status, 403);
             EXPECT_EQ(r.code(), 77);
         }},
    };
    const auto dev = sim.localDevice();
    const std::string cloudUrl = sim.cloudOrigin() + "/account/app/dorer/v1/getUserInfo";
    const std::string deviceUrl = web("/zirivive/v1/device/appInfo");
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cloud's fault is set on an exact path and the device's on a pattern ending in a
        // star, so both forms of matching are covered.
        sim.setFault(kCloud, "/account/app/dorer/v1/getUserInfo", c.fault);
        c.check(postJson(cloudUrl, {{"ak", fixture::kAccessToken}}));
        sim.clearFaults();
        sim.setFault(dev.deviceId, "/zirivive/v1/device/*", c.fault);
        c.check(postJson(deviceUrl, {{"kid", fixture::kLocalDeviceToken}}));
        sim.clearFaults();
        // A normal answer after clearing shows that nothing is carried over into the next case.
        EXPECT_EQ(postJson(deviceUrl, {{"kid", fixture::kLocalDeviceToken}}).code(), 0);
    }
}

TEST_F(DeviceTest, HangNeverAnswersButOthersStillDo) {
    sim.setFault(kCloud, "/account/app/dorer/v1/getUserInfo", Fault::hang());
    // The last argument is the client's timeout in seconds. The request has to run into it: at
    // least 0.9 seconds and no status.
    auto hung = postJson(sim.cloudOrigin() + "/account/app/dorer/v1/getUserInfo", {{"ak", fixture::kAccessToken}}, {}, 1);
    EXPECT_EQ(hung.status, 0);
    EXPECT_GE(hung.seconds, 0.9);
    // A neighbouring path on the same server must answer while the first request is still held, so
    // a hang may not block the server.
    EXPECT_EQ(postJson(sim.cloudOrigin() + "/account/app/dorer/v1/updateUserInfo", {{"ak", fixture::kAccessToken}}).code(), 0);
    // A delayed hang too; stopping the simulator with hung requests pending is clean.
    sim.setFault(kCloud, "/account/app/dorer/v1/getUserInfo", Fault::hang(50));
    EXPECT_EQ(postJson(sim.cloudOrigin() + "/account/app/dorer/v1/getUserInfo", {{"ak", fixture::kAccessToken}}, {}, 1).status, 0);
}

TEST_F(DeviceTest, FaultsCountDownAndExactPathsWin) {
    const std::string url = sim.cloudOrigin() + "/account/app/dorer/v1/getUserInfo";
    // The exact path wins while its count lasts. Requests one and two get the 500, the third falls
    // through to the star and gets HTML, and once the star is cleared the fourth gets the normal
    // answer.
    sim.setFault(kCloud, "/account/app/dorer/v1/getUserInfo", Fault::http500().withTimes(2));
    sim.setFault(kCloud, "*", Fault::html());
    EXPECT_EQ(postJson(url, {{"ak", fixture::kAccessToken}}).status, 500);
    EXPECT_EQ(postJson(url, {{"ak", fixture::kAccessToken}}).status, 500);
    EXPECT_EQ(postJson(url, {{"ak", fixture::kAccessToken}}).contentType, "text/html");
    sim.clearFault(kCloud, "*");
    EXPECT_EQ(postJson(url, {{"ak", fixture::kAccessToken}}).code(), 0);
}

TEST_F(DeviceTest, DeviceFaultsApplyToGatewayRoutes) {
    // The fault is set on the device, yet the request goes to the cloud, which passes it on by the
    // x-route header. The broken body must come back through the gateway unchanged enough to stay
    // unparsable.
    sim.setFault(fixture::kLocalDeviceId, "/zirivive/v1/device/appInfo", Fault::notJson());
    auto r = postJson(sim.cloudOrigin() + "/gateway/api/v2/proxy?accessToken=" + fixture::kAccessToken +
                          "&deviceId=" + fixture::kLocalDeviceId,
                      {{"kid", fixture::kLocalDeviceToken}},
                      {{"x-service", "vex-cloud"}, {"x-route", "/zirivive/v1/device/appInfo"}});
    EXPECT_TRUE(r.envelope().is_discarded()) << r.body;
}

TEST_F(DeviceTest, CustomReplyDataReplacesTheBuiltInAnswer) {
    sim.setReplyData(fixture::kLocalDeviceId, "/zirivive/v1/device/appInfo", {{"nginx_port", 1}});
    auto r = postJson(web("/zirivive/v1/device/appInfo"), {{"kid", fixture::kLocalDeviceToken}});
    // The whole object is compared, so a field left over from the built-in answer would fail the
    // test.
    EXPECT_EQ(r.envelope()["data"], json({{"nginx_port", 1}}));
}

TEST_F(DeviceTest, RequestLogKeepsMethodPathQueryHeadersAndBody) {
    // Emptying the log first makes the exact count below possible.
    sim.clearRequests();
    postJson(web("/zirivive/v1/device/appInfo?x=1%202"), {{"kid", fixture::kLocalDeviceToken}}, {{"X-Test", "yes"}});
    auto log = sim.requests(fixture::kLocalDeviceId);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/zirivive/v1/device/appInfo");
    // The query is logged as sent, still percent-encoded, while header names are looked up in
    // lower case.
    EXPECT_EQ(log[0].query, "x=1%202");
    EXPECT_EQ(log[0].headers["x-test"], "yes");
    EXPECT_EQ(json::parse(log[0].body)["kid"], fixture::kLocalDeviceToken);
    EXPECT_FALSE(log[0].viaGateway);
    // A request sent straight to the device must leave no entry under the cloud.
    EXPECT_TRUE(sim.requests(kCloud).empty());
    // The request was logged before this call, so the wait must also look at entries already
    // there, not just at new ones.
    auto seen = sim.waitForRequest([](const LoggedRequest& e) { return e.path == "/zirivive/v1/device/appInfo"; },
                                   std::chrono::milliseconds(10));
    EXPECT_TRUE(seen.has_value());
}

// ---- WebSocket ----

TEST_F(DeviceTest, WebSocketGreetsAnswersPingsAndPushes) {
    WsClient ws;
    ASSERT_TRUE(ws.connect("ws://127.0.0.1:" + std::to_string(sim.localDevice().webPort) + "/ws"));
    // The client may see the connection open before the simulator has counted it, so the count is
    // waited for.
    ASSERT_TRUE(simtest::pumpUntil([&] { return sim.webSocketCount(fixture::kLocalDeviceId) == 1; }));
    // dump(4) spreads the hello over several lines, and the simulator must still parse it. The
    // streamId has to come back in the answer.
    ws.send(json{{"kid", fixture::kLocalDeviceToken}, {"type", 1}, {"timestamp", 1}, {"streamId", "s-1"},
                 {"name", "abcdefghijklmnop"}}
                .dump(4));
    // The number is the total received so far, not the number of new messages, so the later waits
    // ask for 2 and 3.
    ASSERT_TRUE(ws.waitMessages(1));
    json hello = json::parse(ws.messages[0]);
    EXPECT_EQ(hello["type"], 1);
    EXPECT_EQ(hello["code"], 0);
    EXPECT_EQ(hello["streamId"], "s-1");

    ws.send(R"({"type": "ping"})");
    ASSERT_TRUE(ws.waitMessages(2));
    EXPECT_EQ(json::parse(ws.messages[1])["type"], "pong");

    // The return value is the number of sockets reached: one here, and none for the remote device
    // below, to which nobody is connected.
    EXPECT_EQ(sim.pushWebSocketMessage(fixture::kLocalDeviceId, R"({"event": "disk_changed"})"), 1);
    ASSERT_TRUE(ws.waitMessages(3));
    EXPECT_EQ(ws.messages[2], R"({"event": "disk_changed"})");
    // These are the messages from the client, the hello and the ping; the pushed one is not among
    // them.
    EXPECT_EQ(sim.webSocketMessages(fixture::kLocalDeviceId).size(), 2u);
    EXPECT_EQ(sim.pushWebSocketMessage(fixture::kRemoteDeviceId, "x"), 0);
}

TEST_F(DeviceTest, WebSocketHelloWithWrongTokenIsRefused) {
    WsClient ws;
    ASSERT_TRUE(ws.connect("ws://127.0.0.1:" + std::to_string(sim.localDevice().webPort) + "/ws"));
    ws.send(json{{"kid", "stale"}, {"type", 1}, {"streamId", "s"}}.dump());
    ASSERT_TRUE(ws.waitMessages(1));
    // The refusal comes as a normal message carrying the code, so the client has something to read
    // instead of just a closed socket.
    EXPECT_EQ(json::parse(ws.messages[0])["code"], code::kDeviceTokenInvalid);
}

TEST_F(DeviceTest, WebSocketDropsInThreeWays) {
    // The expected code is what the client reports. A close frame without a status shows as the
    // library's no-status value, and an abort leaves 0 because no close frame arrived.
    struct Case {
        WsDrop how;
        int code;
        const char* reason;
    } cases[] = {
        {WsDrop::CloseWithReason, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "device restarting"},
        {WsDrop::CloseNoReason, SOUP_WEBSOCKET_CLOSE_NO_STATUS, ""},
        {WsDrop::Abort, 0, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.how));
        WsClient ws;
        ASSERT_TRUE(ws.connect("ws://127.0.0.1:" + std::to_string(sim.localDevice().webPort) + "/ws"));
        // Dropping before the simulator has counted the socket could find nothing to drop.
        ASSERT_TRUE(simtest::pumpUntil([&] { return sim.webSocketCount(fixture::kLocalDeviceId) == 1; }));
        sim.dropWebSockets(fixture::kLocalDeviceId, c.how);
        ASSERT_TRUE(ws.waitClosed());
        EXPECT_EQ(ws.closeCode, c.code);
        EXPECT_EQ(ws.closeReason, c.reason);
        // The count must return to 0 before the next round, or its wait for 1 could be met by the
        // old socket.
        EXPECT_TRUE(simtest::pumpUntil([&] { return sim.webSocketCount(fixture::kLocalDeviceId) == 0; }));
    }
}

// ---- run modes ----

TEST(SimulatorModeTest, CallerContextAnswersWhileTheCallerPumps) {
    GMainContext* ctx = g_main_context_new();
    // The context is pushed before the simulator is made and started, so it is this thread's
    // default by then. The inner block destroys the simulator and the client before the context is
    // popped and released.
    g_main_context_push_thread_default(ctx);
    {
        Simulator::Options opt;
        opt.mode = Simulator::Mode::CallerContext;
        Simulator sim(opt);
        ASSERT_TRUE(sim.start());
        auto r = postJson(sim.cloudOrigin() + "/account/app/dorer/v1/getUserInfo", {{"ak", fixture::kAccessToken}});
        EXPECT_EQ(r.code(), 0) << r.error;
        WsClient ws;
        ASSERT_TRUE(ws.connect("ws://127.0.0.1:" + std::to_string(sim.localDevice().webPort) + "/ws"));
        ASSERT_TRUE(simtest::pumpUntil([&] { return sim.webSocketCount(fixture::kLocalDeviceId) == 1; }));
        EXPECT_EQ(sim.pushWebSocketMessage(fixture::kLocalDeviceId, "hi"), 1);
        EXPECT_TRUE(ws.waitMessages(1));
        sim.stop();
        EXPECT_FALSE(sim.running());
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
}

TEST(SimulatorModeTest, OwnThreadAnswersAWaiterOnTheDefaultContextAndRestarts) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    EXPECT_TRUE(sim.running());
    // The request is made from another thread; the waiter pumps the default context meanwhile.
    std::thread t([&] {
        // The thread gets a context of its own, so its request does not depend on the default
        // context, which the main thread is to pump meanwhile.
        GMainContext* c = g_main_context_new();
        g_main_context_push_thread_default(c);
        postJson(sim.cloudOrigin() + "/account/app/dorer/v1/getUserInfo", {{"ak", fixture::kAccessToken}});
        g_main_context_pop_thread_default(c);
        g_main_context_unref(c);
    });
    bool pumped = false;
    // This source sits on the default context and runs once. The flag can be set only if that
    // context is iterated, which is what waitForRequest has to do while it waits.
    g_idle_add([](gpointer d) -> gboolean {
        *static_cast<bool*>(d) = true;
        return G_SOURCE_REMOVE;
    }, &pumped);
    auto seen = sim.waitForRequest([](const LoggedRequest& e) { return e.path == "/account/app/dorer/v1/getUserInfo"; });
    // The thread uses sim and must be finished before the simulator is stopped below.
    t.join();
    EXPECT_TRUE(seen.has_value());
    EXPECT_TRUE(pumped);
    sim.stop();
    // The same object is started again, and the origin is asked for anew instead of being kept
    // from the first run.
    ASSERT_TRUE(sim.start());
    EXPECT_EQ(postJson(sim.cloudOrigin() + "/account/app/dorer/v1/getUserInfo", {{"ak", fixture::kAccessToken}}).code(), 0);
}

TEST(SimulatorModeTest, AddedDeviceListensAndIsBound) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    DeviceSpec spec;
    spec.deviceId = "EXTRA1";
    spec.uuid = "TUN-EXTRA";
    spec.kid = "kid-extra";
    spec.type = "Z9";
    // Left out of the tunnel targets on purpose; the service settings checked below must not
    // contain its uuid.
    spec.inTunnelTargets = false;
    spec.capabilities = {{"storage_pool", 1}};
    ASSERT_TRUE(sim.addDevice(spec));
    // The same device id a second time is refused.
    EXPECT_FALSE(sim.addDevice(spec));
    auto d = sim.device("EXTRA1");
    ASSERT_TRUE(d.has_value());
    auto r = postJson("http://127.0.0.1:" + std::to_string(d->webPort) + "/zirivive/v1/device/appInfo", {{"kid", "kid-extra"}});
    EXPECT_EQ(r.code(), 0);
    EXPECT_FALSE(sim.serviceJson()["tunnelTargets"].contains("TUN-EXTRA"));
    // The capabilities given in the spec must be found again in the cloud's list for the device's
    // type.
    auto funcs = httpRequest("GET", sim.cloudOrigin() + "/user/other/v1/funclist?deviceType=Z9&version=1");
    EXPECT_EQ(funcs.envelope()["data"]["func"], json({{"storage_pool", 1}}));
}

// ---- the program ----

TEST(DevicesimProgramTest, PrintsItsOriginAndWritesTheSettings) {
    char exe[PATH_MAX] = {};
    // readlink adds no terminator. The array is zeroed and one byte is held back, so the path ends
    // properly even when it fills the buffer.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    // The test's own folder and the tools folder share a parent: from /b/tests/app this gives
    // /b/tools/devicesim/zumak-devicesim.
    const auto program = std::filesystem::path(exe).parent_path().parent_path() / "tools/devicesim/zumak-devicesim";
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    // The process id keeps test runs going on at the same time from sharing a settings file.
    const std::string settings = std::string(g_get_tmp_dir()) + "/devicesim-prog-" + std::to_string(getpid()) + ".json";
    const char* argv[] = {program.c_str(), "--write-service-json", settings.c_str(), nullptr};
    GPid pid = 0;
    int out = -1;
    GError* err = nullptr;
    // Without the do-not-reap flag GLib would take care of the child itself, and the waitpid below
    // could not read its exit status. Only standard output is piped.
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                         nullptr, &pid, nullptr, &out, nullptr, &err))
        << (err ? err->message : "");
    // The stream takes over the descriptor, so the fclose at the end closes both.
    FILE* f = fdopen(out, "r");
    char line[256] = {};
    // Blocks until the program prints its first line, which also marks the moment it is ready. The
    // settings file is read right after, so it has to be written before that line.
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    std::string origin(line);
    ASSERT_EQ(origin.rfind("listening http://127.0.0.1:", 0), 0u) << origin;
    // "listening " is 10 characters long. With port 8080 the newline is at 31, so 21 characters
    // from position 10 give the address without the newline.
    origin = origin.substr(10, origin.find('\n') - 10);
    std::ifstream in(settings);
    json j = json::parse(in, nullptr, false);
    EXPECT_EQ(j["origin"], origin);
    EXPECT_EQ(postJson(origin + "/account/app/dorer/v1/getUserInfo", {{"ak", fixture::kAccessToken}}).code(), 0);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // WIFEXITED is false for a process killed by a signal, so the program has to catch SIGTERM and
    // leave with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    fclose(f);
    g_spawn_close_pid(pid);
    std::remove(settings.c_str());
}

TEST(SimulatorLogTest, OldestEntriesGoBeyondTheCap) {
    Simulator::Options opt;
    opt.maxLoggedRequests = 4;
    Simulator sim(opt);
    ASSERT_TRUE(sim.start());
    // Five requests, n=0 to n=4, against a cap of 4.
    for (int i = 0; i < 5; ++i) httpRequest("GET", sim.cloudOrigin() + "/mvos/?n=" + std::to_string(i));
    auto log = sim.requests();
    ASSERT_FALSE(log.empty());
    // An upper limit and not an exact count: dropping several old entries at once also passes, as
    // long as the newest one is kept.
    EXPECT_LE(log.size(), 4u);
    EXPECT_EQ(log.back().query, "n=4");
}

TEST_F(DeviceTest, WebSocketAnswersProtocolPings) {
    // A raw client, so the ping frame is exactly what goes on the wire.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(sim.localDevice().webPort));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // A read that gets nothing for 5 seconds fails, so a missing pong ends the test instead of
    // hanging it.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string handshake =
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ASSERT_EQ(write(fd, handshake.data(), handshake.size()), static_cast<ssize_t>(handshake.size()));
    std::string in;
    char buf[512];
    // TCP may deliver the answer in pieces, so reading goes on until the blank line that ends the
    // headers.
    while (in.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(fd, buf, sizeof buf);
        ASSERT_GT(n, 0);
        in.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(in.rfind("HTTP/1.1 101", 0), 0u) << in;
    // Just the headers are removed; frame bytes that came in the same read stay in the buffer.
    in.erase(0, in.find("\r\n\r\n") + 4);
    const unsigned char mask[4] = {1, 2, 3, 4};
    const char payload[] = "beat";
    // 0x89 is the final-fragment bit with opcode 9, a ping. The second byte is the mask bit plus
    // the payload length, 4.
    std::string frame = {static_cast<char>(0x89), static_cast<char>(0x80 | 4)};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    // Frames from a client must be masked: each byte is XORed with the mask byte at its place, so
    // b (0x62) with 1 is sent as 0x63.
    for (int i = 0; i < 4; ++i) frame += static_cast<char>(payload[i] ^ mask[i]);
    ASSERT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    // Two header bytes and four of payload make up the whole pong.
    while (in.size() < 6) {
        ssize_t n = read(fd, buf, sizeof buf);
        ASSERT_GT(n, 0);
        in.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(static_cast<unsigned char>(in[0]), 0x8A);  // final pong
    EXPECT_EQ(static_cast<unsigned char>(in[1]), 4);     // unmasked, four bytes
    EXPECT_EQ(in.substr(2, 4), "beat");
    close(fd);
}

TEST_F(DeviceTest, FaultsOnTheWebSocketPathFailTheUpgrade) {
    const std::string url = "ws://127.0.0.1:" + std::to_string(sim.localDevice().webPort) + "/ws";
    for (const Fault& f : {Fault::http500(), Fault::close(), Fault::html()}) {
        SCOPED_TRACE(static_cast<int>(f.kind));
        // Each fault is good for one request and is used up by the refused upgrade, so the last
        // connect succeeds without clearing anything.
        sim.setFault(fixture::kLocalDeviceId, "/ws", f.withTimes(1));
        WsClient refused;
        EXPECT_FALSE(refused.connect(url));
        EXPECT_EQ(sim.webSocketCount(fixture::kLocalDeviceId), 0);
    }
    WsClient fine;
    EXPECT_TRUE(fine.connect(url));
    // The simulator logs an upgrade once it has taken the connection over, which may be after the client
    // has seen the answer.
    simtest::pumpUntil([&] { return sim.requestsTo(fixture::kLocalDeviceId, "/ws").size() >= 4; }, 5);
    // Three refused upgrades and the accepted one: a request answered by a fault is logged too.
    EXPECT_EQ(sim.requestsTo(fixture::kLocalDeviceId, "/ws").size(), 4u);
}
