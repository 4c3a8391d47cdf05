// The device's transfer port: this project's own protocol for uploads (stat, list, read with ranges, write at
// an offset, make folder), and bodies cut or stalled on purpose.
#include "Internal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace zm::sim {

namespace {

constexpr int kExists = 10409;
// Answers a write at the wrong offset and a commit with the wrong size; both replies carry the
// file's real size in their data.
constexpr int kOffsetMismatch = 10416;
constexpr const char* kWriteState = "zm-transfer-write";

// One upload in progress, carried from the header stage through the chunks to the final answer.
// The message owns it, so the destructor closes the file even when the connection drops halfway.
struct WriteState {
    int fd = -1;
    std::string path;
    long long offset = 0;
    long long written = 0;
    // Counted in bytes of this request, not of the file: -1 means no cut, 0 or more is how many
    // bytes to keep, and -2 marks a stalling cut that has already happened.
    long long cutAfter = -1;
    bool stall = false;  // at the cut: drop the rest and never answer, instead of closing
    bool failed = false;
    ~WriteState() {
        if (fd >= 0) ::close(fd);
    }
};

// The slash is added before the prefix test so that a sibling whose name merely starts like the
// space does not pass.
bool underSpace(const std::string& p) {
    const std::string space = fixture::kMySpacePath;
    return p == space || p.rfind(space + "/", 0) == 0;
}

bool parseOffset(const std::string& s, long long& out) {
    if (s.empty()) {
        out = 0;
        return true;
    }
    // Eighteen digits stay below 10^18, so stoll cannot overflow and the sum of two such values
    // still fits a long long. Signs and spaces are refused here because stoll would take them.
    if (s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoll(s);
    return true;
}

Reply refuse(int status, int code, const std::string& msg, const json& data = nullptr) {
    Reply r = deviceReply(code, msg, data);
    r.status = status;
    return r;
}

// The token and the path of a transfer-port request; an empty reply when both are fine.
std::optional<Reply> checkAccess(const std::string& token, const std::string& kid, const std::string& devicePath,
                                 const std::string& local) {
    // An empty token is refused by itself, or it would match a device whose kid is empty.
    if (token.empty() || token != kid) return refuse(401, code::kDeviceTokenInvalid, "invalid device token");
    if (!underSpace(devicePath) || local.empty()) return refuse(403, code::kBadParams, "path outside the user's space");
    return std::nullopt;
}

void onWriteChunk(SoupServerMessage* msg, GBytes* chunk, gpointer data) {
    auto* st = static_cast<WriteState*>(data);
    if (st->failed || st->cutAfter == -2) return;
    gsize n = 0;
    const char* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &n));
    bool cut = false;
    // With cutAfter 1000, 800 bytes written and a chunk of 512, the total of 1312 passes the cut,
    // so n becomes 200 and written ends at 1000. A body that ends right at the cut counts as cut
    // too.
    if (st->cutAfter >= 0 && st->written + static_cast<long long>(n) >= st->cutAfter) {
        n = static_cast<gsize>(std::max(0LL, st->cutAfter - st->written));
        cut = true;
    }
    while (n > 0) {
        ssize_t w = ::write(st->fd, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            st->failed = true;
            return;
        }
        bytes += w;
        n -= static_cast<gsize>(w);
        st->written += w;
    }
    if (cut && st->stall) {
        st->cutAfter = -2;  // stored up to here; the rest is read and dropped
        return;
    }
    if (cut) {
        // Makes later chunks return at once, so nothing is stored past the cut; the shutdown lets
        // the peer see a broken connection instead of an answer.
        st->failed = true;
        if (GSocket* sock = soup_server_message_get_socket(msg)) g_socket_shutdown(sock, TRUE, TRUE, nullptr);
    }
}

}  // namespace

