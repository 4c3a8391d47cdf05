/*
 * Plays a cloud service and a group of devices on loopback with libsoup servers: one listener for
 * the cloud and three for each device (web, transfer, control). A request becomes a Request, goes
 * into the log, may pick up a configured fault, and is then answered through respond, at once or
 * from a timer. All server work runs on one GMainContext, either on a thread of its own or on the
 * caller's; public calls that open or close listeners reach it through runSync. The state shared
 * with other threads is guarded by mu, which has to be released before runSync is called, because
 * the work it runs takes mu too.
 */
#include "Internal.h"
#include "devicesim/SampleMedia.h"

#include <glib/gstdio.h>
#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

namespace zm::sim {

namespace {

// The two fixtures differ in their identity constants and in onLocalNetwork. An empty dir is
// allowed: startDevice then makes a temporary folder.
DeviceSpec localFixture(const std::string& dir) {
    DeviceSpec s;
    s.deviceId = fixture::kLocalDeviceId;
    s.uuid = fixture::kLocalDeviceUuid;
    s.name = fixture::kLocalDeviceName;
    s.nickName = fixture::kLocalDeviceNickName;
    s.mac = fixture::kLocalDeviceMac;
    s.bc = fixture::kLocalDeviceBc;
    s.kid = fixture::kLocalDeviceToken;
    s.onLocalNetwork = true;
    s.filesDir = dir;
    return s;
}

DeviceSpec remoteFixture(const std::string& dir) {
    DeviceSpec s;
    s.deviceId = fixture::kRemoteDeviceId;
    s.uuid = fixture::kRemoteDeviceUuid;
    s.name = fixture::kRemoteDeviceName;
    s.nickName = fixture::kRemoteDeviceNickName;
    s.mac = fixture::kRemoteDeviceMac;
    s.bc = fixture::kRemoteDeviceBc;
    s.kid = fixture::kRemoteDeviceToken;
    s.onLocalNetwork = false;
    s.filesDir = dir;
    return s;
}

// A 1x1 PNG, so the sample folder has a real picture.
const unsigned char kPixelPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00,
    0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05,
    0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42,
    0x60, 0x82};

// The parent folders come first because an ofstream creates the file but not its directories.
// Binary mode keeps bytes such as those of the PNG unchanged on every platform.
void writeSample(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The folder gets visible documents and photos, a file under .efs for the private space, and empty
// Music and Movies folders. Sample media are optional, and failing to place them is only a warning
// on stderr, so the device still starts.
void fillSampleFolder(const std::string& dir, const std::string& mediaDir) {
    writeSample(dir + "/Documents/readme.txt", "Files of the simulated device.\n");
    // The length is passed explicitly because the picture contains zero bytes, at which a plain C
    // string would end.
    writeSample(dir + "/Photos/pixel.png", std::string(reinterpret_cast<const char*>(kPixelPng), sizeof kPixelPng));
    addSamplePhotos(dir + "/Photos");
    writeSample(dir + "/.efs/secret.txt", "A file of the private space.\n");
    std::filesystem::create_directories(dir + "/Music");
    std::filesystem::create_directories(dir + "/Movies");
    if (!mediaDir.empty() && !placeSampleMedia(mediaDir, dir))
        std::fprintf(stderr, "zumak-devicesim: the sample media could not be placed in %s\n", dir.c_str());
}

// Returns an empty string if the folder cannot be made. The destructor checks for that before it
// removes anything.
std::string makeTempFolder(const std::string& mediaDir) {
    GError* err = nullptr;
    char* dir = g_dir_make_tmp("zumak-devicesim-XXXXXX", &err);
    if (!dir) {
        g_clear_error(&err);
        return "";
    }
    std::string out(dir);
    g_free(dir);
    fillSampleFolder(out, mediaDir);
    return out;
}

// Copies what the handlers need out of the message. The exception is rawHeaders, a borrowed
// pointer that is valid only while msg lives, so a Request kept for a delayed reply needs the
// message to be kept as well.
Request buildRequest(SoupServerMessage* msg) {
    Request req;
    req.method = soup_server_message_get_method(msg);
    GUri* uri = soup_server_message_get_uri(msg);
    if (const char* p = g_uri_get_path(uri)) req.path = p;
    if (const char* q = g_uri_get_query(uri)) {
        req.query = q;
        // The decoded form is a table owned here and freed after the copy. A name without a value
        // is stored as an empty string, because building a std::string from null is undefined.
        if (GHashTable* form = soup_form_decode(q)) {
            GHashTableIter it;
            gpointer k, v;
            g_hash_table_iter_init(&it, form);
            while (g_hash_table_iter_next(&it, &k, &v))
                req.params[static_cast<const char*>(k)] = v ? static_cast<const char*>(v) : "";
            g_hash_table_destroy(form);
        }
    }
    req.rawHeaders = soup_server_message_get_request_headers(msg);
    soup_message_headers_foreach(
        req.rawHeaders,
        [](const char* name, const char* value, gpointer data) {
            std::string n(name);
            // Names are lowered so that lookups need not care how the client spelled them. The
            // assignment below keeps the last value of a repeated header: "X-A: 1" followed by
            // "x-a: 2" leaves "2" under "x-a". Code that needs every value has to read rawHeaders.
            for (char& c : n) c = static_cast<char>(g_ascii_tolower(c));
            (*static_cast<std::map<std::string, std::string>*>(data))[n] = value;
        },
        &req.headers);
    if (const char* ct = soup_message_headers_get_content_type(req.rawHeaders, nullptr)) req.contentType = ct;
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    // A streamed upload keeps no body to flatten.
    if (body && soup_message_body_get_accumulate(body)) {
        GBytes* bytes = soup_message_body_flatten(body);
        gsize n = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
        // The data pointer may be null when the body is empty, and assign then gets "" with a
        // length of 0.
        req.body.assign(data ? data : "", n);
        g_bytes_unref(bytes);
    }
    return req;
}

}  // namespace

// Fills in the response but does not send it: libsoup sends it once the handler has returned, or
// once a paused message is unpaused.
void writeReply(SoupServerMessage* msg, const Reply& r) {
    // libsoup cuts a full 200 reply down to the requested range by itself. Removing the request
    // header beforehand makes the whole body go out, as from a server without range support.
    if (r.ignoreRange) soup_message_headers_remove(soup_server_message_get_request_headers(msg), "Range");
    soup_server_message_set_status(msg, static_cast<guint>(r.status), nullptr);
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    // Replace, not append, so a header that is already set does not appear twice. The content type
    // is set after this loop, so r.contentType wins over a Content-Type in r.headers.
    for (auto& [k, v] : r.headers) soup_message_headers_replace(h, k.c_str(), v.c_str());
    // A body held as GBytes is appended by reference, which spares a copy of large data; r.body is
    // not used in that case.
    if (r.bytes) {
        soup_message_headers_set_content_type(h, r.contentType.c_str(), nullptr);
        if (g_bytes_get_size(r.bytes.get()) > 0)
            soup_message_body_append_bytes(soup_server_message_get_response_body(msg), r.bytes.get());
        return;
    }
    // The body has to be copied because the Reply is usually a temporary that is gone before
    // libsoup writes the response.
    soup_server_message_set_response(msg, r.contentType.c_str(), SOUP_MEMORY_COPY, r.body.data(), r.body.size());
}

namespace {

// Ends the connection without any HTTP response. Stealing takes the stream away from libsoup, so
// closing it and dropping the reference become the task of this function.
void closeConnection(SoupServerMessage* msg) {
    if (GIOStream* s = soup_server_message_steal_connection(msg)) {
        g_io_stream_close(s, nullptr, nullptr);
        g_object_unref(s);
    }
}

// A reply that waits on a timer; the message may go away meanwhile.
struct Pending {
    // Owned by its timer source: respond creates it, and freePending deletes it when the source is
    // destroyed, whether the timer has fired or stopServers cancelled it.
    Simulator::Impl* impl;
    // Holds a reference of its own, so the pointer stays valid even after the client has
    // disconnected.
    SoupServerMessage* msg;
    // Set when the message finishes or its client disconnects; the timer then leaves the message
    // alone.
    bool gone = false;
    gulong finishedId = 0;
    gulong disconnectedId = 0;
    std::function<void()> act;
    // Borrowed, and used only as the key to remove from pendingSources.
    GSource* source = nullptr;
};

// Only marks the entry. Deleting it here would leave the timer with a dangling pointer.
void onPendingGone(SoupServerMessage*, gpointer data) { static_cast<Pending*>(data)->gone = true; }

// The destroy notify of the timer source. The signal handlers are disconnected before the entry is
// deleted, since they carry it as their data, and the message is released only after that.
void freePending(gpointer data) {
    auto* p = static_cast<Pending*>(data);
    {
        std::lock_guard lock(p->impl->mu);
        p->impl->pendingSources.erase(p->source);
    }
    if (p->finishedId) g_signal_handler_disconnect(p->msg, p->finishedId);
    if (p->disconnectedId) g_signal_handler_disconnect(p->msg, p->disconnectedId);
    g_object_unref(p->msg);
    delete p;
}

}  // namespace

bool matches(const std::string& pattern, const std::string& path) {
    if (pattern == path) return true;
    if (!pattern.empty() && pattern.back() == '*')
        return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return false;
}

// ---- lifecycle ----

Simulator::Simulator() : Simulator(Options{}) {}

// Sets up state only; no port is opened before start.
Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
    if (impl_->opt.fixtureDevices) {
        auto add = [this](const DeviceSpec& s) {
            auto d = std::make_unique<DeviceState>();
            d->spec = s;
            // deviceOrder keeps the order of addition, in which devices are started, stopped and
            // listed.
            impl_->deviceOrder.push_back(s.deviceId);
            impl_->devices[s.deviceId] = std::move(d);
        };
        add(localFixture(impl_->opt.filesDir));
        add(remoteFixture(impl_->opt.remoteFilesDir));
    }
    for (auto& [id, d] : impl_->devices) {
        // The spec keeps the capabilities the device began with, while d->capabilities is the
        // working copy that setCapabilities replaces.
        if (d->spec.capabilities.is_null()) d->spec.capabilities = json{{"new_p2ptun", 1}, {"transcoder", 1}};
        d->capabilities = d->spec.capabilities;
    }
    impl_->errorList = json::array({
        {{"code", 10001}, {"msg_zh", "登录已过期"}, {"msg_en", "The login has expired"}},
        {{"code", 28009}, {"msg_zh", "设备已被绑定"}, {"msg_en", "The device is bound"}},
        {{"code", 28011}, {"msg_zh", "设备未绑定"}, {"msg_en", "The device is not bound"}},
    });
}

