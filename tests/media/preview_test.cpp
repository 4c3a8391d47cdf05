// The preview dispatcher against the simulated cloud and device: where each list goes, the play lists it
// builds, the photo list, the document cache, and bad page lists.
#include "MediaTestSupport.h"
#include "core/ZMSDKTools.h"
#include "media/runtime/PreviewSupport.h"

#include <sys/stat.h>

#include <filesystem>

using namespace zm::test;
namespace fs = std::filesystem;

namespace {

// Without click the key is left out altogether instead of being set to false, which also lets the
// tests cover entries that carry no mark.
json item(const std::string& path, bool click = false) {
    json j{{"path", path}, {"file_size", 1234}};
    if (click) j["is_click"] = true;
    return j;
}

// Fixture for the dispatcher tests. A test puts files on the simulated device, passes a page list
// to browse(), then reads the counters and lists kept by photo, movie, music and opener to see
// where the list went.
class PreviewTest : public MediaTest {
protected:
    // The base set-up runs first. The endpoints from useDevice are kept because the folder and the
    // web port in them are needed to place files and to predict addresses. Setting the 30 here
    // before each test undoes the shorter limit that one of the tests sets.
    void SetUp() override {
        MediaTest::SetUp();
        d = useDevice(false, true);
        zm::media::setDocumentFetchTimeout(30);
    }
    // Runs the dispatcher and waits, moving the virtual clock for the tunnel waits.
    Result browse(const json& list, bool album = false, bool wall = false, const std::string& app = "") {
        Result r;
        tools().browseFileWithFilePaths(list, album, wall, app, collect(r));
        // At most 400 rounds: each moves the virtual clock by 0.25 s, 100 s in all, and gives the
        // real main loop up to 0.01 s. Both are needed, since timers follow the virtual clock
        // while network answers come in through the loop. The first answer ends the wait.
        for (int i = 0; i < 400 && r.calls == 0; ++i) {
            clock.advance(0.25);
            zm::platform::pumpUntil([&] { return r.calls > 0; }, 0.01);
        }
        // Zero calls here means that the rounds ran out without an answer, so a page would have
        // been left waiting.
        EXPECT_EQ(r.calls, 1);
        return r;
    }
    std::string dev(const std::string& rel) { return std::string(fx::kMySpacePath) + "/" + rel; }
    // The address expected for a device file on the local network. The path goes in unescaped, so
    // use it just for names that need no escaping. Cache file names are a hash of this text, so it
    // has to match byte for byte.
    std::string deviceAddress(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(d.webPort) + "/zirivive" + path + "?type=0";
    }
    // Bare names of what lies directly in the cache folder. Leftovers of a broken fetch show up
    // here as well as finished documents.
    std::vector<std::string> cacheFolderEntries() {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(ZMFunctionTools::documentFileCacheFolderPath()))
            out.push_back(e.path().filename().string());
        return out;
    }
    // Empties the folder but keeps the folder itself, which cacheFolderEntries() must be able to
    // open afterwards.
    void clearCache() {
        for (auto& e : fs::directory_iterator(ZMFunctionTools::documentFileCacheFolderPath())) fs::remove_all(e.path());
    }
    zm::sim::DeviceEndpoints d;
};

// Calls the dispatcher directly instead of through browse(), which pumps the main loop and would
// hide an answer that came late.
TEST_F(PreviewTest, AnEmptyOrMissingListIsRefusedAtOnce) {
    // An empty array, null, an object and a bare string: whatever is not an array with entries
    // gets the same refusal.
    for (const json& list : {json::array(), json(), json::object(), json("a.mp4")}) {
        Result r;
        tools().browseFileWithFilePaths(list, false, false, "", collect(r));
        EXPECT_EQ(r.calls, 1);  // before returning, on the caller's thread
        EXPECT_EQ(r.code, -20006);
        EXPECT_EQ(r.message, text("file_selected_cannot_empty"));
    }
    EXPECT_EQ(photo->fronts + movie->shows + music->shows, 0);
}

