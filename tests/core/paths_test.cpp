/*
 * Exercises the folders, formatting and identity helpers of ZMFunctionTools against a temporary
 * root. The download folder tests share a fixture that clears three stored settings; the path
 * under test then travels through the settings, the bookmarks that grant access and the disk.
 * Reading a path is not passive, since it can create folders, store a default or give up access.
 * The tests of file manager favourites work on one GTK bookmarks file, so those that turn it into
 * a link remove it again at the end.
 */
#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"
#include "platform/Xdg.h"
#include "support/TestSupport.h"

#include <giomm/menuitem.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {
// Looks up the settings object on each call and keeps no reference, so it stays usable after a
// test has reset the standard settings.
zm::platform::UserDefaults& defaults() { return zm::platform::UserDefaults::standard(); }

class DownloadPathTest : public ::testing::Test {
protected:
    // Without these keys the next read of the download path behaves as on a fresh account,
    // whatever an earlier test stored.
    void SetUp() override {
        for (auto* k : {"ZMDownloadPathKey", "NeedAccessDownloadPathsKey", "useDefaultDownloadPathKey"})
            defaults().removeObject(k);
    }
    std::string downloads = zm::test::tempRoot() + "/Downloads";
    // The folder name is a localised text, so it is looked up here and not spelled out in the
    // tests.
    std::string folderName = ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("come_from_morvanti");
};
}  // namespace

TEST_F(DownloadPathTest, FreshAccountGetsTheDefaultFolderCreatedAndStored) {
    const std::string expected = downloads + "/" + folderName;
    // The read itself makes the folder and stores the path, which the next two checks rely on.
    EXPECT_EQ(ZMFunctionTools::downloadPath(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(defaults().stringForKey("ZMDownloadPathKey"), expected);
    // The default lies under Downloads, so no parent folder needs to be remembered for it.
    EXPECT_TRUE(ZMFunctionTools::historyDownloadPaths().empty());
}

TEST_F(DownloadPathTest, VanishedFolderIsRecreatedUnderDownloadsAndReplacedElsewhere) {
    const std::string inside = downloads + "/sub/" + folderName;
    ZMFunctionTools::setDownloadPath(inside);
    fs::remove_all(inside);
    // Under Downloads the chosen folder is made again in place, and the choice is kept.
    EXPECT_EQ(ZMFunctionTools::downloadPath(), inside);
    EXPECT_TRUE(fs::is_directory(inside));

    // A folder elsewhere whose parent was opened through its bookmark: when it vanishes, the default
    // comes back and the parent's access is given up.
    const std::string parent = zm::test::tempRoot() + "/elsewhere";
    fs::create_directories(parent);
    // The bookmark has to exist before the next call can open the parent through it.
    ASSERT_TRUE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(parent, true));
    ASSERT_TRUE(ZMFunctionTools::accessFileWithFilePaths({parent}, true));
    EXPECT_TRUE(zm::platform::securityScopedAccessStarted(parent));
    const std::string outside = parent + "/" + folderName;
    ZMFunctionTools::setDownloadPath(outside);
    // Only the chosen folder goes; its parent still exists, so what is tested is the loss of the
    // choice and not of the parent.
    fs::remove_all(outside);
    EXPECT_EQ(ZMFunctionTools::downloadPath(), downloads + "/" + folderName);
    EXPECT_FALSE(zm::platform::securityScopedAccessStarted(parent));
    // The access count is kept under the MD5 of the parent path and must be back at zero, or the
    // access would count as still in use.
    EXPECT_EQ(ZMFunctionTools::shareFunctionTools().fileAccessCountWithFilePathKey(ZMSDKTools::md5ForString(parent)), 0);
}

TEST_F(DownloadPathTest, StoredFolderWithoutTheFolderNameIsReplacedByTheDefault) {
    const std::string other = zm::test::tempRoot() + "/plain";
    fs::create_directories(other);
    // Stored directly, past setDownloadPath. The folder exists, so it is rejected only because its
    // last part is not the expected folder name.
    defaults().setString("ZMDownloadPathKey", other);
    EXPECT_EQ(ZMFunctionTools::downloadPath(), downloads + "/" + folderName);
}

TEST_F(DownloadPathTest, ChosenParentsOutsideDownloadsAreRememberedOnceInOrder) {
    ZMFunctionTools::setDownloadPath(downloads + "/x/" + folderName);
    EXPECT_FALSE(defaults().hasStoredKey("NeedAccessDownloadPathsKey"));
    // A sibling whose name merely begins like the Downloads folder is outside it.
    ZMFunctionTools::setDownloadPath(downloads + "2/" + folderName);
    ZMFunctionTools::setDownloadPath("/media/usb/" + folderName);
    // The same choice a second time must not add a second entry.
    ZMFunctionTools::setDownloadPath("/media/usb/" + folderName);
    // The history holds the parents and not the chosen folders, with the oldest first.
    EXPECT_EQ(ZMFunctionTools::historyDownloadPaths(), (std::vector<std::string>{downloads + "2", "/media/usb"}));
    ZMFunctionTools::setDownloadPath("");
    // Setting an empty path is ignored, so the previous choice remains.
    EXPECT_EQ(defaults().stringForKey("ZMDownloadPathKey"), "/media/usb/" + folderName);
    // The flag is a setting of its own: choosing a path does not change it, and it reads false
    // while nothing is stored.
    EXPECT_FALSE(ZMFunctionTools::useDefaultDownloadPath());
    ZMFunctionTools::updateUseDefaultDownloadPath(true);
    EXPECT_TRUE(ZMFunctionTools::useDefaultDownloadPath());
}

TEST(FoldersTest, CacheFoldersAreMadeOnDemand) {
    const std::string cache = zm::test::tempRoot() + "/cache/zumakDorer.logCache";
    // Asking for a path also creates the folder, which the loop at the end confirms.
    EXPECT_EQ(ZMFunctionTools::ourAppCacheArea(), cache);
    EXPECT_EQ(ZMFunctionTools::orignImageCacheFolderPath(), cache + "/zumak.origin.image");
    EXPECT_EQ(ZMFunctionTools::middleImageCacheFolderPath(), cache + "/zumak.middle.image");
    EXPECT_EQ(ZMFunctionTools::smallImageCacheFolderPath(), cache + "/zumak.small.image");
    EXPECT_EQ(ZMFunctionTools::documentFileCacheFolderPath(), cache + "/zumak.origin.document");
    for (auto* p : {"/zumak.origin.image", "/zumak.middle.image", "/zumak.small.image", "/zumak.origin.document"})
        EXPECT_TRUE(fs::is_directory(cache + p));
}

// Units step by 1024 and digits are cut, not rounded: 123456789 bytes are 117.74 MB and read
// "117MB". 1048575 bytes are one short of the next unit, so they stay in KB and read "1024.00KB".
// TB is the largest unit, so the greatest 64-bit value has a long number in front of it.
TEST(FormattingTest, FileSizesKeepThreeSignificantDigits) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {{1023, "1023bytes"},         {1024, "1.00KB"},       {1536, "1.50KB"},
                 {10485760, "10.0MB"},        {123456789, "117MB"},   {1099511627776ull, "1.00TB"},
                 {1048575, "1024.00KB"},      {5368709120ull, "5.00GB"}, {1, "1bytes"},
                 {UINT64_MAX, "16777216.00TB"}};
    for (const auto& c : cases) EXPECT_EQ(ZMFunctionTools::formattedFileSize(c.bytes), c.text) << c.bytes;
    // Zero does not follow the pattern of the other sizes; it has a localised text of its own.
    EXPECT_EQ(ZMFunctionTools::formattedFileSize(0),
              ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("0 KB"));
}

