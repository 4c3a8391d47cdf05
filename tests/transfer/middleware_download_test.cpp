// Downloads through the middleware from the simulated devices, on the local network and through the tunnel.
#include "devicesim/RawReplyServer.h"
#include "transfer/middleware_fixture.h"
#include "support/Loopback.h"

#include <set>
#include <thread>

namespace zm::test {
namespace {

using MiddlewareDownloadTest = MiddlewareTest;

TEST_F(MiddlewareDownloadTest, AFileOverTheLocalNetworkArrivesWhole) {
    const std::string dir = deviceDir();
    // 3 << 20 is 3,145,728 bytes. Both size counters below have to reach exactly this number, so a
    // task that ended early or counted a byte twice would show there before the contents are
    // compared.
    const std::string bytes = patterned(3 << 20);
    writeBytes(deviceFiles() + dir + "/movie one.mkv", bytes);
    initLocal();
    // The first argument of add is 0 for a download and 1 for an upload, and the row repeats it as
    // its type. The device path goes through space(), while local paths are given as they are.
    auto ids = add(0, downloads, json::array({{{"path", space(dir + "/movie one.mkv")}, {"is_dir", 0}}}));
    // The id is read by index right after this, so an empty result has to end the test here.
    ASSERT_EQ(ids.size(), 1u);
    json r = waitFinished(ids[0]);
    // Status values as these tests bring them about: 0 is transferring, 2 paused, 3 waiting for
    // the device, 4 failed and 5 finished. The whole row is printed on a mismatch because its
    // err_no and err_msg tell the cause.
    EXPECT_EQ(r["status"], 5) << r.dump();
    EXPECT_EQ(r["err_no"], 0);
    EXPECT_EQ(r["completed_size"], bytes.size());
    EXPECT_EQ(r["total_size"], bytes.size());
    EXPECT_EQ(r["completed_files"], 1);
    EXPECT_EQ(r["type"], 0);
    EXPECT_EQ(r["task_name"], "movie one.mkv");
    EXPECT_EQ(r["local_path"], downloads + "/movie one.mkv");
    EXPECT_GT(r["completed_date"].get<long long>(), 0);
    EXPECT_EQ(readAll(downloads + "/movie one.mkv"), bytes);
    EXPECT_EQ(listNames(downloads), std::vector<std::string>{"movie one.mkv"});  // no partial file left
}

TEST_F(MiddlewareDownloadTest, AFolderTreeArrivesOverTheLocalNetworkAndThroughTheTunnel) {
    // Both rounds run the same checks on the same tree. The flag given to deviceDir and
    // deviceFiles must match the init call further down, otherwise the files would lie on one
    // device while the task asks the other.
    for (bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "tunnel" : "local network");
        const std::string dir = deviceDir(remote);
        const std::string base = deviceFiles(remote) + dir + "/Album";
        std::map<std::string, std::string> expect;
        for (int i = 0; i < 130; ++i) expect["page/" + std::to_string(i) + ".txt"] = patterned(100 + i, i);  // two listing pages
        expect["a.bin"] = patterned(1 << 20, 7);
        expect["deep/er/still/z.jpg"] = patterned(5000, 9);
        // A file with no bytes moves no progress counter, yet it must be created and counted:
        // total_files is 133, which is 130 pages and three others.
        expect["empty.txt"] = "";
        for (auto& [rel, bytes] : expect) writeBytes(base + "/" + rel, bytes);
        // An empty folder is in no file's path, so only the listing can tell of it. It is left out
        // of expect because total_files counts files, not folders.
        fs::create_directories(base + "/nothing here");
        // Each round has its own destination. In a shared one the second round would find Album
        // already there and write to a folder of another name.
        const std::string des = downloads + (remote ? "/remote" : "/local");
        fs::create_directories(des);
        if (remote) initTunnel();
        else initLocal();
        auto ids = add(0, des, json::array({{{"path", space(dir + "/Album")}, {"is_dir", 1}}}));
        json r = waitFinished(ids[0], 30);
        EXPECT_EQ(r["status"], 5) << r.dump();
        EXPECT_EQ(r["is_dir"], 1);
        EXPECT_EQ(r["total_files"], expect.size());
        EXPECT_EQ(r["completed_files"], expect.size());
        for (auto& [rel, bytes] : expect) EXPECT_EQ(readAll(des + "/Album/" + rel), bytes) << rel;
        EXPECT_TRUE(fs::is_directory(des + "/Album/nothing here"));
        // The loop over expect finds missing or damaged files only; this count finds files that
        // should not be there.
        std::size_t count = 0;
        for (auto& e : fs::recursive_directory_iterator(des + "/Album"))
            if (e.is_regular_file()) ++count;
        EXPECT_EQ(count, expect.size());  // no partial files
        // Ends the endpoint of this round, so that the tunnel round sets up its own instead of
        // going on with the local device.
        call("deinit");
    }
}

// Every entry the device lists arrives, hidden names too; one the device will not give is counted, the others
// still come, and no partial file stays once the task has ended.
TEST_F(MiddlewareDownloadTest, AFolderFetchesEveryEntryAndGoesOnPastOneThatFails) {
    const std::string dir = deviceDir();
    const std::string base = deviceFiles() + dir + "/Home";
    // The names are chosen to break careless path handling. Decoded once too often, "a%25b.txt"
    // would become "a%b.txt" and "a%23b #1.txt" would become "a#b #1.txt"; a bare # would also cut
    // a URL short. The names with a leading dot must not be taken for partial files or skipped as
    // hidden.
    std::map<std::string, std::string> expect = {{".profile", "p"},           {".config/app.ini", "ini"},
                                                 {"a.txt", patterned(70000, 3)}, {"z.txt", "z"},
                                                 {"a%25b.txt", "pct25"},        {"a%23b #1.txt", "pct23"}};
    for (auto& [rel, bytes] : expect) writeBytes(base + "/" + rel, bytes);
    // broken.bin stays out of expect, so the map holds just the files that must arrive: six of
    // them, which makes total_files 7, completed_files 6 and failed_files 1.
    writeBytes(base + "/broken.bin", patterned(200000, 4));
    // The fault has no withTimes, since it must outlast the attempts the middleware makes on its
    // own; clearFaults lifts it before the retry.
    sim().setFault(fx::kLocalDeviceId, "/zirivive" + space(dir + "/Home/broken.bin"), zm::sim::Fault::http500());
    initLocal();
    auto id = add(0, downloads, json::array({{{"path", space(dir + "/Home")}, {"is_dir", 1}}}))[0];
    json r = waitFinished(id, 30);
    EXPECT_EQ(r["status"], 4) << r.dump();
    EXPECT_EQ(r["err_no"], 1002);
    EXPECT_EQ(r["total_files"], expect.size() + 1);
    EXPECT_EQ(r["completed_files"], expect.size());
    EXPECT_EQ(r["failed_files"], 1);
    for (auto& [rel, bytes] : expect) EXPECT_EQ(readAll(downloads + "/Home/" + rel), bytes) << rel;
    for (auto& e : fs::recursive_directory_iterator(downloads))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();

    // Once the device gives it, a retry fetches what is missing.
    sim().clearFaults();
    // The retry works on the same task id, so the row's counters have to be brought up to date:
    // failed_files goes from 1 back to 0.
    call("retry", {{"task_list", {id}}});
    r = waitFinished(id, 30);
    EXPECT_EQ(r["status"], 5) << r.dump();
    EXPECT_EQ(r["failed_files"], 0);
    EXPECT_EQ(readAll(downloads + "/Home/broken.bin"), patterned(200000, 4));
    // A file that had already arrived must come through the retry unharmed.
    EXPECT_EQ(readAll(downloads + "/Home/a.txt"), expect["a.txt"]);

    // Deleted while a file is half there: its partial file goes with the task.
    sim().setFault(fx::kLocalDeviceId, "/zirivive" + space(dir + "/Home/broken.bin"), zm::sim::Fault::stallBody(1000));
    const std::string des = downloads + "/again";
    fs::create_directories(des);
    id = add(0, des, json::array({{{"path", space(dir + "/Home")}, {"is_dir", 1}}}))[0];
    // An ASSERT, because the check after the delete waits for this file to be gone and would pass
    // at once if it had never appeared. The partial file of broken.bin is a dot, the name and
    // ".part", beside the place of the final file.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return fs::exists(des + "/Home/.broken.bin.part"); }, 15));
    call("del", {{"task_list", {id}}});
    EXPECT_TRUE(zm::platform::pumpUntil([&] { return !fs::exists(des + "/Home/.broken.bin.part"); }, 10));
    // Stopped instead: kept for the resumed run.
    id = add(0, des, json::array({{{"path", space(dir + "/Home")}, {"is_dir", 1}}}))[0];
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return fs::exists(des + "/Home (1)/.broken.bin.part"); }, 15));
    call("stop", {{"task_list", {id}}});
    waitStatus(id, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its job has seen the stop and ended
    EXPECT_TRUE(fs::exists(des + "/Home (1)/.broken.bin.part"));
    call("del", {{"task_list", {id}}});  // and deleted while paused
    EXPECT_TRUE(zm::platform::pumpUntil([&] { return !fs::exists(des + "/Home (1)/.broken.bin.part"); }, 10));
    sim().clearFaults();
}