Simulator::~Simulator() {
    // The servers stop first, so no handler is still using a folder when it is removed.
    stop();
    for (auto& [id, d] : impl_->devices) {
        // Only temporary folders made by startDevice are deleted; a folder named in the spec
        // belongs to the caller. The error_code form keeps remove_all from reporting a failure by
        // throwing out of the destructor.
        if (d->ownsDir && !d->filesDir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(d->filesDir, ec);
        }
    }
}

// Runs fn where the servers live and returns after it has finished, so fn may capture the caller's
// locals by reference.
void Simulator::Impl::runSync(const std::function<void()>& fn) {
    if (!ctx) {
        fn();
        return;
    }
    // Already on the loop thread: posting the call and waiting would block the very thread that
    // has to run it.
    if (opt.mode == Mode::OwnThread ? std::this_thread::get_id() == thread.get_id() : false) {
        fn();
        return;
    }
    // If no other thread owns the caller's context, this thread takes it and runs fn directly.
    // Posting would hang here when nobody is iterating the context.
    if (opt.mode == Mode::CallerContext && g_main_context_acquire(ctx)) {
        fn();
        g_main_context_release(ctx);
        return;
    }
    // Lives on this stack frame. The wait at the end keeps the frame alive while the other thread
    // uses it.
    struct Call {
        const std::function<void()>* fn;
        std::promise<void> done;
    } call{&fn, {}};
    auto fut = call.done.get_future();
    // The call is queued as a source when another thread owns the context. In OwnThread mode it
    // may even be queued before the loop has begun to run, and is then picked up by the loop's
    // first iteration.
    g_main_context_invoke_full(
        ctx, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            (*c->fn)();
            c->done.set_value();
            return G_SOURCE_REMOVE;
        },
        &call, nullptr);
    fut.wait();
}