// Milliseconds are cut to whole seconds, so 59999 is still "00:59". The hours appear from 3600000
// on and may grow past two digits.
TEST(FormattingTest, MediaTimes) {
    struct Case {
        std::uint64_t ms;
        const char* text;
    } cases[] = {{0, "00:00"},       {59999, "00:59"},       {60000, "01:00"},
                 {3599999, "59:59"}, {3600000, "01:00:00"}, {360000000, "100:00:00"}};
    for (const auto& c : cases) EXPECT_EQ(ZMFunctionTools::formattedMediaTime(c.ms), c.text) << c.ms;
}

// The order of the replacements matters. Backslashes are doubled before line breaks become \n, or
// the new backslash would be doubled too. Percent signs become %25 before an apostrophe becomes
// %27, or that would end as %2527. An input that already holds %27 does become %2527, so it
// decodes to the original text.
TEST(FormattingTest, BridgeEscapeOrder) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\\'", "\\\\%27"},
        {"100%", "100%25"},
        {"a\"b", "a\\\"b"},
        {"l1\nl2\r\f", "l1\\nl2\\r\\f"},
        {"\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029"},
        {"%27", "%2527"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ZMFunctionTools::formattedStrToJsBridgeStr(c.in), c.out) << c.in;
}

TEST(FormattingTest, StreamsAndDates) {
    // A scheme in the middle of the text counts as well, and the comparison respects case, as the
    // third check shows.
    EXPECT_TRUE(ZMFunctionTools::isStream("/home/u/x/http://y"));
    EXPECT_TRUE(ZMFunctionTools::isStream("rtsp://cam/1"));
    EXPECT_FALSE(ZMFunctionTools::isStream("Http://mixed"));
    EXPECT_FALSE(ZMFunctionTools::isStream(""));
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The result is in local time, so the time zone is fixed to UTC first.
    EXPECT_EQ(ZMFunctionTools::timeFromTimestamp(1700000000, "yyyy-MM-dd HH:mm:ss"), "2023-11-14 22:13:20");
    // Text in single quotes is copied literally, and midnight is hour 12 on the twelve-hour clock.
    EXPECT_EQ(ZMFunctionTools::timeFromTimestamp(0, "yy/M/d 'at' h a"), "70/1/1 at 12 AM");
}