// The listing is the device's word: a file that comes longer than listed stops at its listed size and fails.
TEST_F(MiddlewareDownloadTest, AFileLongerThanItsListingIsStoppedAtTheListedSize) {
    const std::string dir = deviceDir();
    writeBytes(deviceFiles() + dir + "/Box/small.txt", "0123456789");
    // The device holds 3,145,728 bytes under this name while the listing set below gives it 10.
    // For small.txt the listed 10 bytes are true, so it has to arrive although its neighbour
    // fails.
    writeBytes(deviceFiles() + dir + "/Box/huge.bin", patterned(3 << 20, 5));
    initLocal();
    sim().setReplyData(fx::kLocalDeviceId, "/zirivive/v1/basic/file/get_list",
                       {{"total_count", 2},
                        {"file_list", json::array({{{"name", "huge.bin"}, {"path", space(dir + "/Box/huge.bin")}, {"size", 10}, {"is_dir", false}},
                                                   {{"name", "small.txt"}, {"path", space(dir + "/Box/small.txt")}, {"size", 10}, {"is_dir", false}}})}});
    // Holds the highest file offset that any write has reached. The sizes of the files left at the
    // end would not do: a transfer that wrote too much and then removed its file would leave no
    // trace.
    std::atomic<std::uint64_t> biggest{0};
    // The write hook is exchanged while the server is down, so no running transfer sees it change.
    // The new server knows no device yet, which is why initLocal follows again.
    stopServer();
    writeLayer = [&biggest](int fd, const void* d, std::size_t n, off_t off) -> ssize_t {
        ssize_t w = ::pwrite(fd, d, n, off);
        if (w > 0 && static_cast<std::uint64_t>(off + w) > biggest) biggest = static_cast<std::uint64_t>(off + w);
        return w;
    };
    startServer();
    initLocal();
    auto id = add(0, downloads, json::array({{{"path", space(dir + "/Box")}, {"is_dir", 1}}}))[0];
    json r = waitFinished(id);
    sim().clearReplyData(fx::kLocalDeviceId, "/zirivive/v1/basic/file/get_list");
    EXPECT_EQ(r["status"], 4) << r.dump();
    EXPECT_EQ(r["err_no"], 1003);
    EXPECT_EQ(r["failed_files"], 1);
    // small.txt itself writes up to offset 10, so the limit holds for both files together: a write
    // of even one byte past the listed size of huge.bin would give 11.
    EXPECT_LE(biggest.load(), 10u);
    // listNames shows hidden names too, so this also proves that the partial file of huge.bin was
    // removed with the failure.
    EXPECT_EQ(listNames(downloads + "/Box"), std::vector<std::string>{"small.txt"});

    // A body without a length, that runs on until the device closes: cut at the listed size as well.
    zm::sim::RawReplyServer raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + patterned(100000, 6), true);
    // Only the file's bytes come from the raw server. The listing still comes from the simulator,
    // so the two can contradict each other: 10 bytes listed against a body of 100,000. The
    // override counts from the next init, hence the deinit and initLocal.
    webPortOverride = static_cast<std::uint16_t>(raw.port());
    call("deinit");
    initLocal();
    // This entry has no is_dir member and must still be taken for a file.
    sim().setReplyData(fx::kLocalDeviceId, "/zirivive/v1/basic/file/get_list",
                       {{"total_count", 1},
                        {"file_list", json::array({{{"name", "endless.bin"}, {"path", space(dir + "/Box/huge.bin")}, {"size", 10}}})}});
    biggest = 0;
    const std::string des = downloads + "/open";
    fs::create_directories(des);
    id = add(0, des, json::array({{{"path", space(dir + "/Box")}, {"is_dir", 1}}}))[0];
    r = waitFinished(id);
    sim().clearReplyData(fx::kLocalDeviceId, "/zirivive/v1/basic/file/get_list");
    EXPECT_EQ(r["status"], 4) << r.dump();
    EXPECT_EQ(r["err_no"], 1003);
    EXPECT_LE(biggest.load(), 10u);
    EXPECT_EQ(listNames(des + "/Box"), std::vector<std::string>{});
}

