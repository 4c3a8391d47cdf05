// Device file addresses over each route, checked by reading the file back through the address, the URL
// builder of device calls, and the texts of the client result codes.
#include "DeviceTestFixture.h"
#include "platform/EngineTestPeers.h"

#include <glib.h>

using namespace zm::test;

namespace {

// The path and query of an http://127.0.0.1:port/... address, read through a raw exchange.
std::string fetch(const std::string& url) {
    // The ENCODED flag keeps percent escapes as they stand in the parsed parts. "a%20b.jpg"
    // therefore goes into the request line unchanged; decoded, its blank would split the line in
    // two.
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return "<unparsable>";
    // The getters return pointers into the GUri, so path, query and port must all be taken before
    // the unref below.
    std::string target = g_uri_get_path(uri);
    if (g_uri_get_query(uri)) target += std::string("?") + g_uri_get_query(uri);
    int port = g_uri_get_port(uri);
    g_uri_unref(uri);
    // "Connection: close" asks the server to end the connection after its answer, so the end of
    // the stream also ends the body.
    std::string answer =
        httpExchange(static_cast<std::uint16_t>(port), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // A failure comes back as text, for example "<status 404>", so the caller's comparison with
    // the file content fails and prints the status.
    return statusOf(answer) == 200 ? bodyOf(answer) : "<status " + std::to_string(statusOf(answer)) + ">";
}

class FileAddressTest : public DeviceTest {
protected:
    // A file in a device's folder; its device path.
    std::string putFile(const zm::sim::DeviceEndpoints& d, const std::string& name, const std::string& content) {
        // The file is written under filesDir on this machine, but the device knows the same folder
        // as kMySpacePath, so the returned path swaps one prefix for the other.
        zm::platform::makeDirs(d.filesDir + "/photos");
        // EXPECT is used because an ASSERT returns without a value and cannot stand in a function
        // that returns a string.
        EXPECT_TRUE(zm::platform::writeFileAtomically(d.filesDir + "/photos/" + name, content, 0644));
        return std::string(fx::kMySpacePath) + "/photos/" + name;
    }
    // Use this only where the answer arrives before the call returns: the callback writes to
    // locals of this function through references. The cloud tests below answer later, so they keep
    // their own variables and pump.
    json addresses(const std::vector<std::string>& paths, std::int64_t type, bool secret, int* calls = nullptr) {
        json map;
        int n = 0;
        ZMFunctionTools::acquireFileHttpPathsWithOriginPaths(paths, type, secret, [&](const json& m) {
            ++n;
            map = m;
        });
        if (calls) *calls = n;
        return map;
    }
};

TEST_F(FileAddressTest, OnTheLocalNetworkTheAddressesReadTheFilesAtOnce) {
    auto d = useDevice(false, true);
    // The blank and the control bytes check two things: the name must be escaped in the address,
    // and the content must come back byte for byte.
    const std::string path = putFile(d, "a b.jpg", "JPEG bytes \x01\x02");
    const std::string other = putFile(d, "c+d.png", "PNG");
    int calls = 0;
    json map = addresses({path, other}, 0, false, &calls);
    ASSERT_EQ(calls, 1);  // before the operation returned
    const std::string base = "http://127.0.0.1:" + std::to_string(d.webPort) + "/zirivive" + fx::kMySpacePath;
    // Within the path the blank becomes %20 and the plus %2B, while the slashes stay as
    // separators.
    EXPECT_EQ(map[path], base + "/photos/a%20b.jpg?type=0");
    EXPECT_EQ(map[other], base + "/photos/c%2Bd.png?type=0");
    EXPECT_EQ(fetch(map[path]), "JPEG bytes \x01\x02");
    EXPECT_EQ(fetch(map[other]), "PNG");

    // A secret file goes through the device's secret-file service with the token and the file ssig.
    json secret = addresses({path}, 5, true);
    std::string url = secret[path];
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix.
    EXPECT_EQ(url.rfind("http://127.0.0.1:" + std::to_string(d.webPort) + "/dorer/v1/efs/file?opt=consume&user=" +
                            fx::kPhone + "&path=",
                        0),
              0u)
        << url;
    EXPECT_NE(url.find(std::string("&kid=") + fx::kLocalDeviceToken + "&ssig=Fs9W2"), std::string::npos) << url;
    EXPECT_EQ(fetch(url), "JPEG bytes \x01\x02");
}

TEST_F(FileAddressTest, ThroughTheReadyTunnelTheAddressesUseTheMappedWebPort) {
    auto d = useTunnel();
    // The long body with "end" behind it shows a cut transfer: a tunnel that dropped the tail
    // would lose the marker.
    const std::string path = putFile(d, "far.txt", std::string(300000, 'x') + "end");
    int calls = 0;
    // Type -1 takes the device route, as type 0 does, whereas -2 goes to the gateway in a test
    // below.
    json map = addresses({path}, -1, false, &calls);
    ASSERT_EQ(calls, 1);
    std::string url = map[path];
    EXPECT_EQ(url.rfind("http://127.0.0.1:" + std::to_string(engine->mappingNgixPort()) + "/zirivive/", 0), 0u);
    EXPECT_EQ(fetch(url), std::string(300000, 'x') + "end");
}

TEST_F(FileAddressTest, WithoutAReadyTunnelTheCloudGatewayAnswersAfterTheWait) {
    // The remote device is current and no tunnel is started, so the operation has to sit out the
    // whole readiness wait before it turns to the cloud.
    auto d = useDevice(true, false);
    const std::string path = putFile(d, "via cloud.txt", "through the gateway");
    int calls = 0;
    json map;
    ZMFunctionTools::acquireFileHttpPathsWithOriginPaths({path}, 3, false, [&](const json& m) {
        ++calls;
        map = m;
    });
    // The wait is 5.5 s on the virtual clock: at 5.49 s nothing may have been sent, and the last
    // 0.01 s releases the request.
    clock.advance(5.49);
    EXPECT_TRUE(sim().requestsTo(zm::sim::kCloud, "/gateway/api/v1/file/downloadUrls").empty());
    clock.advance(0.01);
    // From here a real exchange is under way, so the test pumps the main loop instead of advancing
    // the clock.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return calls > 0; }, 5));
    ASSERT_TRUE(map.contains(path));
    std::string url = map[path];
    // "&type=0" has seven characters. The caller's type 3 is not passed on: once the device route
    // falls back to the gateway, the address carries 0.
    EXPECT_EQ(url.substr(url.size() - 7), "&type=0");
    EXPECT_EQ(fetch(url), "through the gateway");
    auto sent = sim().requestsTo(zm::sim::kCloud, "/gateway/api/v1/file/downloadUrls");
    ASSERT_EQ(sent.size(), 1u);
    auto body = json::parse(sent[0].body);
    EXPECT_EQ(body["paths"], json::array({path}));
    EXPECT_EQ(body["kid"], fx::kRemoteDeviceToken);
    EXPECT_EQ(body["ssig"], "Fs9W2");
}

TEST_F(FileAddressTest, GatewayTypesAskTheCloudWithTheirSourceAtOnce) {
    useDevice(false, true);  // the route does not matter for these types
    // The suffix carries the gateway's own source number, not the caller's type: 2, 4 and 6 give
    // 1, while 1, 7 and -2 give 2.
    struct Case {
        std::int64_t type;
        const char* suffix;
    } cases[] = {{2, "&type=1"}, {4, "&type=1"}, {6, "&type=1"}, {1, "&type=2"}, {7, "&type=2"}, {-2, "&type=2"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.type);
        int calls = 0;
        json map;
        // The file is not created, because only the form of the address is checked and nothing is
        // read through it.
        ZMFunctionTools::acquireFileHttpPathsWithOriginPaths({"/p/x.jpg"}, c.type, false, [&](const json& m) {
            ++calls;
            map = m;
        });
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return calls > 0; }, 5));
        std::string url = map["/p/x.jpg"];
        EXPECT_EQ(url.substr(url.size() - 7), c.suffix);
    }
    // Addresses with "%" are kept; others are encoded for a query first.
    sim().setReplyData(zm::sim::kCloud, "/gateway/api/v1/file/downloadUrls",
                       {{"pathMap", {{"/a", "http://h/d?p=%2Fa"}, {"/b", "http://h/d?p=/b c"}, {"/c", 7}}}});
    // The canned map has one entry of each kind: "/a" already holds a percent sign and is kept,
    // "/b" gets its blank encoded as %20, and "/c" is a number, so it is left out of the result.
    int calls = 0;
    json map;
    // This calls the gateway step directly, and its second argument is the source number itself: 1
    // gives "&type=1".
    ZMFunctionTools::_acquireFileHttpPathWithOriginPaths({"/a", "/b", "/c"}, 1, [&](const json& m) {
        ++calls;
        map = m;
    });
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return calls > 0; }, 5));
    EXPECT_EQ(map, (json{{"/a", "http://h/d?p=%2Fa&type=1"}, {"/b", "http://h/d?p=/b%20c&type=1"}}));
    sim().clearReplyData(zm::sim::kCloud, "/gateway/api/v1/file/downloadUrls");
}

