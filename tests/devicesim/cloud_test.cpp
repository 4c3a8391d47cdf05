// The simulated cloud over real sockets: signatures, account and binding calls, the gateway to a device.
#include "SimClient.h"
#include "devicesim/Simulator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

using namespace zm::sim;
using simtest::httpRequest;
using simtest::json;
using simtest::postJson;

namespace {

// Each test gets a simulator of its own, so changed tokens, settings and request logs do not carry
// over. The helpers build the address forms that the cloud takes: signed calls, the v1 gateway
// with the route in the path, and the v2 proxy with the route in headers.
class CloudTest : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so no test runs against a
    // simulator that did not start.
    void SetUp() override { ASSERT_TRUE(sim.start()); }
    std::string url(const std::string& pathAndQuery) const { return sim.cloudOrigin() + pathAndQuery; }
    // The timestamp in the address must be the one given to Simulator::sign, so callers that sign
    // take it once and pass it to both. The signature itself travels in the X-API-SIGN header.
    std::string signedUrl(const std::string& path, std::int64_t ts) const {
        return url(path + "?appId=" + sim.keys().appId + "&timestamp=" + std::to_string(ts));
    }
    // Two tokens are in play: the account token goes in the query here, the device's own token
    // goes in the body as "kid".
    std::string gatewayV1(const std::string& rest, const std::string& deviceId = fixture::kLocalDeviceId) const {
        return url("/gateway/api/v1/" + rest + "?accessToken=" + fixture::kAccessToken + "&deviceId=" + deviceId);
    }
    // The address names just the device. Which service and path are meant comes from the
    // "x-service" and "x-route" headers.
    std::string proxy(const std::string& deviceId = fixture::kLocalDeviceId) const {
        return url(std::string("/gateway/api/v2/proxy?accessToken=") + fixture::kAccessToken + "&deviceId=" + deviceId);
    }
    // Whole seconds of wall-clock time, cut down from GLib's microseconds.
    static std::int64_t now() { return g_get_real_time() / G_USEC_PER_SEC; }

    Simulator sim;
};

}  // namespace

TEST(SignatureTest, MatchesAnIndependentlyComputedValue) {
    ServiceKeys keys;
    // Computed with another PBKDF2 implementation from the same prefix, key and modulus.
    EXPECT_EQ(Simulator::sign(keys, "{\n    \"a\": 1\n}", 1700000000),
              "XeWGpuNbtnlx_-1b7Jl1IY7uYJhTLby0QUth-7j0ZBGNSWIjOIOgiwgXuHFSKLwt-0NbZqKrHwLWWhZvQ8X9aw==");
    EXPECT_EQ(Simulator::sign(keys, "", 1766000003),
              "xQmVjcF94GZJB8eesYO-NWTsb5tjZ7GE2Bbet_h-sKgFd-cOd8QiZhrDpHDPW0W9bMTuhkBHjBvUD7TONyaEog==");
    const std::string a = Simulator::sign(keys, "{}", 1766000003);
    // Base64 turns 64 bytes into 22 groups of 4 characters, 88 in all, with "==" filling the last
    // group.
    EXPECT_EQ(a.size(), 88u);
    // The URL-safe alphabet has "-" and "_" in place of "+" and "/".
    EXPECT_EQ(a.find_first_of("+/"), std::string::npos);
    EXPECT_NE(a, Simulator::sign(keys, "{}", 1766000004));
    // No remainder can be taken with a zero modulus, so sign must answer with empty text instead
    // of dividing.
    keys.signModulus = 0;
    EXPECT_EQ(Simulator::sign(keys, "{}", 1), "");
}