// Listings that never end or repeat one name: the walk ends at its bound and names stay distinct.
TEST_F(MiddlewareDownloadTest, ListingWalksEndAtTheirBoundAndRepeatedNamesStayDistinct) {
    const std::string dir = deviceDir();
    writeBytes(deviceFiles() + dir + "/Box/one.txt", "1");
    initLocal();
    // The set reply answers a get_list call whatever folder or page it asks for, so a walk that
    // turns the page is given the same entries again and cannot run out of them.
    auto listing = [&](const json& data) { sim().setReplyData(fx::kLocalDeviceId, "/zirivive/v1/basic/file/get_list", data); };
    // An entry that is the number 1 is skipped, and a folder of nothing else finishes empty with
    // status 5. Without a count the length of the page decides: one entry is a short page and ends
    // the walk, while 10,000 entries look like a full page each time, so the walk goes on until
    // its bound fails the task with 1011. A count beyond the bound fails it even though the page
    // is short.
    struct Case {
        const char* name;
        json data;
        int status, errNo;
    } cases[] = {
        {"entries that are no objects, no count", {{"file_list", {1}}}, 5, 0},
        {"full pages of them, no count", {{"file_list", json(std::vector<int>(10000, 1))}}, 4, 1011},
        {"a count beyond the bound", {{"total_count", 5000000}, {"file_list", {1}}}, 4, 1011},
        {"a count of 1e300", {{"total_count", 1e300}, {"file_list", {1}}}, 4, 1011},
        {"a count as text", {{"total_count", "3"}, {"file_list", {1}}}, 5, 0},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        listing(c.data);
        const std::string des = downloads + "/case" + std::to_string(++n);
        fs::create_directories(des);
        auto id = add(0, des, json::array({{{"path", space(dir + "/Box")}, {"is_dir", 1}}}))[0];
        json r = waitFinished(id, 60);
        EXPECT_EQ(r["status"], c.status) << r.dump();
        EXPECT_EQ(r["err_no"], c.errNo) << r.dump();
    }
    // 1,000 entries of one name (and one already called like a variant): 1,001 distinct files.
    json list = json::array();
    const std::string one = space(dir + "/Box/one.txt");
    // This name comes first in the list, so it is already taken when the numbering of the repeated
    // "same.txt" reaches 2.
    list.push_back({{"name", "same (2).txt"}, {"path", one}, {"size", 1}});
    for (int i = 0; i < 1000; ++i) list.push_back({{"name", "same.txt"}, {"path", one}, {"size", 1}});
    listing({{"total_count", list.size()}, {"file_list", list}});
    auto id = add(0, downloads, json::array({{{"path", space(dir + "/Box")}, {"is_dir", 1}}}))[0];
    json r = waitFinished(id, 60);
    sim().clearReplyData(fx::kLocalDeviceId, "/zirivive/v1/basic/file/get_list");
    EXPECT_EQ(r["status"], 5) << r.dump();
    auto names = listNames(downloads + "/Box");
    EXPECT_EQ(names.size(), 1001u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 1001u);
    // The first "same.txt" keeps its name and the other 999 get numbers. These run 1, 3, 4 and so
    // on, as 2 is taken by the entry listed first, so the last number is 1000 and not 999.
    // Together with "same.txt" and "same (2).txt" that makes 1,001 files.
    EXPECT_TRUE(fs::exists(downloads + "/Box/same (1000).txt"));
    EXPECT_FALSE(fs::exists(downloads + "/Box/same (1001).txt"));
}

