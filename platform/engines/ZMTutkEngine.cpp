/*
 * Opens a tunnel as a set of loopback TCP listeners, with its phase, ports and model in one State
 * behind a mutex. A start takes the old listeners out, marks the state Opening and detaches a
 * worker, which resolves the identifier, tries the host's web port and, on success, makes the
 * listeners and the model under the lock. A generation number, raised by each stop and each start
 * that goes ahead, tells a late worker that its result is out of date. Device ports are set before
 * the start; extra ports need an open tunnel.
 */
#include "platform/engines/ZMTutkEngine.h"

#include "platform/Xdg.h"
#include "platform/engines/TcpForwarder.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <system_error>
#include <thread>
#include <vector>

using zm::platform::TcpForwarder;

namespace {

// Function-local, so that a resolver installed by another file's static initialiser is not overwritten.
std::mutex& resolverMutex() {
    static std::mutex m;
    return m;
}
ZMTutkEngine::TargetResolver& resolverSlot() {
    static ZMTutkEngine::TargetResolver r;
    return r;
}

std::mutex g_singleMutex;
std::shared_ptr<ZMTutkEngine> g_single;

// Until the session layer installs its reader: "tunnelTargets" of the service settings file.
std::optional<std::string> targetFromSettingsFile(const std::string& uuid) {
    std::string text;
    if (!zm::platform::readFile(zm::platform::configHome() + "/Morvanti/service.json", text)) return std::nullopt;
    // With exceptions turned off, broken JSON gives a discarded value, which is no object and so
    // ends in nullopt on the next line.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto t = j.find("tunnelTargets");
    if (t == j.end() || !t->is_object()) return std::nullopt;
    auto h = t->find(uuid);
    if (h == t->end() || !h->is_string() || h->get<std::string>().empty()) return std::nullopt;
    return h->get<std::string>();
}

}  // namespace

// Held by shared_ptr so that the worker and the log callbacks can keep weak pointers to it and
// find out that the engine is gone.
struct ZMTutkEngine::State {
    enum class Phase { Closed, Opening, Open };

    mutable std::mutex mutex;
    LogBlock logBlock;
    std::function<std::string()> logDirBlock;
    std::uint16_t ngixPort = 0, transmitPort = 0, controlPort = 0;

    Phase phase = Phase::Closed;
    std::string uuid;
    // With the count at 4, a start makes it 5 and hands 5 to its worker; a stop then makes it 6,
    // and the worker, finding 6, leaves the state alone.
    unsigned long generation = 0;
    std::shared_ptr<TcpForwarder> ngix, transmit;
    std::map<std::uint16_t, std::shared_ptr<TcpForwarder>> extra;
    // Set together with Phase::Open and cleared by takeForwarders; a caller may keep its copy
    // after the tunnel has closed.
    std::shared_ptr<const ZMTunnelModel> model;

    void log(const std::string& line) const {
        // The block is copied under the lock and called without it, so it may call back into the
        // engine. The mutex is not recursive: do not call this while holding it.
        LogBlock b;
        {
            std::lock_guard lock(mutex);
            b = logBlock;
        }
        if (b) b(line);
    }

    // Takes every forwarder out of the state (under the lock); the caller closes them outside it.
    std::vector<std::shared_ptr<TcpForwarder>> takeForwarders() {
        // The model goes too, since it names ports of these listeners. The phase is left to the
        // caller, which sets it under the same lock.
        std::vector<std::shared_ptr<TcpForwarder>> out;
        if (ngix) out.push_back(std::move(ngix));
        if (transmit) out.push_back(std::move(transmit));
        for (auto& [port, f] : extra) out.push_back(std::move(f));
        ngix.reset();
        transmit.reset();
        extra.clear();
        model.reset();
        return out;
    }
};

std::shared_ptr<ZMTutkEngine> ZMTutkEngine::singleTunnelWithLogBlock(LogBlock logBlock) {
    std::lock_guard lock(g_singleMutex);
    // Only the first call's block is used; later calls get the existing engine and their block is
    // dropped.
    if (!g_single) g_single = std::make_shared<ZMTutkEngine>(std::move(logBlock));
    return g_single;
}

std::shared_ptr<ZMTutkEngine> ZMTutkEngine::currentTunnelEngine() {
    std::lock_guard lock(g_singleMutex);
    return g_single;
}

std::uint16_t ZMTutkEngine::findFreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    // sin_port stays 0, which asks the kernel to choose a free port; getsockname then reads which
    // one it chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    // The socket is closed by now so that the caller can bind the port; nothing reserves it in the
    // meantime.
    return port;
}

