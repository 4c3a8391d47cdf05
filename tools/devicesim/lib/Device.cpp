// A simulated device: its HTTP API, its files, its transfer port and its WebSocket.
#include "Internal.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace zm::sim {

namespace fs = std::filesystem;

namespace {

// Clients may send an integer as a JSON number or as text, so 25 and "25" both give 25. A missing
// key, a fraction, a boolean or unreadable text gives the fallback, and so does a body that is not
// an object, because find then returns end().
long long number(const json& body, const char* key, long long fallback) {
    auto it = body.find(key);
    if (it == body.end()) return fallback;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_string()) {
        try {
            // stoll throws when the text does not start with a number or the value does not fit.
            // The empty catch lets both cases run on to the fallback. Trailing text is ignored, so
            // "25abc" reads as 25.
            return std::stoll(it->get<std::string>());
        } catch (...) {
        }
    }
    return fallback;
}

// Joins with exactly one slash between the parts: "/mnt/usb1" and "/mnt/usb1/" with "a.txt" both
// give "/mnt/usb1/a.txt". An empty dir counts as the root and gives "/a.txt".
std::string joinDevicePath(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir == "/") return "/" + name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Writes a new file; never over an existing one.
bool writeNewFile(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    // The error is not looked at here, because a parent folder that could not be made causes the
    // open below to fail.
    fs::create_directories(fs::path(path).parent_path(), ec);
    // O_EXCL lets the kernel test for the name and create it in one step, so two writers of the
    // same path cannot both succeed. An existing file makes open fail and is left untouched.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t off = 0;
    // write may take fewer bytes than it was given, so off moves on by what was really written.
    // Empty input skips the loop and leaves an empty file, which counts as success.
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        off += static_cast<std::size_t>(n);
    }
    // Some write errors are reported only at close, so its result decides whether the file counts
    // as stored.
    return ::close(fd) == 0;
}

// A safe file name from a client: its last component, no control characters.
std::string safeName(const std::string& name) {
    // "a/b/c.png" becomes "c.png". A name ending in a slash leaves nothing here and gets the
    // stand-by name below.
    std::string base = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
    std::string out;
    // The unsigned type matters: the bytes of a UTF-8 character are 0x80 or more, and as signed
    // chars they would be negative and dropped as control characters.
    for (unsigned char c : base)
        if (c >= 0x20 && c != '\\') out += static_cast<char>(c);
    // "." and ".." would name a folder, not a file. The result is therefore never empty, which
    // uploadWallpaper relies on to tell that a file part was present.
    if (out.empty() || out == "." || out == "..") out = "upload";
    return out.substr(0, 200);
}

// Both disk lists answer with this one entry. Its two capacity numbers are also written out in the
// get_info reply, so change them together.
json diskEntry() {
    return json{{"id", "sata1"},          {"name", "Disk 1"},        {"path", "/mnt/sata1"},
                {"fs_type", "ext4"},       {"dev", "/dev/sda1"},      {"nick_name", "Disk 1"},
                {"total_capacity", 976762584LL}, {"free_capacity", 732571938LL}, {"rw_status", 1},
                {"disk_type", 1},          {"is_system_disk", 1},     {"is_external_disk", 0},
                {"is_format", 1},          {"is_mount", 1},           {"rdev", "8:1"},
                {"model", "SIM-HDD-1TB"}};
}

}  // namespace

