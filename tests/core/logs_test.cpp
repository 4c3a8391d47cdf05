/*
 * Drives the four text logs that ZMFunctionTools keeps, on real files under the temporary data
 * folder, and the cutting of long replies for the log. A table of function pointers lets one loop
 * put each log through the same steps: write, size check, delete. Free space is faked through an
 * override, so the limit can be hit to the byte. Each fixture test starts by removing the log
 * folder, which the functions under test have to make again.
 */
#include "core/ZMFunctionTools.h"
#include "core/net/RequestLogText.h"
#include "platform/DiskSpace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace {

// A missing file reads as an empty string, so checks that a text is absent need a check beside
// them that something is there.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test starts with an empty log folder and plenty of free space.
class LogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setFree(1024ll * 1024 * 1024);
        std::error_code ec;
        fs::remove_all(ZMFunctionTools::appLogPath(), ec);
    }
    void TearDown() override { zm::platform::setFreeSpaceOverride(nullptr); }
    void setFree(std::int64_t bytes) {
        zm::platform::setFreeSpaceOverride([bytes](const std::string&) { return bytes; });
    }
    std::string log(const char* name) { return ZMFunctionTools::appLogPath() + "/" + name; }
};

// judge drops a log that has grown past its limit, and write does so too before it appends;
// addsLineEnd tells whether an entry brings its own line feed.
struct LogOps {
    const char* file;
    void (*write)(const std::string&);
    void (*remove)();
    void (*judge)();
    bool addsLineEnd;
};

const LogOps kLogs[] = {
    {"TUTK.txt", ZMFunctionTools::writeTutkInfoToDownloadDir, ZMFunctionTools::deleteTutkFileToDownloadDir,
     ZMFunctionTools::judgeTutkFileDownloadDirLogSize, true},
    {"DataTransmit.txt", ZMFunctionTools::writeTransmitFileToDownloadDir,
     ZMFunctionTools::deleteTransmitFileToDownloadDir, ZMFunctionTools::judgeTransmitFileDownloadDirLogSize, true},
    {"HttpRequstLog.txt", ZMFunctionTools::writeHttpResponseToDownloadDir,
     ZMFunctionTools::deleteHttpResponseToDownloadDir, ZMFunctionTools::judgeHttpResponseDownloadDirLogSize, false},
    {"WebLog.txt", ZMFunctionTools::writeWebLogToDownloadDir, ZMFunctionTools::deleteWebLogToDownloadDir,
     ZMFunctionTools::judgeWebLogDownloadDirLogSize, false},
};

}  // namespace

TEST_F(LogsTest, FoldersLieInTheDataFolder) {
    const std::string data = zm::test::tempRoot() + "/data/Morvanti";
    EXPECT_EQ(ZMFunctionTools::ourAppDataArea(), data);
    EXPECT_EQ(ZMFunctionTools::appLogPath(), data + "/AppLog");
    EXPECT_EQ(ZMFunctionTools::qntLogPath(), data + "/QntLog");
    EXPECT_EQ(ZMFunctionTools::tutkLogPath(), data + "/TutkLog");
    // SetUp removed AppLog, so it is here because it has been made anew since.
    for (auto* p : {"/AppLog", "/QntLog", "/TutkLog"}) EXPECT_TRUE(fs::is_directory(data + p));
}

TEST_F(LogsTest, EntryIsLocalTimeTwoBlanksAndTheTextWithOrWithoutLineEnd) {
    const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  )");
    for (const auto& l : kLogs) {
        l.write("first");
        l.write("second");
        const std::string content = readAll(log(l.file));
        if (l.addsLineEnd) {
            EXPECT_TRUE(std::regex_match(content, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  first\n)"
                                                             R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  second\n)")))
                << l.file << ": " << content;
        } else {
            // Entries without a line end of their own run on in one line.
            EXPECT_TRUE(std::regex_match(content, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  first)"
                                                             R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  second)")))
                << l.file << ": " << content;
        }
    }
}

