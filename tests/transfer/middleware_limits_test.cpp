// The middleware's bounds and checks that a later change could drop unnoticed: attempts without progress,
// the listing's page size and the folder's connections, resuming only the named device's tasks, and the
// device tail an upload resumes onto.
#include "devicesim/RawReplyServer.h"
#include "support/Loopback.h"
#include "transfer/middleware_fixture.h"

#include <poll.h>

#include <thread>

namespace zm::test {
namespace {

using MiddlewareLimitsTest = MiddlewareTest;

// A loopback forwarder to `target` that counts the connections made through it.
class CountingForwarder {
public:
    // The socket listens before the thread starts, so port() is valid as soon as the constructor
    // returns, and port_ and listener_ need no lock: they are not written again.
    explicit CountingForwarder(std::uint16_t target) : target_(target) {
        listener_ = listenLoopback(64, &port_);
        thread_ = std::thread([this] { run(); });
    }
    // The order matters. run() adds to pipes_, so its thread must have ended before the vector is
    // walked; the pipes then see stop_ after at most one 50 ms poll.
    ~CountingForwarder() {
        stop_ = true;
        thread_.join();
        for (auto& t : pipes_) t.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }

private:
    void run() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            int in = ::accept(listener_, nullptr, nullptr);
            if (in < 0) continue;
            // Counted on accept, before the target is reached, so a connection that cannot be
            // passed on counts as well.
            ++connections_;
            int out = connectLoopback(target_, 5);
            if (out < 0) {
                ::close(in);
                continue;
            }
            // The pipe thread takes over both sockets and closes them when it ends. They are
            // captured by value because in and out end with this round of the loop.
            pipes_.emplace_back([this, in, out] { splice(in, out); });
        }
    }
    // Carries bytes both ways between the two sockets in one thread: what is read from p[i] goes
    // to p[1 - i]. As soon as either side ends or fails, both are closed, so a half-closed
    // connection is not kept up.
    void splice(int a, int b) {
        char buf[65536];
        while (!stop_) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            bool closed = false;
            for (int i = 0; i < 2 && !closed; ++i) {
                // A hang-up or an error counts as readable too. The recv then returns 0 or less
                // and ends the pipe; if they were passed over, poll would report them again at
                // once and the loop would spin.
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    closed = true;
                    break;
                }
                // send may take fewer bytes than offered, so the rest is offered again from off
                // until all n are gone.
                for (ssize_t off = 0; off < n;) {
                    ssize_t w = ::send(p[1 - i].fd, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
                    if (w <= 0) {
                        closed = true;
                        break;
                    }
                    off += w;
                }
            }
            if (closed) break;
        }
        ::close(a);
        ::close(b);
    }
    std::uint16_t target_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
    std::vector<std::thread> pipes_;
};

TEST_F(MiddlewareLimitsTest, ATaskFailsAfterThreeAttemptsThatMoveNothing) {
    idleSeconds = 0.5;
    restartServer();
    // Every answer announces a body and ends before its first byte.
    zm::sim::RawReplyServer raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", true);
    webPortOverride = static_cast<std::uint16_t>(raw.port());
    initLocal();
    auto id = add(0, downloads, json::array({{{"path", space("/x/never.bin")}, {"is_dir", 0}}}))[0];
    json r = waitFinished(id);
    EXPECT_EQ(r["status"], 4) << r.dump();
    EXPECT_EQ(r["err_no"], 1003);
    // One connection for each attempt: the device closes after every answer, and no body byte ever
    // arrives. A cut that comes after some progress is another matter, as the download can then
    // resume from what it holds.
    EXPECT_EQ(raw.connections(), 3);
}

TEST_F(MiddlewareLimitsTest, AFolderOf130FilesIsListedInTwoCallsOverAtMostFourConnections) {
    const std::string dir = deviceDir();
    for (int i = 0; i < 130; ++i) writeBytes(deviceFiles() + dir + "/Many/" + std::to_string(i) + ".txt", std::to_string(i));
    // The forwarder stands only before the device's web port. Listing calls are recorded at the
    // cloud, so the connections counted here are those that fetch files.
    CountingForwarder forwarder(static_cast<std::uint16_t>(sim().localDevice().webPort));
    webPortOverride = forwarder.port();
    initLocal();
    // Cleared after the init, so that only the requests made for this task are counted.
    sim().clearRequests();
    auto id = add(0, downloads, json::array({{{"path", space(dir + "/Many")}, {"is_dir", 1}}}))[0];
    json r = waitFinished(id, 30);
    EXPECT_EQ(r["status"], 5) << r.dump();
    EXPECT_EQ(r["completed_files"], 130);
    // Two calls for 130 entries mean that a page holds at least 65 and fewer than 130. A smaller
    // page would take a third call, and a larger one would need just one.
    EXPECT_EQ(sim().requestsTo(zm::sim::kCloud, "/gateway/api/v1/basic/file/get_list").size(), 2u);
    EXPECT_GE(forwarder.connections(), 1);
    EXPECT_LE(forwarder.connections(), 4);
}

