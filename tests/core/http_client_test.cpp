// The HTTP client against the simulated cloud over real sockets: request shapes, the reply envelope, the
// failure codes, the time-outs (virtual clock) and bad replies.
#include "http_fixture.h"

#include "core/ZMSDKTools.h"
#include "devicesim/RawReplyServer.h"
#include "support/ScriptedPeer.h"

#include <glib.h>

#include <atomic>
#include <regex>
#include <thread>

namespace {

using json = nlohmann::ordered_json;
using zm::sim::Fault;
using zm::sim::FaultKind;
using zm::sim::kCloud;
using zm::test::Reply;

// Sends requests through the two entries of ZMHttpRequest, the plain and the signed one, and
// checks both what reached the server and the envelope that came back. The simulated cloud records
// requests and gives prepared answers; raw and scripted servers stand in where a test needs a
// broken, stalled or endless reply. Each call hands a Reply's block to the client and then pumps
// the loop until it completes. onlyRequest() reads the cloud's record, so tests that send more
// than once clear it in between. Tests of time-outs wait until the exchange is under way before
// they move the virtual clock.
class HttpClient : public zm::test::SimulatorTest {
protected:
    std::string url(const std::string& path) const { return origin() + path; }
    // Sets the reply for one path through the simulator's fault mechanism, with the body sent as
    // given, so it need not fit the status or the content type. A later call for the same path
    // takes the place of the earlier one.
    void answer(const std::string& path, int status, const std::string& contentType, const std::string& body) {
        Fault f;
        f.kind = FaultKind::Custom;
        f.status = status;
        f.contentType = contentType;
        f.body = body;
        sim_->setFault(kCloud, path, f);
    }
    // The envelope, or one with a code no reply gives when the completion did not come in time.
    static ZMResponseInfoPtr waited(Reply& r, double seconds) {
        // These are EXPECT checks because the function returns a value, which the ASSERT macros do
        // not allow. The test goes on after a failure here.
        EXPECT_TRUE(r.wait(seconds));
        EXPECT_LE(r.calls(), 1);
        if (r.info()) return r.info();
        auto none = std::make_shared<ZMResponseInfo>();
        // Callers read the result without a null check. This code makes their comparisons fail in
        // the normal way instead of crashing the run.
        none->setResponseCode(-424242);
        return none;
    }
    // One call through the plain entry, waiting for its completion. Raise `seconds` for large
    // bodies; it bounds the wait of the test and does not set the client's own time-out.
    ZMResponseInfoPtr plain(const std::string& path, unsigned method = ZMHttpRequest::kPost,
                            ZMHttpRequest::Params params = json::object(), ZMHttpRequest::Headers headers = {},
                            double seconds = 10) {
        Reply r;
        ZMHttpRequest::requestURL(url(path), method, params, headers, r.block());
        return waited(r, seconds);
    }
    // The same through the signed entry, which takes the signature as an argument of its own
    // before the extra headers.
    ZMResponseInfoPtr signedCall(const std::string& path, unsigned method = ZMHttpRequest::kPost,
                                 ZMHttpRequest::Params params = json::object(), const std::string& sign = "SIG",
                                 double seconds = 10) {
        Reply r;
        ZMHttpRequest::proRequestURL(url(path), method, params, sign, {}, r.block());
        return waited(r, seconds);
    }
};

// ---- Request shapes -----------------------------------------------------------------------------------

TEST_F(HttpClient, DictionaryPostMovesRoutingKeysToHeadersAndSendsTheRestAsPrettyJson) {
    // The four routing keys become headers, and only `kid` and `n` are left for the body. The
    // forwarded action is a number here and must arrive as the text "7".
    const json params{{"x-service", "vex-cloud"}, {"x-route", "/zirivive/v1/device/appInfo"},
                      {"X-FORWARD-SERVICE", "svc"}, {"X-FORWARD-ACTION", 7}, {"kid", "k1"}, {"n", 1}};
    plain("/probe/post", ZMHttpRequest::kPost, params);
    auto req = onlyRequest();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/probe/post");
    EXPECT_EQ(req.headers["x-service"], "vex-cloud");
    EXPECT_EQ(req.headers["x-route"], "/zirivive/v1/device/appInfo");
    EXPECT_EQ(req.headers["x-forward-service"], "svc");
    EXPECT_EQ(req.headers["x-forward-action"], "7");
    EXPECT_EQ(req.headers["content-type"], "application/json;charset=UTF-8");
    // The body is compared byte for byte. That works because ordered_json keeps the insertion
    // order, `kid` before `n`, on both sides.
    EXPECT_EQ(req.body, *ZMSDKTools::jsonOjbectToData(json{{"kid", "k1"}, {"n", 1}}));
    EXPECT_FALSE(req.headers.count("x-api-sign"));
}

TEST_F(HttpClient, BodilessForms) {
    struct Case {
        const char* name;
        unsigned method;
        ZMHttpRequest::Params params;
        // Whether a Content-Type header is expected. An empty array still announces one although
        // its body is empty too, while an empty dictionary and one with routing keys only do not.
        bool contentType;
    } cases[] = {
        {"GET ignores its parameters", ZMHttpRequest::kGet, json{{"a", 1}}, false},
        {"routing keys only", ZMHttpRequest::kPost, json{{"x-service", "s"}, {"x-route", "/r"}}, false},
        {"empty dictionary", ZMHttpRequest::kPost, json::object(), false},
        {"empty array", ZMHttpRequest::kPost, json::array(), true},
    };
    for (auto& c : cases) {
        // Each pass sends one more request, and onlyRequest() has to find just that one.
        sim_->clearRequests();
        plain("/probe/empty", c.method, c.params);
        auto req = onlyRequest();
        EXPECT_EQ(req.method, c.method == ZMHttpRequest::kGet ? "GET" : "POST") << c.name;
        EXPECT_EQ(req.body, "") << c.name;
        EXPECT_EQ(req.headers.count("content-type") == 1, c.contentType) << c.name;
    }
    auto req = [&] {
        sim_->clearRequests();
        // An array has no keys to move to headers, so it is sent whole as JSON.
        plain("/probe/arr", ZMHttpRequest::kPost, json::array({1, "two"}));
        return onlyRequest();
    }();
    EXPECT_EQ(req.body, *ZMSDKTools::jsonOjbectToData(json::array({1, "two"})));
}

TEST_F(HttpClient, UploadDictionaryIsMultipartWithFieldsThenTheFile) {
    // The NUL in the middle shows that the file is copied by length and not as a C string.
    const ZMHttpRequest::Bytes bytes{'P', 'K', 0, 1, 2};
    const json params{{"x-service", "svc"}, {"pemolUploadData", ZMHttpRequest::uploadData(bytes)},
                      {"params", {{"path", "/mnt/a b"}, {"n", 3}}}, {"ignored", "x"}};
    plain("/probe/upload", ZMHttpRequest::kPost, params);
    auto req = onlyRequest();
    EXPECT_EQ(req.headers["content-type"], "multipart/form-data; boundary=AaB03x");
    // The length must cover the fields, the file and the closing boundary, counted in bytes.
    EXPECT_EQ(req.headers["content-length"], std::to_string(req.body.size()));
    EXPECT_EQ(req.headers["x-service"], "svc");
    // Expects the entries of `params` in their order, then the file. The NUL is written as a regex
    // escape, because a raw one would end the pattern literal early. Top-level keys that the
    // upload does not know, such as `ignored`, are left out.
    const std::regex shape(
        "--AaB03x\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n/mnt/a b\r\n"
        "--AaB03x\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n3\r\n"
        "--AaB03x\r\nContent-Disposition: form-data; name=\"file\"; filename=\"[0-9]{14}\\.zip\"\r\n"
        "Content-Type: application/zip\r\n\r\nPK\\x00\\x01\\x02\r\n--AaB03x--\r\n");
    EXPECT_TRUE(std::regex_match(req.body, shape)) << req.body;
    EXPECT_EQ(req.body.find("ignored"), std::string::npos);

    sim_->clearRequests();
    // With an `extension` given, both the file name and the part's content type follow it; without
    // one the upload above was a zip.
    plain("/probe/upload", ZMHttpRequest::kPost,
          json{{"pemolUploadData", ZMHttpRequest::uploadData({1})}, {"extension", "png"}});
    EXPECT_NE(onlyRequest().body.find(".png\"\r\nContent-Type: image/png\r\n\r\n\x01\r\n--AaB03x--\r\n"), std::string::npos);
}

TEST_F(HttpClient, ImageBytesAreAOneFileJpegUpload) {
    plain("/probe/image", ZMHttpRequest::kPost, ZMHttpRequest::Bytes{0xFF, 0xD8, 0xFF});
    auto req = onlyRequest();
    EXPECT_EQ(req.headers["content-type"], "multipart/form-data; boundary=AaB03x");
    // This form differs from the zip upload in two details: the part's type is image/jpg, and no
    // line break follows the closing boundary.
    const std::regex shape(
        "--AaB03x\r\nContent-Disposition: form-data; name=\"file\"; filename=\"[0-9]{14}\\.jpg\"\r\n"
        "Content-Type: image/jpg\r\n\r\n\xFF\xD8\xFF\r\n--AaB03x--");
    EXPECT_TRUE(std::regex_match(req.body, shape)) << req.body;
    sim_->clearRequests();
    plain("/probe/image", ZMHttpRequest::kPost, nullptr);  // nothing: an empty file part
    EXPECT_TRUE(std::regex_search(onlyRequest().body, std::regex("image/jpg\r\n\r\n\r\n--AaB03x--$")));
}

TEST_F(HttpClient, ExtraHeadersComeLastAndWin) {
    // The JSON body would set its own Content-Type. The caller's header must replace it, or the
    // server would not read text/plain.
    plain("/probe/h", ZMHttpRequest::kPost, json{{"a", 1}}, {{"Content-Type", "text/plain"}, {"X-Extra", "1"}});
    auto req = onlyRequest();
    EXPECT_EQ(req.headers["content-type"], "text/plain");
    EXPECT_EQ(req.headers["x-extra"], "1");
}

TEST_F(HttpClient, SignedEntrySendsTheSignatureExceptForImages) {
    signedCall("/probe/s", ZMHttpRequest::kGet);
    EXPECT_EQ(onlyRequest().headers["x-api-sign"], "SIG");
    // The dictionary and the array form both have to carry the signature.
    for (auto params : {ZMHttpRequest::Params(json{{"a", 1}}), ZMHttpRequest::Params(json::array({1}))}) {
        sim_->clearRequests();
        signedCall("/probe/s", ZMHttpRequest::kPost, params);
        EXPECT_EQ(onlyRequest().headers["x-api-sign"], "SIG");
    }
    sim_->clearRequests();
    // Raw bytes take the image upload path, which sends no signature even though one was passed.
    signedCall("/probe/s", ZMHttpRequest::kPost, ZMHttpRequest::Bytes{1});
    EXPECT_FALSE(onlyRequest().headers.count("x-api-sign"));
    sim_->clearRequests();
    // An empty signature leaves the header out altogether instead of sending it without a value.
    signedCall("/probe/s", ZMHttpRequest::kGet, {}, "");
    EXPECT_FALSE(onlyRequest().headers.count("x-api-sign"));
}

TEST(HttpUpload, ContentTypesOfExtensions) {
    // The lookup is case-sensitive, so "JPG" gets the general type. The same type covers the empty
    // and the unknown extension.
    const std::pair<const char*, const char*> table[] = {
        {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"},  {"gif", "image/gif"},
        {"webp", "image/webp"}, {"tiff", "image/tiff"}, {"svg", "image/svg"}, {"bmp", "image/bmp"},
        {"avi", "video/avi"},  {"mp4", "video/mp4"},   {"mpeg", "video/mpeg"}, {"mov", "video/quicktime"},
        {"zip", "application/zip"}, {"JPG", "application/octet-stream"}, {"", "application/octet-stream"},
        {"tar", "application/octet-stream"}};
    for (auto [ext, type] : table) EXPECT_EQ(ZMHttpRequest::contentTypeFromExtension(ext), type) << ext;
}

// ---- The reply envelope -------------------------------------------------------------------------------

TEST_F(HttpClient, EnvelopeTable) {
    // The rows fix the order of choice: error_code before code, error_msg before msg, and `data`
    // if present, else the whole object. A message is kept only for a code other than 0, so the
    // row with the text "0" drops its msg.
    struct Case {
        const char* name;
        // The plain entry reads a JSON body whatever the status, so the row with 500 and code 0 is
        // a success.
        int status;
        // Bytes that are not UTF-8 are dropped before parsing: a, FF, b reads as "ab". Once a
        // leading FF is gone, the byte-order mark behind it is skipped as well. In the nesting
        // row, 63 arrays inside the object make 64 levels, the deepest that is read.
        std::string body;
        std::int64_t code;
        std::optional<std::string> message;
        json data;
        // True in each row, even where `data` is null: a null that was sent counts as data.
        bool hasData;
    } cases[] = {
        {"code 0 without data", 200, R"({"code":0,"x":1})", 0, std::nullopt, json{{"code", 0}, {"x", 1}}, true},
        {"error_code with msg and null data", 200, R"({"error_code":5,"msg":"m5","data":null})", 5, "m5", nullptr, true},
        {"error_code wins over code", 200, R"({"error_code":6,"code":0,"error_msg":"e6","msg":"m6"})", 6, "e6",
         json{{"error_code", 6}, {"code", 0}, {"error_msg", "e6"}, {"msg", "m6"}}, true},
        {"text zero", 200, R"({"error_code":"0","msg":"ignored","data":{"a":1}})", 0, std::nullopt, json{{"a", 1}}, true},
        {"error without message", 200, R"({"code":10001,"data":[1]})", 10001, std::nullopt, json::array({1}), true},
        {"http error status with a JSON body", 500, R"({"code":0,"data":"ok"})", 0, std::nullopt, "ok", true},
        {"data of another type", 200, R"({"code":0,"data":"text"})", 0, std::nullopt, "text", true},
        {"stray byte in a string", 200, "{\"code\":0,\"data\":\"a\xFF" "b\"}", 0, std::nullopt, "ab", true},
        {"byte-order mark after a stray byte", 200, "\xFF\xEF\xBB\xBF{\"code\":0,\"data\":1}", 0, std::nullopt, 1, true},
        {"nesting at the bound", 200,
         R"({"code":0,"data":)" + std::string(63, '[') + std::string(63, ']') + "}", 0, std::nullopt,
         json::parse(std::string(63, '[') + std::string(63, ']')), true},
    };
    for (auto& c : cases) {
        answer("/probe/env", c.status, "application/json", c.body);
        auto info = plain("/probe/env");
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(info->responseCode(), c.code) << c.name;
        EXPECT_EQ(info->responseMessage(), c.message) << c.name;
        EXPECT_EQ(info->responseData(), c.data) << c.name;
        EXPECT_EQ(info->hasResponseData(), c.hasData) << c.name;
        // The long text for the log is absent here, because these replies could be read.
        EXPECT_FALSE(info->responseFullMsg()) << c.name;
        EXPECT_EQ(info->contentType(), "application/json") << c.name;
    }
}

TEST_F(HttpClient, RepliesThatAreNotJsonObjects) {
    struct Case {
        const char* name;
        const char* type;
        std::string body;
        // The body comes back as the message. Unlike in JSON, invalid bytes are replaced and not
        // dropped, so C3 and FF each become the three bytes EF BF BD. In the last row 64 arrays
        // inside the object make 65 levels, one too many.
        std::string message;
    } cases[] = {
        {"HTML error page", "text/html", "<html><body>Bad gateway</body></html>", "<html><body>Bad gateway</body></html>"},
        {"JSON array", "application/json", "[1,2]", "[1,2]"},
        {"bare number", "application/json", "42", "42"},
        {"cut JSON", "application/json", R"({"code":0,"data":{"a":)", R"({"code":0,"data":{"a":)"},
        {"invalid UTF-8 text", "text/plain", "ab\xC3(\xFF", "ab\xEF\xBF\xBD(\xEF\xBF\xBD"},
        {"whitespace before a byte-order mark", "application/json", " \xEF\xBB\xBF{}", " \xEF\xBB\xBF{}"},
        {"nesting one beyond the bound", "application/json",
         R"({"code":0,"data":)" + std::string(64, '[') + std::string(64, ']') + "}",
         R"({"code":0,"data":)" + std::string(64, '[') + std::string(64, ']') + "}"},
    };
    for (auto& c : cases) {
        // Both statuses must give the same result, since the plain entry judges the body alone.
        for (int status : {200, 502}) {
            answer("/probe/nj", status, c.type, c.body);
            auto info = plain("/probe/nj");
            ASSERT_TRUE(info);
            EXPECT_EQ(info->responseCode(), ZMResponseInfo::kNotJson) << c.name;
            EXPECT_EQ(info->responseMessage(), c.message) << c.name;
            EXPECT_FALSE(info->hasResponseData()) << c.name;
            ASSERT_TRUE(info->responseFullMsg()) << c.name;
            EXPECT_NE(info->responseFullMsg()->find("responseString = "), std::string::npos) << c.name;
            // The log text quotes the body, so the row with the invalid bytes must be repaired
            // there too.
            EXPECT_TRUE(g_utf8_validate(info->responseFullMsg()->data(), -1, nullptr)) << c.name;
        }
    }
}

TEST_F(HttpClient, SignedEntryReadsOnlyAnOkAnswer) {
    // The network status decides how a failure is named: with 3 the refused answer is an unknown
    // error, and with 1 the same answer below becomes a network error.
    zm::test::setNetworkStatus(3);
    answer("/probe/se", 500, "text/html", "<html>oops</html>");
    auto info = signedCall("/probe/se");
    EXPECT_EQ(info->responseCode(), ZMResponseInfo::kUnknownError);
    EXPECT_FALSE(info->responseMessage());
    ASSERT_TRUE(info->responseFullMsg());
    EXPECT_NE(info->responseFullMsg()->find("httpResponseCode = 500"), std::string::npos);
    // The server did answer, so the transport has no error to report and the log shows only the
    // status 500.
    EXPECT_NE(info->responseFullMsg()->find("error=nil"), std::string::npos);

    zm::test::setNetworkStatus(1);
    EXPECT_EQ(signedCall("/probe/se")->responseCode(), ZMResponseInfo::kNetworkError);

    // An empty 200 counts as an answer on this entry: it is not JSON, and its message is an empty
    // string instead of no message.
    answer("/probe/se", 200, "application/json", "");
    info = signedCall("/probe/se");
    EXPECT_EQ(info->responseCode(), ZMResponseInfo::kNotJson);
    EXPECT_EQ(info->responseMessage(), std::optional<std::string>(""));

    // This reply succeeds but has no `data`, and the signed entry then adds a log text with the
    // whole dictionary. With `data` present, even an empty object, there is none.
    answer("/probe/se", 200, "application/json", R"({"code":0,"v":1})");
    info = signedCall("/probe/se");
    EXPECT_EQ(info->responseCode(), 0);
    ASSERT_TRUE(info->responseFullMsg());
    EXPECT_NE(info->responseFullMsg()->find("responseDict = "), std::string::npos);
    answer("/probe/se", 200, "application/json", R"({"code":0,"data":{}})");
    EXPECT_FALSE(signedCall("/probe/se")->responseFullMsg());
}

TEST_F(HttpClient, SignedEntryTakesOtherStatusesAsFailuresAndFollowsRedirects) {
    zm::test::setNetworkStatus(3);
    // The 302 here carries no target to follow, so it is reported as a failure like the other two.
    // The body would parse, yet the signed entry does not read it.
    for (int status : {401, 404, 302}) {
        SCOPED_TRACE(status);
        answer("/probe/st", status, "application/json", R"({"code":0,"data":{"a":1}})");
        auto info = signedCall("/probe/st");
        EXPECT_EQ(info->responseCode(), ZMResponseInfo::kUnknownError);
        EXPECT_FALSE(info->hasResponseData());
        EXPECT_FALSE(info->responseMessage());
        ASSERT_TRUE(info->responseFullMsg());
        EXPECT_NE(info->responseFullMsg()->find("httpResponseCode = " + std::to_string(status)), std::string::npos);
        // The plain entry reads the same JSON body whatever the status.
        EXPECT_EQ(plain("/probe/st")->responseCode(), 0);
    }
    // A redirect with a target is followed, as the platform's session does; the target's answer counts.
    answer("/probe/target", 200, "application/json", R"({"code":0,"data":{"moved":true}})");
    // This raw server supplies the Location header, which answer() has no means to set.
    zm::sim::RawReplyServer moved("HTTP/1.1 302 Found\r\nLocation: " + url("/probe/target") +
                                      "\r\nContent-Length: 0\r\n\r\n",
                                  true);
    Reply r;
    ZMHttpRequest::proRequestURL(moved.origin() + "/x", ZMHttpRequest::kGet, {}, "S", {}, r.block());
    auto info = waited(r, 10);
    EXPECT_EQ(info->responseCode(), 0);
    // The data can only have come from the target, because the redirect itself has an empty body.
    EXPECT_EQ(info->responseData(), (json{{"moved", true}}));
}

TEST_F(HttpClient, NoAnswerIsANetworkErrorOrAnUnknownErrorByTheNetworkStatus) {
    Fault close;
    close.kind = FaultKind::Close;
    sim_->setFault(kCloud, "/probe/close", close);
    // Announces 100 bytes but sends 10, so the reply ends before it is complete and must not be
    // parsed as a short one.
    zm::sim::RawReplyServer cutShort("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n"
                                     "{\"code\":0,",
                                     true);
    // On the plain entry an empty 200 is treated as no answer, unlike on the signed entry, where
    // it is a reply that is not JSON.
    zm::sim::RawReplyServer emptyOk("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false);
    for (std::int64_t status : {1, 3}) {
        zm::test::setNetworkStatus(status);
        const std::int64_t expected = status == 1 ? ZMResponseInfo::kNetworkError : ZMResponseInfo::kUnknownError;
        // Five ways to get no usable answer: a closed connection, a cut body, an empty one, a
        // refused port and a text that is no URL. The last must still complete through the block,
        // like the others.
        for (std::string target : {url("/probe/close"), cutShort.origin() + "/x", emptyOk.origin() + "/x",
                                   std::string("http://127.0.0.1:1/refused"), std::string("not a url")}) {
            Reply r;
            ZMHttpRequest::requestURL(target, ZMHttpRequest::kPost, json{{"a", 1}}, {}, r.block());
            ASSERT_TRUE(r.wait()) << target;
            EXPECT_EQ(r->responseCode(), expected) << target;
            EXPECT_FALSE(r->hasResponseData()) << target;
            EXPECT_FALSE(r->responseMessage()) << target;
            ASSERT_TRUE(r->responseFullMsg()) << target;
            EXPECT_NE(r->responseFullMsg()->find("ZMHttpRequest requestURL = "), std::string::npos);
        }
    }
}

// ---- Time-outs ------------------------------------------------------------------------------------------

TEST_F(HttpClient, TimeOutsOfEachEntryAndMethodOnTheVirtualClock) {
    zm::test::setNetworkStatus(1);  // a time-out is -10001 whatever the status
    Fault hang;
    hang.kind = FaultKind::Hang;
    // The star makes each path hang, so the cases differ only in entry, method and path.
    sim_->setFault(kCloud, "*", hang);
    // The path list_interface.json shortens a GET to 5 s on both entries but leaves a POST at 60.
    // Any other GET gets 60 s on the plain entry and 10 s on the signed one.
    struct Case {
        const char* path;
        bool isSigned;
        unsigned method;
        double seconds;
    } cases[] = {
        {"/probe/list_interface.json", false, ZMHttpRequest::kGet, 5},
        {"/probe/get", false, ZMHttpRequest::kGet, 60},
        {"/probe/list_interface.json", true, ZMHttpRequest::kGet, 5},
        {"/probe/get", true, ZMHttpRequest::kGet, 10},
        {"/probe/list_interface.json", false, ZMHttpRequest::kPost, 60},
        {"/probe/post", true, ZMHttpRequest::kPost, 60},
    };
    for (auto& c : cases) {
        // A new clock for each case, so the check for 0 pending timers at the end concerns this
        // request alone.
        zm::test::VirtualClock clock;
        sim_->clearRequests();
        Reply r;
        if (c.isSigned) ZMHttpRequest::proRequestURL(url(c.path), c.method, json{{"a", 1}}, "S", {}, r.block());
        else ZMHttpRequest::requestURL(url(c.path), c.method, json{{"a", 1}}, {}, r.block());
        // The request must have reached the server before time moves; otherwise the clock could
        // run ahead of an exchange that has not started.
        ASSERT_TRUE(sim_->waitForRequest([](auto&) { return true; }));
        // Brackets the limit by half a second on each side: for 5 s there is no completion at 4.5
        // and a time-out at 5.5.
        clock.advance(c.seconds - 0.5);
        zm::platform::pumpUntil([] { return false; }, 0.05);
        EXPECT_EQ(r.calls(), 0) << c.path << " " << c.seconds;
        clock.advance(1);
        ASSERT_TRUE(r.wait(5)) << c.path;
        EXPECT_EQ(r->responseCode(), ZMResponseInfo::kTimedOut) << c.path;
        ASSERT_TRUE(r->responseFullMsg());
        EXPECT_NE(r->responseFullMsg()->find("timed out"), std::string::npos);
        // A finished request must not leave a timer behind, or it would fire later for an exchange
        // that is gone.
        EXPECT_EQ(clock.scheduler().pendingCount(), 0u);
    }
}

TEST_F(HttpClient, TheTimeOutCountsIdleTimeNotTotalTime) {
    // A header that arrives and a body that then never comes still times out once it has been idle long enough.
    zm::sim::RawReplyServer stall("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"code\":", false);
    zm::test::VirtualClock clock;
    Reply r;
    ZMHttpRequest::requestURL(stall.origin() + "/x", ZMHttpRequest::kGet, {}, {}, r.block());
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return stall.connections() > 0; }, 5));
    // Gives the header and the first bytes time to arrive at virtual time 0, so that the idle time
    // is counted from there.
    zm::platform::pumpUntil([] { return false; }, 0.1);
    // A plain GET has 60 s: nothing at 59, timed out by 61.
    clock.advance(59);
    EXPECT_EQ(r.calls(), 0);
    clock.advance(2);
    ASSERT_TRUE(r.wait(5));
    EXPECT_EQ(r->responseCode(), ZMResponseInfo::kTimedOut);
}

