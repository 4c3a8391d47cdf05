// The session manager's cloud and device-proxy calls against the simulated cloud and device: request shapes,
// the session chains (login, device detail with capabilities, my space, status) and their failure paths.
#include "http_fixture.h"
#include "support/Pictures.h"

#include "core/JsonValues.h"
#include "core/ZMSDKTools.h"
#include "core/net/ZMHttpURL.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <functional>
#include <random>
#include <regex>

namespace {

using json = nlohmann::ordered_json;
using zm::sim::Fault;
using zm::sim::FaultKind;
using zm::sim::kCloud;
using zm::test::Reply;
namespace fx = zm::sim::fixture;

// With exceptions turned off, a body that is not JSON gives a discarded value instead of a throw,
// so the fault shows up as a failed comparison in the test that asked. The type is ordered_json,
// whose objects compare as sequences: the expected bodies below must list their keys in the order
// in which they are sent.
json bodyOf(const zm::sim::LoggedRequest& r) { return json::parse(r.body, nullptr, false); }

// The device manager is a single object shared by the tests in the process, so what one test
// stores in it is still there for the next. SetUp therefore signs in again and puts the simulator
// settings and space paths that these tests change back to a known start. A test that needs a
// particular capability table sets it itself.
class Session : public zm::test::SimulatorTest {
protected:
    void SetUp() override {
        SimulatorTest::SetUp();
        signIn();
        // The login test reads this table back through the manager: transcoder is present and
        // storage_pool is absent, so supportTranscoder() must turn true and supportStorageTool()
        // false.
        sim_->setCapabilities(fx::kLocalDeviceId, nlohmann::json{{"new_p2ptun", 1}, {"transcoder", 1}});
        sim_->setUpgradeProgress(fx::kLocalDeviceId, false, 0);
        sim_->setDiskStatus(fx::kLocalDeviceId, 0);
        // Emptied so that a path found later must come from the call under test and not from an
        // earlier test.
        dm().setMySpacePath("");
        dm().setSecretSpacePath("");
    }
    static ZMDeviceManager& dm() { return ZMFunctionTools::singleDeviceManager(); }
    // The server is either kCloud or a device id. A fault on a device is set on the device's own
    // route (/zirivive/v1/...), not on the /gateway/api/... path under which the cloud logs the
    // same call.
    void fault(const std::string& server, const std::string& path, FaultKind kind) {
        Fault f;
        f.kind = kind;
        sim_->setFault(server, path, f);
    }
    // Replaces the data of the device's answer on one route. The route is again the device's own,
    // so one override serves whichever gateway path the manager uses to reach it.
    void deviceData(const std::string& route, const nlohmann::json& data) {
        sim_->setReplyData(fx::kLocalDeviceId, route, data);
    }
};

// The steps build on each other: the detail call loads the capability table, and that table then
// decides which list the my space call asks for. Changing their order changes the requests
// expected below.
TEST_F(Session, LoginChainFillsTheSession) {
    Reply account;
    dm().acquireDeviceAccountInfoWithUserId(std::string(fx::kUserId), account.block());
    ASSERT_TRUE(account.wait());
    ASSERT_EQ(account->responseCode(), 0);
    auto model = ZMDorerAccountModel::initWithDicInfo(account->responseData());
    EXPECT_EQ(model.phoneNumber, fx::kPhone);
    auto req = onlyRequest();
    EXPECT_EQ(req.path, "/account/app/dorer/v1/getUserInfo");
    EXPECT_EQ(bodyOf(req), (json{{"ak", fx::kAccessToken}, {"userId", fx::kUserId}}));

    // This is a copy, so the changed address reaches the session only through
    // setCurrentConnectDevice.
    ZMDeviceInfo device = dm().currentConnectDevice();
    device.ip = "192.0.2.1";  // replaced by the detail's address
    dm().setCurrentConnectDevice(device);
    // The log is emptied between steps because the checks count requests; the account request
    // would otherwise make the two expected below three.
    sim_->clearRequests();
    Reply detail;
    dm().adminGetDeviceDetailInfoWithDeviceId(fx::kLocalDeviceId, detail.block());
    ASSERT_TRUE(detail.wait());
    ASSERT_EQ(detail->responseCode(), 0);
    const auto* record = detail->responseRecord<ZMDeviceDetailInfo>();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->versionCode, fx::kFirmwareVersion);
    EXPECT_EQ(dm().currentConnectDetailDevice()->device_id, fx::kLocalDeviceId);
    EXPECT_EQ(dm().currentConnectDevice().ip, fx::kAdvertisedLocalIp);
    EXPECT_TRUE(dm().supportTranscoder());
    EXPECT_FALSE(dm().supportStorageTool());
    auto cloud = sim_->requests(kCloud);
    // One detail call makes two cloud requests, first the detail and then the capability list for
    // the device type and firmware version. Both are in the log by the time the reply arrives, and
    // the new capabilities are already in force, so a caller may rely on them in its completion.
    ASSERT_EQ(cloud.size(), 2u);
    EXPECT_EQ(cloud[0].path, "/gateway/api/v1/device/dev/get_info");
    EXPECT_EQ(cloud[0].query, std::string("accessToken=") + fx::kAccessToken + "&deviceId=" + fx::kLocalDeviceId);
    EXPECT_EQ(bodyOf(cloud[0]), (json{{"kid", fx::kLocalDeviceToken}, {"ssig", ZMHttpURL::detailSsig()}}));
    EXPECT_EQ(cloud[1].method, "GET");
    EXPECT_EQ(cloud[1].path, "/user/other/v1/funclist");
    EXPECT_EQ(cloud[1].query, std::string("deviceType=") + fx::kDeviceType + "&version=" + fx::kFirmwareVersion);
    // The capability list is asked for without a signature header.
    EXPECT_FALSE(cloud[1].headers.count("x-api-sign"));