// The first matching branch answers, so order matters: override, kid check, fixed paths, media,
// camera, plain files, then 404. The lock is not held for the whole call. Branches take it
// themselves where they need it, and cameraDeviceApi locks inside, so a new branch that touches
// changing device state has to lock too.
Reply Simulator::Impl::deviceApi(DeviceState& d, Listener which, const Request& req, bool viaGateway) {
    const std::string& path = req.path;
    const json body = req.bodyJson();
    const std::string space = fixture::kMySpacePath;

    // An override comes before every other check, so it answers with code 0 even when the request
    // carries a wrong kid.
    if (auto data = replyOverride(d.spec.deviceId, path)) return deviceReply(0, "", *data);

    // A request that carries a device token must carry the right one.
    if (!viaGateway && body.is_object()) {
        // An empty kid passes and only a differing one is refused. This looks at the JSON body
        // alone, so the branches that get their kid from a multipart part or the query compare it
        // themselves.
        const std::string kid = text(body, "kid");
        if (!kid.empty() && kid != kidOf(d)) return deviceReply(code::kDeviceTokenInvalid, "invalid kid", nullptr);
    }

    if (path == "/zirivive/v1/device/dev/get_info") {
        if (text(body, "ssig") != opt.keys.detailSsig) return deviceReply(code::kBadSsig, "invalid ssig", nullptr);
        return deviceReply(0, "",
                           {{"device_id", d.spec.deviceId},
                            {"model_name", d.spec.type},
                            {"device_name", d.spec.name},
                            {"device_model", "ZM-" + d.spec.type},
                            {"custom_code", "ZM"},
                            {"version_code", fixture::kFirmwareVersion},
                            {"mac", d.spec.mac},
                            {"wan_wired_ip", d.advertisedIp()},
                            {"wan_wired_mask", "255.0.0.0"},
                            {"version_flag", 0},
                            {"upgrade_time", 0},
                            {"mcu_version", "1.0.0"},
                            {"fw_version", fixture::kFirmwareVersion},
                            {"dns1", "127.0.0.53"},
                            {"dns2", ""},
                            {"gateway", "127.0.0.1"},
                            {"total_capacity", 976762584LL},
                            {"free_capacity", 732571938LL},
                            {"virtual_ip", "10.8.0.2"}});
    }
    if (path == "/zirivive/v1/storage/list")
        return deviceReply(0, "",
                           {{"storage_list",
                             json::array({{{"name", "Pool 1"}, {"path", space}, {"is_system_disk", 1}},
                                          {{"name", "USB"}, {"path", "/mnt/usb1"}, {"is_system_disk", 0}}})}});
    if (path == "/zirivive/v1/basic/file/spaces")
        return deviceReply(0, "",
                           {{"user", {{"partitions", json::array({{{"path", space}, {"name", "Disk 1"}}})}}},
                            {"public", {{"partitions", json::array({{{"path", "/mnt/sata1/public"}}})}}}});
    if (path == "/zirivive/v1/basic/file/get_space_list")
        return deviceReply(0, "",
                           {{"space_list",
                             json::array({{{"path", "/mnt/sata1/public"}, {"is_public", 1}, {"is_external", 0}},
                                          {{"path", space}, {"is_public", 0}, {"is_external", 0}},
                                          {{"path", "/mnt/usb1"}, {"is_public", 0}, {"is_external", 1}}})}});
    if (path == "/zirivive/v1/device/appInfo") {
        std::lock_guard lock(mu);
        return deviceReply(0, "",
                           {{"nginx_port", d.webPort},
                            {"filecloud_transfer_port", d.transferPort},
                            {"device_control_port", d.controlPort}});
    }
    if (path == "/zirivive/v1/device/disk/get_list")
        return deviceReply(0, "", {{"disk_list", json::array({diskEntry()})}});
    if (path == "/zirivive/v1/photoAlbum/gallery/setting")
        return deviceReply(0, "", {{"defaultPath", space + "/Photos"}, {"saveType", 1}});
    if (path == "/zirivive/v1/photoAlbum/gallery/batchCreate" || path == "/zirivive/v1/basic/file/mkdir") {
        // The last letter tells the two paths apart: mkdir ends in 'r' and carries one path
        // string, batchCreate ends in 'e' and carries a list. The single path is wrapped in a list
        // so that one loop serves both. A further path added to this branch has to fit that test.
        json paths = path.back() == 'r' ? json::array({text(body, "path")}) : body.value("path", json::array());
        if (!paths.is_array()) return deviceReply(code::kBadParams, "path must be a list", nullptr);
        for (auto& p : paths) {
            // An entry that is not a string becomes an empty path and is refused like an invalid
            // one. Entries are handled in order, so folders made before a bad entry stay.
            const std::string local = p.is_string() ? localPathFor(d.filesDir, p.get<std::string>()) : "";
            if (local.empty()) return deviceReply(code::kBadParams, "invalid path", nullptr);
            std::error_code ec;
            fs::create_directories(local, ec);
        }
        return deviceReply(0, "", json::object());
    }
    if (path == "/zirivive/v1/basic/file/get_list") {
        // A request without a path lists the root of the device's files.
        std::string dir = body.contains("path") ? text(body, "path") : "/";
        const std::string local = localPathFor(d.filesDir, dir);
        std::error_code ec;
        if (local.empty() || !fs::is_directory(local, ec)) return deviceReply(code::kNotFound, "no such folder", nullptr);
        // Entries of the root are reported under the space path instead of "/", so the client gets
        // full device paths it can send back.
        json entries = listFolderEntries(local, dir.empty() || dir == "/" ? space : dir);
        // A negative offset counts as 0, and one past the end gives an empty page.
        const long long offset = std::max(0LL, number(body, "offset", 0));
        const long long len = number(body, "len", 100);
        json page = json::array();
        // A len of zero or less means no limit. With 250 entries, offset 200 and len 100, the loop
        // takes entries 200 to 249, so count is 50 while total_count stays 250.
        for (long long i = offset; i < static_cast<long long>(entries.size()) && (len <= 0 || i < offset + len); ++i)
            page.push_back(entries[static_cast<std::size_t>(i)]);
        return deviceReply(0, "", {{"total_count", entries.size()}, {"count", page.size()}, {"file_list", page}});
    }
    if (path == "/pcnas/disk/list") return deviceReply(0, "", {{"disk_list", json::array({diskEntry()})}});
    if (path == "/pcnas/disk/status") {
        std::lock_guard lock(mu);
        return deviceReply(0, "", {{"status", d.defaultDiskSet}, {"diskRoot", d.defaultDiskRoot}});
    }
    if (path == "/pcnas/disk/update") {
        std::lock_guard lock(mu);
        d.defaultDiskRoot = text(body, "diskRoot");
        // The flag follows from the root just stored, so an empty diskRoot clears the default disk
        // and the two values agree for disk/status.
        d.defaultDiskSet = !d.defaultDiskRoot.empty();
        return deviceReply(0, "", json::object());
    }
    if (path == "/pcnas/info")
        return deviceReply(0, "",
                           {{"device_id", d.spec.deviceId}, {"device_name", d.spec.name}, {"mac", d.spec.mac},
                            {"version", fixture::kFirmwareVersion}, {"model", d.spec.type}});
    if (path.rfind("/zirivive/v1/appstore/app/", 0) == 0) {
        // What follows the prefix is the operation. One that is not named below still gets an
        // empty success, so nothing under this prefix reaches the 404 at the end.
        const std::string op = path.substr(std::string("/zirivive/v1/appstore/app/").size());
        if (op == "list")
            return deviceReply(0, "",
                               {{"list", json::array({{{"app_id", "sim.notes"}, {"name", "Notes"}, {"version", "1.0.0"},
                                                        {"status", 1}}})},
                                {"total", 1}});
        if (op == "progress" || op == "appListProgress")
            return deviceReply(0, "", {{"progress", 100}, {"status", 2}});
        return deviceReply(0, "", json::object());
    }
    if (path == "/zirivive/v1/docker/exportContainerLog") {
        // The id goes into a header line, and safeName removes control characters, so it cannot
        // bring in a line break. An empty id turns into "upload".
        const std::string id = safeName(text(body, "container_id"));
        Reply r;
        r.contentType = "application/octet-stream";
        std::lock_guard lock(mu);
        // This is a reference into the device state, so it may be used only while the lock above
        // is held.
        const Simulator::ContainerLog& log = d.containerLog;
        // A negative length means no log has been set up, and a short text naming the container is
        // sent. Length 0 is different: it is a configured log with an empty body.
        if (log.length < 0) {
            r.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + id + ".log\"");
            r.body = "container " + id + " started\ncontainer " + id + " running\n";
            return r;
        }
        r.status = log.status;
        if (!log.fileName.empty()) r.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + log.fileName + "\"");
        // The body is built on the first request and kept for later ones. The lock stays held
        // meanwhile, so two requests cannot both build it.
        if (!d.containerLogBody) d.containerLogBody = mappedContainerLog(log.length);
        // The reply shares ownership, so the mapping outlives a setContainerLog call that drops
        // the device's own pointer while the reply is still in use.
        r.bytes = d.containerLogBody;
        if (!r.bytes) r.body.clear();
        return r;
    }
    if (path == "/fixer/v1/tarnOS/uploadWallpaper") {
        std::string why;
        // Signed over no parameters: the multipart body is not part of the signature.
        if (int c = checkSigned(req, why, std::string())) return deviceReply(c, why, nullptr);
        std::string kid, name, bytes;
        // Parts may come in either order, so both are gathered before anything is checked. If a
        // name is repeated, the last part wins.
        for (auto& p : parseMultipart(req)) {
            if (p.name == "kid") kid = p.data;
            if (p.name == "file") {
                name = safeName(p.fileName);
                bytes = p.data;
            }
        }
        if (kid != kidOf(d)) return deviceReply(code::kDeviceTokenInvalid, "invalid kid", nullptr);
        if (name.empty()) return deviceReply(code::kBadParams, "no file part", nullptr);
        std::lock_guard lock(mu);
        // The number keeps names distinct, because writeNewFile refuses one that exists: with the
        // counter at 4, "sea.jpg" is stored as "5-sea.jpg". Raising it under the lock keeps two
        // uploads from sharing a number. A failed write still uses its number up.
        const std::string stored = std::to_string(++d.uploadCounter) + "-" + name;
        if (!writeNewFile(d.filesDir + "/.wallpaper/" + stored, bytes))
            return deviceReply(code::kBadParams, "cannot store the file", nullptr);
        // The name is listed only after the file has been stored, so a failed upload leaves no
        // entry.
        d.wallpapers.push_back(stored);
        return deviceReply(0, "", {{"wallpaper_path", space + "/.wallpaper/" + stored}});
    }
    if (path == "/dorer/v1/efs/file") {
        if (req.param("opt") != "consume") return deviceReply(code::kBadParams, "unknown opt", nullptr);
        if (req.param("ssig") != opt.keys.fileSsig) return deviceReply(code::kBadSsig, "invalid ssig", nullptr);
        // The kid comes from the query here and is compared whether or not it was given, unlike
        // the check at the top, which lets an empty one pass.
        if (req.param("kid") != kidOf(d)) return deviceReply(code::kDeviceTokenInvalid, "invalid kid", nullptr);
        return fileReply(localPathFor(d.filesDir, req.param("path")), req.header("range"));
    }
    if (path.rfind("/zirivive/v1/media/", 0) == 0) return mediaApi(d, req, viaGateway);
    // An empty result means the path is not a camera's, and the search goes on. Paths under
    // "/zirivive/v1/" are kept out of the file branch below, so an unknown API there ends in the
    // 404 and is not looked up as a file.
    if (auto camera = cameraDeviceApi(*this, d, which, req, viaGateway)) return *camera;
    // Files of the folder: "/zirivive" followed by the device path.
    if (path.rfind("/zirivive/", 0) == 0 && path.rfind("/zirivive/v1/", 0) != 0 &&
        (req.method == "GET" || req.method == "HEAD"))
        return fileReply(localPathFor(d.filesDir, path.substr(std::string("/zirivive").size())), req.header("range"),
                         req.header("if-range"));
    (void)which;
    Reply r = deviceReply(code::kNotFound, "no such API", nullptr);
    r.status = 404;
    return r;
}