TEST_F(CloudTest, SignedCallsAcceptTheRightSignatureAndRefuseAnyOther) {
    const json params = {{"productId", "MAC01"}, {"version", "1.0.0.0"}, {"mac", "00:11:22:33:44:55"}, {"language", 1}};
    // The signature covers the exact bytes, so this one string is both signed and sent. Dumping
    // the object again with another indent would break the match.
    const std::string body = params.dump(4);
    const std::int64_t ts = now();
    // One correct signature serves the whole table, so a case fails for the one thing it changes.
    // In "other timestamp" the address says ts + 1 while the signature was made for ts. A wrong
    // appId or a missing timestamp is refused with kBadAppId although the signature header is the
    // good one.
    const std::string good = Simulator::sign(sim.keys(), body, ts);
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::pair<std::string, std::string>> headers;
        long long code;
    } cases[] = {
        {"valid", signedUrl("/fixer/v1/ota/latestVersion", ts), {{"X-API-SIGN", good}}, 0},
        {"missing", signedUrl("/fixer/v1/ota/latestVersion", ts), {}, code::kBadSign},
        {"other timestamp", signedUrl("/fixer/v1/ota/latestVersion", ts + 1), {{"X-API-SIGN", good}}, code::kBadSign},
        {"garbage", signedUrl("/fixer/v1/ota/latestVersion", ts), {{"X-API-SIGN", "abc"}}, code::kBadSign},
        {"wrong appId", url("/fixer/v1/ota/latestVersion?appId=zzz&timestamp=" + std::to_string(ts)),
         {{"X-API-SIGN", good}}, code::kBadAppId},
        {"no timestamp", url("/fixer/v1/ota/latestVersion?appId=" + sim.keys().appId), {{"X-API-SIGN", good}},
         code::kBadAppId},
    };
    for (auto& c : cases) {
        auto r = httpRequest("POST", c.url, body, c.headers);
        // Refusals also arrive with HTTP 200; the verdict is in the envelope's code.
        EXPECT_EQ(r.status, 200) << c.name;
        EXPECT_EQ(r.code(), c.code) << c.name << ": " << r.body;
    }
    // A body that differs from the signed text by one blank is refused.
    auto r = httpRequest("POST", signedUrl("/fixer/v1/ota/latestVersion", ts), params.dump(2), {{"X-API-SIGN", good}});
    EXPECT_EQ(r.code(), code::kBadSign);
}

TEST_F(CloudTest, SignedGetWithoutParametersSignsTheEmptyText) {
    const std::int64_t ts = now();
    // With no body the signed text is empty. The query is not part of that text; the timestamp
    // goes into the signature as a separate argument.
    auto r = httpRequest("GET", signedUrl("/user/other/v1/latestErrCodeDetail", ts), "",
                         {{"X-API-SIGN", Simulator::sign(sim.keys(), "", ts)}});
    ASSERT_EQ(r.code(), 0) << r.body;
    EXPECT_TRUE(r.envelope()["data"]["error_list"].is_array());
    EXPECT_FALSE(r.envelope()["data"]["error_list"].empty());
    sim.setErrorList(json::array({{{"code", 5}}}));
    // The same timestamp and signature are sent a second time and must still be accepted.
    r = httpRequest("GET", signedUrl("/user/other/v1/latestErrCodeDetail", ts), "",
                    {{"X-API-SIGN", Simulator::sign(sim.keys(), "", ts)}});
    // The whole list is compared, so setErrorList has to replace the earlier entries, not add to
    // them.
    EXPECT_EQ(r.envelope()["data"]["error_list"], json::array({{{"code", 5}}}));
}

TEST_F(CloudTest, UpdateCheckReportsANewerVersionOnly) {
    // Signs and sends a fresh request for the given installed version. It returns the parsed
    // envelope by value, so the results can be indexed directly.
    auto check = [&](const std::string& version) {
        const std::string body =
            json{{"productId", "MAC01"}, {"version", version}, {"mac", "00:11:22:33:44:55"}, {"language", 1}}.dump(4);
        const std::int64_t ts = now();
        return httpRequest("POST", signedUrl("/fixer/v1/ota/latestVersion", ts), body,
                           {{"X-API-SIGN", Simulator::sign(sim.keys(), body, ts)}})
            .envelope();
    };
    EXPECT_EQ(check("2.1.0.7")["data"]["status"], 0);
    sim.setLatestAppVersion("2.1.1.0");
    EXPECT_EQ(check("2.1.0.7")["data"]["status"], 1);
    // An equal version is not an update.
    EXPECT_EQ(check("2.1.1.0")["data"]["status"], 0);
    EXPECT_EQ(check("10.0.0.0")["data"]["status"], 0);
}