TEST_F(FileAddressTest, AFailedCloudCallGivesAnEmptyMapAndALogEntry) {
    useDevice(false, true);
    dm().setAccessToken("expired-token");
    // An old log would satisfy the last check, so it is removed first; a file that does not exist
    // is no error here.
    std::filesystem::remove(ZMFunctionTools::appLogPath() + "/HttpRequstLog.txt");
    int calls = 0;
    // Starting from null tells an empty object that was delivered from a map nobody wrote.
    json map = nullptr;
    ZMFunctionTools::acquireFileHttpPathsWithOriginPaths({"/x"}, 2, false, [&](const json& m) {
        ++calls;
        map = m;
    });
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return calls > 0; }, 5));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(map.is_object());
    EXPECT_TRUE(map.empty());
    EXPECT_NE(httpLog(), "");
}

// The base's own query and fragment are dropped, and an empty query still leaves the "?". "=" is
// escaped in a key but kept in a value: "k=&" becomes "k%3D%26", "a&b=c" becomes "a%26b=c". True
// is written as 1 and null as nothing, and items keep the order given. A base that cannot be
// parsed, such as one with an open bracket, gives nullopt.
TEST(UrlWithQuery, EncodesTheBaseAndTheItems) {
    struct Case {
        const char* base;
        json query;
        std::optional<std::string> expected;
    } cases[] = {
        {"http://10.0.0.5:80/zirivive/v1/x", json::object(), "http://10.0.0.5:80/zirivive/v1/x?"},
        {"http://h/p a/b", json{{"type", 0}}, "http://h/p%20a/b?type=0"},
        {"http://h/p", json{{"v", "a+b"}}, "http://h/p?v=a%2Bb"},
        {"http://h/p", json{{"v", "a&b=c"}, {"w", "x"}}, "http://h/p?v=a%26b=c&w=x"},
        {"http://h/p", json{{"k=&", "v"}}, "http://h/p?k%3D%26=v"},
        {"http://h/p+q?old=1#frag", json{{"n", 12}}, "http://h/p%2Bq?n=12"},
        {"http://h/p", json{{"v", "100%"}, {"u", "名"}}, "http://h/p?v=100%25&u=%E5%90%8D"},
        {"http://h/p", json{{"f", true}, {"z", nullptr}}, "http://h/p?f=1&z="},
        {"http://[::1", json::object(), std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(ZMFunctionTools::urlWithbasePath(c.base, c.query), c.expected);
    }
}

TEST(ClientCodeTexts, OnlyFiveCodesHaveOne) {
    auto& t = ZMFunctionTools::shareFunctionTools();
    EXPECT_EQ(ZMFunctionTools::errMsgFromMyRequestErrorCode(-10001), t.localizedStringFromKeyString("network_timeout"));
    EXPECT_EQ(ZMFunctionTools::errMsgFromMyRequestErrorCode(-10002), t.localizedStringFromKeyString("network_error"));
    EXPECT_EQ(ZMFunctionTools::errMsgFromMyRequestErrorCode(-10004), t.localizedStringFromKeyString("unknow_error"));
    EXPECT_EQ(ZMFunctionTools::errMsgFromMyRequestErrorCode(-50001), t.localizedStringFromKeyString("unknow_error"));
    // This code has a text that is empty, which differs from the nullopt of codes without one.
    EXPECT_EQ(ZMFunctionTools::errMsgFromMyRequestErrorCode(-40001), "");
    // Both sides of the checks above use the same lookup, so a lookup that merely returned its key
    // would pass them; this line rules that out.
    EXPECT_NE(*ZMFunctionTools::errMsgFromMyRequestErrorCode(-10001), "network_timeout");  // a real text
    // -30001 and -10006 are among these although the router answers with them: their messages do
    // not come from this function.
    for (std::int64_t code : {0LL, -30001LL, -10006LL, -99999LL, 1LL, 10001LL})
        EXPECT_EQ(ZMFunctionTools::errMsgFromMyRequestErrorCode(code), std::nullopt) << code;
}

}  // namespace
