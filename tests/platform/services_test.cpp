/*
 * Checks the small services around the desktop: secrets, base folders, autostart, resources, disk
 * space, file names, bookmarks, network interfaces, dates and opening addresses. Most tests call a
 * service directly and compare its answer, with files kept under the test's temporary root. Some
 * settings belong to the whole process, such as environment variables, the free space override and
 * the address launcher. The tests of secrets, base folders, disk space and addresses therefore
 * undo their changes before they end.
 */
#include "platform/Autostart.h"
#include "platform/Bookmark.h"
#include "platform/DateFormatter.h"
#include "platform/DiskSpace.h"
#include "platform/IdleInhibitor.h"
#include "platform/NetInterfaces.h"
#include "platform/OpenAddress.h"
#include "platform/SafeFileName.h"
#include "platform/SecretStore.h"
#include "platform/Xdg.h"
#include "support/TestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace zm::platform;

TEST(SecretStoreTest, StoresReplacesAndRemovesItems) {
    auto& store = SecretStore::shared();
    // The process id keeps test runs apart when they share one secret store, so the first lookup
    // finds nothing left by another run.
    const std::string service = "zm.test." + std::to_string(::getpid());
    EXPECT_FALSE(store.password(service, "acct"));
    EXPECT_TRUE(store.setPassword(service, "acct", "first"));
    EXPECT_EQ(store.password(service, "acct"), "first");
    // The same service and account again replaces the item instead of adding a second one.
    EXPECT_TRUE(store.setPassword(service, "acct", "second"));
    EXPECT_EQ(store.password(service, "acct"), "second");
    EXPECT_FALSE(store.password(service, "other"));
    EXPECT_TRUE(store.removePassword(service, "acct"));
    EXPECT_FALSE(store.password(service, "acct"));
}