TEST_F(CloudTest, SignInFlowOfTheLoginPage) {
    // The steps follow one another: the login yields the account token, the token opens the device
    // list, and a device from it is then exchanged for its own token.
    auto login = postJson(url("/account/app/dorer/v1/login"), {{"phone", fixture::kPhone}, {"password", fixture::kPassword}});
    ASSERT_EQ(login.code(), 0) << login.body;
    const std::string token = login.envelope()["data"]["accessToken"];
    EXPECT_EQ(token, fixture::kAccessToken);
    // Just the password differs from the call above, so it alone causes the refusal.
    EXPECT_NE(postJson(url("/account/app/dorer/v1/login"), {{"phone", fixture::kPhone}, {"password", "x"}}).code(), 0);

    // The account token goes in twice, as accessToken in the query and as "ak" in the body.
    auto list = postJson(url("/app/api/dorer/v2/accountBindList?appId=" + sim.keys().appId + "&accessToken=" + token +
                             "&page=1&limit=100"),
                         {{"ak", token}});
    ASSERT_EQ(list.code(), 0) << list.body;
    // A copy is needed because envelope() returns a temporary; a reference into it would dangle
    // after this line.
    const json devices = list.envelope()["data"]["devices"];
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]["deviceId"], fixture::kLocalDeviceId);
    EXPECT_EQ(devices[0]["ip"], "127.0.0.1");
    // Both addresses are loopback, so two devices can be told apart on one machine.
    EXPECT_EQ(devices[1]["ip"], "127.0.0.2");
    EXPECT_EQ(devices[1]["uuid"], fixture::kRemoteDeviceUuid);
    // The helper that other tests can use must describe the device exactly as the account list
    // does.
    EXPECT_EQ(sim.deviceInfoJson(fixture::kLocalDeviceId), devices[0]);

    auto kid = postJson(signedUrl("/app/api/dorer/v3/devAccessTokenV2", now()),
                        {{"ak", token}, {"deviceId", fixture::kRemoteDeviceId}, {"deviceType", "Z2"}, {"client_unique_key", ""}});
    // The device token belongs to the device asked for, here the remote one.
    EXPECT_EQ(kid.envelope()["data"]["kid"], fixture::kRemoteDeviceToken);

    auto user = postJson(url("/account/app/dorer/v1/getUserInfo"), {{"ak", token}});
    EXPECT_EQ(user.envelope()["data"]["userId"], fixture::kUserId);
    EXPECT_EQ(user.envelope()["data"]["phone"], fixture::kPhone);
    // An account token that does not match is reported as expired; no time has to pass for it.
    EXPECT_EQ(postJson(url("/account/app/dorer/v1/getUserInfo"), {{"ak", "stale"}}).code(), code::kTokenExpired);

    // The field is written as "nickname" but read back as "nickName". The change lives in this
    // test's simulator and ends with it.
    EXPECT_EQ(postJson(url("/account/app/dorer/v1/updateUserInfo"), {{"ak", token}, {"nickname", "Ann"}}).code(), 0);
    EXPECT_EQ(postJson(url("/account/app/dorer/v1/getUserInfo"), {{"ak", token}}).envelope()["data"]["nickName"], "Ann");
}

TEST_F(CloudTest, BindCheckAnswersBoundOrNotBound) {
    // Asks about one device for the fixture's user; the device id is the sole thing that varies
    // between the two calls.
    auto bind = [&](const std::string& deviceId) {
        return postJson(signedUrl("/app/api/dorer/v3/accountIsBind", now()),
                        {{"ak", fixture::kAccessToken}, {"userId", fixture::kUserId}, {"deviceId", deviceId},
                         {"deviceType", "Z2"}, {"bindType", 1}});
    };
    auto bound = bind(fixture::kLocalDeviceId);
    // Being bound is told by a code of its own, not by 0, and the data is still filled with the
    // phone number of the account.
    EXPECT_EQ(bound.code(), code::kDeviceBound);
    EXPECT_EQ(bound.envelope()["data"]["phone"], fixture::kPhone);
    EXPECT_EQ(bind("UNKNOWN").code(), code::kDeviceNotBound);
}

