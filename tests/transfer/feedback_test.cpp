// Feedback against the simulated cloud: the signed feedback alone, and with the logs zipped (the archive opened
// and checked: every log there, no secret inside), uploaded first, then the feedback and the log report; each
// step failing in the ways a real peer fails.
#include "core/DeviceTestFixture.h"
#include "core/ZMSDKTools.h"
#include "core/net/RequestLogText.h"
#include "core/net/ZMHttpURL.h"
#include "transfer/FeedbackMedia.h"
#include "transfer/LogArchive.h"

#include <minizip/unzip.h>

#include <filesystem>
#include <fstream>

using namespace zm::test;
namespace fs = std::filesystem;

namespace {

// Runs feedback submissions against the simulated cloud and checks the chain they form: the log
// folders are zipped, the archive is uploaded, the feedback carries the stored path that the
// upload answered, and the log report goes last. Without logs, the feedback goes out alone. A
// failed upload or feedback ends the chain with an error, while a failed report leaves the result
// a success, and the archives have to be gone from the cache area either way. The remaining tests
// call the masking and zipping functions directly, without a cloud or device.
const char* const kUpload = "/fixer/v1/user-feedback/upload";
const char* const kFeedback = "/fixer/v1/user-feedback";
const char* const kReport = "/gateway/api/fixer/v1/setLogReport";

// The entries of a zip archive held in memory: name -> content.
std::map<std::string, std::string> unzipBytes(const std::string& bytes) {
    std::map<std::string, std::string> out;
    // The library is given a path, so the bytes go through a temporary file named after the
    // process. Calls share that name and must not overlap; nested archives are therefore opened
    // one after another.
    const fs::path tmp = fs::path(::testing::TempDir()) / ("unzip-" + std::to_string(::getpid()) + ".zip");
    std::ofstream(tmp, std::ios::binary) << bytes;
    unzFile uf = unzOpen64(tmp.c_str());
    EXPECT_NE(uf, nullptr) << "not a zip archive";
    // A plain return, since ASSERT needs a function that returns void. The caller gets an empty
    // map, on which its own checks fail.
    if (!uf) return out;
    for (int r = unzGoToFirstFile(uf); r == UNZ_OK; r = unzGoToNextFile(uf)) {
        char name[1024];
        unz_file_info64 info{};
        unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        EXPECT_EQ(unzOpenCurrentFile(uf), UNZ_OK);
        std::string content;
        char buf[65536];
        // Reading goes on to the end of the entry, because closing it compares the checksum only
        // when the whole entry has been read.
        for (int n; (n = unzReadCurrentFile(uf, buf, sizeof buf)) > 0;) content.append(buf, static_cast<std::size_t>(n));
        EXPECT_EQ(unzCloseCurrentFile(uf), UNZ_OK) << name << ": bad checksum";
        out[name] = content;
    }
    unzClose(uf);
    fs::remove(tmp);
    return out;
}

class FeedbackTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        useDevice(false, true);
        // An archive left by an earlier run would make anyArchiveLeft() report one that this test
        // did not leave.
        for (const char* f : {"appLogPath.zip", "qntLogPath.zip", "tutkLogPath.zip", "realLog.zip"})
            fs::remove(cache() + "/" + f);
    }
    void TearDown() override {
        tools().setFeedbackUploadImgsDic(nullptr);
        sim().clearReplyData(zm::sim::kCloud, kUpload);
        sim().clearReplyData(zm::sim::kCloud, kFeedback);
        DeviceTest::TearDown();
    }
    std::string cache() { return ZMFunctionTools::ourAppCacheArea(); }
    bool anyArchiveLeft() {
        for (const auto& f : {"appLogPath.zip", "qntLogPath.zip", "tutkLogPath.zip", "realLog.zip"})
            if (fs::exists(cache() + "/" + f)) return true;
        return false;
    }
    Answer send(bool sendLog, const std::optional<std::string>& type = std::nullopt, bool newer = true,
                double realSeconds = 20) {
        Answer a;
        // The older entry point takes no type, so the argument is ignored when newer is false.
        if (newer) tools().userSendFeedbackWithContact("me@example.org", "It broke", sendLog, type, collect(a));
        else tools().sendFeedbackWithContact("me@example.org", "It broke", sendLog, collect(a));
        EXPECT_TRUE(waitFor(a, realSeconds));
        return a;
    }
    std::vector<std::string> cloudPaths() {
        std::vector<std::string> out;
        for (auto& r : sim().requests(zm::sim::kCloud)) out.push_back(r.path);
        return out;
    }
    json bodyOf(const zm::sim::LoggedRequest& r) { return json::parse(r.body); }
    std::string content() {
        return "It broke version:" + ZMFunctionTools::appInfoWithType(1) + "(" + ZMFunctionTools::appInfoWithType(2) + ")";
    }
    void writeLog(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
};

