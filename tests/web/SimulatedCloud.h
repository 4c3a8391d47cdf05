#pragma once
// The simulated cloud and device, started once per program, with the service settings pointing at it: the
// same one the device suites use, so that the web suites and the device fixture share it in one program.
#include "core/DeviceTestFixture.h"

namespace zm::webtest {

inline zm::sim::Simulator& simulatedCloud() { return zm::test::simulator(); }

}  // namespace zm::webtest
