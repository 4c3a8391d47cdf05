// Uploads through the middleware to the simulated devices' transfer port, and that port's own rules.
#include "transfer/middleware_fixture.h"

#include <thread>

namespace zm::test {
namespace {

// One raw request to a device port.
MwReply deviceRequest(int port, const std::string& method, const std::string& target, const std::string& headers,
                      const std::string& body = std::string()) {
    // headers is appended as it stands, so each header in it must end with its own \r\n. An empty
    // string sends a request without a device token.
    return rawRequest(method, port, target, body, "Host: 127.0.0.1:" + std::to_string(port) + "\r\n" + headers);
}

using MiddlewareUploadTest = MiddlewareTest;

TEST_F(MiddlewareUploadTest, AFileArrivesOverTheLocalNetworkAndThroughTheTunnel) {
    for (bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "tunnel" : "local network");
        const std::string dir = deviceDir(remote);
        // Each round has its own seed, so bytes that came from the other round's file would not
        // compare equal.
        const std::string bytes = patterned(3 << 20, remote ? 21 : 22);
        const std::string src = root + (remote ? "/far.bin" : "/near.bin");
        writeBytes(src, bytes);
        if (remote) initTunnel();
        else initLocal();
        auto id = add(1, space(dir), json::array({{{"path", src}, {"is_dir", 0}}}))[0];
        json r = waitFinished(id);
        EXPECT_EQ(r["status"], 5) << r.dump();
        EXPECT_EQ(r["type"], 1);
        EXPECT_EQ(r["completed_size"], bytes.size());
        EXPECT_EQ(r["total_size"], bytes.size());
        EXPECT_EQ(r["local_path"], src);
        EXPECT_EQ(readAll(deviceFiles(remote) + dir + "/" + fs::path(src).filename().string()), bytes);
        // Ends the session with the local device, so that the next round's task can go only
        // through the tunnel set up by initTunnel.
        call("deinit");
    }
}

TEST_F(MiddlewareUploadTest, AFolderArrivesWithItsTree) {
    const std::string dir = deviceDir();
    const std::string src = root + "/Holiday";
    // The cases a tree walk can get wrong: a folder name with a space, a file two levels down and
    // a file of no bytes. The empty folder made below belongs to them too, as no file inside would
    // cause it to be created.
    std::map<std::string, std::string> files = {
        {"a.jpg", patterned(70000, 1)}, {"day 2/b.jpg", patterned(1 << 20, 2)}, {"day 2/notes/c.txt", "notes"}, {"empty", ""}};
    for (auto& [rel, bytes] : files) writeBytes(src + "/" + rel, bytes);
    fs::create_directories(src + "/nothing");
    fs::create_symlink("/etc/passwd", src + "/link");  // links are not followed
    initLocal();
    auto id = add(1, space(dir), json::array({{{"path", src}, {"is_dir", 1}}}))[0];
    json r = waitFinished(id);
    EXPECT_EQ(r["status"], 5) << r.dump();
    // Four: regular files are counted, while folders, the empty one included, and the link are
    // not.
    EXPECT_EQ(r["total_files"], files.size());
    EXPECT_EQ(r["completed_files"], files.size());
    const std::string there = deviceFiles() + dir + "/Holiday";
    for (auto& [rel, bytes] : files) EXPECT_EQ(readAll(there + "/" + rel), bytes) << rel;
    EXPECT_TRUE(fs::is_directory(there + "/nothing"));
    EXPECT_FALSE(fs::exists(there + "/link"));

    // The same folder again: a new folder beside the first, which stays as it was.
    id = add(1, space(dir), json::array({{{"path", src}, {"is_dir", 1}}}))[0];
    EXPECT_EQ(waitFinished(id)["status"], 5);
    // The new name goes to the top folder alone; the names inside stay as they were, and the two
    // trees are not merged.
    EXPECT_EQ(readAll(deviceFiles() + dir + "/Holiday (1)/day 2/b.jpg"), files["day 2/b.jpg"]);
}

TEST_F(MiddlewareUploadTest, AnUploadCutByTheDeviceResumesToTheSameBytes) {
    const std::string dir = deviceDir();
    const std::string bytes = patterned(4 << 20, 23);
    writeBytes(root + "/cut.bin", bytes);
    // One cut after 1 MiB of 4. The test makes no start call, so the task itself has to try again
    // after the broken connection.
    sim().setFault(fx::kLocalDeviceId, "/transfer/v1/write", zm::sim::Fault::cutBody(1 << 20).withTimes(1));
    initLocal();
    auto id = add(1, space(dir), json::array({{{"path", root + "/cut.bin"}, {"is_dir", 0}}}))[0];
    EXPECT_EQ(waitFinished(id)["status"], 5);
    EXPECT_EQ(readAll(deviceFiles() + dir + "/cut.bin"), bytes);
    auto writes = sim().requestsTo(fx::kLocalDeviceId, "/transfer/v1/write");
    ASSERT_FALSE(writes.empty());
    // 1048576 is 1 << 20, the point of the cut: the last write continues from what the device kept
    // instead of sending the file from 0.
    EXPECT_NE(writes.back().query.find("offset=1048576"), std::string::npos) << writes.back().query;
}

// Until its last byte is there, an upload lives under a hidden temporary name on the device; stopping keeps
// it to resume, deleting the task removes it.
TEST_F(MiddlewareUploadTest, AnUploadTakesItsNameOnlyWhenCompleteAndADeletedOneLeavesNothing) {
    const std::string dir = deviceDir();
    const std::string bytes = patterned(2 << 20, 24);
    writeBytes(root + "/clip.mov", bytes);
    // The stall holds the upload at 300000 of 2097152 bytes, long enough to look at the device and
    // press stop. It works once, so the start further down can finish.
    sim().setFault(fx::kLocalDeviceId, "/transfer/v1/write", zm::sim::Fault::stallBody(300000).withTimes(1));
    initLocal();
    auto id = add(1, space(dir), json::array({{{"path", root + "/clip.mov"}, {"is_dir", 0}}}))[0];
    const std::string there = deviceFiles() + dir;
    ASSERT_TRUE(zm::platform::pumpUntil([&] {
        std::error_code ec;
        // Until the file is there, this overload sets ec and returns a value that equals no
        // expected size, so the poll simply goes on.
        return fs::file_size(there + "/.clip.mov.part", ec) == 300000u;
    }, 15));
    EXPECT_EQ(listNames(there), std::vector<std::string>{".clip.mov.part"});
    call("stop", {{"task_list", {id}}});
    waitStatus(id, 2);
    EXPECT_EQ(listNames(there), std::vector<std::string>{".clip.mov.part"});
    call("start", {{"task_list", {id}}});
    EXPECT_EQ(waitFinished(id)["status"], 5);
    EXPECT_EQ(listNames(there), std::vector<std::string>{"clip.mov"});
    EXPECT_EQ(readAll(there + "/clip.mov"), bytes);
    // Deleting the finished task leaves the file and asks the device for nothing.
    call("del", {{"task_list", {id}}});
    // Gives an unwanted request time to arrive, since its absence cannot be waited for. The check
    // also has to stand before the rounds below, whose deletions do clear files off the device.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(sim().requestsTo(fx::kLocalDeviceId, "/transfer/v1/remove").empty());
    EXPECT_EQ(readAll(there + "/clip.mov"), bytes);

    // Deleted while it runs or while stopped, inside a folder too: nothing of it stays on the device.
    writeBytes(root + "/Set/one.bin", patterned(1 << 20, 25));
    // The four rounds cover each pairing: 0 is a running file, 1 a running folder, 2 a stopped
    // file and 3 a stopped folder.
    for (int round = 0; round < 4; ++round) {
        const bool folder = round % 2 == 1, stopped = round >= 2;
        SCOPED_TRACE(std::string(folder ? "folder" : "file") + (stopped ? ", stopped" : ", running"));
        // A fresh folder for each round, so that names from earlier rounds are not taken and the
        // final walk sees this round's files alone.
        const std::string into = deviceDir();
        // Set again each round because the previous one used it up. 100000 bytes is less than
        // either source, so a partial file is sure to be there.
        sim().setFault(fx::kLocalDeviceId, "/transfer/v1/write", zm::sim::Fault::stallBody(100000).withTimes(1));
        id = add(1, space(into), json::array({{{"path", folder ? root + "/Set" : root + "/clip.mov"}, {"is_dir", folder ? 1 : 0}}}))[0];
        // The folder itself has its final name from the start; the hidden name is given to the
        // file inside it that is still arriving.
        const std::string partial = deviceFiles() + into + (folder ? "/Set/.one.bin.part" : "/.clip.mov.part");
        ASSERT_TRUE(zm::platform::pumpUntil([&] {
            std::error_code ec;
            return fs::file_size(partial, ec) == 100000u;
        }, 15));
        if (stopped) {
            call("stop", {{"task_list", {id}}});
            waitStatus(id, 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its job has seen the stop and ended
            // Shows that the stop kept the partial file, so its disappearance below is the work of
            // del.
            EXPECT_TRUE(fs::exists(partial));
        }
        call("del", {{"task_list", {id}}});
        // del may return before the device has removed the file, hence the wait.
        EXPECT_TRUE(zm::platform::pumpUntil([&] { return !fs::exists(partial); }, 10));
        // Only regular files count as leftovers; the folder Set may stay behind empty.
        for (auto& e : fs::recursive_directory_iterator(deviceFiles() + into)) EXPECT_FALSE(e.is_regular_file()) << e.path();
    }
}

TEST_F(MiddlewareUploadTest, ANameTakenOnTheDeviceGetsANewNameAndTheFileThereIsUntouched) {
    const std::string dir = deviceDir();
    // Put straight on the device's disk, so no task of the middleware knows that the name is
    // taken.
    writeBytes(deviceFiles() + dir + "/song.mp3", "theirs");
    writeBytes(root + "/song.mp3", "ours, longer than theirs");
    initLocal();
    auto id = add(1, space(dir), json::array({{{"path", root + "/song.mp3"}, {"is_dir", 0}}}))[0];
    EXPECT_EQ(waitFinished(id)["status"], 5);
    EXPECT_EQ(readAll(deviceFiles() + dir + "/song.mp3"), "theirs");
    // The number goes before the extension, which keeps the file's type: song.mp3 becomes song
    // (1).mp3.
    EXPECT_EQ(readAll(deviceFiles() + dir + "/song (1).mp3"), "ours, longer than theirs");
}

TEST_F(MiddlewareUploadTest, FailuresHaveTheirErrors) {
    const std::string dir = deviceDir();
    writeBytes(root + "/ok.txt", "ok");
    initLocal();
    // One failing upload for each row. The last target is a plain /etc, without the space() that
    // the others go through, so it lies outside the user's files.
    struct Case {
        const char* name;
        std::string src, des;
        int errNo;
    } cases[] = {
        {"the source is gone", root + "/gone.txt", space(dir), 1007},
        {"no such folder on the device", root + "/ok.txt", space(dir + "/missing"), 1009},
        {"outside the user's space", root + "/ok.txt", "/etc", 1002},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // add hands out an id for all three; the failure shows only in the finished row, as status
        // 4 with its err_no.
        auto id = add(1, c.des, json::array({{{"path", c.src}, {"is_dir", 0}}}))[0];
        json r = waitFinished(id);
        EXPECT_EQ(r["status"], 4) << r.dump();
        EXPECT_EQ(r["err_no"], c.errNo) << r.dump();
    }
    // A device that does not speak the transfer-port protocol: its web port in the transfer port's place.
    call("deinit");
    auto d = sim().localDevice();
    call("init", {{"user_id", fx::kUserId}, {"device_id", d.deviceId}, {"ip", d.advertisedIp}, {"port", d.webPort},
                  {"kid", fx::kLocalDeviceToken}});
    auto id = add(1, space(dir), json::array({{{"path", root + "/ok.txt"}, {"is_dir", 0}}}))[0];
    EXPECT_EQ(waitFinished(id)["err_no"], 1010);
    // A wrong device token.
    call("deinit");
    call("init", {{"user_id", fx::kUserId}, {"device_id", d.deviceId}, {"ip", d.advertisedIp}, {"port", d.transferPort},
                  {"kid", "stale"}});
    id = add(1, space(dir), json::array({{{"path", root + "/ok.txt"}, {"is_dir", 0}}}))[0];
    // The same number as for a target outside the user's space, so 1002 alone does not tell the
    // two apart. The port itself answers 401 for a wrong token and 403 for such a path.
    EXPECT_EQ(waitFinished(id)["err_no"], 1002);
    EXPECT_FALSE(fs::exists(deviceFiles() + dir + "/ok.txt"));
}

// The transfer port itself: the token, the user's space, offsets that must match.
TEST_F(MiddlewareUploadTest, TheTransferPortChecksTokenSpaceAndOffsets) {
    const std::string dir = deviceDir();
    const int port = sim().localDevice().transferPort;
    const std::string token = std::string("X-Device-Token: ") + fx::kLocalDeviceToken + "\r\n";
    // With no characters exempted, slashes, spaces and ampersands are all escaped, and a path
    // cannot break the query apart. GLib allocates the result, so it is copied and then released
    // with g_free.
    auto q = [](const std::string& p) {
        gchar* e = g_uri_escape_string(p.c_str(), nullptr, FALSE);
        std::string s(e);
        g_free(e);
        return s;
    };
    const std::string file = space(dir + "/w.bin");
    // Two kinds of answer are checked: a refusal of access is an HTTP status, 401 or 403, while a
    // clash with the files there is an error_code in the body. -1 stands for a body that is no
    // JSON object and matches none of the expected codes.
    auto codeOf = [](const MwReply& r) { return r.json().is_object() ? r.json()["error_code"].get<int>() : -1; };
    // The file does not exist yet, and the answer is still 401: without a valid token a caller
    // does not learn whether a path is there.
    EXPECT_EQ(deviceRequest(port, "GET", "/transfer/v1/stat?path=" + q(file), "").status, 401);
    EXPECT_EQ(deviceRequest(port, "GET", "/transfer/v1/stat?path=" + q(file), "X-Device-Token: nope\r\n").status, 401);
    // An absolute path elsewhere, a climb out with "..", a relative path, and a sibling whose name
    // merely begins like the user's space. The last would pass a bare prefix comparison that did
    // not look for the slash.
    for (const std::string& outside : {std::string("/etc/passwd"), space("/../../etc"), std::string("relative/x"),
                                       std::string(fx::kMySpacePath) + "x/y"}) {
        SCOPED_TRACE(outside);
        EXPECT_EQ(deviceRequest(port, "GET", "/transfer/v1/stat?path=" + q(outside), token).status, 403);
        EXPECT_EQ(deviceRequest(port, "PUT", "/transfer/v1/write?path=" + q(outside) + "&offset=0", token, "x").status, 403);
    }
    MwReply r = deviceRequest(port, "PUT", "/transfer/v1/write?path=" + q(file) + "&offset=0", token, "hello");
    EXPECT_EQ(codeOf(r), 0) << r.body;
    // The file holds the 5 bytes of "hello", so a write at 3 would overlap. It is refused and
    // changes nothing, and the reply carries the size 5, which is the offset to continue from.
    r = deviceRequest(port, "PUT", "/transfer/v1/write?path=" + q(file) + "&offset=3", token, "xx");
    EXPECT_EQ(codeOf(r), 10416) << r.body;
    EXPECT_EQ(r.json()["data"]["size"], 5);
    // 5 equals the current size, so the 6 bytes are appended and make 11.
    r = deviceRequest(port, "PUT", "/transfer/v1/write?path=" + q(file) + "&offset=5", token, " world");
    EXPECT_EQ(codeOf(r), 0) << r.body;
    EXPECT_EQ(readAll(deviceFiles() + dir + "/w.bin"), "hello world");
    r = deviceRequest(port, "GET", "/transfer/v1/stat?path=" + q(file), token);
    EXPECT_EQ(r.json()["data"]["size"], 11);
    EXPECT_EQ(r.json()["data"]["exists"], true);
    // Offset 6 skips "hello" and the space, which leaves the last 5 of the 11 bytes.
    r = deviceRequest(port, "GET", "/transfer/v1/read?path=" + q(file), token + "Range: bytes=6-\r\n");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, "world");
    r = deviceRequest(port, "GET", "/transfer/v1/list?path=" + q(space(dir)), token);
    ASSERT_EQ(r.json()["data"]["file_list"].size(), 1u);
    EXPECT_EQ(r.json()["data"]["file_list"][0]["name"], "w.bin");
    EXPECT_EQ(codeOf(deviceRequest(port, "POST", "/transfer/v1/mkdir?path=" + q(space(dir + "/d")), token)), 0);
    EXPECT_EQ(codeOf(deviceRequest(port, "POST", "/transfer/v1/mkdir?path=" + q(space(dir + "/d")), token)), 10409);
    // exist_ok=1 turns the 10409 for an existing folder into success. The call after it shows that
    // missing parents are not created: /no is absent, so /no/such gives 10404.
    EXPECT_EQ(codeOf(deviceRequest(port, "POST", "/transfer/v1/mkdir?path=" + q(space(dir + "/d")) + "&exist_ok=1", token)), 0);
    EXPECT_EQ(codeOf(deviceRequest(port, "POST", "/transfer/v1/mkdir?path=" + q(space(dir + "/no/such")), token)), 10404);

    // An upload's temporary file takes its final name only at its full size and never over a file.
    const std::string temp = space(dir + "/.up.bin.part");
    EXPECT_EQ(codeOf(deviceRequest(port, "PUT", "/transfer/v1/write?path=" + q(temp) + "&offset=0", token, "abc")), 0);
    auto commit = [&](const std::string& from, const std::string& to, const std::string& size) {
        return deviceRequest(port, "POST", "/transfer/v1/commit?path=" + q(from) + "&to=" + q(to) + "&size=" + size, token);
    };
    // The temporary file has 3 bytes and the caller claims 4, so the rename is refused and the
    // true size returned. The file survives each refused commit, which lets the calls below use it
    // again.
    r = commit(temp, space(dir + "/up.bin"), "4");
    EXPECT_EQ(codeOf(r), 10416) << r.body;
    EXPECT_EQ(r.json()["data"]["size"], 3);
    // The size is right here, so the taken name is the only ground for refusal.
    EXPECT_EQ(codeOf(commit(temp, file, "3")), 10409);  // w.bin is there
    EXPECT_EQ(commit(temp, space("/elsewhere.bin"), "3").status, 403);  // another folder
    EXPECT_EQ(commit(temp, "/etc/x", "3").status, 403);
    // 11 is the true size of w.bin and up.bin is free, so the refusal comes from the source's
    // name, which is not of the hidden .part form.
    EXPECT_EQ(commit(file, space(dir + "/up.bin"), "11").status, 403);  // not a temporary file
    EXPECT_EQ(readAll(deviceFiles() + dir + "/w.bin"), "hello world");
    r = commit(temp, space(dir + "/up.bin"), "3");
    EXPECT_EQ(codeOf(r), 0) << r.body;
    EXPECT_EQ(readAll(deviceFiles() + dir + "/up.bin"), "abc");
    EXPECT_EQ(codeOf(commit(temp, space(dir + "/up2.bin"), "3")), 10404);  // gone with the rename
    // Removing: only a temporary file.
    EXPECT_EQ(deviceRequest(port, "POST", "/transfer/v1/remove?path=" + q(file), token).status, 403);
    EXPECT_TRUE(fs::exists(deviceFiles() + dir + "/w.bin"));
    // The commit moved the earlier temporary file away, so its name is free and a write at offset
    // 0 starts a new one.
    EXPECT_EQ(codeOf(deviceRequest(port, "PUT", "/transfer/v1/write?path=" + q(temp) + "&offset=0", token, "x")), 0);
    r = deviceRequest(port, "POST", "/transfer/v1/remove?path=" + q(temp), token);
    EXPECT_EQ(r.json()["data"]["removed"], true) << r.body;
    EXPECT_FALSE(fs::exists(deviceFiles() + dir + "/.up.bin.part"));
    // The file is already gone, yet the missing token is what gets reported, as with stat at the
    // start.
    EXPECT_EQ(deviceRequest(port, "POST", "/transfer/v1/remove?path=" + q(temp), "").status, 401);
}

}  // namespace
}  // namespace zm::test