TEST_F(FeedbackTest, WithoutLogsOneSignedRequestWhoseAnswerThePageGetsUnchanged) {
    sim().setReplyData(zm::sim::kCloud, kFeedback, {{"ticket", 42}});
    Answer a = send(false, std::nullopt, /*newer*/ false);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.data, (json{{"ticket", 42}}));
    EXPECT_EQ(a.message, "");
    ASSERT_EQ(cloudPaths(), std::vector<std::string>{kFeedback});
    auto r = sim().requests(zm::sim::kCloud).front();
    // Exactly three keys: the older form sends no type, and without logs there is no logUrls. The
    // body is compared byte for byte because the signature is taken over those bytes.
    const json want{{"deviceId", fx::kLocalDeviceId}, {"contact", "me@example.org"}, {"content", content()}};
    EXPECT_EQ(r.body, *ZMSDKTools::jsonOjbectToData(want));
    EXPECT_EQ(r.headers["content-type"], "application/json;charset=UTF-8");
    // Signed over the very body, at the timestamp of the query.
    const std::string ts = r.query.substr(r.query.find("timestamp=") + 10);
    EXPECT_NE(r.query.find("appId=" + sim().keys().appId), std::string::npos);
    EXPECT_EQ(r.headers["x-api-sign"], zm::sim::Simulator::sign(sim().keys(), r.body, std::stoll(ts)));
}

TEST_F(FeedbackTest, TheNewerFormAddsTheTypeAndThePathsOfFinishedMediaOnly) {
    struct Case {
        std::optional<std::string> type;
        std::int64_t sent;
    };
    // The type is read as atoi reads: leading blanks are skipped and reading stops at the first
    // character that is no digit, so " 7x" gives 7. A missing type and "abc" both give 0, and a
    // minus sign is kept.
    for (const Case& c : {Case{"3", 3}, Case{std::nullopt, 0}, Case{"abc", 0}, Case{" 7x", 7}, Case{"-2", -2}}) {
        sim().clearRequests();
        Answer a = send(false, c.type);
        EXPECT_EQ(a.code, 0);
        json body = bodyOf(sim().requestsTo(zm::sim::kCloud, kFeedback).at(0));
        EXPECT_EQ(body["type"], c.sent) << c.type.value_or("(none)");
        EXPECT_FALSE(body.contains("imgURLs"));
    }
    auto table = std::make_shared<zm::transfer::FeedbackMediaTable>();
    auto record = [](int status, std::string path) {
        zm::transfer::FeedbackMediaRecord r;
        r.taskStatus = status;
        r.remoteFilePath = std::move(path);
        return r;
    };
    // A path is sent for status 1. The records with 0 and -1 are left out without a gap, so four
    // records give two paths, in the order of the table.
    table->put("k1", record(1, "feedback/1/a.png"));
    table->put("k2", record(0, ""));
    table->put("k3", record(-1, ""));
    table->put("k4", record(1, "feedback/4/b.mp4"));
    tools().setFeedbackUploadImgsDic(table);
    sim().clearRequests();
    send(false, "1");
    json body = bodyOf(sim().requestsTo(zm::sim::kCloud, kFeedback).at(0));
    EXPECT_EQ(body["imgURLs"], json::array({"feedback/1/a.png", "feedback/4/b.mp4"}));
    // The table survives the submission.
    EXPECT_EQ(tools().feedbackUploadImgsDic()->records.size(), 4u);
}

TEST_F(FeedbackTest, WithoutADeviceTheDeviceIdIsEmpty) {
    ZMDeviceInfo none;
    dm().setCurrentConnectDevice(none);
    send(false);
    EXPECT_EQ(bodyOf(sim().requestsTo(zm::sim::kCloud, kFeedback).at(0))["deviceId"], "");
}