// Album flag × movie-wall flag × the first item's type × the clicked item's type.
TEST_F(PreviewTest, RoutingTable) {
    putDeviceFile(d, "r/doc.txt", "hello");
    // The clicked item's type is not enough to tell the route: a.jpg with b.mp4 clicked goes to
    // the photo page, but with the wall flag set the same pair goes to the movie window. With
    // a.mp4 first, the clicked type decides: b.mp3 gives music and b.jpg is refused.
    struct Row {
        bool album, wall;
        const char* first;
        const char* clicked;
        const char* route;  // photo, movie, music, document, or the refusal
    } rows[] = {
        {true, false, "a.mp4", "b.mp4", "photo"},    {true, true, "a.mp3", "b.mp4", "photo"},
        {false, false, "a.jpg", "b.mp4", "photo"},   {false, false, "a.jpg", "doc.txt", "photo"},
        {false, true, "a.jpg", "b.jpg", "-20004"},   {false, true, "a.jpg", "b.mp4", "movie"},
        {false, false, "a.mp4", "b.jpg", "-20004"},  {false, false, "a.mp4", "b.mp3", "music"},
        {false, false, "a.mp3", "b.mkv", "movie"},   {false, true, "a.mp4", "b.mp4", "movie"},
        {false, false, "a.mp4", "doc.txt", "document"}, {false, false, "a.zip", "b.zip", "-20004"},
        {false, false, "a.mp4", "b.srt", "document"},  // subtitles count as documents
    };
    for (const auto& row : rows) {
        // Names the row in a failure message, as all rows share the same checks.
        SCOPED_TRACE(std::string(row.first) + " / " + row.clicked + " album " + std::to_string(row.album) + " wall " +
                     std::to_string(row.wall));
        // The clicked file is put on the device because the document route really fetches it. The
        // first item exists just as a path, which is enough since its type comes from the
        // extension.
        putDeviceFile(d, std::string("r/") + row.clicked, "x");
        // The rows share one fixture, so counters and open flags left by the row before would
        // spoil the checks for exactly one or zero.
        photo->fronts = movie->shows = music->shows = 0;
        opener->opened.clear();
        movie->open = music->open = false;
        Result r = browse(json::array({item(dev(std::string("r/") + row.first)), item(dev(std::string("r/") + row.clicked), true)}),
                          row.album, row.wall);
        const std::string route = row.route;
        EXPECT_EQ(photo->fronts, route == "photo" ? 1 : 0);
        EXPECT_EQ(movie->shows, route == "movie" ? 1 : 0);
        EXPECT_EQ(music->shows, route == "music" ? 1 : 0);
        EXPECT_EQ(opener->opened.size(), route == "document" ? 1u : 0u);
        // A refusal has to carry its message and leave all four targets untouched. The sum catches
        // a window that was opened before the type was rejected.
        if (route == "-20004") {
            EXPECT_EQ(r.code, -20004);
            EXPECT_EQ(r.message, text("file_type_not_support_review"));
            EXPECT_EQ(photo->fronts + movie->shows + music->shows + opener->opened.size(), 0u);
        } else {
            EXPECT_EQ(r.code, 0) << r.message;
        }
    }
}

TEST_F(PreviewTest, EveryItemBecomesARecordOfTheRoutedKindAndTheStartIsTheClickedOne) {
    // The address-only item goes first in the play list; the start must still be the clicked device item.
    json list = json::array({item(dev("m/b.mp4"), true),
                             json{{"path", "http://127.0.0.1:1/stream/a.mp4"}, {"name", "a.mp4"}, {"file_size", 7}},
                             item(dev("m/c.avi")), item(dev("m/notes.mp3"))});
    Result r = browse(list);
    ASSERT_EQ(r.code, 0);
    // The address-only entry moves to position 0 and the device items follow in their own order:
    // b.mp4, c.avi, notes.mp3 at 1 to 3. The clicked b.mp4, first in the page's list, therefore
    // starts at index 1.
    ASSERT_EQ(movie->movies.size(), 4u);
    EXPECT_EQ(movie->movies[0]->path, "http://127.0.0.1:1/stream/a.mp4");
    // diskPath holds a path on the device, so an entry known just by its address has none. Device
    // items carry both: the device path here and the playable address in path.
    EXPECT_EQ(movie->movies[0]->diskPath, "");
    EXPECT_EQ(movie->movies[0]->fileSize, 7u);
    EXPECT_EQ(movie->movies[1]->diskPath, dev("m/b.mp4"));
    EXPECT_EQ(movie->movies[1]->path, deviceAddress(dev("m/b.mp4")));
    EXPECT_EQ(movie->index, 1u);
    EXPECT_EQ(movie->movies[movie->index]->name, "b.mp4");
    for (auto& m : movie->movies) EXPECT_EQ(m->fileType, 2);  // the music item too
    EXPECT_EQ(movie->movies[3]->name, "notes.mp3");
    EXPECT_TRUE(movie->delegate);

    // Two marked items: the later one is the clicked one; none marked: the first.
    list[2]["is_click"] = true;
    browse(list);
    EXPECT_EQ(movie->movies[movie->index]->name, "c.avi");
    for (auto& i : list) i.erase("is_click");
    browse(list);
    // "First" means first in the page's list. In the play list b.mp4 still stands at index 1,
    // behind the address-only entry.
    EXPECT_EQ(movie->movies[movie->index]->name, "b.mp4");
}