void ZMTutkEngine::setTargetResolver(TargetResolver resolver) {
    std::lock_guard lock(resolverMutex());
    resolverSlot() = std::move(resolver);
}

std::optional<std::string> ZMTutkEngine::resolveTarget(const std::string& uuid) {
    if (uuid.empty()) return std::nullopt;
    TargetResolver r;
    {
        std::lock_guard lock(resolverMutex());
        r = resolverSlot();
    }
    return r ? r(uuid) : targetFromSettingsFile(uuid);
}

ZMTutkEngine::ZMTutkEngine(LogBlock logBlock) : state_(std::make_shared<State>()) {
    state_->logBlock = std::move(logBlock);
}

// Stopping raises the generation, so a worker that still finds the state does not open listeners
// for an engine that is gone.
ZMTutkEngine::~ZMTutkEngine() { stopNormalTunnel(); }

void ZMTutkEngine::log(const std::string& line) const { state_->log(line); }

void ZMTutkEngine::setTunnelLogDirB(std::function<std::string()> block) {
    std::lock_guard lock(state_->mutex);
    state_->logDirBlock = std::move(block);
}

std::string ZMTutkEngine::tunnelLogDir() const {
    std::function<std::string()> b;
    {
        std::lock_guard lock(state_->mutex);
        b = state_->logDirBlock;
    }
    return b ? b() : std::string();
}

// Setting a port leaves existing listeners as they are; the web and transfer ports are read while
// a tunnel opens.
#define ZM_PORT_ACCESSORS(Getter, Setter, member)             \
    std::uint16_t ZMTutkEngine::Getter() const {              \
        std::lock_guard lock(state_->mutex);                  \
        return state_->member;                                \
    }                                                         \
    void ZMTutkEngine::Setter(std::uint16_t port) {           \
        std::lock_guard lock(state_->mutex);                  \
        state_->member = port;                                \
    }
ZM_PORT_ACCESSORS(deviceNgixPort, setDeviceNgixPort, ngixPort)
ZM_PORT_ACCESSORS(deviceTransmitPort, setDeviceTransmitPort, transmitPort)
ZM_PORT_ACCESSORS(deviceControlPort, setDeviceControlPort, controlPort)
#undef ZM_PORT_ACCESSORS

std::uint16_t ZMTutkEngine::mappingNgixPort() const {
    std::lock_guard lock(state_->mutex);
    return state_->phase == State::Phase::Open && state_->ngix ? state_->ngix->localPort() : 0;
}

std::uint16_t ZMTutkEngine::mappingTransmitPort() const {
    std::lock_guard lock(state_->mutex);
    return state_->phase == State::Phase::Open && state_->transmit ? state_->transmit->localPort() : 0;
}

std::map<std::uint16_t, std::uint16_t> ZMTutkEngine::mappingPortsDic() const {
    std::lock_guard lock(state_->mutex);
    std::map<std::uint16_t, std::uint16_t> out;
    // No phase test is needed: extra is filled only while the tunnel is open, and takeForwarders
    // empties it on every way out of that phase.
    for (auto& [port, f] : state_->extra) out[port] = f->localPort();
    return out;
}

bool ZMTutkEngine::addMappingPortWithP2PUUID(const std::string& uuid, int devicePort) {
    // Checked before the cast, which would turn 65616 into port 80.
    if (devicePort <= 0 || devicePort > 65535) return false;
    auto port = static_cast<std::uint16_t>(devicePort);
    std::shared_ptr<TcpForwarder> made;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->phase != State::Phase::Open || state_->uuid != uuid || !state_->model) return false;
        if (state_->extra.count(port)) return true;
        // A weak pointer, because the state owns the forwarder: a shared one in its callback would
        // form a cycle and keep both alive.
        std::weak_ptr<State> weak = state_;
        made = TcpForwarder::start(state_->model->host, port, [weak](const std::string& l) {
            if (auto s = weak.lock()) s->log(l);
        });
        if (made) state_->extra[port] = made;
    }
    log(made ? "tunnel: mapped device port " + std::to_string(port) + " to 127.0.0.1:" +
                   std::to_string(made->localPort())
             : "tunnel: device port " + std::to_string(port) + " could not be mapped");
    return static_cast<bool>(made);
}

bool ZMTutkEngine::isOpenNormalTunnel() const {
    std::lock_guard lock(state_->mutex);
    return state_->phase == State::Phase::Open;
}

std::shared_ptr<const ZMTunnelModel> ZMTutkEngine::tunnelModelWithP2PUUID(const std::string& uuid) const {
    std::lock_guard lock(state_->mutex);
    if (state_->phase != State::Phase::Open || state_->uuid != uuid) return nullptr;
    return state_->model;
}