    sim_->clearRequests();
    Reply space;
    // The capabilities just loaded hold neither storage_pool nor spaceListV2, so this takes the v1
    // space list.
    dm().getMySpacePathComplation(space.block());
    ASSERT_TRUE(space.wait());
    ASSERT_EQ(space->responseCode(), 0);
    EXPECT_EQ(space->responseData(), fx::kMySpacePath);
    EXPECT_EQ(dm().mySpacePath(), fx::kMySpacePath);
    // The secret path is derived from my space, not fetched: a my space of /p1 would give
    // /p1/.efs. One request therefore fills both paths.
    EXPECT_EQ(dm().secretSpacePath(), std::string(fx::kMySpacePath) + "/.efs");
    EXPECT_EQ(onlyRequest().path, "/gateway/api/v1/basic/file/get_space_list");
}

TEST_F(Session, DetailKeepsOldCapabilitiesWhenTheCapabilityCallFails) {
    // The seed is a key the simulated device does not report, while transcoder is one it does.
    // Afterwards spaceListV2 must still count and transcoder must not, which shows that the old
    // table was kept whole, neither emptied nor merged.
    dm().setDeviceSupportFunctionsDic(json{{"spaceListV2", 1}});
    fault(kCloud, "/user/other/v1/funclist", FaultKind::Http500);
    Reply detail;
    dm().adminGetDeviceDetailInfoWithDeviceId(fx::kLocalDeviceId, detail.block());
    ASSERT_TRUE(detail.wait());
    // The failure of the second request does not spoil the first: the caller still gets code 0 and
    // the detail record.
    EXPECT_EQ(detail->responseCode(), 0);
    EXPECT_TRUE(detail->responseRecord<ZMDeviceDetailInfo>());
    EXPECT_TRUE(dm().supportProSpaceList());
    EXPECT_FALSE(dm().supportTranscoder());
}

TEST_F(Session, DetailWithDataThatIsNotAnObjectChangesNothing) {
    // Cleared first, since a detail left by an earlier test would make the check for an absent
    // detail fail.
    dm().setCurrentConnectDetailDevice(std::nullopt);
    const std::string ipBefore = dm().currentConnectDevice().ip;
    deviceData("/zirivive/v1/device/dev/get_info", nlohmann::json::array({1, 2}));
    Reply detail;
    dm().adminGetDeviceDetailInfoWithDeviceId(fx::kLocalDeviceId, detail.block());
    ASSERT_TRUE(detail.wait());
    EXPECT_EQ(detail->responseCode(), 0);
    // The call itself succeeded, so the caller gets code 0 and the raw array, but no record is
    // made from it.
    EXPECT_EQ(detail->responseData(), json::array({1, 2}));
    EXPECT_FALSE(detail->hasResponseRecord());
    EXPECT_FALSE(dm().currentConnectDetailDevice());
    EXPECT_EQ(dm().currentConnectDevice().ip, ipBefore);
    // The chain stops at the unusable detail: no capability request follows.
    EXPECT_EQ(sim_->requestsTo(kCloud, "/user/other/v1/funclist").size(), 0u);
}