// Reads localDir but reports paths under devicePath, so local paths do not reach the client. A
// folder that cannot be opened gives an empty list.
json listFolderEntries(const std::string& localDir, const std::string& devicePath) {
    std::error_code ec;
    json entries = json::array();
    std::vector<fs::directory_entry> items;
    for (auto& e : fs::directory_iterator(localDir, ec)) items.push_back(e);
    // The file system returns entries in no fixed order. Sorting keeps the pages of get_list
    // consistent from one request to the next. Names compare by byte, so "B.txt" comes before
    // "a.txt".
    std::sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.path().filename() < b.path().filename(); });
    for (auto& e : items) {
        // Zeroed first, so an entry whose stat fails, such as a dangling link, shows size and time
        // 0.
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        const std::string name = e.path().filename().string();
        entries.push_back({{"name", name},
                           {"path", joinDevicePath(devicePath, name)},
                           {"size", e.is_regular_file(ec) ? static_cast<long long>(st.st_size) : 0},
                           {"mtime", static_cast<long long>(st.st_mtime)},
                           {"is_dir", e.is_directory(ec)},
                           {"is_favorites", false}});
    }
    return entries;
}

// The override comes first, as in deviceApi, but no kid is compared here. On the file path GET and
// HEAD read, PUT and POST create, and any other method falls through to the 404.
Reply Simulator::Impl::transferApi(DeviceState& d, const Request& req) {
    if (auto data = replyOverride(d.spec.deviceId, req.path)) return deviceReply(0, "", *data);
    if (req.path == "/" || req.path.empty())
        return deviceReply(0, "", {{"device_id", d.spec.deviceId}, {"service", "transfer"}});
    if (req.path == "/transfer/v1/file") {
        const std::string local = localPathFor(d.filesDir, req.param("path"));
        if (local.empty()) return deviceReply(code::kBadParams, "invalid path", nullptr);
        if (req.method == "GET" || req.method == "HEAD") return fileReply(local, req.header("range"));
        if (req.method == "PUT" || req.method == "POST") {
            // An upload cannot replace a file: a second one to the same path is refused and the
            // first content stays.
            if (!writeNewFile(local, req.body)) return deviceReply(code::kBadParams, "file exists or cannot be written", nullptr);
            return deviceReply(0, "", {{"path", req.param("path")}, {"size", req.body.size()}});
        }
    }
    Reply r = deviceReply(code::kNotFound, "no such API", nullptr);
    r.status = 404;
    return r;
}