// The kind of the whole list follows from its first path, so the second item needs no file on disk
// to be taken as local.
TEST_F(PreviewTest, ALocalFirstPathMakesTheWholeListLocal) {
    const std::string dir = tempDir("local-list");
    ASSERT_TRUE(zm::platform::writeFileAtomically(dir + "/one.mp3", "ID3", 0644));
    Result r = browse(json::array({item(dir + "/one.mp3"), item(dir + "/missing.mp3", true)}));
    // missing.mp3 was not created, yet the list is accepted: the existence of later items is left
    // for the player to find out.
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(music->musics.size(), 2u);
    EXPECT_EQ(music->musics[0]->path, dir + "/one.mp3");
    EXPECT_EQ(music->musics[1]->path, dir + "/missing.mp3");
    // Local records keep diskPath empty, which tells them from device records.
    EXPECT_EQ(music->musics[1]->diskPath, "");
    EXPECT_EQ(music->musics[0]->fileType, 3);
    EXPECT_EQ(music->index, 1u);
    // Local paths are playable as they stand, so asking the cloud for addresses would be a
    // needless request.
    EXPECT_TRUE(sim().requestsTo(zm::sim::kCloud, "/gateway/api/v1/file/downloadUrls").empty());
}

TEST_F(PreviewTest, MusicClosesTheMovieWindowAndAMovieClosesTheMusicWindow) {
    // Pretends that a movie window is already up. The second half needs no such line, because the
    // first browse leaves the music window open.
    movie->open = true;
    ASSERT_EQ(browse(json::array({item(dev("a.mp3"))})).code, 0);
    EXPECT_EQ(movie->closes, 1);
    EXPECT_TRUE(music->open);
    ASSERT_EQ(browse(json::array({item(dev("a.mp4"))})).code, 0);
    EXPECT_EQ(music->closes, 1);
    EXPECT_TRUE(movie->open);
}

TEST_F(PreviewTest, ItemsWithoutAnyAddressAreLeftOutAndNothingLeftIsAFailure) {
    // No record may carry an empty path: an item with nothing to play is dropped.
    Result r = browse(json::array({json{{"path", ""}, {"name", "x.mp4"}}, json{{"path", "http://"}}, json(5),
                                   item(dev("v/ok.mp4"), true)}));
    // The three entries before ok.mp4 have an empty path, a scheme with nothing behind it, and no
    // object at all. They must neither fail the list nor shift the start away from the clicked
    // item.
    ASSERT_EQ(r.code, 0);
    for (auto& m : movie->movies) EXPECT_FALSE(m->path.empty());
    EXPECT_EQ(movie->movies[movie->index]->name, "ok.mp4");

    // Off the local network with no tunnel and the cloud failing: the address map comes back empty.
    useDevice(true, false);
    // This takes away the last source of addresses, so both device items below end up without one.
    sim().setFault(zm::sim::kCloud, "/gateway/api/v1/file/downloadUrls", zm::sim::Fault::http500());
    // The successful browse above already counted one show.
    movie->shows = 0;
    r = browse(json::array({item(dev("v/a.mp4"), true), item(dev("v/b.mp4"))}));
    // With no record left, the player must not be opened on an empty list, and the page still gets
    // its one answer.
    EXPECT_EQ(r.code, zm::media::kNothingToOpen);
    EXPECT_EQ(r.message, text("unknow_error"));
    EXPECT_EQ(movie->shows, 0);

    // With an address-only item the list still plays; the clicked device item is gone, so it starts at 0.
    r = browse(json::array({item(dev("v/a.mp4"), true), json{{"path", "https://127.0.0.1:9/s.mp4"}}}));
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(movie->movies.size(), 1u);
    EXPECT_EQ(movie->movies[0]->path, "https://127.0.0.1:9/s.mp4");
    EXPECT_EQ(movie->index, 0u);
}