TEST_F(FeedbackTest, WithLogsTheArchiveHoldsEveryLogWithoutASecretThenFeedbackThenReport) {
    const std::string app = ZMFunctionTools::appLogPath(), qnt = ZMFunctionTools::qntLogPath(),
                      tutk = ZMFunctionTools::tutkLogPath();
    writeLog(app + "/feedback-case.txt",
             "2026-12-19 08:00:00  GET http://h/x?accessToken=" + std::string(fx::kAccessToken) +
                 "&deviceId=d1\nbody {\"kid\": \"" + fx::kLocalDeviceToken + "\", \"path\": \"/a\"}\n" +
                 "a bare " + fx::kAccessToken + " inside\nAuthorization: Bearer abcdef\nplain line\n");
    writeLog(qnt + "/sub/engine.log", std::string("qnt ") + fx::kLocalDeviceToken + " up\nqnt ok\n");
    writeLog(tutk + "/tunnel.log", "tunnel open\n");
    // The link points outside the log folder. If it were followed, a file that is no log would
    // travel with the archive.
    fs::create_symlink("/etc/passwd", tutk + "/outside-link.log");
    Answer a = send(true, "2");
    // Taken away before the checks, because a failing ASSERT leaves the test at once and the link
    // would stay in the log folder.
    fs::remove(tutk + "/outside-link.log");
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.data, json::object());
    EXPECT_EQ(a.message, "");
    // The order matters: the feedback needs the path that the upload answers, and the report waits
    // until the feedback has been accepted.
    ASSERT_EQ(cloudPaths(), (std::vector<std::string>{kUpload, kFeedback, kReport}));
    EXPECT_FALSE(anyArchiveLeft());

    auto upload = sim().requestsTo(zm::sim::kCloud, kUpload).at(0);
    auto fields = zm::sim::Simulator::formFields(upload);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "file");
    EXPECT_EQ(fields[0].contentType, "application/zip");
    EXPECT_EQ(fields[0].fileName.size(), std::string("yyyyMMddHHmmss.zip").size());
    auto outer = unzipBytes(fields[0].data);
    ASSERT_EQ(outer.size(), 3u);
    auto appZip = unzipBytes(outer.at("appLogPath.zip"));
    auto qntZip = unzipBytes(outer.at("qntLogPath.zip"));
    auto tutkZip = unzipBytes(outer.at("tutkLogPath.zip"));
    // Every regular file of each folder is there under its path inside the folder; the link is not.
    for (auto& e : fs::recursive_directory_iterator(app))
        if (e.is_regular_file() && !e.is_symlink())
            EXPECT_TRUE(appZip.count(fs::relative(e.path(), app).generic_string())) << e.path();
    EXPECT_TRUE(qntZip.count("sub/engine.log"));
    EXPECT_EQ(tutkZip.at("tunnel.log"), "tunnel open\n");
    EXPECT_FALSE(tutkZip.count("outside-link.log"));
    const std::string mine = appZip.at("feedback-case.txt");
    // Masking takes out the value and leaves the text around it, such as the next parameter and
    // the JSON path, so the log stays readable.
    EXPECT_NE(mine.find("plain line\n"), std::string::npos);
    EXPECT_NE(mine.find("&deviceId=d1"), std::string::npos);
    EXPECT_NE(mine.find("\"path\": \"/a\""), std::string::npos);
    // Two blanks remain because the token is erased without a mark in its place: "qnt " and " up"
    // close up.
    EXPECT_EQ(qntZip.at("sub/engine.log"), "qnt  up\nqnt ok\n");
    // The search covers whatever else lies in the three folders, not just the lines written above.
    // "abcdef" is the value after Bearer, which has to go because of the header's name, as it is
    // neither of the device's tokens.
    for (const auto* zip : {&appZip, &qntZip, &tutkZip})
        for (const auto& [name, text] : *zip)
            for (const std::string secret : {std::string(fx::kAccessToken), std::string(fx::kLocalDeviceToken),
                                             sim().keys().appKey, std::string("abcdef")})
                EXPECT_EQ(text.find(secret), std::string::npos) << name << " holds " << secret;

    json feedback = bodyOf(sim().requestsTo(zm::sim::kCloud, kFeedback).at(0));
    EXPECT_EQ(feedback["type"], 2);
    // The stored path the upload answered ("feedback/<n>/<file name>").
    ASSERT_EQ(feedback["logUrls"].size(), 1u);
    const std::string stored = feedback["logUrls"][0].get<std::string>();
    EXPECT_EQ(stored.rfind("feedback/", 0), 0u);
    EXPECT_EQ(stored.substr(stored.rfind('/') + 1), fields[0].fileName);
    auto report = sim().requestsTo(zm::sim::kCloud, kReport).at(0);
    // The report is sent with the access token in its query and without a signature header, unlike
    // the feedback.
    EXPECT_EQ(report.query, std::string("accessToken=") + fx::kAccessToken + "&deviceId=" + fx::kLocalDeviceId);
    EXPECT_EQ(json::parse(report.body),
              (json{{"kid", fx::kLocalDeviceToken}, {"description", content()}, {"contact", "me@example.org"}}));
    EXPECT_EQ(report.headers.count("x-api-sign"), 0u);
}