// ---- WebSocket ----

namespace {

// Text messages are recorded before they are parsed, so webSocketMessages also shows those that
// are not valid JSON or get no answer. Binary messages are dropped unrecorded. The lock covers
// just the recording, and the answer is sent without it.
void onWsMessage(SoupWebsocketConnection* conn, gint type, GBytes* message, gpointer data) {
    auto* d = static_cast<DeviceState*>(data);
    if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
    gsize n = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &n));
    // GLib may return a null pointer for an empty message, and a string must not be built from
    // null.
    std::string textMsg(bytes ? bytes : "", n);
    {
        std::lock_guard lock(d->impl->mu);
        d->wsMessages.push_back(textMsg);
    }
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object. An
    // exception must not escape from here into the C code that emits the signal.
    json j = json::parse(textMsg, nullptr, false);
    if (!j.is_object()) return;
    std::string answer;
    // The type may be a number or a string. Comparing whole JSON values avoids the exception a
    // typed read would throw on the other kind, and the string "1" does not match the number 1.
    if (j.value("type", json()) == json(1)) {
        // A missing, non-string or wrong kid gets the error code as its answer, and the connection
        // stays open.
        const bool ok = j.contains("kid") && j["kid"].is_string() && j["kid"].get<std::string>() == d->impl->kidOf(*d);
        answer = json{{"type", 1},
                      {"code", ok ? 0 : code::kDeviceTokenInvalid},
                      {"msg", ok ? "welcome" : "invalid kid"},
                      {"streamId", j.value("streamId", json(""))}}
                     .dump();
    } else if (j.value("type", json()) == json("ping")) {
        // The clock counts microseconds and the division turns them into milliseconds: 1500000
        // becomes 1500.
        answer = json{{"type", "pong"}, {"timestamp", g_get_real_time() / 1000}}.dump();
    } else if (j.value("type", json()) == json("camera_ptz")) {
        // A camera turned by the live view says where it now points.
        answer = json{{"type", "camera_ptz"}, {"code", 0}, {"cameraId", j.value("cameraId", json(""))},
                      {"direction", j.value("direction", json(""))}}
                     .dump();
    }
    // The peer may have begun to close in the meantime, and libsoup accepts messages only on an
    // open connection.
    if (!answer.empty() && soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_send_text(conn, answer.c_str());
}