TEST_F(PreviewTest, DevicePicturesReachThePhotoPageWithTheCloudsAddresses) {
    // The space in the name checks that the page gets the plain file name back, not an escaped
    // form taken from the address.
    const std::string a = putDeviceFile(d, "p/a b.jpg", "A");
    const std::string b = putDeviceFile(d, "p/b.png", "B");
    // Ready stands for a page that has loaded, which has to be told to reload when a new list
    // arrives.
    photo->ready = true;
    // The third entry has no path and is dropped, so three entries go in and two come out.
    json list = json::array({json{{"path", a}, {"custom", 1}, {"is_encrypt_file", false}}, json{{"path", b}}, json{{"name", "no path"}}});
    Result r = browse(list);
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(photo->fronts, 1);
    EXPECT_EQ(photo->reloads, 1);
    json got = photo->list();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["custom"], 1);  // every key the page sent stays
    EXPECT_EQ(got[0]["is_local_file"], false);
    EXPECT_EQ(got[0]["disk_path"], a);
    EXPECT_EQ(got[0]["name"], "a b.jpg");
    const std::string address = got[0]["path"];
    // rfind with position 0 matches at the start only, so this is a prefix test. The photo page
    // gets the cloud's address even though the device itself serves the file.
    EXPECT_EQ(address.rfind(sim().cloudOrigin() + "/gateway/file/download?", 0), 0u) << address;
    auto sent = sim().requestsTo(zm::sim::kCloud, "/gateway/api/v1/file/downloadUrls");
    // One request covers the whole list, instead of one for each picture.
    ASSERT_EQ(sent.size(), 1u);
    json body = json::parse(sent[0].body);
    // The paths go out in list order, and the entry without a path is not sent.
    EXPECT_EQ(body["paths"], json::array({a, b}));
    EXPECT_EQ(body["kid"], fx::kLocalDeviceToken);
    EXPECT_EQ(body["ssig"], "Fs9W2");
    EXPECT_NE(sent[0].query.find("accessToken="), std::string::npos);

    // A page not loaded yet asks for the list itself: no reload.
    photo->ready = false;
    browse(list);
    EXPECT_EQ(photo->reloads, 1);
}

// The photo route has to report a failure before the page is brought to the front, hence the
// checks that fronts stays at 0.
TEST_F(PreviewTest, ThePhotoRoutesFailuresReachThePage) {
    const std::string a = putDeviceFile(d, "p/c.jpg", "C");
    sim().setFault(zm::sim::kCloud, "/gateway/api/v1/file/downloadUrls",
                   zm::sim::Fault::custom(200, R"({"code": 10009, "msg": "invalid ssig", "data": null})"));
    // The HTTP status is 200, so the failure shows just in the body's code field. Code and message
    // must reach the page unchanged.
    Result r = browse(json::array({item(a)}));
    EXPECT_EQ(r.code, 10009);
    EXPECT_EQ(r.message, "invalid ssig");
    EXPECT_EQ(photo->fronts, 0);

    // An answer without any address is no success.
    sim().setFault(zm::sim::kCloud, "/gateway/api/v1/file/downloadUrls",
                   zm::sim::Fault::custom(200, R"({"code": 0, "msg": "", "data": {"pathMap": {}}})"));
    r = browse(json::array({item(a)}));
    // The cloud reported code 0, but with an empty pathMap there is nothing to show, and the page
    // would open empty.
    EXPECT_EQ(r.code, zm::media::kNothingToOpen);
    EXPECT_EQ(photo->fronts, 0);
}