// The capability table picks the request: storage_pool wins when spaceListV2 is there too,
// spaceListV2 comes next, and an empty table falls back to the v1 list. The simulator's three
// answers lead to the same path, so only the request tells the variants apart.
TEST_F(Session, MySpaceVariantsByCapability) {
    struct Case {
        const char* name;
        json caps;
        const char* service;  // nullptr: the v1 space list
        const char* route;
    } cases[] = {
        {"storage pool first", json{{"storage_pool", 1}, {"spaceListV2", 1}}, "vex-storage", "/zirivive/v1/storage/list"},
        {"spaces list", json{{"spaceListV2", 1}}, "vex-cloud", "/zirivive/v1/basic/file/spaces"},
        {"v1 space list", json::object(), nullptr, nullptr},
    };
    for (auto& c : cases) {
        sim_->clearRequests();
        dm().setDeviceSupportFunctionsDic(c.caps);
        Reply r;
        dm().getMySpacePathComplation(r.block());
        ASSERT_TRUE(r.wait());
        EXPECT_EQ(r->responseCode(), 0) << c.name;
        EXPECT_EQ(dm().mySpacePath(), fx::kMySpacePath) << c.name;
        auto req = onlyRequest();
        // The two newer lists share one proxy path and name their target in the x-service and
        // x-route headers. The v1 list has a gateway path of its own, so the headers are not
        // looked at there.
        if (c.service) {
            EXPECT_EQ(req.path, "/gateway/api/v2/proxy") << c.name;
            EXPECT_EQ(req.headers["x-service"], c.service) << c.name;
            EXPECT_EQ(req.headers["x-route"], c.route) << c.name;
            EXPECT_EQ(bodyOf(req), (json{{"kid", fx::kLocalDeviceToken}})) << c.name;
        } else {
            EXPECT_EQ(req.path, "/gateway/api/v1/basic/file/get_space_list") << c.name;
        }
    }
}

TEST_F(Session, MySpacePathChoiceAndMissingPaths) {
    dm().setDeviceSupportFunctionsDic(json{{"storage_pool", 1}});
    // Both /a and /c count as system disks, as the flag is accepted as the number 1 and as the
    // text "1". The scan does not stop at /a, so /c is the result.
    deviceData("/zirivive/v1/storage/list",
               {{"storage_list", nlohmann::json::array({{{"path", "/a"}, {"is_system_disk", 1}},
                                                        {{"path", "/b"}, {"is_system_disk", 0}},
                                                        {{"path", "/c"}, {"is_system_disk", "1"}}})}});
    Reply later;
    dm().getMySpacePathComplation(later.block());
    ASSERT_TRUE(later.wait());
    EXPECT_EQ(later->responseData(), "/c");  // the later system disk wins

    // The device answers properly here but lists no system disk. That must become an error of the
    // manager's own, and the path stored by the previous call must survive it.
    deviceData("/zirivive/v1/storage/list", {{"storage_list", nlohmann::json::array({{{"path", "/b"}, {"is_system_disk", 0}}})}});
    Reply none;
    dm().getMySpacePathComplation(none.block());
    ASSERT_TRUE(none.wait());
    EXPECT_EQ(none->responseCode(), ZMResponseInfo::kUnknownError);
    EXPECT_EQ(dm().mySpacePath(), "/c");  // unchanged

    // The spaces list: my space is the first of the user's partitions.
    dm().setDeviceSupportFunctionsDic(json{{"spaceListV2", 1}});
    // Two partitions are needed to tell the rule apart from the storage list's: here the first
    // match is taken, there the last.
    deviceData("/zirivive/v1/basic/file/spaces",
               {{"user", {{"partitions", nlohmann::json::array({{{"path", "/p1"}}, {{"path", "/p2"}}})}}}});
    Reply first;
    dm().getMySpacePathComplation(first.block());
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(first->responseData(), "/p1");
    EXPECT_EQ(dm().mySpacePath(), "/p1");

    dm().setDeviceSupportFunctionsDic(json::object());
    // Three answers without a usable space. In the first, the private internal entry has an empty
    // path and the entry with a path is public, so neither will do; in the second the list is a
    // text; in the third the whole data is a text. None may throw or be reported as success.
    for (auto data : {nlohmann::json{{"space_list", nlohmann::json::array({{{"path", ""}, {"is_public", 0}, {"is_external", 0}},
                                                                            {{"path", "/pub"}, {"is_public", 1}}})}},
                      nlohmann::json{{"space_list", "not a list"}}, nlohmann::json("text")}) {
        deviceData("/zirivive/v1/basic/file/get_space_list", data);
        Reply r;
        dm().getMySpacePathComplation(r.block());
        ASSERT_TRUE(r.wait());
        EXPECT_EQ(r->responseCode(), ZMResponseInfo::kUnknownError) << data.dump();
    }
    // A failed call passes its own code through.
    fault(fx::kLocalDeviceId, "/zirivive/v1/basic/file/get_space_list", FaultKind::Http500);
    Reply failed;
    dm().getMySpacePathComplation(failed.block());
    ASSERT_TRUE(failed.wait());
    EXPECT_EQ(failed->responseCode(), ZMResponseInfo::kNotJson);
}