void ZMTutkEngine::startNormalTunnelWithP2PUUID(const std::string& uuid, bool useNewDomain) {
    (void)useNewDomain;  // the forwarder has a single way of reaching its target
    std::vector<std::shared_ptr<TcpForwarder>> old;
    unsigned long generation;
    std::uint16_t ngixPort;
    {
        std::lock_guard lock(state_->mutex);
        // A closed tunnel passes even for the same identifier, so a failed opening can be tried
        // again.
        if (state_->phase != State::Phase::Closed && state_->uuid == uuid) return;
        old = state_->takeForwarders();
        state_->phase = State::Phase::Opening;
        state_->uuid = uuid;
        generation = ++state_->generation;
        ngixPort = state_->ngixPort;
    }
    // Closed without the lock, because State::log needs it if a forwarder logs meanwhile.
    for (auto& f : old) f->close();
    log("tunnel: opening " + uuid);
    std::weak_ptr<State> weak = state_;
    auto open = [weak, generation, uuid, ngixPort] {
        auto host = resolveTarget(uuid);
        bool reached = false;
        if (host) {
            // The connection only shows that the host answers and is closed again at once; the
            // forwarders do not use it.
            int fd = zm::platform::connectTcp(*host, ngixPort, kOpenConnectTimeout);
            reached = fd >= 0;
            if (fd >= 0) ::close(fd);
        }
        // The engine may be gone by now; only its state is touched, through the weak pointer.
        auto s = weak.lock();
        if (!s) return;
        std::vector<std::shared_ptr<TcpForwarder>> drop;
        std::string line;
        {
            std::lock_guard lock(s->mutex);
            if (s->generation != generation) return;  // stopped or replaced meanwhile
            if (!host) {
                s->phase = State::Phase::Closed;
                line = "tunnel: no target is known for " + uuid;
            } else if (!reached) {
                s->phase = State::Phase::Closed;
                line = "tunnel: " + uuid + " did not answer at " + *host + ":" + std::to_string(ngixPort);
            } else {
                auto logFn = [weak](const std::string& l) {
                    if (auto st = weak.lock()) st->log(l);
                };
                // A device port of 0 means no listener is wanted.
                if (s->ngixPort) s->ngix = TcpForwarder::start(*host, s->ngixPort, logFn);
                if (s->transmitPort) s->transmit = TcpForwarder::start(*host, s->transmitPort, logFn);
                // A wanted listener that is missing fails the whole opening. If only the web
                // listener started, takeForwarders hands it back to be closed below.
                if ((s->ngixPort && !s->ngix) || (s->transmitPort && !s->transmit)) {
                    drop = s->takeForwarders();
                    s->phase = State::Phase::Closed;
                    line = "tunnel: " + uuid + " could not bind its local ports";
                } else {
                    // Model and phase change under one lock, so a reader cannot see Open without a
                    // model.
                    auto m = std::make_shared<ZMTunnelModel>();
                    m->uuid = uuid;
                    m->host = *host;
                    m->ngixPort = s->ngix ? s->ngix->localPort() : 0;
                    m->transmitPort = s->transmit ? s->transmit->localPort() : 0;
                    s->model = m;
                    s->phase = State::Phase::Open;
                    line = "tunnel: " + uuid + " open, web 127.0.0.1:" + std::to_string(m->ngixPort) +
                           ", transfer 127.0.0.1:" + std::to_string(m->transmitPort);
                }
            }
        }
        for (auto& f : drop) f->close();
        s->log(line);
    };
    try {
        std::thread(std::move(open)).detach();
    } catch (const std::system_error& e) {
        // No thread to open on: the tunnel stays closed, as one that cannot open.
        {
            std::lock_guard lock(state_->mutex);
            // Another thread may have started or stopped a tunnel since; a newer generation means
            // the phase is no longer this call's to change.
            if (state_->generation == generation) state_->phase = State::Phase::Closed;
        }
        log(std::string("tunnel: cannot open ") + uuid + ": " + e.what());
    }
}

void ZMTutkEngine::stopNormalTunnel() {
    std::vector<std::shared_ptr<TcpForwarder>> old;
    bool wasOpen;
    {
        std::lock_guard lock(state_->mutex);
        // True for Opening as well, so stopping a half-open tunnel is logged, while a repeated
        // stop is silent.
        wasOpen = state_->phase != State::Phase::Closed;
        // Makes a worker that is still connecting give up its result when it takes the lock.
        ++state_->generation;
        state_->phase = State::Phase::Closed;
        old = state_->takeForwarders();
    }
    for (auto& f : old) f->close();
    if (wasOpen) log("tunnel: closed");
}