TEST_F(CloudTest, StatusAndUpgradeProgress) {
    const std::string q = std::string("?accessToken=") + fixture::kAccessToken;
    // The account token stays valid in the query, so the outcome depends on the "ssig" alone.
    auto progress = [&](const std::string& ssig) {
        return postJson(url("/ota/v1/device/queryProgress" + q), {{"deviceId", fixture::kLocalDeviceId}, {"ssig", ssig}});
    };
    // Before any progress is set the device reports no upgrade: status is false.
    EXPECT_EQ(progress(sim.keys().fileSsig).envelope()["data"]["status"], false);
    EXPECT_EQ(progress("wrong").code(), code::kBadSsig);
    // The value set here comes back unchanged: 42 goes in and "progress" reads 42.
    sim.setUpgradeProgress(fixture::kLocalDeviceId, true, 42);
    EXPECT_EQ(progress(sim.keys().fileSsig).envelope()["data"]["progress"], 42);

    // The two numbers are passed through as they are, 3001 as "status" and 2 as "init_mode".
    sim.setDiskStatus(fixture::kLocalDeviceId, 3001, 2);
    auto status = postJson(url("/app/api/dorer/v3/devStatus" + q), {{"deviceId", fixture::kLocalDeviceId}});
    EXPECT_EQ(status.envelope()["data"]["disk_status"]["status"], 3001);
    EXPECT_EQ(status.envelope()["data"]["disk_status"]["init_mode"], 2);
}

TEST_F(CloudTest, CapabilityListFollowsTheDeviceType) {
    // The lambda returns the JSON by value, so the result outlives the temporary envelope it is
    // taken from.
    auto funcs = [&] {
        return httpRequest("GET", url("/user/other/v1/funclist?deviceType=Z2&version=1.2.3.4")).envelope()["data"]["func"];
    };
    EXPECT_TRUE(funcs().contains("new_p2ptun"));
    // The capabilities are set by device id but asked for by device type, so the answer for "Z2"
    // has to come from a device of that type. Comparing the whole object shows that the new set
    // replaces the old one: "new_p2ptun" is gone.
    sim.setCapabilities(fixture::kLocalDeviceId, {{"storage_pool", 1}});
    EXPECT_EQ(funcs(), json({{"storage_pool", 1}}));
}

TEST_F(CloudTest, GatewayForwardsToTheDeviceAndLogsBothSides) {
    // One call has to leave two log entries: the cloud logs its own proxy path with the route as a
    // header, and the device logs the route as its path.
    auto r = postJson(proxy(), {{"kid", fixture::kLocalDeviceToken}},
                      {{"x-service", "vex-cloud"}, {"x-route", "/zirivive/v1/device/appInfo"}});
    ASSERT_EQ(r.code(), 0) << r.body;
    // The expected ports are read from the running simulator, so the test does not depend on fixed
    // numbers.
    const auto dev = sim.localDevice();
    EXPECT_EQ(r.envelope()["data"]["nginx_port"], dev.webPort);
    EXPECT_EQ(r.envelope()["data"]["filecloud_transfer_port"], dev.transferPort);
    EXPECT_EQ(r.envelope()["data"]["device_control_port"], dev.controlPort);

    auto onCloud = sim.requestsTo(kCloud, "/gateway/api/v2/proxy");
    // The count is asserted before entry 0 is read; an empty log would otherwise be indexed out of
    // range.
    ASSERT_EQ(onCloud.size(), 1u);
    EXPECT_EQ(onCloud[0].headers["x-route"], "/zirivive/v1/device/appInfo");
    EXPECT_NE(onCloud[0].query.find("deviceId=" + std::string(fixture::kLocalDeviceId)), std::string::npos);
    auto onDevice = sim.requestsTo(fixture::kLocalDeviceId, "/zirivive/v1/device/appInfo");
    ASSERT_EQ(onDevice.size(), 1u);
    // This flag separates forwarded requests from those a client sends to the device directly.
    EXPECT_TRUE(onDevice[0].viaGateway);

    // The v1 form maps onto the device's own path; the detail call needs its "ssig".
    auto detail = postJson(gatewayV1("device/dev/get_info", fixture::kRemoteDeviceId),
                           {{"kid", fixture::kRemoteDeviceToken}, {"ssig", sim.keys().detailSsig}});
    ASSERT_EQ(detail.code(), 0) << detail.body;
    // The remote device's address proves that the deviceId in the query chose the target; the
    // local one is listed with 127.0.0.1.
    EXPECT_EQ(detail.envelope()["data"]["wan_wired_ip"], "127.0.0.2");
    EXPECT_EQ(detail.envelope()["data"]["version_code"], fixture::kFirmwareVersion);
    // The device token is right here, so the refusal comes from the "ssig" alone.
    EXPECT_EQ(postJson(gatewayV1("device/dev/get_info"), {{"kid", fixture::kLocalDeviceToken}, {"ssig", "no"}}).code(),
              code::kBadSsig);
}