TEST_F(LogsTest, AtOrJustUnderThreeHundredMiBFreeTheLogIsDeletedAndNothingWritten) {
    // That is 314572800 bytes. At that figure and one below it a write removes the file, earlier
    // entries included; at 314572801 it starts a new one.
    const std::int64_t limit = 300ll * 1024 * 1024;
    for (const auto& l : kLogs) {
        l.write("kept");
        ASSERT_TRUE(fs::exists(log(l.file)));
        setFree(limit);  // exactly 300 MiB counts as too little
        l.write("lost");
        EXPECT_FALSE(fs::exists(log(l.file))) << l.file;
        setFree(limit - 1);
        l.write("lost");
        EXPECT_FALSE(fs::exists(log(l.file))) << l.file;
        setFree(limit + 1);
        l.write("back");
        EXPECT_NE(readAll(log(l.file)).find("back"), std::string::npos);
        EXPECT_EQ(readAll(log(l.file)).find("lost"), std::string::npos);
    }
}

TEST_F(LogsTest, FailedFreeSpaceQueryCountsAsNoSpace) {
    ZMFunctionTools::writeTransmitFileToDownloadDir("x");
    setFree(0);
    ZMFunctionTools::writeTransmitFileToDownloadDir("y");
    EXPECT_FALSE(fs::exists(log("DataTransmit.txt")));
}

TEST_F(LogsTest, LogOfExactlyTenMiBIsKeptOneByteMoreIsDropped) {
    for (const auto& l : kLogs) {
        const std::string path = log(l.file);
        { std::ofstream create(path); }
        // Resizing gives the file its exact length without writing 10 MiB of entries; 10485760 is
        // 10 * 1024 * 1024.
        fs::resize_file(path, 10485760);
        l.judge();
        ASSERT_TRUE(fs::exists(path));
        // The size is judged before the entry is added, so a log at the limit may end up above it
        // and is dropped by the next write.
        l.write("appended");
        EXPECT_GT(fs::file_size(path), 10485760u) << l.file;
        fs::resize_file(path, 10485761);
        l.write("fresh");
        // A fresh entry is 19 characters of time, two blanks and five of text, 26 bytes or 27 with
        // a line feed, so a size under 100 means that the old content is gone.
        EXPECT_LT(fs::file_size(path), 100u) << l.file;
        EXPECT_NE(readAll(path).find("fresh"), std::string::npos);
        fs::resize_file(path, 10485761);
        l.judge();
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(LogsTest, DeleteWithoutAFileDoesNothing) {
    for (const auto& l : kLogs) {
        l.remove();
        EXPECT_FALSE(fs::exists(log(l.file)));
        l.write("x");
        l.remove();
        EXPECT_FALSE(fs::exists(log(l.file)));
    }
}

TEST_F(LogsTest, LogPathThatIsAFolderOrUnwritableLosesTheEntryQuietly) {
    const std::string path = log("WebLog.txt");
    fs::create_directories(path + "/inner");
    ZMFunctionTools::writeWebLogToDownloadDir("x");
    ZMFunctionTools::judgeWebLogDownloadDirLogSize();
    ZMFunctionTools::deleteWebLogToDownloadDir();
    EXPECT_TRUE(fs::is_directory(path + "/inner"));  // someone's folder is left alone
    fs::remove_all(path);

    // A log folder that cannot be written: the entry is lost, the caller sees nothing.
    if (::geteuid() != 0) {
        ::chmod(ZMFunctionTools::appLogPath().c_str(), 0500);
        // Mode 0500 lets the folder be listed but no file be created in it; root would not be held
        // back, hence the check.
        ZMFunctionTools::writeTutkInfoToDownloadDir("x");
        EXPECT_FALSE(fs::exists(log("TUTK.txt")));
        ::chmod(ZMFunctionTools::appLogPath().c_str(), 0700);
    }
    // The data folder replaced by a file: nothing can be made, nothing is thrown.
    const std::string data = ZMFunctionTools::ourAppDataArea();
    // Moved aside and not deleted, because the rename at the end has to restore the folder for the
    // tests that follow.
    fs::rename(data, data + ".moved");
    { std::ofstream(data) << "not a folder"; }
    ZMFunctionTools::writeHttpResponseToDownloadDir("x");
    fs::remove(data);
    fs::rename(data + ".moved", data);
}

TEST_F(LogsTest, ConcurrentWritersLoseNoWholeLine) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // DataTransmit.txt ends each entry with a line feed, so 4 threads with 50 entries each
            // must give 200 lines; an overwritten entry would lower the count.
            for (int i = 0; i < 50; ++i) ZMFunctionTools::writeTransmitFileToDownloadDir("t" + std::to_string(t));
        });
    for (auto& t : threads) t.join();
    std::ifstream in(log("DataTransmit.txt"));
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    EXPECT_EQ(lines, 200);
}