// Returns true if already running. On failure everything opened so far is taken down again, and
// error, if given, holds the reason.
bool Simulator::start(std::string* error) {
    if (impl_->running) return true;
    auto& I = *impl_;
    if (I.opt.mode == Mode::OwnThread) {
        I.ctx = g_main_context_new();
        I.loop = g_main_loop_new(I.ctx, FALSE);
        I.thread = std::thread([ctx = I.ctx, loop = I.loop] {
            // libsoup attaches its listeners to the thread's default context. startServers runs on
            // this thread through runSync, so this push is what ties the servers to ctx.
            g_main_context_push_thread_default(ctx);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(ctx);
        });
    } else {
        // In this mode no thread serves the requests: the caller has to iterate this context, or
        // clients get no answer.
        I.ctx = g_main_context_ref_thread_default();
    }
    bool ok = false;
    I.runSync([&] { ok = I.startServers(error); });
    if (!ok) {
        // startServers returns at the first failure and may leave the cloud and some devices
        // listening. They are closed here, and stop then ends the thread and releases the context.
        I.runSync([&] { I.stopServers(); });
        stop();
        return false;
    }
    std::lock_guard lock(I.mu);
    I.running = true;
    return true;
}

// Can be called repeatedly: once ctx is null it returns at once. The servers are closed while the
// loop still runs, because runSync needs it; then the loop quits, the thread is joined, and only
// then are loop and context released.
void Simulator::stop() {
    auto& I = *impl_;
    if (!I.ctx) return;
    I.runSync([&] { I.stopServers(); });
    if (I.opt.mode == Mode::OwnThread) {
        g_main_loop_quit(I.loop);
        if (I.thread.joinable()) I.thread.join();
        g_main_loop_unref(I.loop);
        I.loop = nullptr;
    } else {
        // Let the closed connections finish on the caller's context.
        for (int i = 0; i < 50 && g_main_context_iteration(I.ctx, FALSE); ++i) {
        }
    }
    g_main_context_unref(I.ctx);
    // A null ctx is what marks the simulator as stopped for stop and runSync.
    I.ctx = nullptr;
    std::lock_guard lock(I.mu);
    I.running = false;
}

bool Simulator::running() const {
    std::lock_guard lock(impl_->mu);
    return impl_->running;
}

