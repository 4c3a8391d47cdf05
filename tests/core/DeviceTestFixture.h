#pragma once
// Shared set-up of the device access suites: one simulator for the process (cloud and the two fixture
// devices), the client's settings pointed at it, the process's tunnel engine with the device's ports, the
// session on one of the two devices, and the virtual clock.
#include "core/ZMFunctionTools.h"
#include "core/net/ServiceSettings.h"
#include "core/session/ZMDeviceManager.h"
#include "devicesim/Simulator.h"
#include "platform/Xdg.h"
#include "platform/engines/ZMTutkEngine.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace zm::test {

using json = nlohmann::ordered_json;
namespace fx = zm::sim::fixture;

inline zm::sim::Simulator& simulator() {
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

inline std::shared_ptr<ZMTutkEngine> tunnelEngine() {
    return ZMTutkEngine::singleTunnelWithLogBlock([](const std::string& line) {
        ZMFunctionTools::writeTutkInfoToDownloadDir(line);
    });
}

// What a (code, data, message) reply delivered, and when on the virtual clock.
struct Answer {
    int calls = 0;
    std::int64_t code = 0;
    json data;
    std::string message;
    double at = -1;
};

inline std::string readFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim().clearFaults();
        sim().clearRequests();
        engine = tunnelEngine();
        engine->stopNormalTunnel();
        auto& dm = ZMFunctionTools::singleDeviceManager();
        dm.setAccessToken(fx::kAccessToken);
        ZMDorerAccountModel account;
        account.userId = fx::kUserId;
        account.phoneNumber = fx::kPhone;
        dm.setDorerAccountModel(account);
    }
    void TearDown() override {
        engine->stopNormalTunnel();
        // The device manager lives for the whole program: leave no session behind for the next test.
        auto& dm = ZMFunctionTools::singleDeviceManager();
        dm.setDeviceToken("");
        dm.setAccessToken("");
        dm.setCurrentConnectDevice(ZMDeviceInfo{});
        dm.setIsLocalAreaDevice(false);
    }

    zm::sim::Simulator& sim() { return simulator(); }
    ZMDeviceManager& dm() { return ZMFunctionTools::singleDeviceManager(); }
    ZMFunctionTools& tools() { return ZMFunctionTools::shareFunctionTools(); }

    // The session on a fixture device; `local` sets the route flag as the pipe check would.
    zm::sim::DeviceEndpoints useDevice(bool remote, bool local) {
        zm::sim::DeviceEndpoints d = remote ? sim().remoteDevice() : sim().localDevice();
        ZMDeviceInfo info;
        info.device_id = d.deviceId;
        info.ip = d.advertisedIp;
        info.device_tutk_uuid = remote ? fx::kRemoteDeviceUuid : fx::kLocalDeviceUuid;
        info.device_type = fx::kDeviceType;
        dm().setCurrentConnectDevice(info);
        dm().setDeviceToken(remote ? fx::kRemoteDeviceToken : fx::kLocalDeviceToken);
        dm().setIsLocalAreaDevice(local);
        engine->setDeviceNgixPort(static_cast<std::uint16_t>(d.webPort));
        engine->setDeviceTransmitPort(static_cast<std::uint16_t>(d.transferPort));
        engine->setDeviceControlPort(static_cast<std::uint16_t>(d.controlPort));
        return d;
    }
    // The remote device through an open tunnel.
    zm::sim::DeviceEndpoints useTunnel() {
        auto d = useDevice(true, false);
        engine->startNormalTunnelWithP2PUUID(fx::kRemoteDeviceUuid, true);
        EXPECT_TRUE(zm::platform::pumpUntil([&] { return engine->tunnelModelWithP2PUUID(fx::kRemoteDeviceUuid) != nullptr; }, 5));
        return d;
    }

    ZMFunctionTools::CommandReplyBlock collect(Answer& a) {
        return [&a, this](std::int64_t code, const json& data, const std::string& message) {
            ++a.calls;
            a.code = code;
            a.data = data;
            a.message = message;
            a.at = clock.now();
        };
    }
    bool waitFor(const Answer& a, double realSeconds = 5) {
        return zm::platform::pumpUntil([&] { return a.calls > 0; }, realSeconds);
    }
    std::string text(const char* key) { return tools().localizedStringFromKeyString(key); }
    // The device never answers `path`: the call that `send` makes gets the network timeout, after exactly
    // sixty seconds on the clock.
    void expectSixtySecondTimeout(const std::string& deviceId, const std::string& path,
                                  const std::function<void(ZMFunctionTools::CommandReplyBlock)>& send) {
        sim().setFault(deviceId, path, zm::sim::Fault::hang());
        Answer a;
        send(collect(a));
        ASSERT_TRUE(sim().waitForRequest([&](const zm::sim::LoggedRequest& r) { return r.path == path; }).has_value());
        clock.advance(59.0);
        EXPECT_EQ(a.calls, 0);
        clock.advance(1.0);
        ASSERT_TRUE(waitFor(a));
        EXPECT_EQ(a.code, -10001);
        EXPECT_EQ(a.message, text("network_timeout"));
    }
    std::string httpLog() { return readFileText(ZMFunctionTools::appLogPath() + "/HttpRequstLog.txt"); }

    VirtualClock clock;
    std::shared_ptr<ZMTutkEngine> engine;
};

}  // namespace zm::test
