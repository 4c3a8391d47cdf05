/*
 * Works out which host and port reach the device's web server and passes them to a callback. On
 * the local network `send` runs before the call returns; otherwise it waits for the tunnel, and a
 * route that has turned local by then starts the choice over.
 */
#include "transfer/DeviceRoute.h"

#include "core/session/ZMDeviceManager.h"
#include "platform/engines/ZMTutkEngine.h"

namespace zm::transfer {

void withDeviceWebServer(std::function<void(const std::string&, std::uint16_t)> send,
                         ZMFunctionTools::CommandReplyBlock reply) {
    auto& dm = ZMFunctionTools::singleDeviceManager();
    if (dm.isLocalAreaDevice()) {
        auto engine = ZMTutkEngine::currentTunnelEngine();
        // Without a current engine the port is 0, here and on the tunnel road, so `send` must be
        // ready for it.
        send(dm.currentConnectDevice().ip, engine ? engine->deviceNgixPort() : 0);
        return;
    }
    ZMFunctionTools::shareFunctionTools()._listenTunnelServerIsReadyWithTimeCount(
        0, [send = std::move(send), reply = std::move(reply)](bool ready) mutable {
            if (ready) {
                // Read now: the tunnel may have been remade during the wait.
                auto engine = ZMTutkEngine::currentTunnelEngine();
                send("127.0.0.1", engine ? engine->mappingNgixPort() : 0);
            } else if (ZMFunctionTools::singleDeviceManager().isLocalAreaDevice()) {
                // Both callbacks move on into the new call, since this lambda is finished with
                // them.
                withDeviceWebServer(std::move(send), std::move(reply));
            } else {
                reply(-30001, nullptr, ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("tunnel_opening"));
            }
        });
}

std::string deviceURL(const std::string& host, std::uint16_t port, const std::string& path) {
    return "http://" + host + ":" + std::to_string(port) + path;
}

}  // namespace zm::transfer