TEST_F(CloudTest, GatewayRefusesWrongTokensAndUnknownRoutes) {
    // Each refused case spoils one part of a request that would otherwise pass. The last case is
    // the counterpart: an empty "kid" gives 0 for the zprocd service, while the v1 form refuses it
    // with kDeviceTokenInvalid. A change to the token check must keep that difference.
    struct Case {
        const char* name;
        std::string url;
        json body;
        std::vector<std::pair<std::string, std::string>> headers;
        long long code;
    } cases[] = {
        {"account token", url("/gateway/api/v2/proxy?accessToken=old&deviceId=" + std::string(fixture::kLocalDeviceId)),
         {{"kid", fixture::kLocalDeviceToken}}, {{"x-service", "vex-cloud"}, {"x-route", "/zirivive/v1/device/appInfo"}},
         code::kTokenExpired},
        {"device token", proxy(), {{"kid", "old"}}, {{"x-service", "vex-cloud"}, {"x-route", "/zirivive/v1/device/appInfo"}},
         code::kDeviceTokenInvalid},
        {"v1 device token", gatewayV1("basic/file/get_space_list"), {{"kid", ""}}, {}, code::kDeviceTokenInvalid},
        {"no route", proxy(), {{"kid", fixture::kLocalDeviceToken}}, {{"x-service", "vex-cloud"}}, code::kBadParams},
        {"unknown device", proxy("NOPE"), {{"kid", fixture::kLocalDeviceToken}},
         {{"x-service", "vex-cloud"}, {"x-route", "/zirivive/v1/device/appInfo"}}, code::kNotFound},
        {"unknown route", proxy(), {{"kid", fixture::kLocalDeviceToken}},
         {{"x-service", "vex-cloud"}, {"x-route", "/zirivive/v1/nothing"}}, code::kNotFound},
        {"zprocd without kid", proxy(), {{"kid", ""}}, {{"x-service", "zprocd"}, {"x-route", "/pcnas/disk/status"}}, 0},
    };
    // The case name is printed on failure, since the table shares this one line.
    for (auto& c : cases) EXPECT_EQ(postJson(c.url, c.body, c.headers).code(), c.code) << c.name;
}

TEST_F(CloudTest, SpacePathsOfAllThreeForms) {
    const std::string kid = fixture::kLocalDeviceToken;
    auto storage = postJson(proxy(), {{"kid", kid}}, {{"x-service", "vex-storage"}, {"x-route", "/zirivive/v1/storage/list"}});
    // The first two forms are expected to list the user's own space first, at index 0. They differ
    // in where the list sits: "storage_list" in one, "user" and "partitions" in the other.
    EXPECT_EQ(storage.envelope()["data"]["storage_list"][0]["path"], fixture::kMySpacePath);
    auto spaces = postJson(proxy(), {{"kid", kid}}, {{"x-service", "vex-cloud"}, {"x-route", "/zirivive/v1/basic/file/spaces"}});
    EXPECT_EQ(spaces.envelope()["data"]["user"]["partitions"][0]["path"], fixture::kMySpacePath);
    auto v1 = postJson(gatewayV1("basic/file/get_space_list"), {{"kid", kid}});
    bool found = false;
    // Copied into a variable because looping straight over a part of the temporary envelope would
    // read freed memory.
    const json list = v1.envelope()["data"]["space_list"];
    // The v1 list is searched, not indexed, so its order is free. An entry counts when it is
    // neither public nor external and has the expected path.
    for (auto& s : list)
        found = found || (s["is_public"] == 0 && s["is_external"] == 0 && s["path"] == fixture::kMySpacePath);
    EXPECT_TRUE(found) << v1.body;
}