// The status call first asks for the upgrade progress and goes on to the device status only if no
// upgrade is under way.
TEST_F(Session, DeviceStatusWaitsForAFinishedUpgrade) {
    // Both values count. Running at 99 stops the call with kUpgradeRunning; running at 100 is
    // taken as finished; and when nothing runs, a leftover progress of 10 is ignored.
    struct Case {
        bool running;
        int progress;
        std::int64_t code;
        bool statusSent;
    } cases[] = {{true, 99, ZMDeviceManager::kUpgradeRunning, false}, {true, 100, 0, true}, {false, 10, 0, true}};
    for (auto& c : cases) {
        sim_->clearRequests();
        sim_->setUpgradeProgress(fx::kLocalDeviceId, c.running, c.progress);
        Reply r;
        dm().getDeviceStatusWithDorerAccessToken(fx::kAccessToken, fx::kLocalDeviceId, r.block());
        ASSERT_TRUE(r.wait());
        EXPECT_EQ(r->responseCode(), c.code) << c.progress;
        EXPECT_EQ(sim_->requestsTo(kCloud, "/app/api/dorer/v3/devStatus").size(), c.statusSent ? 1u : 0u) << c.progress;
        // The progress is asked for exactly once in each case, including those in which the status
        // request follows.
        auto ota = sim_->requestsTo(kCloud, "/ota/v1/device/queryProgress");
        ASSERT_EQ(ota.size(), 1u);
        EXPECT_EQ(ota[0].query, std::string("accessToken=") + fx::kAccessToken);
        // This body carries fileSsig, while the device detail request carries detailSsig; the two
        // are not interchangeable in these checks.
        EXPECT_EQ(bodyOf(ota[0]), (json{{"deviceId", fx::kLocalDeviceId}, {"ssig", ZMHttpURL::fileSsig()}}));
    }
    // The upgrade state is set back before the disk status is changed, so that the status request
    // is sent and its record can be read.
    sim_->setUpgradeProgress(fx::kLocalDeviceId, false, 0);
    sim_->setDiskStatus(fx::kLocalDeviceId, 3001, 2);
    Reply disk;
    dm().getDeviceStatusWithDorerAccessToken(fx::kAccessToken, fx::kLocalDeviceId, disk.block());
    ASSERT_TRUE(disk.wait());
    ASSERT_TRUE(disk->responseRecord<ZMDeviceStatusInfo>());
    EXPECT_EQ(disk->responseRecord<ZMDeviceStatusInfo>()->deviceStatus, 3001);
    EXPECT_EQ(disk->responseRecord<ZMDeviceStatusInfo>()->diskMode, 2);

    // A storage-pool device is healthy without asking.
    sim_->clearRequests();
    dm().setDeviceSupportFunctionsDic(json{{"storage_pool", 1}});
    Reply pool;
    dm().getDeviceStatusWithDorerAccessToken(fx::kAccessToken, fx::kLocalDeviceId, pool.block());
    ASSERT_TRUE(pool.wait());
    EXPECT_EQ(pool->responseCode(), 0);
    ASSERT_TRUE(pool->responseRecord<ZMDeviceStatusInfo>());
    // The simulator still holds disk status 3001 from the step above, so a 0 here can only have
    // been filled in by the manager itself.
    EXPECT_EQ(pool->responseRecord<ZMDeviceStatusInfo>()->deviceStatus, 0);
    EXPECT_EQ(sim_->requestsTo(kCloud, "/app/api/dorer/v3/devStatus").size(), 0u);
}