TEST_F(HttpClient, BytesThatTrickleInKeepAnExchangeAliveOnlyUpToItsOverallDeadline) {
    zm::test::ScriptedPeer trickle([](zm::test::ScriptedPeer& peer, int fd, const std::string&) {
        // The 1000 announced bytes are far more than the loop below sends, so the reply cannot
        // complete on its own.
        if (!peer.sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")) return;
        std::string bytes;
        // Passes on each piece the test pushes, and stops when the pieces end or the client has
        // hung up.
        while (peer.next(bytes) && peer.sendAll(fd, bytes)) {
        }
    });
    zm::test::VirtualClock clock;
    Reply r;
    // A 5 s idle time-out; one byte every 4 s.
    ZMHttpRequest::requestURL(trickle.origin() + "/list_interface.json", ZMHttpRequest::kGet, {}, {}, r.block());
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return trickle.connections() > 0; }, 5));
    zm::platform::pumpUntil([] { return false; }, 0.1);
    double elapsed = 0;
    // Each round delivers a byte and then moves 4 s, which stays under the 5 s idle limit. The
    // request is still open at 4, 8 and 12 s; the overall deadline of 15 s falls in the fourth
    // round, at 16. The bound of 60 keeps a missing deadline from looping on.
    while (r.calls() == 0 && elapsed < 60) {
        trickle.push("{");
        // The client has to read the byte before the clock moves, or the idle time would run on
        // from the byte before.
        zm::platform::pumpUntil([] { return false; }, 0.05);
        clock.advance(4);
        elapsed += 4;
        zm::platform::pumpUntil([&] { return r.calls() > 0; }, 0.05);
        if (elapsed <= 12) EXPECT_EQ(r.calls(), 0) << "timed out at " << elapsed << " s although bytes arrive";
    }
    ASSERT_TRUE(r.wait(5));
    EXPECT_EQ(r->responseCode(), ZMResponseInfo::kTimedOut);
    EXPECT_GE(elapsed, 12);
    EXPECT_LE(elapsed, 20);  // three of its time-outs
}