TEST_F(CloudTest, FileAddressesThroughTheCloudReadTheDeviceFile) {
    const std::string path = std::string(fixture::kMySpacePath) + "/Documents/readme.txt";
    auto urls = postJson(gatewayV1("file/downloadUrls"),
                         {{"paths", {path}}, {"kid", fixture::kLocalDeviceToken}, {"ssig", sim.keys().fileSsig}});
    ASSERT_EQ(urls.code(), 0) << urls.body;
    // The answer maps each requested path to its address, so the lookup uses the very string that
    // was sent.
    const std::string address = urls.envelope()["data"]["pathMap"][path];
    // The address already holds percent-encoded parts and is used as it stands; encoding it again
    // would change it.
    EXPECT_NE(address.find('%'), std::string::npos);
    // The address has a query of its own, so a further parameter is joined with "&".
    auto file = httpRequest("GET", address + "&type=0");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, "Files of the simulated device.\n");
    EXPECT_EQ(postJson(gatewayV1("file/downloadUrls"), {{"paths", {path}}, {"kid", fixture::kLocalDeviceToken}, {"ssig", "x"}})
                  .code(),
              code::kBadSsig);
}

TEST_F(CloudTest, AvatarUploadIsStoredAndServed) {
    const std::string boundary = "AaB03x";
    // A multipart body written by hand. Two dashes and the boundary open the part, a blank line
    // ends its headers, and the closing boundary carries two more dashes. The line break before
    // the closing boundary belongs to the boundary and not to the file.
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"20260101120000.jpg\"\r\n"
                             "Content-Type: image/jpg\r\n\r\nJPEGBYTES\r\n--" +
                             boundary + "--";
    // The boundary in the content type must equal the one in the body, or the part cannot be
    // found. No signature header is sent with this call.
    auto r = httpRequest("POST",
                         url(std::string("/user/v1/upload?accessToken=") + fixture::kAccessToken + "&appId=" +
                             sim.keys().appId + "&timestamp=1"),
                         body, {}, 5, "multipart/form-data; boundary=" + boundary);
    ASSERT_EQ(r.code(), 0) << r.body;
    const std::string avatar = r.envelope()["data"]["avatar"];
    // The answer gives a full address that can be fetched as it is. An exact match shows that
    // neither part headers nor line breaks were stored with the file.
    EXPECT_EQ(httpRequest("GET", avatar).body, "JPEGBYTES");
}

TEST_F(CloudTest, PagesAreServed) {
    auto login = httpRequest("GET", url("/mvos?isDeskAppLogin=1"));
    EXPECT_EQ(login.status, 200);
    // A charset would not disturb this comparison, as httpRequest keeps the bare type.
    EXPECT_EQ(login.contentType, "text/html");
    EXPECT_NE(login.body.find("Native"), std::string::npos);
    // The page has to contain the appId of this simulator's keys.
    EXPECT_NE(login.body.find(sim.keys().appId), std::string::npos);
    auto desktop = httpRequest("GET", url("/mvos/"));
    EXPECT_NE(desktop.body.find("receiveWebsocketMsg"), std::string::npos);
    EXPECT_EQ(httpRequest("GET", url("/mvcloudh5/")).status, 200);
    auto unknown = httpRequest("POST", url("/no/such/api"), "{}");
    // An unknown path is refused on both levels, HTTP 404 and the envelope's code, unlike a bad
    // signature, which comes with HTTP 200.
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.code(), code::kNotFound);
}

