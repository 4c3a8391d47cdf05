#pragma once
// The device's web server on the road known now: its address and web port on the local network at once, or
// 127.0.0.1 and the tunnel's mapped web port once the tunnel is ready; -30001 "tunnel_opening" otherwise.
#include "core/ZMFunctionTools.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zm::transfer {

void withDeviceWebServer(std::function<void(const std::string& host, std::uint16_t port)> send,
                         ZMFunctionTools::CommandReplyBlock reply);

// "http://host:port" followed by `path`.
std::string deviceURL(const std::string& host, std::uint16_t port, const std::string& path);

}  // namespace zm::transfer