TEST_F(HttpClient, CancelledRequestCompletesOnceAsAFailure) {
    Fault hang;
    hang.kind = FaultKind::Hang;
    sim_->setFault(kCloud, "/probe/cancel", hang);
    // With network status 3 the cancelled request is expected as an unknown error.
    zm::test::setNetworkStatus(3);
    Reply r;
    auto task = ZMHttpRequest::requestURL(url("/probe/cancel"), ZMHttpRequest::kGet, {}, {}, r.block());
    // Cancelling after the request has arrived tests an exchange in progress, not one that was
    // still waiting to start.
    ASSERT_TRUE(sim_->waitForRequest([](auto&) { return true; }));
    task->cancel();
    // The second cancel must have no effect. The extra pump below gives a second completion the
    // chance to show up in the count.
    task->cancel();
    ASSERT_TRUE(r.wait());
    zm::platform::pumpUntil([] { return false; }, 0.05);
    EXPECT_EQ(r.calls(), 1);
    EXPECT_EQ(r->responseCode(), ZMResponseInfo::kUnknownError);
}

// ---- Bad replies and the log text -----------------------------------------------------------------------

TEST_F(HttpClient, LargeAndDeepRepliesDoNotBreakTheClient) {
    const std::string big(64u << 20, 'x');  // the largest reply held in memory
    answer("/probe/big", 200, "text/plain", big);
    // Generous bounds: the sanitizer build reads 64 MiB slowly.
    auto info = plain("/probe/big", ZMHttpRequest::kGet, {}, {}, 90);
    EXPECT_EQ(info->responseCode(), ZMResponseInfo::kNotJson);
    ASSERT_TRUE(info->responseMessage());
    // The message keeps the whole body of 67108864 bytes, while the log text checked below must
    // stay under 2 MiB.
    EXPECT_EQ(info->responseMessage()->size(), big.size());
    ASSERT_TRUE(info->responseFullMsg());
    EXPECT_LT(info->responseFullMsg()->size(), 2u << 20);  // the log paragraph stays bounded

    // Nesting far beyond the bound is unreadable on both entries, and fast: nothing copies it level by level.
    for (bool withData : {true, false}) {
        // The flag changes two things at once: where the nesting sits, under `data` or under
        // another key, and which entry reads it. So the signed entry is tried on the form without
        // `data`.
        const std::string deep = std::string(withData ? R"({"code":0,"data":)" : R"({"code":0,"x":)") +
                                 std::string(60000, '[') + std::string(60000, ']') + "}";
        answer("/probe/deep", 200, "application/json", deep);
        info = withData ? plain("/probe/deep", ZMHttpRequest::kPost, json::object(), {}, 60)
                        : signedCall("/probe/deep", ZMHttpRequest::kPost, json::object(), "SIG", 60);
        EXPECT_EQ(info->responseCode(), ZMResponseInfo::kNotJson) << withData;
        EXPECT_FALSE(info->hasResponseData());
        // Building the description must also work for a reply that was refused for its depth.
        EXPECT_FALSE(info->description().empty());
    }
    // Brackets inside texts are not nesting.
    answer("/probe/deep", 200, "application/json", R"({"code":0,"data":")" + std::string(5000, '[') + R"(\"["})");
    // The escaped quote near the end matters: a scan that took it for the end of the text would
    // count the bracket after it as nesting.
    info = plain("/probe/deep");
    EXPECT_EQ(info->responseCode(), 0);
    EXPECT_EQ(info->responseData(), std::string(5000, '[') + "\"[");
}

