/*
 * Tests how file access is opened, counted and closed, and how the bookmarks behind it are stored.
 * Each test works in its own folder under the temporary root and starts with the bookmark store
 * removed. The checks look at the count kept for a path, at whether scoped access was started, and
 * at the text in the transmit log. The boolean passed along chooses the store: true for the one
 * shared by all users, false for the one of the current account and device. The tools object is
 * shared by the tests, so its counts can outlive one of them.
 */
#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/Bookmark.h"
#include "platform/DiskSpace.h"
#include "platform/Xdg.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using zm::platform::securityScopedAccessStarted;

namespace {

class AccessKeeperTest : public ::testing::Test {
protected:
    ZMFunctionTools& tools = ZMFunctionTools::shareFunctionTools();
    std::string root;
    void SetUp() override {
        // Reports 2^40 bytes (1 TiB) free for every path, so that no result depends on the real
        // disk.
        zm::platform::setFreeSpaceOverride([](const std::string&) { return std::int64_t{1} << 40; });
        // The test's name in the path gives each test its own MD5 keys, so counts left open by one
        // do not show in another.
        root = zm::test::tempRoot() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(root);
        std::error_code ec;
        fs::remove_all(ZMFunctionTools::ourAppDataArea() + "/Morvanti.bookMark", ec);
        ZMFunctionTools::deleteTransmitFileToDownloadDir();
    }
    void TearDown() override {
        // Both hooks are process-wide, so they are reset here or they would reach the next test.
        zm::platform::setFreeSpaceOverride(nullptr);
        ZMFunctionTools::setBookmarkOwnerProvider(nullptr);
    }
    std::string folder(const std::string& rel) {
        fs::create_directories(root + "/" + rel);
        return root + "/" + rel;
    }
    std::string file(const std::string& rel) {
        std::ofstream(root + "/" + rel) << "data";
        return root + "/" + rel;
    }
    long count(const std::string& path) { return tools.fileAccessCountWithFilePathKey(ZMSDKTools::md5ForString(path)); }
    std::string transmitLog() {
        std::string s;
        zm::platform::readFile(ZMFunctionTools::appLogPath() + "/DataTransmit.txt", s);
        return s;
    }
    // A bookmark's file name is the MD5 of the path it stands for, so a test can plant one or look
    // it up directly.
    std::string bookmarkFile(const std::string& path, bool allUsers) {
        return ZMFunctionTools::bookMarkStorePath(allUsers) + "/" + ZMSDKTools::md5ForString(path);
    }
};

}  // namespace

TEST_F(AccessKeeperTest, CountsAddRemoveAndIgnoreEmptyKeys) {
    tools.addFileAccessCountWithPathKey("k");
    tools.addFileAccessCountWithPathKey("k");
    EXPECT_EQ(tools.fileAccessCountWithFilePathKey("k"), 2);
    tools.removeFileAccessCountWithPathKey("k");
    EXPECT_EQ(tools.fileAccessCountWithFilePathKey("k"), 1);
    tools.removeFileAccessCountWithPathKey("k");
    EXPECT_EQ(tools.fileAccessFlagsDic().count("k"), 0u);  // a key at zero is removed
    tools.removeFileAccessCountWithPathKey("k");
    tools.addFileAccessCountWithPathKey("");
    // A count of 0 could also mean a stored zero, so the next line checks that no entry was made.
    EXPECT_EQ(tools.fileAccessCountWithFilePathKey(""), 0);
    EXPECT_EQ(tools.fileAccessFlagsDic().count(""), 0u);
}

TEST_F(AccessKeeperTest, ReachablePathIsCountedThroughTheProbeWithoutABookmark) {
    const std::string f = file("plain.txt");
    EXPECT_TRUE(ZMFunctionTools::accessFileWithFilePaths({f}, false));
    EXPECT_EQ(count(f), 1);
    // The file can be opened directly, so access is granted and counted without a scope being
    // started.
    EXPECT_FALSE(securityScopedAccessStarted(f));
    ZMFunctionTools::stopFileAccessWithFilePaths({f}, false);
    EXPECT_EQ(count(f), 0);
}