// Gives back the reference that onWebSocket took. The list entry stands for that reference, so it
// is released only if this call removed the entry, and a second call for the same connection
// releases nothing.
void onWsClosed(SoupWebsocketConnection* conn, gpointer data) {
    auto* d = static_cast<DeviceState*>(data);
    bool owned = false;
    {
        std::lock_guard lock(d->impl->mu);
        auto it = std::find(d->sockets.begin(), d->sockets.end(), conn);
        if (it != d->sockets.end()) {
            d->sockets.erase(it);
            owned = true;
        }
    }
    // Removes the handlers that carry d, so no later signal reaches this device through the
    // connection. This has to come before the unref, which may free the connection.
    g_signal_handlers_disconnect_matched(conn, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, d);
    if (owned) g_object_unref(conn);
}

}  // namespace

void Simulator::Impl::onWebSocket(DeviceState& d, SoupServerMessage* msg, SoupWebsocketConnection* conn) {
    Request req;
    req.method = "GET";
    GUri* uri = soup_server_message_get_uri(msg);
    if (const char* p = g_uri_get_path(uri)) req.path = p;
    if (const char* q = g_uri_get_query(uri)) req.query = q;
    // The names are put in lower case because HTTP header names ignore case while map keys do not.
    // A repeated header keeps its last value.
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(msg),
        [](const char* name, const char* value, gpointer data) {
            std::string n(name);
            for (char& c : n) c = static_cast<char>(g_ascii_tolower(c));
            (*static_cast<std::map<std::string, std::string>*>(data))[n] = value;
        },
        &req.headers);
    // The handshake never passes through deviceApi, so the request is put together by hand to be
    // logged with the others.
    record(d.spec.deviceId, req, false);
    // The list needs its own reference, or the connection could be freed once this callback
    // returns. It is taken before the entry is added, since onWsClosed releases one for an entry
    // it finds.
    g_object_ref(conn);
    {
        std::lock_guard lock(mu);
        d.sockets.push_back(conn);
    }
    // Both handlers keep a plain pointer to d, so the device state must stay in place until they
    // are disconnected.
    g_signal_connect(conn, "message", G_CALLBACK(onWsMessage), &d);
    g_signal_connect(conn, "closed", G_CALLBACK(onWsClosed), &d);
}