// Names that hold percent signs reach the device as themselves, both ways.
TEST_F(MiddlewareDownloadTest, NamesWithPercentSignsTravelAsThemselves) {
    const std::string dir = deviceDir();
    initLocal();
    int n = 0;
    // Each name changes its meaning if it is decoded once too often: "%2e%2e.txt" would become
    // "...txt" and "a%2Fb.txt" would become b.txt in a folder a. "100% sure.txt" holds a percent
    // sign that starts no valid escape, so a strict decoder would refuse it.
    for (const std::string name : {"a%25b.txt", "a%23b.txt", "100% sure.txt", "%2e%2e.txt", "a%2Fb.txt"}) {
        SCOPED_TRACE(name);
        const std::string bytes = "bytes of " + name;
        writeBytes(deviceFiles() + dir + "/" + name, bytes);
        const std::string des = downloads + "/d" + std::to_string(++n);
        fs::create_directories(des);
        auto id = add(0, des, json::array({{{"path", space(dir + "/" + name)}, {"is_dir", 0}}}))[0];
        EXPECT_EQ(waitFinished(id)["status"], 5);
        EXPECT_EQ(readAll(des + "/" + name), bytes);
        const std::string up = deviceDir();
        writeBytes(root + "/up" + std::to_string(n) + "/" + name, bytes);
        // The other direction: the destination is now the device folder in the form space() gives,
        // and the item's path is a local file, left unencoded.
        id = add(1, space(up), json::array({{{"path", root + "/up" + std::to_string(n) + "/" + name}, {"is_dir", 0}}}))[0];
        EXPECT_EQ(waitFinished(id)["status"], 5);
        EXPECT_EQ(readAll(deviceFiles() + up + "/" + name), bytes);
    }
}

// Device replies of the wrong types are read leniently, and a reply that cannot be used is the device's
// fault, never a local write error.
TEST_F(MiddlewareDownloadTest, DeviceValuesOfWrongTypesAreReadLeniently) {
    const std::string dir = deviceDir();
    writeBytes(root + "/ok.txt", "ok");
    initLocal();
    // What the expected results say: "yes" and "1" count as true, and 0.0 counts as the code 0. An
    // array in place of the data object is an unusable reply, 1003, while a code of 1e300 is not 0
    // and so is an error reported by the device, 1002. Converting 1e300 to an integer type is
    // undefined behaviour in C++, so such values need a range check before any cast.
    struct Case {
        const char* name;
        std::string statReply;
        int status, errNo;
    } cases[] = {
        {"texts for truths, a huge size", R"({"error_code":0,"data":{"exists":"yes","is_dir":"1","size":1e300}})", 5, 0},
        {"data of another type", R"({"error_code":0,"data":[]})", 4, 1003},
        {"a code as a fraction", R"({"error_code":0.0,"data":{"exists":true,"is_dir":true}})", 5, 0},
        {"a code too large for any int", R"({"error_code":1e300,"data":{}})", 4, 1002},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first stat is the destination folder's.
        sim().setFault(fx::kLocalDeviceId, "/transfer/v1/stat", zm::sim::Fault::custom(200, c.statReply).withTimes(1));
        // The faked stat is used up by its first request. Later ones get the simulator's own
        // answers, which is what lets the upload go on to the end in the cases that expect 5.
        auto id = add(1, space(dir), json::array({{{"path", root + "/ok.txt"}, {"is_dir", 0}}}))[0];
        json r = waitFinished(id);
        EXPECT_EQ(r["status"], c.status) << r.dump();
        EXPECT_EQ(r["err_no"], c.errNo) << r.dump();
    }
    // A listing with members of the wrong types.
    writeBytes(deviceFiles() + dir + "/Box/f.txt", "f");
    // The text values have to be read by their meaning. If "0" counted as true for being a text
    // that is not empty, f.txt would be walked as a folder; if the size "1" were read as 0, its
    // one byte would exceed the listed size and the file would fail.
    sim().setReplyData(fx::kLocalDeviceId, "/zirivive/v1/basic/file/get_list",
                       {{"total_count", 1.0},
                        {"file_list", json::array({{{"name", "f.txt"}, {"path", space(dir + "/Box/f.txt")}, {"size", "1"},
                                                    {"is_dir", "0"}, {"mtime", 1e300}}})}});
    auto id = add(0, downloads, json::array({{{"path", space(dir + "/Box")}, {"is_dir", 1}}}))[0];
    json r = waitFinished(id);
    sim().clearReplyData(fx::kLocalDeviceId, "/zirivive/v1/basic/file/get_list");
    EXPECT_EQ(r["status"], 5) << r.dump();
    EXPECT_EQ(readAll(downloads + "/Box/f.txt"), "f");
}

TEST_F(MiddlewareDownloadTest, AFileThroughTheTunnelArrivesWhole) {
    // The argument true selects the remote device here and in deviceFiles, so the file lies on the
    // device that only the tunnel leads to.
    const std::string dir = deviceDir(true);
    const std::string bytes = patterned(2 << 20, 3);
    writeBytes(deviceFiles(true) + dir + "/far.bin", bytes);
    initTunnel();
    auto ids = add(0, downloads, json::array({{{"path", space(dir + "/far.bin")}, {"is_dir", 0}}}));
    EXPECT_EQ(waitFinished(ids[0])["status"], 5);
    EXPECT_EQ(readAll(downloads + "/far.bin"), bytes);
    // The bytes went through the tunnel's mapped port, not to the device's own.
    EXPECT_NE(tunnel->mappingNgixPort(), sim().remoteDevice().webPort);
}

