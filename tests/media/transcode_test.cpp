// The transcoding session client against the simulated device: the addresses of the six calls as the device
// decodes them, the route rule, the busy code, and a real session whose playlist and segments ffmpeg makes.
#include "MediaTestSupport.h"
#include "core/JsonValues.h"
#include "platform/EngineTestPeers.h"

using namespace zm::test;

namespace {

// Decodes a query with GLib. Percent escapes are resolved, but without the form flag a plus sign
// stays a plus sign. When a key occurs twice the later value wins, and a query GLib cannot parse
// gives an empty map, so lookups then yield empty strings.
std::map<std::string, std::string> decodedQuery(const std::string& query) {
    std::map<std::string, std::string> out;
    GHashTable* t = g_uri_parse_params(query.c_str(), -1, "&", G_URI_PARAMS_NONE, nullptr);
    if (!t) return out;
    GHashTableIter it;
    gpointer k, v;
    g_hash_table_iter_init(&it, t);
    while (g_hash_table_iter_next(&it, &k, &v)) out[static_cast<char*>(k)] = static_cast<char*>(v);
    // Dropping the table frees its keys and values, so they must already be copied into the map's
    // own strings.
    g_hash_table_unref(t);
    return out;
}

// Fetches a URL over a plain socket exchange. Only the port, path and query are taken from it, so
// the URL must name its port. A failure comes back as text in angle brackets, such as "<status
// 404>", which shows up in the failing comparison.
std::string get(const std::string& url) {
    // The encoded flag keeps the percent escapes, so the server receives the same path and query
    // that the URL carries.
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return "<unparsable>";
    std::string target = g_uri_get_path(uri);
    if (g_uri_get_query(uri)) target += std::string("?") + g_uri_get_query(uri);
    const int port = g_uri_get_port(uri);
    g_uri_unref(uri);
    std::string answer = httpExchange(static_cast<std::uint16_t>(port),
                                      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return statusOf(answer) == 200 ? bodyOf(answer) : "<status " + std::to_string(statusOf(answer)) + ">";
}

class TranscodeTest : public MediaTest {
protected:
    // Hides the inherited suite-level set-up, so none runs for this fixture.
    static void SetUpTestSuite() {}
    void SetUp() override {
        MediaTest::SetUp();
        d = useDevice(false, true);
        // ABusyTranscoderIsPassedThrough ends with the flag set, so it is cleared here, once the
        // device identifier is known.
        sim().setTranscoderBusy(d.deviceId, false);
    }
    void TearDown() override {
        // Stops the sessions that start() recorded, while the base fixture is still up. It pumps
        // directly instead of using run(), so a missing reply here does not fail the test.
        for (auto& id : started) {
            Answer a;
            tools().stopRealTimeTransformWithSessionId(id, collect(a));
            zm::platform::pumpUntil([&] { return a.calls > 0; }, 5);
        }
        MediaTest::TearDown();
    }
    // Issues one call and waits for its reply, moving the test clock along so that timeouts
    // measured on it can expire quickly. The 200 rounds advance it by at most 200 × 0.25 = 50,
    // while the pump waits add up to about 200 × 0.01 = 2. A reply given at once skips the loop.
    Answer run(const std::function<void(ZMFunctionTools::CommandReplyBlock)>& call) {
        Answer a;
        call(collect(a));
        for (int i = 0; i < 200 && a.calls == 0; ++i) {
            clock.advance(0.25);
            zm::platform::pumpUntil([&] { return a.calls > 0; }, 0.01);
        }
        // Fails both when no reply came and when the block was called twice.
        EXPECT_EQ(a.calls, 1);
        return a;
    }
    // Gives the latest request the device logged for an endpoint. If there is none it records a
    // failure and returns an empty request, because back() on an empty vector is undefined.
    zm::sim::LoggedRequest last(const std::string& endpoint) {
        auto r = sim().requestsTo(d.deviceId, "/zirivive/v1/media/video/" + endpoint);
        EXPECT_FALSE(r.empty()) << endpoint;
        return r.empty() ? zm::sim::LoggedRequest{} : r.back();
    }
    // Writes the clip under the device's files directory but returns the path by which the device
    // knows it. It reads d, so a test that switches device must do so first.
    std::string clip(const std::string& name) {
        const std::string path = std::string(fx::kMySpacePath) + "/movies/" + name;
        zm::platform::makeDirs(d.filesDir + "/movies");
        EXPECT_TRUE(makeColourClip(d.filesDir + "/movies/" + name));
        return path;
    }
    // Starts a session and remembers its identifier for TearDown. On failure the result is empty
    // and nothing is remembered, so callers assert on it before going on.
    std::string start(const std::string& path, std::uint64_t profile = 2) {
        Answer a = run([&](auto b) { tools().startRealTimeTransformWithFilePath(path, profile, 0, 1, b); });
        EXPECT_EQ(a.code, 0) << a.message;
        std::string id = zm::jsonv::text(a.data, "sessionid");
        if (!id.empty()) started.push_back(id);
        return id;
    }
    zm::sim::DeviceEndpoints d;
    std::vector<std::string> started;
};

TEST_F(TranscodeTest, AwkwardPathsReachTheDeviceAsTheyAre) {
    for (const std::string name : {"a b+c&d=e#f%g.mp4", "电影 第1集.mp4", "x?y=z;+.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = putDeviceFile(d, "odd/" + name, "not a movie");
        Answer a = run([&](auto b) { tools().acquireMovieSupportResolutionWithDiskFilePath(path, b); });
        EXPECT_EQ(a.code, 0) << a.message;
        EXPECT_EQ(a.data["path"], path);
        auto q = decodedQuery(last("m3u8Video").query);
        EXPECT_EQ(q["path"], path);
        EXPECT_EQ(q["kid"], fx::kLocalDeviceToken);
        // The decoder leaves a bare plus alone, so the path comparison above would pass either
        // way. The raw query must be searched to see that the plus was escaped.
        if (name.find('+') != std::string::npos) EXPECT_NE(last("m3u8Video").query.find("%2B"), std::string::npos);
        ASSERT_TRUE(a.data["supports"].is_array());
        EXPECT_EQ(a.data["supports"][1]["profile"], 2);
    }
}

TEST_F(TranscodeTest, ASessionStreamsARealPlaylistAndEndsOnStop) {
    const std::string path = clip("colours.mp4");
    const std::string id = start(path, 2);
    ASSERT_FALSE(id.empty());
    auto q = decodedQuery(last("m3u8Start").query);
    EXPECT_EQ(q["profile"], "2");
    EXPECT_EQ(q["offset"], "0");
    EXPECT_EQ(q["seg_duration"], "1");
    EXPECT_EQ(q["path"], path);

    auto list = tools().acquireFileM3u8FilePathWithSessionId(id);
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, "http://127.0.0.1:" + std::to_string(d.webPort) + "/zirivive/v1/media/video/m3u8List?kid=" +
                         fx::kLocalDeviceToken + "&sessionid=" + id);

    // Progress climbs to 100 as ffmpeg finishes; the playlist then ends with its segments listed.
    std::int64_t progress = -1;
    // At most 100 polls with 50 ms between them, so the sleeps add up to no more than 5 s.
    for (int i = 0; i < 100 && progress < 100; ++i) {
        Answer p = run([&](auto b) { tools().acquireRealTimeTransformProgressWithSessionId(id, 0, b); });
        ASSERT_EQ(p.code, 0) << p.message;
        progress = zm::jsonv::integer(p.data, "progress");
        if (progress < 100) g_usleep(50000);
    }
    EXPECT_EQ(progress, 100);
    EXPECT_EQ(decodedQuery(last("m3u8Progress").query)["seg"], "0");
    const std::string playlist = get(*list);
    EXPECT_EQ(playlist.rfind("#EXTM3U", 0), 0u) << playlist;
    EXPECT_NE(playlist.find("#EXT-X-ENDLIST"), std::string::npos);
    auto segLine = playlist.find("m3u8Seg?");
    ASSERT_NE(segLine, std::string::npos);
    // The playlist names its segments relative to its own address, so the name is cut at the line
    // end and joined to the same directory below.
    const std::string seg = playlist.substr(segLine, playlist.find('\n', segLine) - segLine);
    const std::string bytes = get("http://127.0.0.1:" + std::to_string(d.webPort) + "/zirivive/v1/media/video/" + seg);
    // 188 bytes is one transport stream packet. An error text from get() is far shorter and fails
    // here.
    ASSERT_GT(bytes.size(), 188u);
    EXPECT_EQ(bytes[0], 0x47);  // an MPEG transport stream

    Answer hb = run([&](auto b) { tools().realTimeTransformHeartBeatWithSessionId(id, b); });
    EXPECT_EQ(hb.code, 0);
    EXPECT_EQ(decodedQuery(last("m3u8HB").query)["sessionid"], id);

    // One session at a time: a second start meets the busy code, passed through as it came.
    Answer busy = run([&](auto b) { tools().startRealTimeTransformWithFilePath(path, 1, 0, 1, b); });
    EXPECT_EQ(busy.code, 60005);
    EXPECT_EQ(busy.message, "transcoder busy");

    Answer stop = run([&](auto b) { tools().stopRealTimeTransformWithSessionId(id, b); });
    EXPECT_EQ(stop.code, 0);
    // The session is already stopped, so TearDown must not stop it again.
    started.clear();
    EXPECT_EQ(sim().transcodeSessionCount(d.deviceId), 0);
    Answer gone = run([&](auto b) { tools().realTimeTransformHeartBeatWithSessionId(id, b); });
    EXPECT_EQ(gone.code, zm::sim::code::kNotFound);
}

TEST_F(TranscodeTest, ABusyTranscoderIsPassedThrough) {
    const std::string path = putDeviceFile(d, "movies/busy.mp4", "x");
    sim().setTranscoderBusy(d.deviceId, true);
    // Uses run() because start() expects code 0.
    Answer a = run([&](auto b) { tools().startRealTimeTransformWithFilePath(path, 3, 0, 1, b); });
    EXPECT_EQ(a.code, 60005);
    EXPECT_EQ(a.message, "transcoder busy");
}

TEST_F(TranscodeTest, ThroughTheTunnelTheCallsUseTheMappedPort) {
    // Replaces d before anything else, since clip(), start() and last() all read it.
    d = useTunnel();
    const std::string path = clip("far.mp4");
    const std::string id = start(path, 1);
    ASSERT_FALSE(id.empty());
    auto list = tools().acquireFileM3u8FilePathWithSessionId(id);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->rfind("http://127.0.0.1:" + std::to_string(engine->mappingNgixPort()) + "/zirivive/v1/media/video/m3u8List?", 0),
              0u);
    Answer hb = run([&](auto b) { tools().realTimeTransformHeartBeatWithSessionId(id, b); });
    EXPECT_EQ(hb.code, 0);
    // The Host header shows which port the client addressed: the local mapped one.
    EXPECT_EQ(last("m3u8HB").headers["host"], "127.0.0.1:" + std::to_string(engine->mappingNgixPort()));
    EXPECT_EQ(get(*list).rfind("#EXTM3U", 0), 0u);
}

TEST_F(TranscodeTest, WithoutARouteNothingIsSent) {
    useDevice(true, false);  // off the local network, and the tunnel never opens
    // Drops whatever set-up logged, so the emptiness check below covers only these five calls.
    sim().clearRequests();
    struct Call {
        const char* name;
        std::function<void(ZMFunctionTools::CommandReplyBlock)> call;
    } calls[] = {
        {"m3u8Video", [&](auto b) { tools().acquireMovieSupportResolutionWithDiskFilePath("/a.mp4", b); }},
        {"m3u8Start", [&](auto b) { tools().startRealTimeTransformWithFilePath("/a.mp4", 1, 0, 1, b); }},
        {"m3u8HB", [&](auto b) { tools().realTimeTransformHeartBeatWithSessionId("s", b); }},
        {"m3u8Progress", [&](auto b) { tools().acquireRealTimeTransformProgressWithSessionId("s", 3, b); }},
        {"m3u8Stop", [&](auto b) { tools().stopRealTimeTransformWithSessionId("s", b); }},
    };
    for (auto& c : calls) {
        SCOPED_TRACE(c.name);
        Answer a = run(c.call);
        EXPECT_EQ(a.code, -30001);
        EXPECT_EQ(a.message, text("tunnel_opening"));
        EXPECT_TRUE(a.data.is_null());
    }
    EXPECT_TRUE(sim().requests(fx::kRemoteDeviceId).empty());
    EXPECT_FALSE(tools().acquireFileM3u8FilePathWithSessionId("s"));
}

TEST_F(TranscodeTest, AnOddSessionIdentifierCannotAddQueryItems) {
    const std::string path = clip("odd.mp4");
    const std::string id = start(path);
    ASSERT_FALSE(id.empty());
    // Sent unescaped, this would add a second kid item. The device must instead see the whole text
    // as one unknown identifier.
    Answer a = run([&](auto b) { tools().realTimeTransformHeartBeatWithSessionId(id + "&kid=other", b); });
    EXPECT_EQ(a.code, zm::sim::code::kNotFound);
    auto q = decodedQuery(last("m3u8HB").query);
    EXPECT_EQ(q["kid"], fx::kLocalDeviceToken);
    EXPECT_EQ(q["sessionid"], id + "&kid=other");
}

}  // namespace