TEST_F(PreviewTest, LocalPicturesAreMarkedLocal) {
    const std::string dir = tempDir("pictures");
    ASSERT_TRUE(zm::platform::writeFileAtomically(dir + "/x.jpg", "J", 0644));
    ASSERT_EQ(browse(json::array({item(dir + "/x.jpg"), item(dir + "/")}) ).code, 0);
    json got = photo->list();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["is_local_file"], true);
    EXPECT_EQ(got[0]["disk_path"], "");
    EXPECT_EQ(got[0]["name"], "x.jpg");
    // This path ends in a slash, so nothing follows the last separator. The name is then taken
    // from the folder itself.
    EXPECT_EQ(got[1]["name"], "media-pictures");
    EXPECT_TRUE(sim().requestsTo(zm::sim::kCloud, "/gateway/api/v1/file/downloadUrls").empty());
}

TEST_F(PreviewTest, ADeviceDocumentIsStreamedIntoTheCacheAndFetchedAgainOnEveryOpen) {
    clearCache();
    // 3 << 20 is 3145728 bytes, 3 MiB, so the size check below would notice a transfer that was
    // cut short.
    const std::string path = putDeviceFile(d, "docs/report.pdf", std::string(3 << 20, 'a'));
    Result r = browse(json::array({item(path, true)}));
    ASSERT_EQ(r.code, 0) << r.message;
    // Rebuilds the record that the dispatcher makes for this item, in order to ask for its cache
    // path. The address is the part that counts: its MD5 plus the extension forms the file name.
    ZMFileInfo f;
    f.path = deviceAddress(path);
    f.name = "report.pdf";
    const std::string cache = zm::media::documentCacheFilePath(f);
    EXPECT_EQ(cache, ZMFunctionTools::documentFileCacheFolderPath() + "/" + ZMSDKTools::md5ForString(f.path) + ".pdf");
    ASSERT_EQ(opener->opened, std::vector<std::string>{cache});
    EXPECT_EQ(fs::file_size(cache), std::size_t(3 << 20));
    struct stat st {};
    ASSERT_EQ(::stat(cache.c_str(), &st), 0);
    // 0111 covers the execute bits of owner, group and others.
    EXPECT_EQ(st.st_mode & 0111, 0u);  // never executable

    // Same path, so same address and same cache file, now 3 bytes instead of 3 MiB. Comparing the
    // whole content shows both that the old copy was not reused and that none of its bytes remain
    // behind the new ones.
    putDeviceFile(d, "docs/report.pdf", "new");
    ASSERT_EQ(browse(json::array({item(path, true)})).code, 0);
    std::string now;
    ASSERT_TRUE(zm::platform::readFile(cache, now));
    EXPECT_EQ(now, "new");
    // The second fetch replaced the first file and left no temporary file beside it.
    EXPECT_EQ(cacheFolderEntries().size(), 1u);
}

TEST_F(PreviewTest, AFailedDocumentFetchLeavesNoFileBehind) {
    const std::string path = putDeviceFile(d, "docs/broken.txt", std::string(200000, 'b'));
    struct Case {
        const char* name;
        zm::sim::Fault fault;
    } cases[] = {
        {"server error", zm::sim::Fault::http500()},
        {"closed", zm::sim::Fault::close()},
        {"not found", zm::sim::Fault::custom(404, "{}")},
        {"never answers", zm::sim::Fault::hang()},
    };
    // One second lets the case that does not answer fail within the waiting that browse() allows.
    zm::media::setDocumentFetchTimeout(1);
    const std::string route = "/zirivive" + path;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty folder and without the previous fault, so whatever is
        // found at the end comes from this case.
        clearCache();
        opener->opened.clear();
        sim().clearFaults();
        sim().setFault(d.deviceId, route, c.fault);
        Result r = browse(json::array({item(path, true)}));
        EXPECT_EQ(r.code, -20005);
        EXPECT_EQ(r.message, text("file_cache_failed"));
        EXPECT_TRUE(opener->opened.empty());
        // An incomplete file left here could later be mistaken for the document.
        EXPECT_TRUE(cacheFolderEntries().empty());
    }
}