int Simulator::webSocketCount(const std::string& deviceId) const {
    DeviceState* d = impl_->deviceById(deviceId);
    if (!d) return 0;
    std::lock_guard lock(impl_->mu);
    int n = 0;
    // A connection stays listed until its "closed" signal arrives, so the list size could count
    // ones that are already closing.
    for (auto* c : d->sockets)
        if (soup_websocket_connection_get_state(c) == SOUP_WEBSOCKET_STATE_OPEN) ++n;
    return n;
}

// Returns how many open connections were given the message, not how many clients received it. An
// unknown device or a missing context gives 0. The lambda writes to the local counter by
// reference, so this relies on runSync returning only after it has run.
int Simulator::pushWebSocketMessage(const std::string& deviceId, const std::string& text) {
    DeviceState* d = impl_->deviceById(deviceId);
    if (!d || !impl_->ctx) return 0;
    int sent = 0;
    impl_->runSync([&] {
        std::vector<SoupWebsocketConnection*> socks;
        {
            // The list is copied so that the lock is free while sending: the signal handlers take
            // the same lock, and onWsClosed changes the list.
            std::lock_guard lock(impl_->mu);
            socks = d->sockets;
        }
        for (auto* c : socks)
            if (soup_websocket_connection_get_state(c) == SOUP_WEBSOCKET_STATE_OPEN) {
                soup_websocket_connection_send_text(c, text.c_str());
                ++sent;
            }
    });
    return sent;
}