// Port 0 asks the system for a free port, and boundPort receives the real one. Callers may pass
// the same variable for both, since port is taken by value. On failure the result is null and
// boundPort is unchanged; otherwise the caller owns the server.
static SoupServer* listenLocal(int port, int& boundPort, std::string* error) {
    SoupServer* server = soup_server_new("server-header", "zumak-devicesim", nullptr);
    GError* err = nullptr;
    if (!soup_server_listen_local(server, static_cast<guint>(port), SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
        if (error) *error = err ? err->message : "cannot listen";
        g_clear_error(&err);
        g_object_unref(server);
        return nullptr;
    }
    // The bound port can only be read back from the server's URIs. The list and its entries belong
    // to this function.
    GSList* uris = soup_server_get_uris(server);
    boundPort = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return server;
}

// One callback serves all plain HTTP listeners; the tag tells handle which listener and which
// device the request came in on.
static void onHttp(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* tag = static_cast<HandlerTag*>(data);
    tag->impl->handle(tag->which, tag->server, msg);
}

// Stops at the first failure without cleaning up, which is left to start.
bool Simulator::Impl::startServers(std::string* error) {
    cloud = listenLocal(opt.cloudPort, cloudPort, error);
    if (!cloud) return false;
    // libsoup keeps the raw tag pointer as user data. Each tag has its own allocation, so the
    // address stays the same while the vector grows.
    tags.push_back(std::make_unique<HandlerTag>(HandlerTag{this, Listener::Cloud, kCloud}));
    // A null path registers the handler for every path that has no more specific one.
    soup_server_add_handler(cloud, nullptr, onHttp, tags.back().get(), nullptr);
    for (auto& id : deviceOrder)
        if (!startDevice(*devices[id], error)) return false;
    return true;
}

// Has to run on the context of the servers. The device fields for servers and ports change only
// after all three listeners are open.
bool Simulator::Impl::startDevice(DeviceState& d, std::string* error, bool samePorts) {
    {
        std::lock_guard lock(mu);
        d.impl = this;
        // Set on the first start only, so a device that goes offline and returns finds its files
        // as they were.
        if (d.filesDir.empty()) {
            if (!d.spec.filesDir.empty()) {
                d.filesDir = d.spec.filesDir;
            } else {
                d.filesDir = makeTempFolder(opt.sampleMediaDir);
                d.ownsDir = true;
            }
        }
    }
    int webPort = 0, transferPort = 0, controlPort = 0;
    // Coming back on the old ports lets clients reconnect to the address they know. Otherwise all
    // three stay 0 and the system picks new ones.
    if (samePorts) {
        std::lock_guard lock(mu);
        webPort = d.webPort;
        transferPort = d.transferPort;
        controlPort = d.controlPort;
    }
    SoupServer* web = listenLocal(webPort, webPort, error);
    SoupServer* transfer = web ? listenLocal(transferPort, transferPort, error) : nullptr;
    SoupServer* control = transfer ? listenLocal(controlPort, controlPort, error) : nullptr;
    // Each listener is tried only if the one before it opened, so a non-null control means all
    // three are up. On failure the earlier ones are released.
    if (!control) {
        if (web) g_object_unref(web);
        if (transfer) g_object_unref(transfer);
        return false;
    }
    // A tag carries the device id instead of a pointer, and the handlers look the device up again
    // through deviceById.
    auto tag = [&](Listener which) {
        tags.push_back(std::make_unique<HandlerTag>(HandlerTag{this, which, d.spec.deviceId}));
        return tags.back().get();
    };
    soup_server_add_handler(web, nullptr, onHttp, tag(Listener::DeviceWeb), nullptr);
    soup_server_add_websocket_handler(
        web, "/ws", nullptr, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* conn, gpointer data) {
            auto* t = static_cast<HandlerTag*>(data);
            DeviceState* dev = t->impl->deviceById(t->server);
            if (dev) t->impl->onWebSocket(*dev, msg, conn);
        },
        tag(Listener::DeviceWeb), nullptr);
    // Faults on "/ws" act before the upgrade, where the WebSocket handler would take over.
    g_signal_connect(web, "request-read",
                     G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer data) {
                         auto* t = static_cast<HandlerTag*>(data);
                         GUri* uri = soup_server_message_get_uri(msg);
                         const char* p = g_uri_get_path(uri);
                         // This signal fires for every request on the web listener. Other paths
                         // take their fault in handle, and taking it here too would use up a
                         // limited fault twice as fast.
                         if (!p || std::string(p) != "/ws") return;
                         std::optional<Fault> f = t->impl->takeFault(t->server, "/ws");
                         if (!f || f->kind == FaultKind::Delay) return;
                         t->impl->record(t->server, buildRequest(msg), false);
                         // A status set during request-read makes libsoup skip its normal
                         // handlers, so the upgrade does not happen.
                         t->impl->respond(msg, f, [] { return deviceReply(0, "", nullptr); });
                     }),
                     tag(Listener::DeviceWeb));
    soup_server_add_handler(transfer, nullptr, onHttp, tag(Listener::DeviceTransfer), nullptr);
    // Uploads stream their body to the file as it arrives.
    soup_server_add_early_handler(
        transfer, "/transfer/v1/write",
        [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
            auto* t = static_cast<HandlerTag*>(data);
            if (DeviceState* dev = t->impl->deviceById(t->server)) t->impl->onTransferWriteEarly(*dev, msg);
        },
        tag(Listener::DeviceTransfer), nullptr);
    // libsoup chooses one entry by the longest matching path, and the early handler has created an
    // entry for this one. The ordinary callback must therefore be registered here as well, since
    // the catch-all above is no longer consulted for it.
    soup_server_add_handler(transfer, "/transfer/v1/write", onHttp, tag(Listener::DeviceTransfer), nullptr);
    soup_server_add_handler(control, nullptr, onHttp, tag(Listener::DeviceControl), nullptr);
    std::lock_guard lock(mu);
    d.web = web;
    d.transfer = transfer;
    d.control = control;
    d.webPort = webPort;
    d.transferPort = transferPort;
    d.controlPort = controlPort;
    return true;
}