TEST(IdentityTest, AppAndComputerInfo) {
    EXPECT_EQ(ZMFunctionTools::appInfoWithType(0), "Zumak");
    EXPECT_FALSE(ZMFunctionTools::appInfoWithType(1).empty());
    // A type without a meaning gives an empty text and no error; the next check shows the same for
    // the computer information.
    EXPECT_EQ(ZMFunctionTools::appInfoWithType(4), "");
    EXPECT_EQ(ZMFunctionTools::computerInfoWithType(9), "");
    // This type gives a new answer on each call, unlike the lasting identifier checked below.
    EXPECT_NE(ZMFunctionTools::computerInfoWithType(1), ZMFunctionTools::computerInfoWithType(1));
    EXPECT_FALSE(ZMFunctionTools::localIP().empty());
    // A machine may have no address to report, so the form is checked only when there is one: 12
    // upper-case hex digits without separators.
    if (auto mac = ZMFunctionTools::macAddress()) {
        EXPECT_EQ(mac->size(), 12u);
        EXPECT_EQ(mac->find_first_not_of("0123456789ABCDEF"), std::string::npos);
    }
    // The computer identifier is made once and then answered unchanged.
    const std::string id = ZMFunctionTools::computerInfoWithType(3);
    // 36 is the length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(ZMFunctionTools::computerInfoWithType(3), id);
}

TEST(IdentityTest, FileAndFolderSizes) {
    const std::string dir = zm::test::tempRoot() + "/sizes";
    fs::create_directories(dir + "/a/b");
    { std::ofstream(dir + "/one") << "12345"; }
    { std::ofstream(dir + "/a/b/two") << "123"; }
    EXPECT_EQ(ZMFunctionTools::fileSizeAtPath(dir + "/one"), 5);
    EXPECT_EQ(ZMFunctionTools::fileSizeAtPath(dir + "/missing"), 0);
    // Folders have a size of their own that depends on the file system, so it is measured here.
    // The total is then 5 + 3 bytes of content plus the two inner folders; the outer folder itself
    // is not counted.
    const auto folders = ZMFunctionTools::fileSizeAtPath(dir + "/a") + ZMFunctionTools::fileSizeAtPath(dir + "/a/b");
    EXPECT_EQ(ZMFunctionTools::folderSizeAtPath(dir), 8 + folders);
    EXPECT_EQ(ZMFunctionTools::folderSizeAtPath(dir + "/missing"), 0);
    // A plain file is not a folder and counts as 0.
    EXPECT_EQ(ZMFunctionTools::folderSizeAtPath(dir + "/one"), 0);
}

TEST(MenuItemTest, TitleAndTagByType) {
    auto item = ZMFunctionTools::tableItemWithType(1, "win", "download");
    ASSERT_TRUE(item->get_attribute_value("label").gobj());
    EXPECT_EQ(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(item->get_attribute_value("label")).get().raw(),
              ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("download"));
    // The tag must be stored as an unsigned 32-bit variant, because the cast throws on another
    // type.
    EXPECT_EQ(Glib::VariantBase::cast_dynamic<Glib::Variant<guint32>>(item->get_attribute_value("zm-tag")).get(), 1u);
    // An unknown type still yields an item, but with an empty title in place of the given key.
    auto none = ZMFunctionTools::tableItemWithType(42, "win", "x");
    EXPECT_EQ(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(none->get_attribute_value("label")).get().raw(), "");
}

