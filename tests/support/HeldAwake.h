#pragma once
// The session's idle inhibition as a set of cookies, in place of the desktop's; released and restored on exit.
#include "core/ZMFunctionTools.h"
#include "platform/IdleInhibitor.h"

#include <cstdint>
#include <set>
#include <string>

namespace zm::test {

struct HeldAwake {
    std::set<std::uint32_t> held;
    std::uint32_t next = 1;
    HeldAwake() {
        zm::platform::setIdleInhibitBackend([this](const std::string&) { held.insert(next); return next++; },
                                            [this](std::uint32_t c) { return held.erase(c) == 1; });
    }
    ~HeldAwake() {
        ZMFunctionTools::destoryComputerKeepWakeAssertionID();
        zm::platform::setIdleInhibitBackend(nullptr, nullptr);
    }
};

}  // namespace zm::test