// Leaves the port numbers in place, which is what a later start with samePorts reads.
void Simulator::Impl::stopDevice(DeviceState& d) {
    std::vector<SoupWebsocketConnection*> socks;
    {
        std::lock_guard lock(mu);
        // The list is emptied under the lock, and the sockets are closed after it is released, as
        // closing may run other code.
        socks.swap(d.sockets);
    }
    for (auto* c : socks) {
        // The handlers that carry this device as data go first, so the close cannot call back into
        // it.
        g_signal_handlers_disconnect_matched(c, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &d);
        if (soup_websocket_connection_get_state(c) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(c, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
        g_object_unref(c);
    }
    // Goes through the addresses of the fields so that each is reset to null; setDeviceOnline
    // reads a null web as offline.
    for (SoupServer** s : {&d.web, &d.transfer, &d.control}) {
        if (*s) {
            soup_server_disconnect(*s);
            g_object_unref(*s);
            *s = nullptr;
        }
    }
}

void Simulator::Impl::stopServers() {
    std::set<GSource*> sources;
    {
        std::lock_guard lock(mu);
        // Destroying a source runs freePending, which locks mu and erases from this set. Looping
        // over a copy without the lock avoids both a deadlock and a broken iterator.
        sources = pendingSources;
    }
    // The timers go before the servers, so no delayed reply fires on a server that is already
    // closed.
    for (GSource* s : sources) g_source_destroy(s);
    stopRawWriters();
    for (auto& id : deviceOrder) stopDevice(*devices[id]);
    if (cloud) {
        soup_server_disconnect(cloud);
        g_object_unref(cloud);
        cloud = nullptr;
    }
}

// Takes mu itself, so callers lock only afterwards. The pointer is used beyond the lock, which
// holds because each DeviceState has its own allocation and does not move when devices are added.
DeviceState* Simulator::Impl::deviceById(const std::string& id) {
    std::lock_guard lock(mu);
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : it->second.get();
}

// ---- request handling ----

void Simulator::Impl::record(const std::string& server, const Request& req, bool viaGateway) {
    LoggedRequest e;
    e.server = server;
    e.method = req.method;
    e.path = req.path;
    e.query = req.query;
    e.headers = req.headers;
    e.body = req.body;
    e.viaGateway = viaGateway;
    e.at = std::chrono::steady_clock::now();
    std::lock_guard lock(mu);
    // With a maxLoggedRequests of 1000, entry 1001 makes the block below erase the oldest 501 and
    // keep 500. Cutting to half makes the costly erase at the front rare. A limit of 0 turns
    // trimming off.
    log.push_back(std::move(e));
    // Keeps a long demo run from growing without bound.
    if (opt.maxLoggedRequests > 0 && log.size() > opt.maxLoggedRequests)
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - opt.maxLoggedRequests / 2));
}

// Returns a copy of the matching fault and counts one use. With times 2 it is returned twice and
// then erased; with 0 or less it stays until it is cleared.
std::optional<Fault> Simulator::Impl::takeFault(const std::string& server, const std::string& path) {
    std::lock_guard lock(mu);
    // An exact path wins over a pattern.
    auto pick = faults.end();
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->first.first != server || !matches(it->first.second, path)) continue;
        if (pick == faults.end() || it->first.second == path) pick = it;
    }
    if (pick == faults.end()) return std::nullopt;
    Fault f = pick->second;
    if (pick->second.times > 0 && --pick->second.times == 0) faults.erase(pick);
    return f;
}

// Looks up the exact path; patterns work for faults only.
std::optional<json> Simulator::Impl::replyOverride(const std::string& server, const std::string& path) {
    std::lock_guard lock(mu);
    auto it = replyData.find({server, path});
    if (it == replyData.end()) return std::nullopt;
    return it->second;
}

