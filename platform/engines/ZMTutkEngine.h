#pragma once
// Stand-in for the tunnel engine: a TCP forwarder. Opening the tunnel for a device identifier looks up the
// host that identifier stands for (the "tunnelTargets" service setting); once that host's web port answers,
// each mapped device port gets a listener on 127.0.0.1 that splices its connections to the host and that port.
// An identifier without a target never opens, which callers see exactly as a tunnel that cannot open.
// Every member is thread-safe and returns at once with the current state (opening runs on a worker).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zm::platform {
class TcpForwarder;
}

// What tunnelModelWithP2PUUID answers for a ready tunnel.
struct ZMTunnelModel {
    std::string uuid;
    std::string host;             // where the listeners forward to
    std::uint16_t ngixPort = 0;   // local port of the device's web port
    std::uint16_t transmitPort = 0;
};

class ZMTutkEngine {
public:
    using LogBlock = std::function<void(const std::string&)>;
    // Host of a tunnel identifier, nothing when it has none.
    using TargetResolver = std::function<std::optional<std::string>(const std::string& uuid)>;

    // The process's engine: made by the first call, whose block receives every engine log line.
    static std::shared_ptr<ZMTutkEngine> singleTunnelWithLogBlock(LogBlock logBlock);
    // The engine made by singleTunnelWithLogBlock, or nullptr before that.
    static std::shared_ptr<ZMTutkEngine> currentTunnelEngine();
    // A free local TCP port (0 when none can be had).
    static std::uint16_t findFreePort();

    // Where identifiers are looked up. The default reads "tunnelTargets" from the service settings file;
    // the session layer installs its own reader of the settings. Applies to every engine.
    static void setTargetResolver(TargetResolver resolver);
    static std::optional<std::string> resolveTarget(const std::string& uuid);

    // A separate engine (tests and benchmarks); production code uses the process's engine.
    explicit ZMTutkEngine(LogBlock logBlock = {});
    ~ZMTutkEngine();
    ZMTutkEngine(const ZMTutkEngine&) = delete;
    ZMTutkEngine& operator=(const ZMTutkEngine&) = delete;

    void setTunnelLogDirB(std::function<std::string()> block);
    std::string tunnelLogDir() const;

    std::uint16_t deviceNgixPort() const;
    void setDeviceNgixPort(std::uint16_t port);
    std::uint16_t deviceTransmitPort() const;
    void setDeviceTransmitPort(std::uint16_t port);
    std::uint16_t deviceControlPort() const;
    void setDeviceControlPort(std::uint16_t port);

    // Local ports of the device's web and transfer ports while the tunnel is open, else 0.
    std::uint16_t mappingNgixPort() const;
    std::uint16_t mappingTransmitPort() const;
    // Device port -> local port of every on-demand mapping of the open tunnel.
    std::map<std::uint16_t, std::uint16_t> mappingPortsDic() const;
    // Maps one more device port on the open tunnel of that identifier; true when mappingPortsDic now has it.
    bool addMappingPortWithP2PUUID(const std::string& uuid, int devicePort);

    bool isOpenNormalTunnel() const;
    // Starts opening; a repeat for the tunnel that is open or opening changes nothing; another identifier
    // closes the current tunnel first.
    void startNormalTunnelWithP2PUUID(const std::string& uuid, bool useNewDomain);
    // Closes the listeners and cuts their live connections; harmless when nothing is open.
    void stopNormalTunnel();
    // Non-null while the tunnel to that identifier is ready to carry requests.
    std::shared_ptr<const ZMTunnelModel> tunnelModelWithP2PUUID(const std::string& uuid) const;

    // How long opening waits for the far end's web port to accept a connection.
    static constexpr double kOpenConnectTimeout = 1.5;

    struct State;

private:
    void log(const std::string& line) const;

    std::shared_ptr<State> state_;
};