TEST_F(MiddlewareDownloadTest, ACutByTheDeviceResumesToTheSameBytes) {
    const std::string dir = deviceDir();
    const std::string bytes = patterned(4 << 20, 5);
    writeBytes(deviceFiles() + dir + "/cut.bin", bytes);
    // Two cuts: after 1 MiB of the first reply, and after 100 KiB of the resumed one.
    sim().setFault(fx::kLocalDeviceId, "/zirivive" + space(dir + "/cut.bin"), zm::sim::Fault::cutBody(1 << 20).withTimes(1));
    initLocal();
    auto ids = add(0, downloads, json::array({{{"path", space(dir + "/cut.bin")}, {"is_dir", 0}}}));
    // No call starts the task again after the cut: the middleware makes the next attempt on its
    // own, within the same run.
    json r = waitFinished(ids[0]);
    EXPECT_EQ(r["status"], 5) << r.dump();
    EXPECT_EQ(readAll(downloads + "/cut.bin"), bytes);
    // The second request asked for the rest, not for the whole file again.
    auto reqs = sim().requestsTo(fx::kLocalDeviceId, "/zirivive" + space(dir + "/cut.bin"));
    ASSERT_GE(reqs.size(), 2u);
    // Even the first request carries a range. The cut came after 1 MiB, so bytes 0 to 1048575 are
    // held and the next request begins at 1048576; one less would repeat a byte, one more would
    // leave a gap.
    EXPECT_EQ(reqs[0].headers["range"], "bytes=0-");
    EXPECT_EQ(reqs[1].headers["range"], "bytes=1048576-");
}

TEST_F(MiddlewareDownloadTest, AStoppedDownloadResumesFromItsPartialFile) {
    const std::string dir = deviceDir();
    const std::string bytes = patterned(2 << 20, 11);
    writeBytes(deviceFiles() + dir + "/slow.bin", bytes);
    // The device sends 300,000 bytes and then holds the connection. withTimes(1) spends the fault
    // on the first request, so the one made after the start runs through.
    sim().setFault(fx::kLocalDeviceId, "/zirivive" + space(dir + "/slow.bin"), zm::sim::Fault::stallBody(300000).withTimes(1));
    initLocal();
    auto id = add(0, downloads, json::array({{{"path", space(dir + "/slow.bin")}, {"is_dir", 0}}}))[0];
    // Waiting for an exact value works only because the device has stalled: the counter stays at
    // 300000, where a moving transfer could step past it between two looks.
    waitRow(id, [](const json& r) { return r["completed_size"] == 300000; });
    EXPECT_EQ(row(id)["status"], 0);
    call("stop", {{"task_list", {id}}});
    json paused = waitStatus(id, 2);
    EXPECT_EQ(readAll(downloads + "/.slow.bin.part").size(), 300000u);  // kept while paused
    // The list is empty, and still the paused task goes on: a start that names no task resumes it
    // as well.
    call("start", {{"task_list", json::array()}});
    EXPECT_EQ(waitFinished(id)["status"], 5);
    EXPECT_EQ(readAll(downloads + "/slow.bin"), bytes);
    auto reqs = sim().requestsTo(fx::kLocalDeviceId, "/zirivive" + space(dir + "/slow.bin"));
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().headers["range"], "bytes=300000-");
    EXPECT_FALSE(reqs.back().headers["if-range"].empty());  // the resumed range holds only for the same file
}