void Simulator::dropWebSockets(const std::string& deviceId, WsDrop how) {
    DeviceState* d = impl_->deviceById(deviceId);
    if (!d || !impl_->ctx) return;
    impl_->runSync([&] {
        std::vector<SoupWebsocketConnection*> socks;
        {
            std::lock_guard lock(impl_->mu);
            socks = d->sockets;
        }
        for (auto* c : socks) {
            // A connection that is already closing is left alone, so it does not get a second
            // close.
            if (soup_websocket_connection_get_state(c) != SOUP_WEBSOCKET_STATE_OPEN) continue;
            switch (how) {
            case WsDrop::CloseWithReason:
                soup_websocket_connection_close(c, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "device restarting");
                break;
            case WsDrop::CloseNoReason:
                // This code stands for "no status given" and is not itself sent: the close frame
                // goes out without code or reason.
                soup_websocket_connection_close(c, SOUP_WEBSOCKET_CLOSE_NO_STATUS, nullptr);
                break;
            case WsDrop::Abort:
                // No close frame: the connection notices the dead socket and reports "closed" itself.
                g_io_stream_close(soup_websocket_connection_get_io_stream(c), nullptr, nullptr);
                break;
            }
        }
    });
}

std::vector<std::string> Simulator::webSocketMessages(const std::string& deviceId) const {
    DeviceState* d = impl_->deviceById(deviceId);
    if (!d) return {};
    std::lock_guard lock(impl_->mu);
    // The caller gets a copy made under the lock and can read it while new messages come in.
    return d->wsMessages;
}

}  // namespace zm::sim

namespace zm::sim {

// The log body as a mapped temporary file, so that a long log costs no memory of its own.
std::shared_ptr<GBytes> mappedContainerLog(std::int64_t length) {
    char* path = nullptr;
    int fd = g_file_open_tmp("zm-container-log-XXXXXX", &path, nullptr);
    if (fd < 0) return nullptr;
    std::string chunk(1 << 20, '\0');
    for (std::int64_t off = 0; off < length;) {
        // The last chunk may be shorter: a length of 2500000 is written as 1048576, 1048576 and
        // 402848 bytes.
        const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), length - off);
        // Each byte depends only on its offset in the whole log, not in the chunk, so a reader can
        // work out the expected content without a stored copy.
        for (std::int64_t i = 0; i < n; ++i) chunk[static_cast<std::size_t>(i)] = Simulator::containerLogByte(off + i);
        if (::write(fd, chunk.data(), static_cast<std::size_t>(n)) != n) break;
        off += n;
    }
    ::close(fd);
    // The file is mapped after writing because the mapping takes its size at this moment. Once
    // mapped, the data stays readable although the name is removed right after, and the disk space
    // is freed with the mapping.
    GMappedFile* mapped = g_mapped_file_new(path, FALSE, nullptr);
    ::unlink(path);
    g_free(path);
    if (!mapped) return nullptr;
    GBytes* bytes = g_mapped_file_get_bytes(mapped);
    // The bytes hold their own reference to the mapping, so this one can go. The shared pointer
    // then owns the bytes and unrefs them when its last copy is gone.
    g_mapped_file_unref(mapped);
    return std::shared_ptr<GBytes>(bytes, g_bytes_unref);
}

void Simulator::setContainerLog(const std::string& deviceId, const ContainerLog& log) {
    DeviceState* d = impl_->deviceById(deviceId);
    if (!d) return;
    std::lock_guard lock(impl_->mu);
    // This has to compare before the new settings are stored. The content depends on the length
    // alone, so a change of status or file name keeps the body already built.
    if (d->containerLog.length != log.length) d->containerLogBody.reset();
    d->containerLog = log;
}

}  // namespace zm::sim
