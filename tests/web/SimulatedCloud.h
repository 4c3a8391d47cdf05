#pragma once
// The simulated cloud and device, started once per program, with the service settings pointing at it.
#include "core/net/ServiceSettings.h"
#include "devicesim/Simulator.h"
#include "platform/Xdg.h"

#include <gtest/gtest.h>

namespace zm::webtest {

inline zm::sim::Simulator& simulatedCloud() {
    static zm::sim::Simulator* sim = [] {
        auto* s = new zm::sim::Simulator();
        std::string error;
        if (!s->start(&error)) ADD_FAILURE() << "simulator: " << error;
        zm::platform::makeDirs(zm::platform::configHome() + "/Morvanti");
        s->writeServiceJson(zm::net::ServiceSettings::filePath());
        zm::net::ServiceSettings::reload();
        return s;
    }();
    return *sim;
}

}  // namespace zm::webtest