// A device file replaced by other bytes of the same size while its download waits comes whole again: the held
// bytes are never spliced onto the new file.
TEST_F(MiddlewareDownloadTest, AResumedDownloadStartsAgainWhenTheDeviceFileWasReplaced) {
    const std::string dir = deviceDir();
    // Both versions have the same length, so a comparison of sizes alone would take one for the
    // other and join 300,000 old bytes to the rest of the new file.
    const std::string before = patterned(2 << 20, 41), after = patterned(2 << 20, 42);
    const std::string devFile = deviceFiles() + dir + "/same size.bin";
    writeBytes(devFile, before);
    const std::string target = "/zirivive" + space(dir + "/same size.bin");
    sim().setFault(fx::kLocalDeviceId, target, zm::sim::Fault::stallBody(300000).withTimes(1));
    initLocal();
    auto id = add(0, downloads, json::array({{{"path", space(dir + "/same size.bin")}, {"is_dir", 0}}}))[0];
    waitRow(id, [](const json& r) { return r["completed_size"] == 300000; });
    call("stop", {{"task_list", {id}}});
    waitStatus(id, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a modification time of its own
    writeBytes(devFile, after);
    call("start", {{"task_list", {id}}});
    EXPECT_EQ(waitFinished(id)["status"], 5);
    // Comparing first and expecting true keeps a failure from printing two strings of 2 MiB.
    EXPECT_EQ(readAll(downloads + "/same size.bin") == after, true);
    auto reqs = sim().requestsTo(fx::kLocalDeviceId, target);
    ASSERT_GE(reqs.size(), 2u);
    // The middleware still asks for the rest, since it cannot know of the change. If-Range lets
    // the device decide: when the validator no longer matches, it answers with the whole file, and
    // the held bytes have to be written over from offset 0.
    EXPECT_EQ(reqs.back().headers["range"], "bytes=300000-");
    EXPECT_FALSE(reqs.back().headers["if-range"].empty());

    // Held bytes that nothing names (their record lost with the store): fetched again from the start.
    writeBytes(devFile, before);
    sim().setFault(fx::kLocalDeviceId, target, zm::sim::Fault::stallBody(300000).withTimes(1));
    id = add(0, downloads, json::array({{{"path", space(dir + "/same size.bin")}, {"is_dir", 0}}}))[0];
    waitRow(id, [](const json& r) { return r["completed_size"] == 300000; });
    call("stop", {{"task_list", {id}}});
    waitStatus(id, 2);
    // The store is edited only while the server is down; a running one could write its own state
    // over the change.
    stopServer();
    json store = json::parse(readAll(dataFolder + "/transfer/tasks.json"));
    // Without its record the partial file still lies on the disk with 300,000 bytes, but nothing
    // tells which version of the device file they came from. They must not be continued, so the
    // last request has to begin at 0.
    for (auto& t : store["tasks"]) t.erase("part_records");
    writeBytes(dataFolder + "/transfer/tasks.json", store.dump());
    writeBytes(devFile, after);
    startServer();
    initLocal();
    call("start", {{"task_list", {id}}});
    EXPECT_EQ(waitFinished(id)["status"], 5);
    // The first part of the test left "same size.bin" in place, so the second download has the
    // next free name.
    EXPECT_EQ(readAll(downloads + "/same size (1).bin") == after, true);
    reqs = sim().requestsTo(fx::kLocalDeviceId, target);
    EXPECT_EQ(reqs.back().headers["range"], "bytes=0-");
}

// In a folder the listing tells first: a file whose listed size or time changed is fetched again from its
// start without asking for the rest.
TEST_F(MiddlewareDownloadTest, AFolderFileThatTheListingShowsChangedStartsAgain) {
    const std::string dir = deviceDir();
    const std::string before = patterned(2 << 20, 43), after = patterned(2 << 20, 44);
    const std::string devFile = deviceFiles() + dir + "/Set/big.bin";
    writeBytes(devFile, before);
    const std::string target = "/zirivive" + space(dir + "/Set/big.bin");
    sim().setFault(fx::kLocalDeviceId, target, zm::sim::Fault::stallBody(300000).withTimes(1));
    initLocal();
    auto id = add(0, downloads, json::array({{{"path", space(dir + "/Set")}, {"is_dir", 1}}}))[0];
    waitRow(id, [](const json& r) { return r["completed_size"] == 300000; });
    call("stop", {{"task_list", {id}}});
    waitStatus(id, 2);
    writeBytes(devFile, after);
    fs::last_write_time(devFile, fs::last_write_time(devFile) + std::chrono::seconds(10));  // listed in seconds
    call("start", {{"task_list", {id}}});
    EXPECT_EQ(waitFinished(id)["status"], 5);
    EXPECT_EQ(readAll(downloads + "/Set/big.bin") == after, true);
    auto reqs = sim().requestsTo(fx::kLocalDeviceId, target);
    ASSERT_GE(reqs.size(), 2u);
    // Unlike a single file, which asks from byte 300000 and leaves the decision to If-Range, a
    // folder's file is compared with the fresh listing before the request. The changed time alone,
    // with the size still 2 MiB, is enough to drop the held bytes.
    EXPECT_EQ(reqs.back().headers["range"], "bytes=0-");
}

TEST_F(MiddlewareDownloadTest, ANameThatExistsGetsANewNameAndTheOldFileIsUntouched) {
    const std::string dir = deviceDir();
    writeBytes(deviceFiles() + dir + "/report.pdf", "new bytes");
    writeBytes(downloads + "/report.pdf", "the user's own file");
    writeBytes(downloads + "/report (1).pdf", "another one");
    initLocal();
    auto id = add(0, downloads, json::array({{{"path", space(dir + "/report.pdf")}, {"is_dir", 0}}}))[0];
    json r = waitFinished(id);
    EXPECT_EQ(r["status"], 5);
    // "report.pdf" and "report (1).pdf" are taken, so 2 is the first free number. The row must
    // report the name really used, as a caller cannot derive it from task_name.
    EXPECT_EQ(r["local_path"], downloads + "/report (2).pdf");
    EXPECT_EQ(readAll(downloads + "/report.pdf"), "the user's own file");
    EXPECT_EQ(readAll(downloads + "/report (1).pdf"), "another one");
    EXPECT_EQ(readAll(downloads + "/report (2).pdf"), "new bytes");

    // A folder of that name: the download makes a folder of a new name beside it.
    writeBytes(deviceFiles() + dir + "/Trip/x.txt", "x");
    fs::create_directories(downloads + "/Trip");
    writeBytes(downloads + "/Trip/x.txt", "mine");
    // The new name is given to the folder as a whole. Its files keep theirs, so x.txt lands in
    // "Trip (1)" and is not merged into the user's Trip.
    id = add(0, downloads, json::array({{{"path", space(dir + "/Trip")}, {"is_dir", 1}}}))[0];
    EXPECT_EQ(waitFinished(id)["status"], 5);
    EXPECT_EQ(readAll(downloads + "/Trip/x.txt"), "mine");
    EXPECT_EQ(readAll(downloads + "/Trip (1)/x.txt"), "x");
}

// The device names files: whatever it says, nothing is written outside the chosen folder.
TEST_F(MiddlewareDownloadTest, NamesFromTheDeviceNeverLeaveTheFolder) {
    const std::string dir = deviceDir();
    writeBytes(deviceFiles() + dir + "/Box/plain.txt", "plain");
    initLocal();
    // The listing the cloud forwards is the device's: it lies about names.
    const std::string plain = space(dir + "/Box/plain.txt");
    // Each entry leads to the same real file of 5 bytes, so the downloads themselves succeed and
    // only the handling of the names is tested.
    json entries = json::array({
        {{"name", ".."}, {"path", plain}, {"is_dir", false}, {"size", 5}},
        {{"name", "a/b"}, {"path", plain}, {"is_dir", false}, {"size", 5}},
        {{"name", "/etc/passwd"}, {"path", plain}, {"is_dir", false}, {"size", 5}},
        {{"name", "../../up"}, {"path", plain}, {"is_dir", false}, {"size", 5}},
        {{"name", "ctl\x01\n\x1f.txt"}, {"path", plain}, {"is_dir", false}, {"size", 5}},
    });
    auto listing = [&](const json& list) {
        sim().setReplyData(fx::kLocalDeviceId, "/zirivive/v1/basic/file/get_list",
                           {{"total_count", list.size()}, {"count", list.size()}, {"file_list", list}});
    };
    listing(entries);
    const std::string des = downloads + "/inside";
    fs::create_directories(des);
    auto id = add(0, des, json::array({{{"path", space(dir + "/Box")}, {"is_dir", 1}}}))[0];
    json r = waitFinished(id, 30);
    EXPECT_EQ(r["status"], 5) << r.dump();
    // Slashes and control characters are dropped: "../../up" becomes "....up", "a/b" becomes "ab",
    // "/etc/passwd" becomes "etcpasswd", and the name with control characters becomes "ctl.txt". A
    // name that is just ".." cannot stay as it is and becomes "_".
    EXPECT_EQ(listNames(des + "/Box"), (std::vector<std::string>{"....up", "_", "ab", "ctl.txt", "etcpasswd"}));
    // A folder that lists itself under an odd name forever: the walk stops at its depth bound.
    entries.push_back({{"name", "sub/../../x"}, {"path", space(dir + "/Box")}, {"is_dir", true}, {"size", 0}});
    listing(entries);
    id = add(0, des, json::array({{{"path", space(dir + "/Box")}, {"is_dir", 1}}}))[0];
    r = waitFinished(id, 30);
    sim().clearReplyData(fx::kLocalDeviceId, "/zirivive/v1/basic/file/get_list");
    EXPECT_EQ(r["status"], 4);
    EXPECT_EQ(r["err_no"], 1011);
    // Nothing beside the destination folder, nothing above it.
    EXPECT_EQ(listNames(downloads), std::vector<std::string>{"inside"});
    for (auto& e : fs::recursive_directory_iterator(des)) {
        const std::string rel = fs::relative(e.path(), des).string();
        for (const auto& part : fs::path(rel)) EXPECT_NE(part.string(), "..") << rel;
        // The character is unsigned on purpose: where char is signed, the bytes of a UTF-8 name
        // from 0x80 up would be negative and fail the comparison.
        for (unsigned char c : e.path().filename().string()) EXPECT_GE(c, 0x20) << rel;
    }

    // A single file whose device path ends in a name that means something locally.
    for (const std::string& name : {std::string(".."), std::string("a\tb"), std::string(".")}) {
        SCOPED_TRACE(name);
        // The folder is named by a hash, because names such as ".." cannot serve as the name of a
        // folder.
        const std::string one = downloads + "/one-" + std::to_string(std::hash<std::string>{}(name));
        fs::create_directories(one);
        auto fid = add(0, one, json::array({{{"path", space(dir + "/Box/" + name)}, {"is_dir", 0}}}))[0];
        // The outcome of the task is left open. Whether it fails or finishes, only the names it
        // leaves behind matter here.
        waitFinished(fid);
        for (auto& n : listNames(one)) {
            EXPECT_NE(n, "..");
            EXPECT_EQ(n.find('/'), std::string::npos);
            for (unsigned char c : n) EXPECT_GE(c, 0x20);
        }
        EXPECT_TRUE(fs::exists(downloads + "/inside"));
    }
}

TEST_F(MiddlewareDownloadTest, AFullDiskFailsTheTaskAndKeepsThePartialFile) {
    const std::string dir = deviceDir();
    const std::string bytes = patterned(2 << 20, 13);
    writeBytes(deviceFiles() + dir + "/big.iso", bytes);
    // The disk fills up after 512 KiB.
    stopServer();
    std::atomic<std::uint64_t> written{0};
    writeLayer = [&written](int fd, const void* d, std::size_t n, off_t off) -> ssize_t {
        // Acts like a disk with room for 524,288 bytes. Once that is used up the hook fails as
        // pwrite does, with -1 and errno set; the errno is what the middleware can tell a full
        // disk by.
        if (written.load() >= (512u << 10)) {
            errno = ENOSPC;
            return -1;
        }
        // The write that crosses the limit is a short one. With 500,000 bytes written and 65,536
        // offered, only 24,288 are taken, and the next call fails. The caller therefore has to
        // count what was written, not what it offered.
        std::size_t take = std::min<std::size_t>(n, (512u << 10) - written.load());
        ssize_t w = ::pwrite(fd, d, take, off);
        if (w > 0) written += static_cast<std::uint64_t>(w);
        return w;
    };
    startServer();
    initLocal();
    auto id = add(0, downloads, json::array({{{"path", space(dir + "/big.iso")}, {"is_dir", 0}}}))[0];
    json r = waitFinished(id);
    EXPECT_EQ(r["status"], 4);
    EXPECT_EQ(r["err_no"], 1006);
    EXPECT_FALSE(r["err_msg"].get<std::string>().empty());
    EXPECT_EQ(r["completed_size"], 512u << 10);
    // The partial file must hold exactly the bytes that were reported as completed, otherwise the
    // retry would resume at a wrong offset.
    EXPECT_EQ(readAll(downloads + "/.big.iso.part"), bytes.substr(0, 512u << 10));
    EXPECT_FALSE(fs::exists(downloads + "/big.iso"));

    // With room again, a retry goes on from the partial file.
    written = 0;
    // The hook is removed before the restart, so the new server writes to the disk without the
    // limit.
    writeLayer = nullptr;
    restartServer();
    initLocal();
    call("retry", {{"task_list", {id}}});
    EXPECT_EQ(waitFinished(id)["status"], 5);
    EXPECT_EQ(readAll(downloads + "/big.iso"), bytes);
}

// Device replies that break the rules: each fails the task with its error, and nothing is taken for a file.
TEST_F(MiddlewareDownloadTest, BrokenDeviceRepliesFailWithTheirErrors) {
    // The replies that keep the connection open end only by the idle time-out, once for each
    // attempt, so a short one keeps the test quick. The restart makes the server take the new
    // value.
    idleSeconds = 0.5;
    restartServer();
    // closeAfter decides how a truncated reply ends: closed, it is a broken reply, 1003; held
    // open, only the idle time-out ends it, 1004. The two bad ranges are wrong in different ways:
    // bytes 5-14 do not start at the requested 0, and bytes 0-19 are 20 bytes where Content-Length
    // says 10. The last case announces 10^18 bytes, which must be refused for lack of room, 1006,
    // before anything is written.
    struct Case {
        const char* name;
        std::string reply;
        bool closeAfter;
        int errNo;
    } cases[] = {
        {"stops early", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", true, 1003},
        {"lies about its range", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-14/20\r\nContent-Length: 10\r\n\r\n0123456789",
         true, 1003},
        {"range and length disagree", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-19/20\r\nContent-Length: 10\r\n\r\n0123456789",
         true, 1003},
        {"never ends", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n01234", false, 1004},
        {"header never ends", "HTTP/1.1 200 OK\r\nContent-Len", false, 1004},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", true, 1003},
        {"refuses", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2\r\n\r\nno", true, 1002},
        {"no such file", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", true, 1012},
        {"a huge header", "HTTP/1.1 200 OK\r\nX: " + std::string(100000, 'x') + "\r\n\r\n", true, 1003},
        {"announces more than the disk holds", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000000\r\n\r\n0123456789",
         true, 1006},
    };
    initLocal();
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        zm::sim::RawReplyServer raw(c.reply, c.closeAfter);
        webPortOverride = static_cast<std::uint16_t>(raw.port());
        call("deinit");
        initLocal();  // the endpoint takes the web port of the moment
        const std::string des = downloads + "/case" + std::to_string(++n);
        fs::create_directories(des);
        // The path need not exist on the simulated device, as the raw server gives its one reply
        // to whatever is requested.
        auto id = add(0, des, json::array({{{"path", space("/x/file.bin")}, {"is_dir", 0}}}))[0];
        json r = waitFinished(id);
        EXPECT_EQ(r["status"], 4) << r.dump();
        EXPECT_EQ(r["err_no"], c.errNo) << r.dump();
        // Only the partial file: nothing took the final name.
        for (auto& name : listNames(des)) EXPECT_EQ(name, ".file.bin.part");
        if (c.errNo == 1006) {
            EXPECT_EQ(fs::file_size(des + "/.file.bin.part"), 0u);  // refused before a byte
        }
    }
    webPortOverride = closedPort();
    call("deinit");
    initLocal();
    auto id = add(0, downloads, json::array({{{"path", space("/x/nobody.bin")}, {"is_dir", 0}}}))[0];
    // Nobody listens: the task waits for the device instead of failing.
    EXPECT_EQ(waitStatus(id, 3)["err_no"], 1001);
}

// A device whose reply head trickles in, one byte well within the idle time-out each, still fails in
// bounded time: the head has a deadline of its own.
TEST_F(MiddlewareDownloadTest, AReplyHeadThatTricklesInFailsWithinItsDeadline) {
    idleSeconds = 1;
    // A byte comes every 200 ms, so the idle time-out of 1 s starts anew each time and never
    // strikes. The head's own limit of 0.8 s does, after about four bytes.
    headSeconds = 0.8;
    restartServer();
    std::uint16_t port = 0;
    int listener = listenLoopback(8, &port);
    // This check must come before the thread is started: leaving the function with a thread that
    // can still be joined ends the whole process.
    ASSERT_GE(listener, 0);
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        while (!stop) {
            pollfd p{listener, POLLIN, 0};
            // The wait is cut into 50 ms pieces so that the loop notices stop; a blocking accept
            // would keep the join below from returning.
            if (::poll(&p, 1, 50) != 1) continue;
            int c = ::accept(listener, nullptr, nullptr);
            if (c < 0) continue;
            // Each connection trickles in a thread of its own, because a new attempt connects
            // while the thread of the one before may still be sleeping.
            std::thread([c, &stop] {
                const std::string head = "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(100000, 'x');
                for (char ch : head) {
                    // The send fails once the middleware has given up and closed its side, which
                    // ends the loop. MSG_NOSIGNAL turns that into an error return; without it
                    // SIGPIPE would kill the test process.
                    if (stop || ::send(c, &ch, 1, MSG_NOSIGNAL) != 1) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
                ::close(c);
            }).detach();
        }
    });
    webPortOverride = port;
    initLocal();
    auto id = add(0, downloads, json::array({{{"path", space("/x/slow.bin")}, {"is_dir", 0}}}))[0];
    // Without the deadline each attempt would last until 64 KiB of head had trickled in: hours.
    json r = waitFinished(id);
    // stop has to be set before the join, or the join would wait forever, and the listener is
    // closed only after it, when nothing polls it any more.
    stop = true;
    peer.join();
    ::close(listener);
    EXPECT_EQ(r["status"], 4) << r.dump();
    EXPECT_EQ(r["err_no"], 1004) << r.dump();
    for (auto& name : listNames(downloads)) EXPECT_NE(name, "slow.bin");
}

}  // namespace
}  // namespace zm::test