// Answers msg with the fault if there is one, or else with produce. The normal reply is computed
// only for no fault, Delay, CutBody and StallBody, so with kinds such as Http500 the side effects
// of the request do not take place.
void Simulator::Impl::respond(SoupServerMessage* msg, std::optional<Fault> fault, std::function<Reply()> produce) {
    if (!fault) {
        writeReply(msg, produce());
        return;
    }
    const Fault f = *fault;
    // Captures by value because a timer may run it long after respond has returned.
    auto act = [this, msg, f, produce] {
        switch (f.kind) {
        case FaultKind::Delay:
            writeReply(msg, produce());
            break;
        case FaultKind::Hang:
            break;
        case FaultKind::Http500:
            writeReply(msg, htmlReply(500, f.body.empty()
                                               ? "<html><head><title>500 Internal Server Error</title></head>"
                                                 "<body><h1>500 Internal Server Error</h1></body></html>"
                                               : f.body));
            break;
        case FaultKind::Html:
            writeReply(msg, htmlReply(200, f.body.empty() ? "<html><body><p>Service page</p></body></html>" : f.body));
            break;
        case FaultKind::NotJson: {
            Reply r;
            r.body = f.body.empty() ? "{\"code\": 0, \"data\": <not json" : f.body;
            writeReply(msg, r);
            break;
        }
        case FaultKind::Close:
            closeConnection(msg);
            break;
        case FaultKind::CutBody:
        case FaultKind::StallBody:
            sendPartialBody(msg, produce(), f);
            break;
        case FaultKind::Custom: {
            Reply r;
            r.status = f.status;
            r.contentType = f.contentType;
            r.body = f.body;
            writeReply(msg, r);
            break;
        }
        }
    };
    if (f.delayMs <= 0) {
        // A paused message is not sent when the handler returns. A hang consists of exactly that:
        // nothing here unpauses it, and the client keeps waiting.
        if (f.kind == FaultKind::Hang) soup_server_message_pause(msg);
        act();
        return;
    }
    // Pausing holds the response back until the timer has filled it in.
    soup_server_message_pause(msg);
    auto* p = new Pending{this, SOUP_SERVER_MESSAGE(g_object_ref(msg)), false, 0, 0, {}, nullptr};
    p->finishedId = g_signal_connect(msg, "finished", G_CALLBACK(onPendingGone), p);
    p->disconnectedId = g_signal_connect(msg, "disconnected", G_CALLBACK(onPendingGone), p);
    // A hang stays paused after its delay too. A close has no unpause, as the connection has been
    // taken away from the message. In the other cases the reply is written before the unpause,
    // since libsoup sends whatever the message holds at that moment.
    p->act = [p, act, kind = f.kind] {
        if (p->gone) return;
        if (kind == FaultKind::Hang) return;
        if (kind == FaultKind::Close) {
            closeConnection(p->msg);
            return;
        }
        act();
        soup_server_message_unpause(p->msg);
    };
    GSource* src = g_timeout_source_new(static_cast<guint>(f.delayMs));
    p->source = src;
    // Passing freePending as destroy notify ties the entry's life to the source, so firing and
    // cancelling are cleaned up the same way.
    g_source_set_callback(
        src,
        [](gpointer data) -> gboolean {
            static_cast<Pending*>(data)->act();
            return G_SOURCE_REMOVE;
        },
        p, freePending);
    {
        std::lock_guard lock(mu);
        // Registered before it is attached, so the source is in the set by the time freePending
        // looks for it.
        pendingSources.insert(src);
    }
    g_source_attach(src, ctx);
    // The context holds its own reference after the attach; this drops the one from creation.
    g_source_unref(src);
}

void Simulator::Impl::handle(Listener which, const std::string& server, SoupServerMessage* msg) {
    Request req = buildRequest(msg);
    if (which == Listener::Cloud) {
        // Requests are logged before the fault is applied, so those that hang or are cut off show
        // up in the log as well.
        record(kCloud, req, false);
        std::optional<Fault> fault = takeFault(kCloud, req.path);
        // The cloud side receives the fault as an argument; for devices it is applied through
        // respond below.
        cloudRespond(req, msg, fault);
        return;
    }
    DeviceState* d = deviceById(server);
    record(server, req, false);
    std::optional<Fault> fault = takeFault(server, req.path);
    if (!d) {
        writeReply(msg, deviceReply(code::kNotFound, "no such device", nullptr));
        return;
    }
    // The request is copied into the closure because a delayed reply runs after this function has
    // returned. Its rawHeaders stay valid through the message reference held by Pending.
    respond(msg, fault, [this, d, which, req, msg] {
        return which == Listener::DeviceTransfer ? transferPortApi(*d, req, msg) : deviceApi(*d, which, req, false);
    });
}

// ---- public API ----

std::string Simulator::cloudOrigin() const {
    std::lock_guard lock(impl_->mu);
    return impl_->origin();
}

int Simulator::cloudPort() const {
    std::lock_guard lock(impl_->mu);
    return impl_->cloudPort;
}

// Refers to the options inside this object, so it must not outlive the Simulator.
const ServiceKeys& Simulator::keys() const { return impl_->opt.keys; }