TEST_F(HttpClient, RepliesBeyondTheMemoryBoundAreUnreadableAndLegitimateLargeOnesPass) {
    // Announced far too large: refused at the header, without waiting for the body.
    zm::sim::RawReplyServer announced("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                          std::to_string(3ull << 30) + "\r\n\r\n{\"code\":0,",
                                      false);
    // Never ends: chunks until the client hangs up.
    zm::test::ScriptedPeer endless([](zm::test::ScriptedPeer& peer, int fd, const std::string&) {
        if (!peer.sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"))
            return;
        // The chunk size is hexadecimal: 10000 means 65536 bytes, matching 0x10000 spaces. Spaces
        // may stand before any JSON value, so only the amount received can end this reply.
        std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
        // Runs until the client hangs up, which makes the send fail, or until the peer is told to
        // stop.
        while (!peer.stopped() && peer.sendAll(fd, chunk)) {
        }
    });
    for (const std::string& target : {announced.origin() + "/x", endless.origin() + "/x"}) {
        for (bool isSigned : {false, true}) {
            Reply r;
            if (isSigned) ZMHttpRequest::proRequestURL(target, ZMHttpRequest::kGet, {}, "S", {}, r.block());
            else ZMHttpRequest::requestURL(target, ZMHttpRequest::kGet, {}, {}, r.block());
            // The long wait is for the endless reply, which the client has to read up to its bound
            // before it gives up.
            auto info = waited(r, 90);
            EXPECT_EQ(info->responseCode(), ZMResponseInfo::kNotJson) << target;
            EXPECT_FALSE(info->hasResponseData());
            ASSERT_TRUE(info->responseFullMsg());
            // The log says that the body was not read, which tells this case apart from a body
            // that was read and is not JSON.
            EXPECT_NE(info->responseFullMsg()->find("not read"), std::string::npos);
        }
    }

    // A large relay answer (a folder of many entries) and a full task list are read whole.
    json entries = json::array();
    while (entries.size() < 200000) entries.push_back({{"name", "file-" + std::to_string(entries.size()) + ".jpg"},
                                                       {"path", "/a/b/c/file-" + std::to_string(entries.size())},
                                                       {"size", 123456789}, {"mtime", 1700000000}, {"is_dir", false}});
    const std::string relay = json{{"code", 0}, {"data", {{"file_list", entries}}}}.dump();
    // Makes sure the test data is really large. If the entries became shorter, the test would pass
    // without showing anything about size.
    ASSERT_GT(relay.size(), 20u << 20);
    answer("/probe/relay", 200, "application/json", relay);
    auto info = plain("/probe/relay", ZMHttpRequest::kPost, json{{"a", 1}}, {}, 90);
    EXPECT_EQ(info->responseCode(), 0);
    EXPECT_EQ(info->responseData()["file_list"].size(), entries.size());

    json rows = json::array();
    // A thousand rows with long names and paths, read through the same plain entry, with
    // `error_code` in place of `code`.
    while (rows.size() < 1000)
        rows.push_back({{"task_id", rows.size()}, {"status", 1}, {"name", std::string(200, 'n')},
                        {"path", std::string(300, 'p')}, {"progress", 0.5}, {"err_no", 0}});
    answer("/probe/tasks", 200, "application/json", json{{"error_code", 0}, {"data", {{"list", rows}}}}.dump());
    info = plain("/probe/tasks");
    EXPECT_EQ(info->responseCode(), 0);
    EXPECT_EQ(info->responseData()["list"].size(), 1000u);
}

TEST_F(HttpClient, NulIsKeptWhereverTheNetworkSplitsTheBody) {
    // The NUL falls inside and outside the words that the UTF-8 check skips as plain ASCII.
    for (std::size_t at : {std::size_t(3), std::size_t(70), std::size_t(100000)}) {
        // The body is long enough to arrive in several reads, and its NUL must not end it at any
        // of the three positions.
        std::string body(200000, 'a');
        body[at] = '\0';
        answer("/probe/nul", 200, "text/plain", body);
        auto info = plain("/probe/nul", ZMHttpRequest::kGet);
        ASSERT_TRUE(info->responseMessage()) << at;
        // Compared inside EXPECT_TRUE, so that a failure does not print two texts of 200000 bytes.
        EXPECT_TRUE(*info->responseMessage() == body) << at;
        body[at + 1] = '\xFF';  // and beside a byte that is repaired
        answer("/probe/nul", 200, "text/plain", body);
        info = plain("/probe/nul", ZMHttpRequest::kGet);
        ASSERT_TRUE(info->responseMessage()) << at;
        std::string expected = body;
        // One invalid byte becomes three, so the expected text is 200002 bytes long and everything
        // after the repair moves by two, while the NUL before it stays.
        expected.replace(at + 1, 1, "\xEF\xBF\xBD");
        EXPECT_TRUE(*info->responseMessage() == expected) << at;
    }
}

TEST_F(HttpClient, TextOfLargeRepliesSurvivesReadsThatSplitCharacters) {
    std::string text;
    while (text.size() < (3u << 20)) text += "é€😀 plain! ";  // 17 bytes: sequences of 2, 3 and 4 bytes fall across any read size
    answer("/probe/utf8", 200, "text/plain", text);
    auto info = plain("/probe/utf8", ZMHttpRequest::kGet, {}, {}, 60);
    // Plain text is not JSON, so the code says so although the text itself must arrive unchanged.
    EXPECT_EQ(info->responseCode(), ZMResponseInfo::kNotJson);
    ASSERT_TRUE(info->responseMessage());
    EXPECT_TRUE(*info->responseMessage() == text);

    std::string broken = text;
    // The text is 3145731 bytes long, so this is index 1572866, which is offset 9 in its group of
    // 17: the space right after the four-byte character. Only this byte needs repair.
    broken[broken.size() / 2 + 1] = '\xFF';
    answer("/probe/utf8", 200, "text/plain", broken);
    info = plain("/probe/utf8", ZMHttpRequest::kGet, {}, {}, 60);
    ASSERT_TRUE(info->responseMessage());
    // The length is passed so that the check covers the whole text and does not depend on a
    // terminator.
    EXPECT_TRUE(g_utf8_validate(info->responseMessage()->data(), static_cast<gssize>(info->responseMessage()->size()), nullptr));
    EXPECT_NE(info->responseMessage()->find("\xEF\xBF\xBD"), std::string::npos);
}

TEST_F(HttpClient, LogTextsLeaveTokenValuesOut) {
    zm::test::setNetworkStatus(3);
    const std::string secret = "TOPSECRET";
    // The secret sits under names in different spellings and cases, at the top, in an inner object
    // and inside a list. `keep` is the counterpart that must stay readable.
    const json body{{"ak", secret},
                    {"kid", secret},
                    {"userToken", secret},
                    {"inner", {{"accessToken", secret}}},
                    {"password", secret},
                    {"deep", {{"list", json::array({json{{"RefreshToken", secret}}, json{{"AUTHORIZATION", secret}}})}}},
                    {"keep", "visible"}};
    const std::string query = "?accessToken=" + secret + "&deviceId=dev9&kid=" + secret + "&userToken=" + secret +
                              "&Password=" + secret;
    // Each kind reaches a different path that writes a log text: 0 is an HTML error on the plain
    // entry, 1 a signed reply without `data` that itself contains tokens, and 2 a refused
    // connection.
    for (auto kind : {0, 1, 2}) {
        std::string path = "/probe/log";
        if (kind == 0) answer(path, 500, "text/html", "<html>no</html>");
        else if (kind == 1)
            answer(path, 200, "application/json", R"({"code":3,"kid":"TOPSECRET","x":[{"token":"TOPSECRET"}]})");
        else sim_->clearFaults();
        Reply r;
        if (kind == 0) ZMHttpRequest::requestURL(url(path) + query, 0, body, {}, r.block());
        else if (kind == 1) ZMHttpRequest::proRequestURL(url(path) + query, 0, body, "S", {}, r.block());
        else ZMHttpRequest::requestURL("http://127.0.0.1:1/x" + query, 0, body, {}, r.block());
        ASSERT_TRUE(r.wait());
        ASSERT_TRUE(r->responseFullMsg()) << kind;
        const std::string& text = *r->responseFullMsg();
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
        // The harmless query value and, below, the harmless body value must still be there. A log
        // that left out everything would pass the search for the secret and be of no use.
        EXPECT_NE(text.find("deviceId=dev9"), std::string::npos) << text;
        EXPECT_NE(text.find("visible"), std::string::npos) << text;
        ZMFunctionTools::writeHttpResponseToDownloadDir(text);
    }
    std::string logged;
    // Reads back what the writer put in the file, so a token that came in at that step would be
    // found as well.
    ASSERT_TRUE(zm::platform::readFile(ZMFunctionTools::appLogPath() + "/HttpRequstLog.txt", logged));
    EXPECT_NE(logged.find("deviceId=dev9"), std::string::npos);
    EXPECT_EQ(logged.find(secret), std::string::npos);
}

TEST_F(HttpClient, RequestsFromAnotherThreadCompleteOnTheMainThread) {
    answer("/probe/thread", 200, "application/json", R"({"code":0,"data":1})");
    // Atomic because the completion may run on another thread if the client gets this wrong, while
    // the test reads both values here.
    std::atomic<bool> onMain{false};
    std::atomic<int> calls{0};
    std::thread worker([&] {
        ZMHttpRequest::requestURL(url("/probe/thread"), ZMHttpRequest::kGet, {}, {}, [&](const ZMResponseInfoPtr& i) {
            // Stored before the counter goes up, so the value is set once the wait below sees a
            // call.
            onMain = zm::platform::isMainThread() && i->responseCode() == 0;
            ++calls;
        });
    });
    // The worker has ended before the main loop is pumped, so the completion cannot depend on the
    // thread that sent the request.
    worker.join();
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return calls > 0; }, 10));
    EXPECT_TRUE(onMain);
}

}  // namespace