TEST_F(PreviewTest, DocumentsOpenOnlyWhenTheyAreNeitherProgramsNorScriptsAndLocalOnlyWhenMarked) {
    clearCache();
    // A script from the device is fetched but not handed to the default application.
    const std::string script = putDeviceFile(d, "docs/run.sh", "#!/bin/sh\necho hi\n");
    Result r = browse(json::array({item(script, true)}));
    // The fetch itself worked, but the page gets the same code as for a failed fetch.
    EXPECT_EQ(r.code, -20005);
    EXPECT_TRUE(opener->opened.empty());

    // A local file named by a device path is not opened unless the page marks it local.
    const std::string dir = tempDir("docs");
    ASSERT_TRUE(zm::platform::writeFileAtomically(dir + "/mine.txt", "mine", 0644));
    r = browse(json::array({item(dir + "/mine.txt", true)}));
    // Without the mark the path is looked up on the device, which has no such file. A page
    // therefore cannot open a local file by merely naming it.
    EXPECT_EQ(r.code, -20005);
    EXPECT_TRUE(opener->opened.empty());
    json marked = item(dir + "/mine.txt", true);
    marked["is_local_file"] = true;
    r = browse(json::array({marked}));
    EXPECT_EQ(r.code, 0);
    // A marked local file is opened in place, not copied into the cache first.
    EXPECT_EQ(opener->opened, std::vector<std::string>{dir + "/mine.txt"});

    // Marked local, but executable: refused.
    ASSERT_TRUE(zm::platform::writeFileAtomically(dir + "/tool.txt", "x", 0755));
    opener->opened.clear();
    marked["path"] = dir + "/tool.txt";
    // The extension is .txt but the mode is 0755: the execute bits decide, not the name.
    EXPECT_EQ(browse(json::array({marked})).code, -20005);
    EXPECT_TRUE(opener->opened.empty());
}

TEST_F(PreviewTest, ADocumentWithoutAnAddressGetsAnAnswer) {
    useDevice(true, false);
    sim().setFault(zm::sim::kCloud, "/gateway/api/v1/file/downloadUrls", zm::sim::Fault::http500());
    // In the same state the movie route answers with kNothingToOpen, while a document reports that
    // it could not be cached.
    Result r = browse(json::array({item(dev("docs/a.txt"), true)}));
    EXPECT_EQ(r.code, -20005);
    EXPECT_TRUE(opener->opened.empty());
}

TEST_F(PreviewTest, HostileAndHugeListsAreAnsweredWithoutHarm) {
    clearCache();
    const std::string path = putDeviceFile(d, "docs/x.txt", "ok");
    json hostile = item(path, true);
    // The name asks to climb out of the cache folder. The cache file's name comes from a hash of
    // the address, so this text must have no say in where the file lands.
    hostile["name"] = "../../../../etc/evil.txt";
    // The other entries have an array as path, a string as size, and null. Reading one of them
    // with the wrong type must not throw and lose the answer for the good item.
    json list = json::array({hostile, json{{"path", json::array()}}, json{{"file_size", "huge"}}, json(nullptr)});
    Result r = browse(list);
    EXPECT_EQ(r.code, 0);
    ASSERT_EQ(opener->opened.size(), 1u);
    // The prefix alone would also accept a path that goes into the folder and back out, so the
    // next check rules out "..".
    EXPECT_EQ(opener->opened[0].rfind(ZMFunctionTools::documentFileCacheFolderPath() + "/", 0), 0u);
    EXPECT_EQ(opener->opened[0].find(".."), std::string::npos);

    json big = json::array();
    // Where i is divisible by 3 the entry is a bare number: 6667 of the 20000, the very first
    // included, so the dispatcher cannot rely on entry 0 having a path.
    for (int i = 0; i < 20000; ++i) big.push_back(i % 3 ? item(dev("bulk/" + std::to_string(i) + ".mp4")) : json(i));
    big[19999] = item(dev("bulk/last.mp4"), true);
    r = browse(big);
    EXPECT_EQ(r.code, 0);
    // The clicked entry is at 19999 in the page's list, but the numbers have no address to play.
    // An index carried over from the page's list would point past the end.
    EXPECT_EQ(movie->movies[movie->index]->name, "last.mp4");
}

}  // namespace