TEST(FavouritesTest, AddListAndDelete) {
    // The blank in the name matters: in the bookmarks file a blank separates the address from its
    // label, so the path has to be encoded on writing and decoded on reading.
    const std::string dir = zm::test::tempRoot() + "/fav folder";
    fs::create_directories(dir);
    zm::platform::writeFileAtomically(zm::test::tempRoot() + "/config/gtk-3.0/bookmarks",
                                      "sftp://remote/x\nfile:///tmp Temp\n");
    ZMFunctionTools::addFolderToFinderFavorite(dir);
    ZMFunctionTools::addFolderToFinderFavorite(dir);                         // already there
    ZMFunctionTools::addFolderToFinderFavorite(dir + "/missing");            // does not exist
    // Only local folders are listed, in file order, so the sftp line is missing although it stays
    // in the file.
    EXPECT_EQ(ZMFunctionTools::finderFavoritePaths(), (std::vector<std::string>{"/tmp", dir}));
    ZMFunctionTools::deleteFolderFromFinderFavorite(dir);
    EXPECT_EQ(ZMFunctionTools::finderFavoritePaths(), (std::vector<std::string>{"/tmp"}));
    std::string content;
    zm::platform::readFile(zm::test::tempRoot() + "/config/gtk-3.0/bookmarks", content);
    EXPECT_EQ(content, "sftp://remote/x\nfile:///tmp Temp\n");  // other lines are kept as they were
}

TEST_F(DownloadPathTest, AFolderWhosePathIsNotUtf8IsKeptAcrossARestart) {
    // Linux allows any byte but "/" and NUL in a name; "caf\xe9" is Latin-1.
    const std::string parent = zm::test::tempRoot() + "/elsewhere/caf\xe9";
    const std::string chosen = parent + "/" + folderName;
    ZMFunctionTools::setDownloadPath(chosen);
    // Nothing else has made this folder, so setting the path must create it along with its missing
    // parent.
    ASSERT_TRUE(fs::is_directory(chosen));
    ASSERT_TRUE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(parent, true));

    zm::platform::UserDefaults::resetStandard();  // what the next start reads
    EXPECT_EQ(ZMFunctionTools::downloadPath(), chosen);
    EXPECT_EQ(ZMFunctionTools::historyDownloadPaths(), (std::vector<std::string>{parent}));
    EXPECT_TRUE(ZMFunctionTools::accessFileWithFilePaths({parent}, true));
    EXPECT_TRUE(zm::platform::securityScopedAccessStarted(parent));
    // Ends the access started above, so that it does not reach into later tests.
    ZMFunctionTools::stopFileAccessWithFilePaths({parent}, true);
    // The stored file stays JSON and other settings are written beside it.
    defaults().setBool("useDefaultDownloadPathKey", true);
    std::string text;
    ASSERT_TRUE(zm::platform::readFile(zm::platform::UserDefaults::standardPath(), text));
    // The parser rejects a raw \xe9 byte because JSON text must be UTF-8. Without exceptions it
    // returns a discarded value, which is no object, so this fails if the path was stored
    // unescaped.
    EXPECT_TRUE(json::parse(text, nullptr, false).is_object());
}

TEST(FavouritesTest, AnUnreadableBookmarksFileIsLeftUntouched) {
    const std::string file = zm::test::tempRoot() + "/config/gtk-3.0/bookmarks";
    const std::string dir = zm::test::tempRoot() + "/fav unreadable";
    fs::create_directories(dir);
    // A link cannot be created over an existing file, so an earlier bookmarks file goes first.
    fs::remove(file);
    fs::create_directories(fs::path(file).parent_path());
    fs::create_symlink("bookmarks", file);  // a link to itself: there, and never readable
    ZMFunctionTools::addFolderToFinderFavorite(dir);
    ZMFunctionTools::deleteFolderFromFinderFavorite("/tmp");
    // The status is taken of the link itself; following it would fail, since it leads back to
    // itself.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_EQ(fs::read_symlink(file), "bookmarks");
    EXPECT_TRUE(ZMFunctionTools::finderFavoritePaths().empty());
    // Later tests need a bookmarks file that can be read and written again.
    fs::remove(file);
}

TEST(FavouritesTest, ABookmarksFileThatIsALinkKeepsTheLink) {
    const std::string file = zm::test::tempRoot() + "/config/gtk-3.0/bookmarks";
    const std::string real = zm::test::tempRoot() + "/dotfiles/bookmarks";
    const std::string dir = zm::test::tempRoot() + "/fav linked";
    fs::create_directories(dir);
    fs::create_directories(fs::path(real).parent_path());
    zm::platform::writeFileAtomically(real, "file:///tmp Temp\n");
    fs::remove(file);
    fs::create_directories(fs::path(file).parent_path());
    fs::create_symlink(real, file);
    ZMFunctionTools::addFolderToFinderFavorite(dir);
    // Writing a new file and renaming it over this path would replace the link, so the write has
    // to land on the file it points to.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_EQ(ZMFunctionTools::finderFavoritePaths(), (std::vector<std::string>{"/tmp", dir}));
    std::string content;
    zm::platform::readFile(real, content);
    // The search is tied to position 0, so this is a test of the beginning: the old line stays
    // first and the new one follows.
    EXPECT_EQ(content.rfind("file:///tmp Temp\n", 0), 0u);
    fs::remove(file);
}