// These calls differ only in route and body, so one loop checks the rest of the shape. A missing
// path list is sent as an empty array, not left out and not null.
TEST_F(Session, ProxyCallsOfTheDevice) {
    struct Case {
        const char* name;
        // Each case wraps its call in a function that takes just the completion, which hides the
        // differing parameter lists from the loop.
        std::function<void(ZMResponseBlock)> call;
        const char* route;
        json body;
    } cases[] = {
        {"ports", [](ZMResponseBlock b) { dm().getDevicePortsInfoComplation(b); }, "/zirivive/v1/device/appInfo",
         json{{"kid", fx::kLocalDeviceToken}}},
        {"album settings", [](ZMResponseBlock b) { dm().acquirePhotoAlbumSetInfoWithResponseBlock(b); },
         "/zirivive/v1/photoAlbum/gallery/setting", json{{"kid", fx::kLocalDeviceToken}}},
        {"album create", [](ZMResponseBlock b) { dm().createPhotoAlbumWithPaths(std::vector<std::string>{std::string(fx::kMySpacePath) + "/P"}, b); },
         "/zirivive/v1/photoAlbum/gallery/batchCreate",
         json{{"kid", fx::kLocalDeviceToken}, {"path", {std::string(fx::kMySpacePath) + "/P"}}}},
        {"album create without paths", [](ZMResponseBlock b) { dm().createPhotoAlbumWithPaths(std::nullopt, b); },
         "/zirivive/v1/photoAlbum/gallery/batchCreate", json{{"kid", fx::kLocalDeviceToken}, {"path", json::array()}}},
    };
    for (auto& c : cases) {
        sim_->clearRequests();
        Reply r;
        c.call(r.block());
        ASSERT_TRUE(r.wait()) << c.name;
        EXPECT_EQ(r->responseCode(), 0) << c.name;
        auto req = onlyRequest();
        EXPECT_EQ(req.path, "/gateway/api/v2/proxy") << c.name;
        EXPECT_EQ(req.query, std::string("accessToken=") + fx::kAccessToken + "&deviceId=" + fx::kLocalDeviceId);
        EXPECT_EQ(req.headers["x-service"], "vex-cloud") << c.name;
        EXPECT_EQ(req.headers["x-route"], c.route) << c.name;
        EXPECT_EQ(bodyOf(req), c.body) << c.name;
    }
    Reply ports;
    dm().getDevicePortsInfoComplation(ports.block());
    ASSERT_TRUE(ports.wait());
    // The simulated device's real web port must come back in nginx_port, so the data is the
    // device's own and not a fixed sample.
    EXPECT_EQ(zm::jsonv::integer(ports->responseData(), "nginx_port"), sim_->localDevice().webPort);
}