nlohmann::ordered_json Simulator::serviceJson() const {
    std::lock_guard lock(impl_->mu);
    const ServiceKeys& k = impl_->opt.keys;
    ojson targets = ojson::object();
    for (auto& id : impl_->deviceOrder) {
        auto& d = *impl_->devices.at(id);
        // Only devices marked for the tunnel are listed, each uuid mapped to loopback, where its
        // listeners really are.
        if (d.spec.inTunnelTargets) targets[d.spec.uuid] = "127.0.0.1";
    }
    return ojson{{"origin", impl_->origin()}, {"appId", k.appId},           {"appKey", k.appKey},
                 {"ssig", k.ssig},            {"detailSsig", k.detailSsig}, {"fileSsig", k.fileSsig},
                 {"signPrefix", k.signPrefix}, {"signModulus", k.signModulus}, {"brandHost", k.brandHost},
                 {"tunnelTargets", targets}, {"probeUrl", impl_->origin() + "/probe"}};
}

bool Simulator::writeServiceJson(const std::string& path) const {
    const std::string text = serviceJson().dump(4) + "\n";
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    // An error here is ignored because the write below then fails and reports it. A bare file name
    // has no parent to create.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    GError* err = nullptr;
    // Consistent mode writes a temporary file and renames it, so a reader sees the old or the new
    // content but never half of it. Mode 0600 limits the file to its owner, as it contains the
    // service keys.
    if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, &err)) {
        g_clear_error(&err);
        return false;
    }
    return true;
}

// Works before and after start. The id must be new and not empty, as it is the key for lookups,
// faults and the log.
bool Simulator::addDevice(const DeviceSpec& spec, std::string* error) {
    auto& I = *impl_;
    DeviceState* d = nullptr;
    {
        std::lock_guard lock(I.mu);
        if (spec.deviceId.empty() || I.devices.count(spec.deviceId)) {
            if (error) *error = "device id empty or taken";
            return false;
        }
        auto dev = std::make_unique<DeviceState>();
        dev->spec = spec;
        if (dev->spec.capabilities.is_null()) dev->spec.capabilities = json{{"new_p2ptun", 1}, {"transcoder", 1}};
        dev->capabilities = dev->spec.capabilities;
        d = dev.get();
        I.devices[spec.deviceId] = std::move(dev);
        I.deviceOrder.push_back(spec.deviceId);
        // A device added before start is opened later by startServers. If already running, the
        // lock ends with this block, since startDevice takes it again.
        if (!I.running) return true;
    }
    bool ok = false;
    I.runSync([&] { ok = I.startDevice(*d, error); });
    return ok;
}

// Asking for the state the device is already in changes nothing and returns true.
bool Simulator::setDeviceOnline(const std::string& deviceId, bool online, std::string* error) {
    auto& I = *impl_;
    DeviceState* d = I.deviceById(deviceId);
    if (!d || !running()) {
        if (error) *error = "no such device, or the simulator is not running";
        return false;
    }
    bool ok = true;
    I.runSync([&] {
        // Read inside runSync because the server pointers change on that context.
        const bool listening = d->web != nullptr;
        if (!online && listening) {
            I.stopDevice(*d);
            // Held replies run on raw sockets of their own, which are not told apart by device: all are cut.
            std::lock_guard lock(I.rawMu);
            // shutdown wakes a writer blocked on the socket but leaves the descriptor open, so its
            // number cannot be reused while the writer still holds it.
            for (int fd : I.rawFds) ::shutdown(fd, SHUT_RDWR);
        }
        if (online && !listening) ok = I.startDevice(*d, error, true);
    });
    return ok;
}

std::vector<std::string> Simulator::deviceIds() const {
    std::lock_guard lock(impl_->mu);
    return impl_->deviceOrder;
}

// The ports are those of the last successful start, also while the device is offline, and nullopt
// means an unknown id.
std::optional<DeviceEndpoints> Simulator::device(const std::string& deviceId) const {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->devices.find(deviceId);
    if (it == impl_->devices.end()) return std::nullopt;
    const DeviceState& d = *it->second;
    return DeviceEndpoints{d.spec.deviceId, d.advertisedIp(), d.webPort, d.transferPort, d.controlPort, d.filesDir};
}

DeviceEndpoints Simulator::localDevice() const { return device(fixture::kLocalDeviceId).value_or(DeviceEndpoints{}); }
DeviceEndpoints Simulator::remoteDevice() const {
    return device(fixture::kRemoteDeviceId).value_or(DeviceEndpoints{});
}

// An unknown id gives a JSON null. deviceInfo is called with mu held.
nlohmann::json Simulator::deviceInfoJson(const std::string& deviceId) const {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->devices.find(deviceId);
    return it == impl_->devices.end() ? json() : impl_->deviceInfo(*it->second);
}

// An unknown id is ignored, here and in the device setters below. deviceById locks mu by itself,
// so the lock for the change is taken only after it returns.
void Simulator::setCapabilities(const std::string& deviceId, const nlohmann::json& func) {
    if (DeviceState* d = impl_->deviceById(deviceId)) {
        std::lock_guard lock(impl_->mu);
        d->capabilities = func;
    }
}