TEST_F(CloudTest, ServiceSettingsFilePointsAtTheSimulator) {
    // The process id keeps parallel runs apart. The test does not create the folders; it relies on
    // writeServiceJson for that.
    const std::string path = std::string(g_get_tmp_dir()) + "/devicesim-" + std::to_string(getpid()) + "/Morvanti/service.json";
    ASSERT_TRUE(sim.writeServiceJson(path));
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const json j = json::parse(ss.str());
    EXPECT_EQ(j["origin"], sim.cloudOrigin());
    // The type is checked first because get<std::string>() throws on a value that is not a string.
    for (const char* key : {"appId", "appKey", "ssig", "detailSsig", "fileSsig", "signPrefix", "brandHost"})
        EXPECT_TRUE(j[key].is_string() && !j[key].get<std::string>().empty()) << key;
    EXPECT_EQ(j["signModulus"], sim.keys().signModulus);
    EXPECT_EQ(j["tunnelTargets"][fixture::kRemoteDeviceUuid], "127.0.0.1");
    EXPECT_EQ(j["tunnelTargets"][fixture::kLocalDeviceUuid], "127.0.0.1");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask removes the file-type bits. Mode 0600 leaves the file, which holds the service
    // keys, readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ServiceKeysTest, DefaultsHaveTheirForms) {
    ServiceKeys k;
    // An empty string passes this check too, so the length checks beside it are needed.
    auto allOf = [](const std::string& s, const char* set) { return s.find_first_not_of(set) == std::string::npos; };
    EXPECT_EQ(k.appId.size(), 15u);
    EXPECT_TRUE(allOf(k.appId, "abcdefghijklmnopqrstuvwxyz0123456789"));
    EXPECT_EQ(k.appKey.size(), 32u);
    EXPECT_TRUE(allOf(k.appKey, "0123456789abcdef"));
    EXPECT_EQ(k.ssig.size(), 6u);
    EXPECT_EQ(k.detailSsig.size(), 5u);
    EXPECT_EQ(k.fileSsig.size(), 5u);
    EXPECT_EQ(k.signPrefix.size(), 6u);
    EXPECT_TRUE(allOf(k.signPrefix, "abcdefghijklmnopqrstuvwxyz"));
    // Together the two bounds require a modulus of exactly two digits, which also rules out the
    // zero that sign answers with empty text.
    EXPECT_GE(k.signModulus, 10);
    EXPECT_LE(k.signModulus, 99);
}

TEST_F(CloudTest, RotatedTokensMakeTheOldOnesStale) {
    // From here on the fixture's constant token is stale, and so are the proxy() and gatewayV1()
    // helpers, which build it in. That is why the proxy address is spelled out below.
    sim.setAccessToken("fresh-token");
    EXPECT_EQ(sim.accessToken(), "fresh-token");
    EXPECT_EQ(postJson(url("/account/app/dorer/v1/getUserInfo"), {{"ak", fixture::kAccessToken}}).code(), code::kTokenExpired);
    EXPECT_EQ(postJson(url("/account/app/dorer/v1/getUserInfo"), {{"ak", "fresh-token"}}).code(), 0);

    // The device token changes independently of the account token, so the exchange call has to
    // hand out the new value.
    sim.setDeviceToken(fixture::kLocalDeviceId, "kid-2");
    auto kid = postJson(signedUrl("/app/api/dorer/v3/devAccessTokenV2", now()),
                        {{"ak", "fresh-token"}, {"deviceId", fixture::kLocalDeviceId}, {"deviceType", "Z2"}});
    EXPECT_EQ(kid.envelope()["data"]["kid"], "kid-2");
    const std::string proxyUrl = url("/gateway/api/v2/proxy?accessToken=fresh-token&deviceId=" + std::string(fixture::kLocalDeviceId));
    const std::vector<std::pair<std::string, std::string>> route{{"x-service", "vex-cloud"}, {"x-route", "/zirivive/v1/device/appInfo"}};
    // The account token is the fresh one, so the request passes that check and fails at the old
    // "kid". The next line changes just the "kid" and succeeds.
    EXPECT_EQ(postJson(proxyUrl, {{"kid", fixture::kLocalDeviceToken}}, route).code(), code::kDeviceTokenInvalid);
    EXPECT_EQ(postJson(proxyUrl, {{"kid", "kid-2"}}, route).code(), 0);
}

TEST_F(CloudTest, DefaultDiskStateThroughTheGateway) {
    // Asks the device afresh on each call, through the one service that the tests reach without a
    // "kid".
    auto state = [&] {
        return postJson(proxy(), {{"kid", ""}}, {{"x-service", "zprocd"}, {"x-route", "/pcnas/disk/status"}})
            .envelope()["data"]["status"];
    };
    EXPECT_EQ(state(), true);
    sim.setDefaultDiskSet(fixture::kLocalDeviceId, false);
    EXPECT_EQ(state(), false);
    // The update names a disk root, after which the device must again report that a default disk
    // is set: the state goes from true to false by the setter and back to true by this call.
    EXPECT_EQ(postJson(proxy(), {{"kid", ""}, {"diskRoot", "/mnt/sata2"}}, {{"x-service", "zprocd"}, {"x-route", "/pcnas/disk/update"}})
                  .code(),
              0);
    EXPECT_EQ(state(), true);
}