TEST_F(Session, DiskAndFileListsBecomeRecords) {
    Reply disks;
    dm().getDeviceSpaceListComplation(disks.block());
    ASSERT_TRUE(disks.wait());
    ASSERT_EQ(disks->responseCode(), 0);
    ASSERT_TRUE(disks->responseRecord<std::vector<ZMDiskInfo>>());
    EXPECT_EQ(onlyRequest().path, "/gateway/api/v1/device/disk/get_list");

    // A leading slash is added and a trailing one dropped, so "a/b/" becomes "/a/b", while the
    // root keeps its only slash. No path at all means the root, but an empty text stays empty: the
    // two are different inputs.
    const std::pair<std::optional<std::string>, std::string> paths[] = {
        {std::nullopt, "/"}, {"", ""}, {"/", "/"}, {"a/b/", "/a/b"}, {"/a/b", "/a/b"}, {"a", "/a"}};
    for (auto& [in, out] : paths) EXPECT_EQ(ZMDeviceManager::normalisedListPath(in), out) << in.value_or("(none)");

    sim_->clearRequests();
    Reply list;
    // The path goes out without its trailing slash, and 0, 50 and 1 go out as offset, len and
    // sort_type. The 3 and the true have no key in the body, which the exact comparison below
    // would show.
    dm().dmNasGetFileListWithPath(std::string(fx::kMySpacePath) + "/", 3, 0, 50, 1, true, list.block());
    ASSERT_TRUE(list.wait());
    ASSERT_EQ(list->responseCode(), 0);
    EXPECT_TRUE(list->responseRecord<ZMFileListResponse>());
    EXPECT_EQ(bodyOf(onlyRequest()), (json{{"kid", fx::kLocalDeviceToken}, {"path", fx::kMySpacePath}, {"offset", 0},
                                           {"len", 50}, {"sort_type", 1}}));
    Reply missing;
    // A path the device does not have must give an error code and no data, so callers have to look
    // at the code before the data.
    dm().dmNasGetFileListWithPath(std::string("/no/such"), 0, 0, 10, 0, false, missing.block());
    ASSERT_TRUE(missing.wait());
    EXPECT_NE(missing->responseCode(), 0);
    EXPECT_FALSE(missing->hasResponseData());
}

// Without a token the manager must not go to the network at all, and it completes before the call
// returns. Callers must therefore be ready for their block to run inside the call.
TEST_F(Session, CloudCallsWithoutAnAccessTokenAnswerAtOnce) {
    dm().setAccessToken("");
    int calls = 0;
    std::int64_t code = 0;
    auto block = [&](const ZMResponseInfoPtr& i) {
        ++calls;
        code = i->responseCode();
    };
    dm().acquireDeviceAccountInfoWithUserId(std::nullopt, block);
    EXPECT_EQ(calls, 1);  // synchronously
    // Both run their block before returning as well, which brings the count from 1 to 3.
    dm().upDateDeviceAccountInfoWithNickName(std::string("n"), std::nullopt, block);
    dm().upDateDeviceAccountIconWithIcon({1, 2, 3}, block);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(code, ZMResponseInfo::kUnknownError);
    dm().acquireDeviceAccountInfoWithUserId(std::nullopt, nullptr);  // no completion: nothing to call
    // Runs the main loop for a moment so that a request queued by mistake has time to reach the
    // log before it is found empty.
    zm::platform::pumpUntil([] { return false; }, 0.05);
    EXPECT_TRUE(sim_->requests().empty());
}

TEST_F(Session, AccountBindingTokenAndUpdateCallShapes) {
    Reply token;
    // The absent third value is still sent, as an empty client_unique_key. The optional values in
    // the binding call below are treated the same way.
    dm().acquireDeviceAccessToken(std::string(fx::kLocalDeviceId), std::string(fx::kDeviceType), std::nullopt, token.block());
    ASSERT_TRUE(token.wait());
    EXPECT_EQ(zm::jsonv::text(token->responseData(), "kid"), fx::kLocalDeviceToken);
    auto req = onlyRequest();
    EXPECT_EQ(req.path, "/app/api/dorer/v3/devAccessTokenV2");
    // The timestamp changes from run to run, so the query is matched by a pattern of ten digits
    // instead of a fixed text.
    EXPECT_TRUE(std::regex_match(req.query, std::regex("appId=" + ZMHttpURL::appID() + "&timestamp=[0-9]{10}")));
    EXPECT_FALSE(req.headers.count("x-api-sign"));
    EXPECT_EQ(bodyOf(req), (json{{"ak", fx::kAccessToken}, {"deviceId", fx::kLocalDeviceId},
                                 {"deviceType", fx::kDeviceType}, {"client_unique_key", ""}}));

    sim_->clearRequests();
    Reply bind;
    // The last argument is 7, yet the body is expected to hold bindType 1: the number is not
    // passed through as it is.
    dm().deviceBindDorerAccountStatuWithUserId(std::nullopt, std::string(fx::kLocalDeviceId), std::nullopt, 7, bind.block());
    ASSERT_TRUE(bind.wait());
    EXPECT_EQ(bind->responseCode(), zm::sim::code::kDeviceBound);
    EXPECT_EQ(bodyOf(onlyRequest()), (json{{"ak", fx::kAccessToken}, {"userId", ""}, {"deviceId", fx::kLocalDeviceId},
                                           {"deviceType", ""}, {"bindType", 1}}));

    sim_->clearRequests();
    Reply update;
    dm().upDateDeviceAccountInfoWithNickName(std::string("Neo"), std::string("http://img/x.jpg"), update.block());
    ASSERT_TRUE(update.wait());
    EXPECT_EQ(update->responseCode(), 0);
    // The image address travels under the key uesrImage. The comparison is exact, so this spelling
    // is part of the request's shape.
    EXPECT_EQ(bodyOf(onlyRequest()), (json{{"ak", fx::kAccessToken}, {"nickname", "Neo"}, {"uesrImage", "http://img/x.jpg"}}));
}