// Runs before the body is read, so a bad request is refused without storing a byte. On success it
// leaves an open file and a chunk handler on the message, and transferPortApi answers after the
// body; on refusal no WriteState is attached.
void Simulator::Impl::onTransferWriteEarly(DeviceState& d, SoupServerMessage* msg) {
    std::map<std::string, std::string> params;
    if (const char* q = g_uri_get_query(soup_server_message_get_uri(msg))) {
        if (GHashTable* form = soup_form_decode(q)) {
            GHashTableIter it;
            gpointer k, v;
            g_hash_table_iter_init(&it, form);
            while (g_hash_table_iter_next(&it, &k, &v))
                params[static_cast<const char*>(k)] = v ? static_cast<const char*>(v) : "";
            g_hash_table_destroy(form);
        }
    }
    const char* tokenHeader = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "X-Device-Token");
    const std::string devicePath = params["path"];
    const std::string local = localPathFor(d.filesDir, devicePath);
    auto reject = [&](const Reply& r) {
        Request req;
        req.method = soup_server_message_get_method(msg);
        req.path = "/transfer/v1/write";
        req.query = g_uri_get_query(soup_server_message_get_uri(msg)) ? g_uri_get_query(soup_server_message_get_uri(msg)) : "";
        record(d.spec.deviceId, req, false);
        writeReply(msg, r);
    };
    const std::string method = soup_server_message_get_method(msg);
    if (method != "PUT" && method != "POST") return reject(refuse(405, code::kBadParams, "write takes PUT"));
    if (auto r = checkAccess(tokenHeader ? tokenHeader : "", kidOf(d), devicePath, local)) return reject(*r);
    long long offset = 0;
    if (!parseOffset(params["offset"], offset)) return reject(refuse(400, code::kBadParams, "invalid offset"));
    struct stat st {};
    const bool exists = ::lstat(local.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return reject(refuse(409, code::kBadParams, "not a file"));
    const long long size = exists ? static_cast<long long>(st.st_size) : 0;
    // Writes only append: a new file starts at 0 and an existing one goes on at its end. With 1000
    // bytes stored, offset 1000 resumes, while 0 or 1200 gets 409 with size 1000, from which the
    // client can pick up.
    if (offset != size) return reject(refuse(409, kOffsetMismatch, "the offset is not the file's size", json{{"size", size}}));
    struct stat parent {};
    if (::stat(std::filesystem::path(local).parent_path().c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode))
        return reject(refuse(404, code::kNotFound, "no such folder"));
    // O_EXCL makes the creation fail if the name appeared after the lstat, which becomes the 409
    // below; O_NOFOLLOW covers a link put there in the same gap.
    int fd = exists ? ::open(local.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW)
                    : ::open(local.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return reject(errno == EEXIST ? refuse(409, kExists, "the file exists") : refuse(500, code::kBadParams, "cannot write"));
    auto* state = new WriteState;
    state->fd = fd;
    state->path = devicePath;
    state->offset = offset;
    // An upload cut on purpose: the bytes up to the cut are kept, as a device would keep them.
    {
        std::lock_guard lock(mu);
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (it->first.first != d.spec.deviceId || !matches(it->first.second, "/transfer/v1/write")) continue;
            if (it->second.kind != FaultKind::CutBody && it->second.kind != FaultKind::StallBody) continue;
            state->cutAfter = it->second.bytes;
            state->stall = it->second.kind == FaultKind::StallBody;
            // A count above zero drops by one per upload and the entry goes at zero; a count of
            // zero stays in force. The break must follow, since erase invalidates the iterator.
            if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
            break;
        }
    }
    // Hands ownership to the message, which deletes the state when it ends. The chunk handler
    // borrows the same pointer and must not free it.
    g_object_set_data_full(G_OBJECT(msg), kWriteState, state, [](gpointer p) { delete static_cast<WriteState*>(p); });
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    g_signal_connect(msg, "got-chunk", G_CALLBACK(onWriteChunk), state);
}