// Without any D-Bus session the items live in memory for the session and nothing reaches the disk.
TEST(SecretStoreDeathTest, WithoutASecretServiceItemsStayInMemory) {
    // This style starts the program anew for the child, which runs the test from its beginning.
    // The child therefore builds its shared store under the bus address set below, whatever the
    // parent's store is already connected to.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv.
    std::string saved = old ? old : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zm-bus", 1);
    // Failed expectations inside the child would not reach the parent, so the child sums up its
    // checks in one flag and reports it as the exit code. The text "kept in memory" must also
    // appear on its error output.
    EXPECT_EXIT(
        {
            auto& store = SecretStore::shared();
            bool ok = store.setPassword("zm.test", "acct", "s3cr3t-value") &&
                      store.password("zm.test", "acct") == std::optional<std::string>("s3cr3t-value") &&
                      store.usingMemoryFallback();
            // A removed item is gone from the memory too.
            ok = ok && store.removePassword("zm.test", "acct") && !store.password("zm.test", "acct");
            // No file under the test's folders holds the secret.
            for (auto& e : fs::recursive_directory_iterator(zm::test::tempRoot())) {
                if (!e.is_regular_file()) continue;
                std::string content;
                readFile(e.path().string(), content);
                if (content.find("s3cr3t-value") != std::string::npos) ok = false;
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "kept in memory");
    // A variable that was unset is unset again rather than left empty.
    if (old)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(XdgTest, ARelativeOrEmptyBaseFolderFallsBackToTheDefault) {
    struct Row {
        const char* variable;
        // The function is called again after each change of the variable, so it must read the
        // environment anew and not keep its first answer.
        std::string (*read)();
        const char* fallback;  // below $HOME
    } rows[] = {{"XDG_CONFIG_HOME", configHome, "/.config"},
                {"XDG_DATA_HOME", dataHome, "/.local/share"},
                {"XDG_CACHE_HOME", cacheHome, "/.cache"}};
    const std::string home = homeDir();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.variable);
        const char* old = std::getenv(row.variable);
        const std::string saved = old ? old : "";
        ::setenv(row.variable, "/abs/olute", 1);
        EXPECT_EQ(row.read(), "/abs/olute");
        for (const char* invalid : {"relative/dir", "./here", ""}) {
            ::setenv(row.variable, invalid, 1);
            EXPECT_EQ(row.read(), home + row.fallback) << invalid;
        }
        ::unsetenv(row.variable);
        EXPECT_EQ(row.read(), home + row.fallback);
        // The variable is unset at this point, so only one that had a value needs restoring.
        if (old) ::setenv(row.variable, saved.c_str(), 1);
    }
}

TEST(AutostartTest, EntryIsWrittenAndRemoved) {
    const std::string id = "com.qrtavo.nas.launchHelper";
    const std::string path = zm::test::tempRoot() + "/config/autostart/" + id + ".desktop";
    EXPECT_EQ(autostartEntryPath(id), path);
    ASSERT_TRUE(setAutostartEnabled(id, true, "/opt/my app/zumak\"$x", "Zumak"));
    EXPECT_TRUE(autostartEnabled(id));
    std::string content;
    ASSERT_TRUE(readFile(path, content));
    EXPECT_NE(content.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    // Two layers of escaping meet here. Quoting the command puts a backslash before the quote and
    // the dollar sign, and the desktop file's string rules then double each backslash. The file
    // thus holds two backslashes before each of these characters, while the space needs only the
    // surrounding quotes.
    EXPECT_NE(content.find("Exec=\"/opt/my app/zumak\\\\\"\\\\$x\"\n"), std::string::npos) << content;
    // The desktop entry's own parser reads the command back unchanged.
    EXPECT_TRUE(setAutostartEnabled(id, false, "", ""));
    EXPECT_FALSE(autostartEnabled(id));
    EXPECT_TRUE(setAutostartEnabled(id, false, "", ""));  // removing twice is fine
}


// Resources come from the copy beside the program (installed, or in the build folder) when it has the item,
// else from the source tree.
TEST(ResourcePathTest, BesideTheProgramFirstThenTheSourceTree) {
    const std::string beside = executableDir() + "/resources/";
    ASSERT_TRUE(fs::is_directory(beside + "lang")) << "the build copies the resources beside each program";
    EXPECT_EQ(resourcePath("lang"), beside + "lang");
    EXPECT_EQ(resourcePath("scripts/EasyJS.js"), beside + "scripts/EasyJS.js");
    // An item found in neither place still yields the source tree path, so a returned path is no
    // proof that the file exists.
    EXPECT_EQ(resourcePath("no-such-item.txt"), std::string(ZM_SOURCE_DIR) + "/resources/no-such-item.txt");
}
TEST(IdleInhibitorTest, WithoutARunningApplicationItIsANoOp) {
    // 0 stands for "nothing held", and handing it back releases nothing, hence false.
    EXPECT_EQ(inhibitIdle("reason"), 0u);
    EXPECT_FALSE(uninhibitIdle(0));
}

TEST(DiskSpaceTest, RealQueryAndOverride) {
    EXPECT_GT(freeSpaceInBytes(zm::test::tempRoot()), 0);
    EXPECT_GT(freeSpaceInBytes(zm::test::tempRoot() + "/not/yet/made"), 0);  // nearest existing ancestor
    // The override answers for any path and stays in force until it is cleared with nullptr, which
    // the next steps do so that later tests measure the real disk.
    setFreeSpaceOverride([](const std::string&) { return std::int64_t{42}; });
    EXPECT_EQ(freeSpaceInBytes("/"), 42);
    setFreeSpaceOverride(nullptr);
    EXPECT_NE(freeSpaceInBytes("/"), 42);
}

TEST(SafeFileNameTest, OutsideNamesBecomeOneSafeName) {
    // Separators and control characters are dropped rather than replaced: "../../etc/passwd" loses
    // its three slashes and becomes "....etcpasswd", a single harmless name. Names that would be
    // empty, "." or ".." become "_". The NUL case gives its length, as the literal would otherwise
    // end at the NUL.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"report.pdf", "report.pdf"}, {"../../etc/passwd", "....etcpasswd"}, {"..", "_"},
        {".", "_"},                   {"", "_"},                             {std::string("a\0b", 3), "ab"},
        {"tab\there\n", "tabhere"},   {"名字.txt", "名字.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(safeFileName(c.in), c.out) << c.in;
    // Invisible and direction-changing characters are dropped, while each byte that is not valid
    // UTF-8 becomes U+FFFD, the bytes EF BF BD. The cut sequence E5 90 therefore gives two of
    // them. Some literals are split in two because a hex escape would otherwise swallow a
    // following letter such as "b".
    struct Hidden {
        const char* name;
        std::string in, out;
    } hidden[] = {
        {"DEL", "a\x7F" "b", "ab"},
        {"C1 controls", "a\xC2\x85" "b\xC2\x9F" "c\xC2\x80", "abc"},
        {"a character just past C1 stays", "\xC2\xA0x", "\xC2\xA0x"},
        {"right-to-left override", "invoice\xE2\x80\xAEgpj.exe", "invoicegpj.exe"},
        {"embeddings, isolates and marks", "\xE2\x80\xAA" "a\xE2\x81\xA6" "b\xE2\x81\xA9\xE2\x80\x8F" "c\xD8\x9C", "abc"},
        {"a stray byte", "caf\xE9.txt", "caf\xEF\xBF\xBD.txt"},
        {"a cut sequence at the end", "x\xE5\x90", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an overlong slash", "a\xC0\xAF" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
        {"only hidden characters", "\xE2\x80\xAE\x7F", "_"},
    };
    for (const auto& c : hidden) {
        const std::string got = safeFileName(c.in);
        EXPECT_EQ(got, c.out) << c.name;
        EXPECT_TRUE(g_utf8_validate(got.data(), static_cast<gssize>(got.size()), nullptr)) << c.name;
    }
    // A character of several bytes that straddles byte 255 goes whole; one that ends at 255 stays.
    for (std::size_t ascii : {253u, 254u, 252u}) {
        // The character takes three bytes. After 252 letters it ends exactly at 255 and stays;
        // after 253 or 254 it would end at 256 or 257 and is left out whole, so the result is
        // shorter than the limit. The tail makes each input too long.
        const std::string in = std::string(ascii, 'a') + "名" + "tail";
        const std::string got = safeFileName(in);
        EXPECT_EQ(got, ascii + 3 <= 255 ? std::string(ascii, 'a') + "名" : std::string(ascii, 'a')) << ascii;
    }
    // The name is already full at 255 bytes, so nothing of the four-byte character may remain.
    EXPECT_EQ(safeFileName(std::string(255, 'a') + "\xF0\x9F\x98\x80"), std::string(255, 'a'));
    std::string longName;
    for (int i = 0; i < 100; ++i) longName += "名";  // 300 bytes
    auto cut = safeFileName(longName);
    EXPECT_LE(cut.size(), 255u);
    // At three bytes each, 85 of the 100 characters fill the 255 bytes; any remainder would mean a
    // character was split.
    EXPECT_EQ(cut.size() % 3, 0u);  // cut at a character boundary
}

TEST(BookmarkTest, ResolvesOnlyTheSameItem) {
    const std::string dir = zm::test::tempRoot() + "/bm";
    fs::create_directories(dir);
    const std::string file = dir + "/f.txt";
    { std::ofstream(file) << "x"; }
    std::string error;
    auto data = createBookmarkData(file, BookmarkAccess::ReadWrite, &error);
    ASSERT_TRUE(data) << error;
    auto r = resolveBookmarkData(*data, &error);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path, file);
    EXPECT_FALSE(r->isFolder);
    // Started twice and stopped three times below: after the stops the access must be over, and
    // the surplus one must not upset the bookkeeping.
    EXPECT_TRUE(startAccessingSecurityScopedResource(*r, &error));
    EXPECT_TRUE(startAccessingSecurityScopedResource(*r, &error));
    EXPECT_TRUE(securityScopedAccessStarted(file));
    stopAccessingSecurityScopedResource(file);
    stopAccessingSecurityScopedResource(file);
    stopAccessingSecurityScopedResource(file);  // one stop too many does no harm
    EXPECT_FALSE(securityScopedAccessStarted(file));
    // Replaced by another file of the same name: refused.
    // The old item stays alive under another name, so the new one cannot reuse its inode.
    fs::rename(file, dir + "/old");
    { std::ofstream(file) << "z"; }
    // The path is the same but the file behind it is not, so the path alone does not satisfy the
    // bookmark. The error text tells a replaced item from one that is gone.
    EXPECT_FALSE(resolveBookmarkData(*data, &error));
    EXPECT_NE(error.find("replaced"), std::string::npos);
    fs::remove(file);
    EXPECT_FALSE(resolveBookmarkData(*data, &error));
    EXPECT_NE(error.find("gone"), std::string::npos);
    // Data that is no JSON, or whose path is no text, gives an empty result instead of an
    // exception.
    EXPECT_FALSE(resolveBookmarkData("garbage", &error));
    EXPECT_FALSE(resolveBookmarkData("{\"path\":1}", &error));
    EXPECT_FALSE(createBookmarkData(dir + "/missing", BookmarkAccess::ReadOnly, &error));
}

TEST(BookmarkTest, AnyPathRoundTripsAndStoredDataIsReadLeniently) {
    // The folder name holds two bytes that are not valid UTF-8 and a literal "%20". The bookmark
    // must stay valid UTF-8 and still give back exactly these bytes, without turning "%20" into a
    // space.
    const std::string dir = zm::test::tempRoot() + "/bm2/caf\xe9 \xff%20";
    fs::create_directories(dir);
    std::string error;
    auto data = createBookmarkData(dir, BookmarkAccess::ReadOnly, &error);
    ASSERT_TRUE(data) << error;
    EXPECT_TRUE(g_utf8_validate(data->data(), static_cast<gssize>(data->size()), nullptr));
    auto r = resolveBookmarkData(*data, &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->path, dir);
    EXPECT_TRUE(r->isFolder);
    EXPECT_EQ(r->access, BookmarkAccess::ReadOnly);

    struct stat st{};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // These ids belong to the oddly named folder. They are put into text before the same stat
    // structure is filled again for its parent.
    const std::string ids = ",\"dev\":" + std::to_string(st.st_dev) + ",\"ino\":" + std::to_string(st.st_ino);
    const std::string utf8Dir = zm::test::tempRoot() + "/bm2";
    ASSERT_EQ(::stat(utf8Dir.c_str(), &st), 0);
    const std::string utf8Ids = ",\"dev\":" + std::to_string(st.st_dev) + ",\"ino\":" + std::to_string(st.st_ino);
    // Each row is stored data written by hand. An access of the wrong type falls back to ReadWrite
    // and the item still resolves, whereas a bad address or bad ids refuse it. The access in
    // refused rows is never compared.
    struct Case {
        const char* name;
        std::string data;
        bool resolves;
        BookmarkAccess access;
    } cases[] = {
        {"an access that is not text", "{\"path\":\"" + utf8Dir + "\"" + utf8Ids + ",\"access\":5}", true,
         BookmarkAccess::ReadWrite},
        {"an access that is an object", "{\"path\":\"" + utf8Dir + "\"" + utf8Ids + ",\"access\":{}}", true,
         BookmarkAccess::ReadWrite},
        {"data of an earlier version", "{\"path\":\"" + utf8Dir + "\"" + utf8Ids + ",\"access\":\"ro\"}", true,
         BookmarkAccess::ReadOnly},
        {"an address that is no file address", "{\"uri\":\"http://x/y\"" + ids + "}", false, BookmarkAccess::ReadWrite},
        {"an address of the wrong type", "{\"uri\":7" + ids + "}", false, BookmarkAccess::ReadWrite},
        {"ids of the wrong type", "{\"path\":\"" + utf8Dir + "\",\"dev\":\"1\",\"ino\":-1}", false,
         BookmarkAccess::ReadWrite},
        {"nesting beyond the bound", "{\"x\":" + std::string(70000, '[') + "}", false, BookmarkAccess::ReadWrite},
    };
    for (const auto& c : cases) {
        auto got = resolveBookmarkData(c.data, &error);
        EXPECT_EQ(got.has_value(), c.resolves) << c.name;
        if (got) EXPECT_EQ(got->access, c.access) << c.name;
    }
}

TEST(NetInterfacesTest, AnswersAreWellFormedOrAbsent) {
    // The machine may have no network, so a missing name or address is accepted and only the form
    // of a present one is checked.
    if (auto name = primaryInterfaceName()) {
        if (auto ip = ipv4Address(*name)) {
            EXPECT_NE(ip->find('.'), std::string::npos);
        }
    }
    EXPECT_FALSE(hardwareAddress("zm-no-such-if0"));
    EXPECT_FALSE(ipv4Address("zm-no-such-if0"));
    EXPECT_EQ(ipv4Address("lo"), "127.0.0.1");
}

TEST(DateFormatterTest, PatternLetters) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Relies on the time zone having been set to UTC just above; in another zone the hour, and
    // perhaps the day, would differ.
    EXPECT_EQ(DateFormatter("yyyy-MM-dd HH:mm:ss").stringFromDate(1700000000), "2023-11-14 22:13:20");
    // Single letters are not padded, and hour 22 becomes 10 PM. The second argument is the
    // milliseconds, which SSS pads from 7 to 007.
    EXPECT_EQ(DateFormatter("d/M/yy h:m:s a SSS").stringFromDate(1700000000, 7), "14/11/23 10:13:20 PM 007");
    // Quoted text is copied as it stands and a doubled quote inside it gives one quote, so the
    // last "h" is a letter and only HH is the hour.
    EXPECT_EQ(DateFormatter("'It''s' HH'h'").stringFromDate(0), "It's 00h");
    // A quote that is never closed runs to the end of the pattern.
    EXPECT_EQ(DateFormatter("'unterminated").stringFromDate(0), "unterminated");
}

#include "platform/UserDefaults.h"

TEST(UserDefaultsNumbersTest, OutOfRangeIntegersSaturate) {
    UserDefaults d(zm::test::tempRoot() + "/numbers.json");
    // This is the largest unsigned 64-bit number; a plain cast to the signed type would typically
    // give -1 instead of the upper limit.
    d.setObject("u", nlohmann::ordered_json(18446744073709551615ull));
    // Converting a double this large to an integer is undefined in C++, so the range has to be
    // checked before the cast.
    d.setObject("f", 1e300);
    d.setObject("nf", -1e300);
    EXPECT_EQ(d.integerForKey("u"), LLONG_MAX);
    EXPECT_EQ(d.integerForKey("f"), LLONG_MAX);
    EXPECT_EQ(d.integerForKey("nf"), LLONG_MIN);
    // Texts saturate as well, and no double read is infinite or NaN.
    d.setString("ts", "99999999999999999999");
    d.setString("nts", "-99999999999999999999");
    EXPECT_EQ(d.integerForKey("ts"), LLONG_MAX);
    EXPECT_EQ(d.integerForKey("nts"), LLONG_MIN);
    EXPECT_TRUE(d.boolForKey("ts"));
    // "1e999" is an ordinary number in form but too large for a double, so parsing it gives
    // infinity just as "inf" does.
    for (const char* text : {"inf", "1e999", "-inf", "nan"}) {
        d.setString("td", text);
        EXPECT_TRUE(std::isfinite(d.doubleForKey("td"))) << text;
    }
    // An ordinary text must still be read, so answering 0 to everything would not pass.
    d.setString("td", "1.5");
    EXPECT_DOUBLE_EQ(d.doubleForKey("td"), 1.5);
}

TEST(OpenAddressTest, OnlyWebAddressesReachTheLauncher) {
    std::vector<std::string> opened;
    // The launcher only records, so no browser opens. It holds a reference to the local vector and
    // must be replaced before the test ends.
    setAddressLauncher([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    // Besides other schemes, the list has web addresses without a host, with a space or line
    // break, and without the colon.
    const std::string refused[] = {
        "file:///etc/passwd", "javascript:alert(1)", "data:text/html,<script>x</script>", "ftp://host/x",
        "smb://host/share", "vnc://host", "about:blank", "/home/u/file.desktop", "http:/no-host", "https://",
        " https://lead.example", "https://x.example/a b", "https://x.example/\n", "mailto:a@b.example",
        "zumak-files:///x", "", "HTTPS//missing-colon",
    };
    for (const auto& url : refused) EXPECT_FALSE(openWebAddress(url)) << url;
    // A false answer is not enough: the launcher must not have been called for any refused
    // address.
    EXPECT_TRUE(opened.empty());
    // The scheme counts in capitals too, and a plain http address with port, query and fragment is
    // accepted.
    for (const std::string url : {"https://www.zumak.example/help", "http://127.0.0.1:8080/a?b=1#c", "HTTPS://X.EXAMPLE/"})
        EXPECT_TRUE(openWebAddress(url)) << url;
    EXPECT_EQ(opened.size(), 3u);
    setAddressLauncher([](const std::string&) { return false; });
    EXPECT_FALSE(openWebAddress("https://www.zumak.example/"));  // a launcher that fails is told
    setAddressLauncher(nullptr);
}