// The signature itself is not looked at here; the code 0 in each reply stands for the cloud having
// accepted the request.
TEST_F(Session, SignedCallsPassTheCloudsSignatureCheck) {
    Reply errors;
    dm().getLatestErrCodeDetailResponseBlock(errors.block());
    ASSERT_TRUE(errors.wait());
    EXPECT_EQ(errors->responseCode(), 0);
    EXPECT_EQ(onlyRequest().method, "GET");

    sim_->clearRequests();
    Reply phone;
    // The area code loses its plus sign on the way: "+86" is sent as "86".
    dm().judgePhoneNumberHaveRegisted(std::string(fx::kPhone), std::string("+86"), phone.block());
    ASSERT_TRUE(phone.wait());
    EXPECT_EQ(phone->responseCode(), 0);
    EXPECT_EQ(bodyOf(onlyRequest()), (json{{"areaCode", "86"}, {"phone", fx::kPhone}}));

    // Must be newer than the 1.9.0 reported below, so that the answer has status 1.
    sim_->setLatestAppVersion("2.0.0");
    sim_->clearRequests();
    Reply update;
    dm().checkAppUpdateWithVersion(std::string("1.9.0"), 5, update.block());
    ASSERT_TRUE(update.wait());
    EXPECT_EQ(update->responseCode(), 0);
    EXPECT_EQ(zm::jsonv::integer(update->responseData(), "status"), 1);
    EXPECT_EQ(bodyOf(onlyRequest()),
              (json{{"productId", "MAC01"}, {"version", "1.9.0.0"}, {"mac", "00:11:22:33:44:55"}, {"language", 1}}));
    EXPECT_EQ(ZMDeviceManager::updateCheckVersionText(std::string("1.2")), "1.2.0");
    EXPECT_EQ(ZMDeviceManager::updateCheckVersionText(std::string("1.2.3.4")), "1.2.3.4");
    EXPECT_EQ(ZMDeviceManager::updateCheckVersionText(std::nullopt), "");
}

TEST_F(Session, QueryValuesArePercentEncoded) {
    // Holds characters with a meaning of their own in a query. Unencoded, the & would end the
    // token after "a" and begin another parameter, and the + could be read as a space. The space
    // itself must become %20, not +.
    dm().setAccessToken("a&b=c d+e");
    Reply r;
    dm().getDevicePortsInfoComplation(r.block());
    ASSERT_TRUE(r.wait());
    EXPECT_EQ(onlyRequest().query, std::string("accessToken=a%26b%3Dc%20d%2Be&deviceId=") + fx::kLocalDeviceId);
    // The made-up token is refused, but the request was sent, which is what this test needs.
    EXPECT_EQ(r->responseCode(), zm::sim::code::kTokenExpired);
}

// Random pixels hardly compress, so the encoded picture stays about as large as its pixels, which
// a plain picture would not. The fixed seed gives the same pixels on each run.
std::vector<std::uint8_t> noiseImage(int w, int h, const char* type) {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    std::mt19937 rng(7);
    guchar* px = gdk_pixbuf_get_pixels(pb);
    // Rows may be padded beyond w * 3 bytes, so each row's start is found through the stride and
    // only the pixel bytes are filled.
    const int stride = gdk_pixbuf_get_rowstride(pb);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) px[y * stride + x] = static_cast<guchar>(rng());
    const std::string bytes = zm::test::encodedPicture(pb, type);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