TEST_F(MiddlewareLimitsTest, InitResumesOnlyTheNamedDevicesInterruptedTasks) {
    const std::string dir = deviceDir();
    writeBytes(deviceFiles() + dir + "/mine.txt", "mine");
    stopServer();
    // The two tasks differ only in id and device. If the second ran as well, its status would
    // leave 3 or another file would appear beside mine.txt. Status 3 is a task that waits for its
    // device, the state that init picks up.
    auto task = [&](int id, const std::string& device) {
        return json{{"id", id},           {"type", 0},          {"is_dir", false}, {"src", space(dir + "/mine.txt")},
                    {"des", downloads},   {"name", "mine.txt"}, {"user_id", fx::kUserId},
                    {"device_id", device}, {"status", 3},         {"add_date", 1}};
    };
    // Written while the server is down, as it reads the store when it starts. next_id is 3, past
    // both ids in use.
    writeBytes(dataFolder + "/transfer/tasks.json",
               json{{"version", 1}, {"next_id", 3}, {"tasks", {task(1, fx::kLocalDeviceId), task(2, fx::kRemoteDeviceId)}}}.dump());
    startServer();
    initLocal();
    EXPECT_EQ(waitFinished(1)["status"], 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the scheduler's rounds
    EXPECT_EQ(row(2)["status"], 3);
    EXPECT_EQ(listNames(downloads), std::vector<std::string>{"mine.txt"});
}

// A device file under the upload's temporary name whose last bytes are not the local file's is somebody
// else's: the upload is not resumed onto it.
TEST_F(MiddlewareLimitsTest, AnUploadIsNotResumedOntoADeviceFileWhoseTailDiffers) {
    const std::string dir = deviceDir();
    const std::string bytes = patterned(1 << 20, 51);
    writeBytes(root + "/tail.bin", bytes);
    sim().setFault(fx::kLocalDeviceId, "/transfer/v1/write", zm::sim::Fault::stallBody(200000).withTimes(1));
    initLocal();
    auto id = add(1, space(dir), json::array({{{"path", root + "/tail.bin"}, {"is_dir", 0}}}))[0];
    const std::string partial = deviceFiles() + dir + "/.tail.bin.part";
    ASSERT_TRUE(zm::platform::pumpUntil([&] {
        std::error_code ec;
        // With an error code, file_size returns the largest value instead of throwing while the
        // file is not there yet, so the condition is simply false and the wait goes on.
        return fs::file_size(partial, ec) == 200000u;
    }, 15));
    call("stop", {{"task_list", {id}}});
    waitStatus(id, 2);
    std::string theirs = bytes.substr(0, 200000);
    // XOR with a value other than 0 is sure to change the byte. The size stays at 200,000 and the
    // other 199,999 bytes match, so only a comparison of the contents at the tail can tell the two
    // files apart.
    theirs[199999] = static_cast<char>(theirs[199999] ^ 0x55);
    writeBytes(partial, theirs);
    call("start", {{"task_list", {id}}});
    json r = waitFinished(id);
    EXPECT_EQ(r["status"], 4) << r.dump();
    EXPECT_EQ(r["err_no"], 1002);
    // The upload fails, and the foreign file must be left exactly as it was, neither continued nor
    // overwritten.
    EXPECT_EQ(readAll(partial), theirs);
    EXPECT_FALSE(fs::exists(deviceFiles() + dir + "/tail.bin"));
}

// A device that ignores If-Range but names another file in its answer: the held bytes are not continued with
// the other file's.
TEST_F(MiddlewareLimitsTest, ARangeFromAnotherFileIsNotSplicedOn) {
    const std::string dir = deviceDir();
    const std::string bytes = patterned(1 << 20, 52);
    writeBytes(deviceFiles() + dir + "/v.bin", bytes);
    sim().setFault(fx::kLocalDeviceId, "/zirivive" + space(dir + "/v.bin"), zm::sim::Fault::stallBody(300000).withTimes(1));
    initLocal();
    auto id = add(0, downloads, json::array({{{"path", space(dir + "/v.bin")}, {"is_dir", 0}}}))[0];
    waitRow(id, [](const json& r) { return r["completed_size"] == 300000; });
    call("stop", {{"task_list", {id}}});
    waitStatus(id, 2);
    const std::string rest(bytes.size() - 300000, 'x');
    // Everything but the ETag fits the request: the range starts at the held 300000, runs to
    // 1048575 of 1048576, and the length is the 748,576 bytes that are missing. The validator is
    // the one sign that the bytes belong to another file.
    zm::sim::RawReplyServer raw("HTTP/1.1 206 Partial Content\r\nETag: \"another\"\r\nContent-Range: bytes 300000-" +
                                    std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()) +
                                    "\r\nContent-Length: " + std::to_string(rest.size()) + "\r\n\r\n" + rest,
                                true);
    call("deinit");
    webPortOverride = static_cast<std::uint16_t>(raw.port());
    initLocal();
    call("start", {{"task_list", {id}}});
    json r = waitFinished(id);
    EXPECT_EQ(r["status"], 4) << r.dump();
    EXPECT_FALSE(fs::exists(downloads + "/v.bin"));
}