// Answers once the request is complete. A path added to the set needs its own branch before the
// end, because whatever is left there is treated as mkdir. The write branch skips checkAccess,
// which onTransferWriteEarly has already run.
Reply Simulator::Impl::transferPortApi(DeviceState& d, const Request& req, SoupServerMessage* msg) {
    static const std::set<std::string> routes = {"/transfer/v1/stat", "/transfer/v1/list", "/transfer/v1/read",
                                                 "/transfer/v1/write", "/transfer/v1/mkdir", "/transfer/v1/commit",
                                                 "/transfer/v1/remove"};
    if (!routes.count(req.path)) return transferApi(d, req);
    if (req.path == "/transfer/v1/write") {
        auto* st = static_cast<WriteState*>(g_object_get_data(G_OBJECT(msg), kWriteState));
        if (!st) return refuse(400, code::kBadParams, "no upload");
        // Tested before failed, and set from the fault when the upload starts, so even a body
        // shorter than the cut gets no answer. The reply returned here only satisfies the
        // signature.
        if (st->stall) {
            soup_server_message_pause(msg);  // never answered; the connection ends with the peer or the simulator
            return deviceReply(0, "", nullptr);
        }
        if (st->failed) return refuse(500, code::kBadParams, "the upload was not stored whole");
        return deviceReply(0, "", {{"path", st->path}, {"size", st->offset + st->written}});
    }
    const std::string devicePath = req.param("path");
    const std::string local = localPathFor(d.filesDir, devicePath);
    if (auto r = checkAccess(req.header("x-device-token"), kidOf(d), devicePath, local)) return *r;
    struct stat st {};
    const bool exists = ::lstat(local.c_str(), &st) == 0;
    if (req.path == "/transfer/v1/stat") {
        if (!exists) return deviceReply(0, "", {{"path", devicePath}, {"exists", false}});
        return deviceReply(0, "",
                           {{"path", devicePath},
                            {"exists", true},
                            {"is_dir", S_ISDIR(st.st_mode)},
                            {"size", S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : 0},
                            {"mtime", static_cast<long long>(st.st_mtime)}});
    }
    if (req.path == "/transfer/v1/list") {
        if (!exists || !S_ISDIR(st.st_mode)) return refuse(404, code::kNotFound, "no such folder");
        json entries = listFolderEntries(local, devicePath);
        long long offset = 0, len = 0;
        if (!parseOffset(req.param("offset"), offset) || !parseOffset(req.param("len"), len))
            return refuse(400, code::kBadParams, "invalid offset or len");
        if (len <= 0) len = 100;
        json page = json::array();
        // With 120 entries, offset 100 and len 50, the page holds the last 20 while total_count
        // stays 120. An offset past the end gives an empty page, not an error.
        for (long long i = offset; i < static_cast<long long>(entries.size()) && i < offset + len; ++i)
            page.push_back(entries[static_cast<std::size_t>(i)]);
        return deviceReply(0, "", {{"total_count", entries.size()}, {"count", page.size()}, {"file_list", page}});
    }
    if (req.path == "/transfer/v1/read")
        return fileReply(exists && S_ISREG(st.st_mode) ? local : "", req.header("range"), req.header("if-range"));
    if (req.path == "/transfer/v1/commit" || req.path == "/transfer/v1/remove") {
        if (req.method != "POST") return refuse(405, code::kBadParams, "takes POST");
        // Only an upload's temporary file: ".<name>.part".
        const std::string name = std::filesystem::path(local).filename().string();
        // Seven is the shortest fit: a dot, one character and ".part", as in ".a.part"; "..part"
        // has no name in it and is refused.
        if (name.size() < 7 || name[0] != '.' || name.compare(name.size() - 5, 5, ".part") != 0)
            return refuse(403, code::kBadParams, "not an upload's temporary file");
        if (exists && !S_ISREG(st.st_mode)) return refuse(409, code::kBadParams, "not a file");
        if (req.path == "/transfer/v1/remove") {
            // A file that is not there still gives a success, with removed false, so a client may
            // repeat the call.
            const bool removed = exists && ::unlink(local.c_str()) == 0;
            return deviceReply(0, "", {{"path", devicePath}, {"removed", removed}});
        }
        const std::string to = req.param("to");
        const std::string finalLocal = localPathFor(d.filesDir, to);
        if (!underSpace(to) || finalLocal.empty()) return refuse(403, code::kBadParams, "path outside the user's space");
        if (std::filesystem::path(finalLocal).parent_path() != std::filesystem::path(local).parent_path())
            return refuse(403, code::kBadParams, "the final name is in another folder");
        if (!exists) return refuse(404, code::kNotFound, "no such file");
        long long want = -1;
        if (!parseOffset(req.param("size"), want) || req.param("size").empty())
            return refuse(400, code::kBadParams, "invalid size");
        // Keeps a half-stored upload from taking its final name: with 4096 bytes stored and size
        // 5000, the file stays as it is and the answer carries 4096.
        if (static_cast<long long>(st.st_size) != want)
            return refuse(409, kOffsetMismatch, "the file's size is not the upload's",
                          json{{"size", static_cast<long long>(st.st_size)}});
        // The kernel tests for the name and renames in one step; a separate test first would leave
        // a gap in which a new file could be overwritten.
        if (::renameat2(AT_FDCWD, local.c_str(), AT_FDCWD, finalLocal.c_str(), RENAME_NOREPLACE) != 0)
            return errno == EEXIST ? refuse(409, kExists, "the name exists") : refuse(500, code::kBadParams, "cannot rename");
        return deviceReply(0, "", {{"path", to}, {"size", want}});
    }
    // mkdir: one folder in an existing one; "exist_ok=1" accepts a folder that is there already.
    if (exists) {
        if (S_ISDIR(st.st_mode) && req.param("exist_ok") == "1")
            return deviceReply(0, "", {{"path", devicePath}, {"created", false}});
        return refuse(409, kExists, "the name exists");
    }
    if (::mkdir(local.c_str(), 0755) != 0)
        return errno == ENOENT ? refuse(404, code::kNotFound, "no such folder") : refuse(409, kExists, "cannot make the folder");
    return deviceReply(0, "", {{"path", devicePath}, {"created", true}});
}