void Simulator::setAccessToken(const std::string& token) {
    std::lock_guard lock(impl_->mu);
    impl_->accessToken = token;
}

std::string Simulator::accessToken() const {
    std::lock_guard lock(impl_->mu);
    return impl_->accessToken;
}

void Simulator::setDeviceToken(const std::string& deviceId, const std::string& kid) {
    if (DeviceState* d = impl_->deviceById(deviceId)) {
        std::lock_guard lock(impl_->mu);
        d->spec.kid = kid;
    }
}

void Simulator::setDefaultDiskSet(const std::string& deviceId, bool set) {
    if (DeviceState* d = impl_->deviceById(deviceId)) {
        std::lock_guard lock(impl_->mu);
        d->defaultDiskSet = set;
    }
}

void Simulator::setUpgradeProgress(const std::string& deviceId, bool running, int progress) {
    if (DeviceState* d = impl_->deviceById(deviceId)) {
        std::lock_guard lock(impl_->mu);
        d->upgradeRunning = running;
        d->upgradeProgress = progress;
    }
}

void Simulator::setDiskStatus(const std::string& deviceId, int status, int initMode) {
    if (DeviceState* d = impl_->deviceById(deviceId)) {
        std::lock_guard lock(impl_->mu);
        d->diskStatus = status;
        d->diskInitMode = initMode;
    }
}

void Simulator::setLatestAppVersion(const std::string& version) {
    std::lock_guard lock(impl_->mu);
    impl_->latestVersion = version;
}

void Simulator::setErrorList(const nlohmann::json& errorList) {
    std::lock_guard lock(impl_->mu);
    impl_->errorList = errorList;
}

// Replaces earlier data for the same server and path, and stays in force until clearReplyData is
// called with the same pair.
void Simulator::setReplyData(const std::string& server, const std::string& path, const nlohmann::json& data) {
    std::lock_guard lock(impl_->mu);
    impl_->replyData[{server, path}] = data;
}

void Simulator::clearReplyData(const std::string& server, const std::string& path) {
    std::lock_guard lock(impl_->mu);
    impl_->replyData.erase({server, path});
}

// The path may end in a star, as in matches. Setting the same key again replaces the fault
// together with its remaining uses.
void Simulator::setFault(const std::string& server, const std::string& path, const Fault& fault) {
    std::lock_guard lock(impl_->mu);
    impl_->faults[{server, path}] = fault;
}

void Simulator::clearFault(const std::string& server, const std::string& path) {
    std::lock_guard lock(impl_->mu);
    impl_->faults.erase({server, path});
}

void Simulator::clearFaults() {
    std::lock_guard lock(impl_->mu);
    impl_->faults.clear();
}

// Returns a copy, so the caller can read it while new requests are being logged.
std::vector<LoggedRequest> Simulator::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->log;
}

std::vector<LoggedRequest> Simulator::requests(const std::string& server) const {
    std::lock_guard lock(impl_->mu);
    std::vector<LoggedRequest> out;
    for (auto& e : impl_->log)
        if (e.server == server) out.push_back(e);
    return out;
}

// The path is compared exactly and without its query, which is logged in a separate field.
std::vector<LoggedRequest> Simulator::requestsTo(const std::string& server, const std::string& path) const {
    std::lock_guard lock(impl_->mu);
    std::vector<LoggedRequest> out;
    for (auto& e : impl_->log)
        if (e.server == server && e.path == path) out.push_back(e);
    return out;
}

void Simulator::clearRequests() {
    std::lock_guard lock(impl_->mu);
    impl_->log.clear();
}

// Looks through the whole log on each pass, so a request logged before the call also counts;
// clearRequests beforehand limits it to new ones. Even a timeout of 0 checks the log once. Returns
// nullopt when time runs out.
std::optional<LoggedRequest> Simulator::waitForRequest(const std::function<bool(const LoggedRequest&)>& pred,
                                                       std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    GMainContext* here = g_main_context_ref_thread_default();
    std::optional<LoggedRequest> found;
    for (;;) {
        {
            // pred runs under this lock, so it should be quick and not call methods of the
            // simulator that take mu.
            std::lock_guard lock(impl_->mu);
            for (auto& e : impl_->log)
                if (pred(e)) {
                    found = e;
                    break;
                }
        }
        if (found || std::chrono::steady_clock::now() >= deadline) break;
        // In CallerContext mode the servers run on this very context, and without iterating it
        // here the awaited request could not arrive. If another thread owns it, that thread does
        // the work and this one only polls.
        if (g_main_context_acquire(here)) {
            while (g_main_context_iteration(here, FALSE)) {
            }
            g_main_context_release(here);
        }
        // Pauses 1 ms between passes so that waiting does not keep a core busy.
        g_usleep(1000);
    }
    g_main_context_unref(here);
    return found;
}

}  // namespace zm::sim