// A device that sends no validator: a download resumes only while the listing gives the file the size and
// time it had when the download began.
TEST_F(MiddlewareLimitsTest, WithoutValidatorsTheListingDecidesWhetherADownloadResumes) {
    idleSeconds = 0.5;
    restartServer();
    const std::string dir = deviceDir();
    const std::string devFile = deviceFiles() + dir + "/plain.bin";
    writeBytes(devFile, std::string(20, 'd'));  // what the listing shows: 20 bytes
    // First the device cuts every answer after 10 bytes, then it gives the rest as a range.
    zm::sim::RawReplyServer cutting("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n0123456789", true);
    zm::sim::RawReplyServer rest("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/20\r\nContent-Length: 10\r\n\r\n"
                                 "ABCDEFGHIJ",
                                 true);
    // The override is set between deinit and init because the endpoint takes its port when it is
    // set up.
    auto endpoint = [&](const zm::sim::RawReplyServer& raw) {
        call("deinit");
        webPortOverride = static_cast<std::uint16_t>(raw.port());
        initLocal();
    };
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "listed anew" : "listed as before");
        const std::string des = downloads + (changed ? "/changed" : "/same");
        fs::create_directories(des);
        endpoint(cutting);
        auto id = add(0, des, json::array({{{"path", space(dir + "/plain.bin")}, {"is_dir", 0}}}))[0];
        // Each answer starts at byte 0 and breaks off at 10, so no attempt gets past the 10 bytes
        // held. The task fails, but its partial file stays for the retry.
        EXPECT_EQ(waitFinished(id)["status"], 4);
        EXPECT_EQ(readAll(des + "/.plain.bin.part"), "0123456789");
        // Only the time changes while the size stays at 20 bytes, so the time alone has to be
        // enough to refuse the resume.
        if (changed) fs::last_write_time(devFile, fs::last_write_time(devFile) + std::chrono::seconds(10));
        endpoint(rest);
        // This server answers any request with bytes 10-19. That fits when the retry asks from
        // byte 10, the end of what is held, and the two halves join to 20 bytes. After a change
        // the retry asks from 0, and the same answer is a wrong range.
        call("retry", {{"task_list", {id}}});
        json r = waitFinished(id);
        if (changed) {
            // Asked again from byte 0, which this device cannot give: nothing is spliced.
            EXPECT_EQ(r["status"], 4) << r.dump();
            EXPECT_FALSE(fs::exists(des + "/plain.bin"));
        } else {
            EXPECT_EQ(r["status"], 5) << r.dump();
            EXPECT_EQ(readAll(des + "/plain.bin"), "0123456789ABCDEFGHIJ");
        }
    }
}

// Whatever a damaged store names as a folder's partial files, deleting the task removes only partial files of
// its own folder.
TEST_F(MiddlewareLimitsTest, DeletingAFolderTaskRemovesOnlyItsOwnPartialFiles) {
    stopServer();
    const std::string folder = downloads + "/Box";
    writeBytes(folder + "/.a.bin.part", "part");
    writeBytes(folder + "/keep.txt", "the user's");
    writeBytes(downloads + "/.outside.part", "not the task's");
    writeBytes(root + "/precious.txt", "precious");
    // Only the first record is a partial file in the task's folder. keep.txt is in the folder but
    // has no partial file's name. "/../.outside.part" begins with the folder's path and yet leads
    // out of it, so comparing the start of the text is not enough. The last two lie outside
    // altogether.
    json records = {{folder + "/.a.bin.part", json::object()},
                    {folder + "/keep.txt", json::object()},
                    {folder + "/../.outside.part", json::object()},
                    {downloads + "/.outside.part", json::object()},
                    {root + "/precious.txt", json::object()}};
    json t = {{"id", 1},      {"type", 0},       {"is_dir", true},           {"src", space("/Box")},
              {"des", downloads}, {"name", "Box"}, {"user_id", fx::kUserId}, {"device_id", fx::kLocalDeviceId},
              {"status", 2},  {"add_date", 1},   {"local_path", folder},     {"part_records", records}};
    writeBytes(dataFolder + "/transfer/tasks.json", json{{"version", 1}, {"next_id", 2}, {"tasks", {t}}}.dump());
    startServer();
    // No init comes before this: deleting a paused task is local work and needs no device.
    call("del", {{"task_list", {1}}});
    EXPECT_FALSE(fs::exists(folder + "/.a.bin.part"));
    EXPECT_EQ(readAll(folder + "/keep.txt"), "the user's");
    EXPECT_EQ(readAll(downloads + "/.outside.part"), "not the task's");
    EXPECT_EQ(readAll(root + "/precious.txt"), "precious");
}

}  // namespace
}  // namespace zm::test