TEST_F(AccessKeeperTest, RootMostAncestorBookmarkOpensAccess) {
    const std::string a = folder("a"), ab = folder("a/b"), abc = folder("a/b/c");
    // The deeper bookmark is written first, so choosing a cannot come from taking the first one
    // written or the nearest one.
    ASSERT_TRUE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(ab, true));
    ASSERT_TRUE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(a, true));
    EXPECT_NE(transmitLog().find("文件权限写入成功：" + a), std::string::npos);
    // A folder asked for by all users never passes the probe, so the bookmarks decide.
    EXPECT_TRUE(ZMFunctionTools::accessFileWithFilePaths({abc}, true));
    EXPECT_TRUE(securityScopedAccessStarted(a));
    EXPECT_FALSE(securityScopedAccessStarted(ab));
    // The count belongs to the folder whose bookmark was used, not to the path that was asked for.
    EXPECT_EQ(count(a), 1);
    EXPECT_EQ(count(abc), 0);
    EXPECT_NE(transmitLog().find("找到父文件夹权限标签_文件路径：" + abc), std::string::npos);
}

TEST_F(AccessKeeperTest, ResultIsThatOfTheLastBookmarkNeeded) {
    const std::string good = folder("good"), bad = folder("bad");
    ASSERT_TRUE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(good, true));
    // good has a bookmark and bad has none, on itself or above. With bad first the result ends as
    // true, with good first as false: the last path decides.
    EXPECT_TRUE(ZMFunctionTools::accessFileWithFilePaths({bad, good}, true));
    EXPECT_FALSE(ZMFunctionTools::accessFileWithFilePaths({good, bad}, true));
    EXPECT_NE(transmitLog().find("文件权限获取失败_文件权限标签不存在_用户设置的下载文件夹权限_文件路径：" + bad),
              std::string::npos);
    // A missing path is logged and skipped without changing the result.
    EXPECT_TRUE(ZMFunctionTools::accessFileWithFilePaths({good, root + "/gone"}, true));
    EXPECT_NE(transmitLog().find("文件权限获取失败_文件不存在_用户设置的下载文件夹权限_文件路径：" + root + "/gone"),
              std::string::npos);
    EXPECT_FALSE(ZMFunctionTools::accessFileWithFilePaths({}, true));
}

TEST_F(AccessKeeperTest, ScopeStaysStartedUntilTheLastClose) {
    const std::string d = folder("twice");
    ASSERT_TRUE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(d, true));
    ASSERT_TRUE(ZMFunctionTools::accessFileWithFilePaths({d}, true));
    ASSERT_TRUE(ZMFunctionTools::accessFileWithFilePaths({d}, true));
    // Two opens made the count 2; this stop lowers it to 1 and must leave the scope running. The
    // next reaches 0 and ends it.
    ZMFunctionTools::stopFileAccessWithFilePaths({d}, true);
    EXPECT_EQ(count(d), 1);
    EXPECT_TRUE(securityScopedAccessStarted(d));
    ZMFunctionTools::stopFileAccessWithFilePaths({d}, true);
    EXPECT_EQ(count(d), 0);
    EXPECT_FALSE(securityScopedAccessStarted(d));
    ZMFunctionTools::stopFileAccessWithFilePaths({}, true);
}

TEST_F(AccessKeeperTest, RewritingABookmarkLeavesOneFile) {
    const std::string d = folder("again");
    ASSERT_TRUE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(d, true));
    ASSERT_TRUE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(d, true));
    int files = 0;
    // Adds 1 for each regular file. The store was removed in SetUp, so the only file can be the
    // one for d: the second write replaced the first.
    for (auto& e : fs::directory_iterator(ZMFunctionTools::bookMarkStorePath(true))) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    ZMFunctionTools::removeBookmarkDataWithPaths({d}, true);
    EXPECT_FALSE(fs::exists(bookmarkFile(d, true)));
    ZMFunctionTools::removeBookmarkDataWithPaths({d, root + "/never"}, true);  // nothing to remove is fine
}

TEST_F(AccessKeeperTest, ReplacedGoneOrEmptyBookmarksFail) {
    const std::string d = folder("swap");
    ASSERT_TRUE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(d, true));
    // The path exists again after the next step, but the bookmark was made for the folder now
    // called swap.old, so resolving it must fail. The log reports a failed conversion, not a
    // missing bookmark.
    fs::rename(d, root + "/swap.old");
    fs::create_directories(d);  // the same name, another folder
    EXPECT_FALSE(ZMFunctionTools::accessFileWithFilePaths({d}, true));
    EXPECT_NE(transmitLog().find("文件权限获取失败_文件权限标签转化失败_用户设置的下载文件夹权限_文件路径：" + d),
              std::string::npos);
    EXPECT_EQ(count(d), 0);

    // Here a bookmark file exists but holds no bytes; its presence alone must not grant access.
    const std::string e = folder("empty");
    zm::platform::makeDirs(ZMFunctionTools::bookMarkStorePath(true));
    { std::ofstream(bookmarkFile(e, true)); }
    EXPECT_FALSE(ZMFunctionTools::accessFileWithFilePaths({e}, true));

    const std::string g = folder("garbage");
    { std::ofstream(bookmarkFile(g, true)) << "\xFF\xFE not a bookmark"; }
    EXPECT_FALSE(ZMFunctionTools::accessFileWithFilePaths({g}, true));
    ZMFunctionTools::stopFileAccessWithFilePaths({g}, true);  // unreadable data: nothing to stop, no harm
}