// Takes the connection away from the library and writes the answer by hand, so Content-Length can
// promise the full size while fewer bytes follow. Sending gets its own thread because it may block
// or stall.
void Simulator::Impl::sendPartialBody(SoupServerMessage* msg, const Reply& r, const Fault& f) {
    const char* data = r.body.data();
    std::size_t size = r.body.size();
    if (r.bytes) {
        gsize n = 0;
        data = static_cast<const char*>(g_bytes_get_data(r.bytes.get(), &n));
        size = n;
    }
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + soup_status_get_phrase(static_cast<guint>(r.status)) +
                       "\r\nContent-Type: " + r.contentType + "\r\nContent-Length: " + std::to_string(size) + "\r\n";
    for (auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
    head += "Connection: close\r\n\r\n";
    // With a 1000-byte body and f.bytes 300, the header says 1000 and 300 bytes follow. A negative
    // count keeps nothing, and one past the end keeps all.
    const std::size_t keep = static_cast<std::size_t>(std::clamp<std::int64_t>(f.bytes, 0, static_cast<std::int64_t>(size)));
    std::string payload = head + std::string(data ? data : "", keep);
    GSocket* sock = soup_server_message_get_socket(msg);
    // Duplicated before the stream is closed: the close releases the library's descriptor, while
    // the copy keeps the connection open.
    int fd = sock ? ::dup(g_socket_get_fd(sock)) : -1;
    if (GIOStream* stream = soup_server_message_steal_connection(msg)) {
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
    }
    // The copy shares the non-blocking flag of the original socket. It is cleared next so that
    // send waits for room; otherwise a full buffer would return EAGAIN and end the writer's loop
    // early.
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const bool stall = f.kind == FaultKind::StallBody;
    std::lock_guard lock(rawMu);
    rawFds.push_back(fd);
    rawWriters.emplace_back([this, fd, payload = std::move(payload), stall] {
        std::size_t off = 0;
        while (off < payload.size()) {
            ssize_t n = ::send(fd, payload.data() + off, payload.size() - off, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        if (stall) {
            // Silent until the peer gives up or the simulator stops (which shuts the socket down).
            char sink[4096];
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 1000) < 0 && errno != EINTR) break;
                if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                    // What the peer sends is thrown away, and 0 means it has closed. The
                    // descriptor is blocking, so MSG_DONTWAIT keeps the thread from hanging here.
                    ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
                }
            }
        }
        // Removal and close happen under one lock; otherwise stopRawWriters could shut down a
        // descriptor number already closed and given to another connection.
        std::lock_guard l(rawMu);
        ::shutdown(fd, SHUT_RDWR);
        rawFds.erase(std::remove(rawFds.begin(), rawFds.end(), fd), rawFds.end());
        ::close(fd);
    });
}

void Simulator::Impl::stopRawWriters() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(rawMu);
        for (int fd : rawFds) ::shutdown(fd, SHUT_RDWR);
        // The threads are moved out and joined after the lock is released, since each writer takes
        // rawMu to finish and would otherwise deadlock with this function.
        threads.swap(rawWriters);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

}  // namespace zm::sim