TEST_F(LogsTest, SecretsAreBlankedInEveryLogAtAnyDepthAndInAnyCase) {
    const std::string s = "S3CR3T";
    const std::string texts[] = {
        // A page's request as it arrived, with secrets at several depths and in several spellings.
        R"({"cmd":3000,"requestInfo":{"password":"S3CR3T","user":{"RefreshToken":"S3CR3T","list":[{"ACCESS_TOKEN":"S3CR3T"}]},"keep":"shown"}})",
        // The same JSON escaped inside another text, and numbers as values.
        R"({"body":"{\"Password\":\"S3CR3T\",\"pin\":1}","token":123456,"keep":"shown"})",
        // Query items and header lines.
        "GET /a?userToken=S3CR3T&keep=shown&api_key=S3CR3T HTTP/1.1\nAuthorization: Bearer S3CR3T\nCookie: sid=S3CR3T\nX-Keep: shown",
        "login failed for kid=S3CR3T, keep=shown, \"secret\" : \"S3CR3T\"",
    };
    // All four writers get every text, because blanking has to hold in each of them and not just
    // in the one a secret is likely to reach.
    for (const auto& t : texts) {
        ZMFunctionTools::writeHttpResponseToDownloadDir(t);
        ZMFunctionTools::writeWebLogToDownloadDir(t);
        ZMFunctionTools::writeTransmitFileToDownloadDir(t);
        ZMFunctionTools::writeTutkInfoToDownloadDir(t);
    }
    for (const char* name : {"HttpRequstLog.txt", "WebLog.txt", "DataTransmit.txt", "TUTK.txt"}) {
        const std::string content = readAll(log(name));
        EXPECT_EQ(content.find(s), std::string::npos) << name << "\n" << content;
        EXPECT_EQ(content.find("123456"), std::string::npos) << name;
        EXPECT_NE(content.find("shown"), std::string::npos) << name;
        // The pattern holds a backslash because the inner JSON is logged still escaped, as it
        // came.
        EXPECT_NE(content.find("\"pin\\\":1"), std::string::npos) << content;  // its neighbours survive
    }
}

TEST(ReplyLogText, AReplyOfOneMebibyteIsLoggedWholeAndALongerOneIsCutWithItsLength) {
    const std::string whole(1 << 20, 'r');
    EXPECT_EQ(zm::net::logReplyText(whole), whole);
    const std::string longer = whole + "s";
    // One byte over the limit of 1048576 and the last one is cut; the number given is the full
    // length, not that of the part kept.
    EXPECT_EQ(zm::net::logReplyText(longer), whole + "\u2026 (1048577 bytes)");
    // The cut never ends inside a character.
    const std::string wide = std::string((1 << 20) - 1, 'r') + "\u00e9tail";
    // The character after the run of r takes two bytes and would straddle the limit, so the cut
    // moves back to 1048575. The full length is 1048575 + 2 + 4 = 1048581.
    EXPECT_EQ(zm::net::logReplyText(wide), std::string((1 << 20) - 1, 'r') + "\u2026 (" + std::to_string(wide.size()) + " bytes)");
}