TEST_F(AccessKeeperTest, WritingBookmarksForFiles) {
    EXPECT_FALSE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl("", false));
    EXPECT_FALSE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(root + "/none", false));
    EXPECT_NE(transmitLog().find("文件权标签保存失败_权限标签对应的文件不存在_普通文件权限标签_文件路径：" + root + "/none"),
              std::string::npos);
    const std::string f = file("rw.txt");
    EXPECT_TRUE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(f, false));
    // The log tells the two ways of success apart: 1 for this readable and writable file, 2 for
    // the one with mode 0400 below.
    EXPECT_NE(transmitLog().find("文件权限写入成功1：" + f), std::string::npos);
    if (::geteuid() != 0) {  // permissions do not bind root
        const std::string ro = file("ro.txt");
        ::chmod(ro.c_str(), 0400);
        EXPECT_TRUE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(ro, false));
        EXPECT_NE(transmitLog().find("文件权限写入成功2：" + ro), std::string::npos);
        const std::string none = file("none.txt");
        ::chmod(none.c_str(), 0);
        EXPECT_FALSE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(none, false));
        EXPECT_NE(transmitLog().find("权限标签无法打开对应文件_普通文件权限标签_文件路径：" + none), std::string::npos);
        EXPECT_NE(transmitLog().find("fh=-1"), std::string::npos);
        // Its bookmark, once written while readable, no longer starts access.
        ::chmod(none.c_str(), 0600);
        ASSERT_TRUE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(none, false));
        ::chmod(none.c_str(), 0);
        // This fails at a later stage than a missing bookmark would: the log reports that access
        // could not be started.
        EXPECT_FALSE(ZMFunctionTools::accessFileWithFilePaths({none}, false));
        EXPECT_NE(transmitLog().find("文件权限获取失败_文件权限开启失败_普通文件权限_文件路径：" + none), std::string::npos);
    }
}

TEST_F(AccessKeeperTest, PerAccountStoreFollowsTheSessionWithSafeNames) {
    const std::string base = ZMFunctionTools::ourAppDataArea() + "/Morvanti.bookMark";
    EXPECT_EQ(ZMFunctionTools::bookMarkStorePath(true), base + "/downloadFolder.bookMark");
    // While a provider is set it supplies the account and device; a null one hands the choice back
    // to the session.
    ZMFunctionTools::setBookmarkOwnerProvider([] { return std::pair<std::string, std::string>{"13900000000", "dev-1"}; });
    EXPECT_EQ(ZMFunctionTools::bookMarkStorePath(false), base + "/13900000000/dev-1");
    ZMFunctionTools::setBookmarkOwnerProvider(nullptr);  // the session's account and device
    ZMDorerAccountModel account;
    account.phoneNumber = "13811112222";
    ZMDeviceInfo device;
    device.device_id = "nas-7";
    ZMFunctionTools::singleDeviceManager().setDorerAccountModel(account);
    ZMFunctionTools::singleDeviceManager().setCurrentConnectDevice(device);
    EXPECT_EQ(ZMFunctionTools::bookMarkStorePath(false), base + "/13811112222/nas-7");
    // Slashes are dropped from both names: "../.." becomes "...." and "a/../b" becomes "a..b".
    // Each stays a single folder name, so the path cannot climb out of the base.
    ZMFunctionTools::setBookmarkOwnerProvider([] { return std::pair<std::string, std::string>{"../..", "a/../b"}; });
    EXPECT_EQ(ZMFunctionTools::bookMarkStorePath(false), base + "/...." + "/a..b");
    const std::string f = file("picked.txt");
    ASSERT_TRUE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(f, false));
    EXPECT_TRUE(fs::exists(base + "/..../a..b/" + ZMSDKTools::md5ForString(f)));
}