TEST_F(FeedbackTest, AFailedLogReportIsOnlyLoggedAndAMissingStoredPathSendsAnEmptyOne) {
    // The upload succeeds but names no path. The feedback still goes out, with one empty string in
    // logUrls instead of no list, and the report follows as usual.
    sim().setReplyData(zm::sim::kCloud, kUpload, json::object());
    sim().setFault(zm::sim::kCloud, kReport, zm::sim::Fault::http500());
    const auto before = httpLog().size();
    Answer a = send(true, std::nullopt, /*newer*/ false);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.data, json::object());
    EXPECT_EQ(bodyOf(sim().requestsTo(zm::sim::kCloud, kFeedback).at(0))["logUrls"], json::array({""}));
    EXPECT_EQ(cloudPaths().size(), 3u);
    EXPECT_GT(httpLog().size(), before);
    EXPECT_FALSE(anyArchiveLeft());
}

TEST_F(FeedbackTest, AFailedUploadSendsNoFeedbackAndLeavesNoArchive) {
    struct Case {
        const char* name;
        zm::sim::Fault fault;
        std::int64_t code;  // 0: any client code
        std::string message;
    };
    const Case cases[] = {
        {"server code", zm::sim::Fault::custom(200, R"({"code": 777, "msg": "too many"})"), 777, "too many"},
        {"not JSON", zm::sim::Fault::notJson(), -10006, ""},
        {"HTTP 500", zm::sim::Fault::http500(), 0, ""},
        {"closed", zm::sim::Fault::close(), 0, ""},
        {"cut short", zm::sim::Fault::cutBody(5), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim().clearRequests();
        sim().setFault(zm::sim::kCloud, kUpload, c.fault);
        const auto before = httpLog().size();
        Answer a = send(true);
        // 0 in the table accepts any negative client code; 777 and -10006 have to match exactly.
        if (c.code) EXPECT_EQ(a.code, c.code);
        else EXPECT_LT(a.code, 0);
        if (!c.message.empty()) EXPECT_EQ(a.message, c.message);
        EXPECT_EQ(cloudPaths(), std::vector<std::string>{kUpload});
        EXPECT_FALSE(anyArchiveLeft());
        EXPECT_GT(httpLog().size(), before);
    }
}

TEST_F(FeedbackTest, AnUploadThatNeverAnswersTimesOutOnTheClock) {
    sim().setFault(zm::sim::kCloud, kUpload, zm::sim::Fault::hang());
    Answer a;
    tools().userSendFeedbackWithContact("", "x", true, std::nullopt, collect(a));
    ASSERT_TRUE(sim().waitForRequest([](auto& r) { return r.path == kUpload; }));
    // 0.3 s of pumping bring no answer, which shows that the timeout hangs on the clock moved by
    // the test. The request has already arrived by then, so the 61 s strike an upload under way.
    EXPECT_FALSE(zm::platform::pumpUntil([&] { return a.calls > 0; }, 0.3));
    clock.advance(61);
    ASSERT_TRUE(waitFor(a));
    EXPECT_EQ(a.code, -10001);
    EXPECT_EQ(a.message, text("network_timeout"));
    EXPECT_EQ(cloudPaths(), std::vector<std::string>{kUpload});
    EXPECT_FALSE(anyArchiveLeft());
}

TEST_F(FeedbackTest, AFailedFeedbackAfterTheUploadFilesNoReport) {
    sim().setFault(zm::sim::kCloud, kFeedback, zm::sim::Fault::custom(200, R"({"code": 555, "msg": "later"})"));
    Answer a = send(true);
    EXPECT_EQ(a.code, 555);
    EXPECT_EQ(a.message, "later");
    EXPECT_EQ(cloudPaths(), (std::vector<std::string>{kUpload, kFeedback}));
    EXPECT_FALSE(anyArchiveLeft());
}

TEST_F(FeedbackTest, NoArchiveMadeAnswersUnknownErrorAndSendsNothing) {
    // The cache area cannot be made: a file stands where its folder belongs.
    const std::string area = cache();
    // The folder is moved aside whole and put back right after the call, before the checks, so
    // that later tests find their cache area again whatever the result.
    fs::rename(area, area + ".moved");
    std::ofstream(area) << "in the way";
    Answer a = send(true);
    fs::remove(area);
    fs::rename(area + ".moved", area);
    EXPECT_EQ(a.code, -50001);
    // Null, where a submission that went through with its logs gives an empty object.
    EXPECT_TRUE(a.data.is_null());
    EXPECT_EQ(a.message, text("unknow_error"));
    EXPECT_TRUE(cloudPaths().empty());
}

TEST(LogMasking, SecretsAreBlankedInEveryFormTheLogsWrite) {
    const std::vector<std::string> secrets{"tok-123456789", "kid-abcdef", "s3cr3t"};
    struct Case {
        const char* in;
        const char* out;
    };
    // Blanking works in two ways. A value under a secret name goes whatever it is, so x1 and zzz
    // vanish without being listed; a listed secret goes wherever it stands. Erasing can form a new
    // match: kid-kid-abcdefabcdef loses its middle and reads kid-abcdef again, which has to go
    // too. The same holds between secrets, where taking tok-123456789 out of
    // kid-tok-123456789abcdef leaves kid-abcdef. A shortened secret such as tok-12345678 stays.
    const Case cases[] = {
        {"GET /a?accessToken=tok-123456789&deviceId=d\n", "GET /a?accessToken=&deviceId=d\n"},
        {"{\"kid\": \"kid-abcdef\", \"n\": 1}\n", "{\"kid\": \"\", \"n\": 1}\n"},
        {"{\\\"ak\\\":\\\"x1\\\"}\n", "{\\\"ak\\\":\\\"\\\"}\n"},
        {"Authorization: Bearer zzz\nnext\n", "Authorization: \nnext\n"},
        {"engine says tok-123456789 ok\n", "engine says  ok\n"},
        {"two kid-abcdefkid-abcdef\n", "two \n"},
        {"six characters s3cr3t are enough\n", "six characters  are enough\n"},
        {"joined kid-kid-abcdefabcdef.\n", "joined .\n"},
        {"nested kid-kid-kid-abcdefabcdefabcdef\n", "nested \n"},
        {"one inside the other kid-tok-123456789abcdef\n", "one inside the other \n"},
        {"tok-12345678 kid-abcde\n", "tok-12345678 kid-abcde\n"},
        {"nothing to hide\n", "nothing to hide\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(zm::transfer::maskSecrets(c.in, secrets), c.out) << c.in;
}

TEST(LogMasking, SecretNamesInEverySpelling) {
    // Letter case and separators make no difference, and the telling word may stand inside a
    // longer name, as in X-Token-Id. The long name has its word at the very end, so a check that
    // read just the first part would miss it.
    for (const char* key : {"ak", "AK", "kid", "sk", "pwd", "pass", "auth", "accessToken", "access_token", "X-Token-Id",
                            "password", "userPassword", "passwd", "client.secret", "Authorization", "credentials",
                            "Cookie", "api-key", "APP_KEY", "accessKey", "private_key", "sessionKey",
                            "a_very_long_name_that_goes_on_and_on_and_on_and_on_past_sixty_four_chars_token"})
        EXPECT_TRUE(zm::net::isTokenKey(key)) << key;
    // A plain search for word parts would catch several of these: author begins with auth, monkey
    // ends in key, kids begins with kid. The word key alone is no secret name, though api-key is.
    for (const char* key : {"", "a", "task", "break", "kids", "path", "passport", "passwx", "author", "deviceId",
                            "key", "tok", "cook", "monkey", "userId", "a_very_long_name_that_goes_on_and_on_and_on_and_on_past_sixty_four_chars"})
        EXPECT_FALSE(zm::net::isTokenKey(key)) << key;
}

TEST(LogMasking, ASecretOnALineOfItsOwnAcrossTheReadChunkIsStillMasked) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("mask-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string secret = "tok-123456789";
    std::string text(1 << 20, 'x');
    text[text.size() - 5] = '\n';
    text += secret.substr(0, 3);  // the secret starts just before the first megabyte ends
    // Three MiB without a line end come before the second secret, which is the last thing in the
    // file and has to be masked although no newline closes its line.
    text += secret.substr(3) + "\n" + std::string(3 << 20, 'y') + secret;  // and a last line without an end
    std::ofstream(dir / "big.log", std::ios::binary) << text;
    const std::string archive = (dir.string() + ".zip");
    ASSERT_TRUE(zm::transfer::zipFolderContents(dir.string(), archive, {secret}));
    std::ifstream in(archive, std::ios::binary);
    auto entries = unzipBytes(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_EQ(entries.count("big.log"), 1u);
    EXPECT_EQ(entries["big.log"].find(secret), std::string::npos);
    // Both secrets are gone and nothing else: 4194331 bytes go in, 2 * 13 are erased, and 4194305
    // remain.
    EXPECT_EQ(entries["big.log"].size(), text.size() - 2 * secret.size());
    fs::remove_all(dir);
    fs::remove(archive);
}

// A folder's archive lists its files by their names inside it, whatever order the folder gives them in.
TEST(LogArchive, EntriesAreSortedByName) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("order-" + std::to_string(::getpid()));
    fs::create_directories(dir / "sub");
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        // 7919 leaves 62 when divided by 97, so the numbers jump: i = 1 gives 62-1.log, i = 2
        // gives 27-2.log and i = 3 gives sub/89-3.log. Creation order and name order therefore
        // differ, and every third file lies in the subfolder.
        const std::string name = (i % 3 == 0 ? "sub/" : "") + std::to_string((i * 7919) % 97) + "-" + std::to_string(i) + ".log";
        std::ofstream(dir / name) << name;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    const std::string archive = dir.string() + ".zip";
    ASSERT_TRUE(zm::transfer::zipFolderContents(dir.string(), archive, {}));
    std::vector<std::string> order;
    unzFile uf = unzOpen64(archive.c_str());
    ASSERT_NE(uf, nullptr);
    // This walk follows the order in which the archive lists its entries; unzipBytes would lose
    // it, since its map sorts by name.
    for (int r = unzGoToFirstFile(uf); r == UNZ_OK; r = unzGoToNextFile(uf)) {
        char name[512];
        unzGetCurrentFileInfo64(uf, nullptr, name, sizeof name, nullptr, 0, nullptr, 0);
        order.emplace_back(name);
    }
    unzClose(uf);
    EXPECT_EQ(order, names);
    fs::remove_all(dir);
    fs::remove(archive);
}

TEST(LogMasking, ASecretAcrossTheCutOfALineOverTheBoundIsStillMasked) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("mask-long-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string secret = "tok-123456789";
    // Lines longer than the archive's line bound are masked in pieces; each secret here lies across a cut,
    // and the last one is joined across a cut by an erasure.
    std::string text(8 << 20, 'x');
    // The x's and the secret's first four characters fill exactly 8 MiB, so offset 8388608 falls
    // between "tok-" and "123456789".
    text.replace(text.size() - 4, 4, secret.substr(0, 4));
    text += secret.substr(4) + std::string(8 << 20, 'y');
    // Twenty y's give way to fifteen characters, so the text now ends at 16777220 and offset
    // 16777216 lies inside the inner secret, after "tok-123". With the next line the end reads
    // tok-tok-123456789123456789z: erasing the inner secret joins "tok-" and "123456789" into
    // another one.
    text.replace(text.size() - 20, 20, "tok-tok-1234567");
    text += "89" + secret.substr(4) + "z\n";
    std::ofstream(dir / "long.log", std::ios::binary) << text;
    const std::string archive = (dir.string() + ".zip");
    ASSERT_TRUE(zm::transfer::zipFolderContents(dir.string(), archive, {secret}));
    std::ifstream in(archive, std::ios::binary);
    auto entries = unzipBytes(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_EQ(entries.count("long.log"), 1u);
    const std::string& got = entries["long.log"];
    EXPECT_EQ(got.find(secret), std::string::npos);
    // A piece written out too early would leave its "tok-" behind, which the search for the whole
    // secret could not see.
    EXPECT_EQ(got.find("tok-"), std::string::npos);
    // One secret at the first cut and two in the tail, the second formed by the erasure: 3 * 13 =
    // 39 bytes fewer, and no other byte lost.
    EXPECT_EQ(got.size(), text.size() - 3 * secret.size());
    EXPECT_EQ(got.substr(got.size() - 2), "z\n");
    fs::remove_all(dir);
    fs::remove(archive);
}

}  // namespace