TEST_F(Session, AvatarIsShrunkBelowTheLimitAndUploaded) {
    // 1200 x 1000 x 3 gives 3,600,000 bytes, well over the limit of 1,048,576, so shrinking cannot
    // be skipped.
    const auto big = noiseImage(1200, 1000, "png");  // about 3.6 MB of pixels
    const auto shrunk = ZMDeviceManager::shrinkIconBytes(big);
    EXPECT_LE(shrunk.size(), 1048576u);
    // An assertion, not an expectation, because the next lines index into the bytes and must not
    // run on a shorter result.
    ASSERT_GE(shrunk.size(), 3u);
    EXPECT_EQ(shrunk[0], 0xFF);  // JPEG
    EXPECT_EQ(shrunk[1], 0xD8);

    const auto small = noiseImage(40, 30, "png");
    const auto kept = ZMDeviceManager::shrinkIconBytes(small);
    // Only the limit is checked for a small picture; the test does not promise that its bytes come
    // back the same.
    EXPECT_LE(kept.size(), 1048576u);
    const auto notAnImage = std::vector<std::uint8_t>{'n', 'o', 'p', 'e'};
    // Bytes that cannot be decoded as a picture are handed back unchanged, neither dropped nor
    // emptied.
    EXPECT_EQ(ZMDeviceManager::shrinkIconBytes(notAnImage), notAnImage);

    Reply r;
    // The full-size picture is passed in, so the size check on the body shows that the upload does
    // the shrinking itself.
    dm().upDateDeviceAccountIconWithIcon(big, r.block());
    ASSERT_TRUE(r.wait());
    ASSERT_EQ(r->responseCode(), 0);
    EXPECT_NE(zm::jsonv::text(r->responseData(), "avatar"), "");
    auto req = onlyRequest();
    EXPECT_EQ(req.path, "/user/v1/upload");
    EXPECT_TRUE(std::regex_match(req.query, std::regex(std::string("accessToken=") + fx::kAccessToken + "&appId=" +
                                                       ZMHttpURL::appID() + "&timestamp=[0-9]{10}")));
    EXPECT_NE(req.body.find("Content-Type: image/jpg\r\n\r\n"), std::string::npos);
    // The extra 200 bytes leave room for the multipart boundaries and headers around the picture.
    EXPECT_LE(req.body.size(), 1048576u + 200);
}

TEST_F(Session, LogUploadAnswersByTheHttpStatus) {
    // The space in the name is deliberate input: the file name must appear in the form part as it
    // is, without percent-encoding.
    const std::string path = zm::test::tempRoot() + "/app log.zip";
    // The length of 11 is P and K, two control bytes and the seven letters of zipdata.
    ASSERT_TRUE(zm::platform::writeFileAtomically(path, std::string("PK\x03\x04zipdata", 11)));
    Reply ok;
    dm().sendAppLogWithPath(path, "1.0.0", "it broke", ok.block());
    ASSERT_TRUE(ok.wait());
    EXPECT_EQ(ok->responseCode(), 0);
    // Success carries no data, so the code is all a caller gets from this upload.
    EXPECT_FALSE(ok->hasResponseData());
    auto req = onlyRequest();
    EXPECT_EQ(req.path, "/service/UploadLogServlet");
    EXPECT_EQ(req.headers["content-type"], "multipart/form-data; boundary=wfWiEWrgEFA9A78512weF7106A");
    EXPECT_NE(req.body.find("name=\"productId\"\r\n\r\nDORER-Mac(Z.08)\r\n"), std::string::npos);
    EXPECT_NE(req.body.find("name=\"descrypt\"\r\n\r\nit broke\r\n"), std::string::npos);
    EXPECT_NE(req.body.find("name=\"file\"; filename=\"app log.zip\";Content-Type=application/zip\r\n\r\nPK"),
              std::string::npos);
    // Checks the end of the body exactly: the file's last bytes, a line break, and the boundary
    // with its closing dashes. A missing break or dash would leave the form unterminated.
    EXPECT_TRUE(req.body.ends_with("zipdata\r\n--wfWiEWrgEFA9A78512weF7106A--\r\n"));

    fault(kCloud, "/service/UploadLogServlet", FaultKind::Http500);
    Reply failed;
    dm().sendAppLogWithPath(path, "1.0.0", "", failed.block());
    ASSERT_TRUE(failed.wait());
    // The same fault gives kNotJson on the space list call but kUnknownError here, where the HTTP
    // status decides the result.
    EXPECT_EQ(failed->responseCode(), ZMResponseInfo::kUnknownError);
}

}  // namespace
