#pragma once
// The simulated cloud and devices for the HTTP client and session tests: started on loopback, with the
// client's settings file pointing at it, and helpers to wait for replies and to set the network status.
#include "core/ZMFunctionTools.h"
#include "core/net/ServiceSettings.h"
#include "core/net/ZMHttpRequest.h"
#include "core/reach/PNIPAddressManager.h"
#include "core/reach/PNRealReachabilityMac.h"
#include "core/session/ZMDeviceManager.h"
#include "devicesim/Simulator.h"
#include "platform/Xdg.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace zm::test {

// Waits (pumping the main context) for a completion.
class Reply {
public:
    ZMResponseBlock block() {
        return [this](const ZMResponseInfoPtr& info) {
            ++calls_;
            info_ = info;
        };
    }
    bool wait(double seconds = 10) {
        return platform::pumpUntil([this] { return calls_ > 0; }, seconds);
    }
    const ZMResponseInfoPtr& operator->() const { return info_; }
    const ZMResponseInfoPtr& info() const { return info_; }
    int calls() const { return calls_; }

private:
    ZMResponseInfoPtr info_;
    int calls_ = 0;
};

// The session manager's network status as the reachability watch would set it (1 or 3).
inline void setNetworkStatus(std::int64_t status) {
    auto& dm = ZMFunctionTools::singleDeviceManager();
    platform::pumpUntil([&] { return dm.networkStatus() != 0; }, 5);
    dm.internetHostReach()->onReachabilityFlagsChanged(status == 3 ? PNRealReachabilityMac::kReachable : 0);
    ASSERT_TRUE(platform::pumpUntil([&] { return dm.networkStatus() == status; }, 5));
}

class SimulatorTest : public ::testing::Test {
protected:
    // A fresh simulator per test, so that no reply override or device state of one test reaches another.
    void SetUp() override {
        sim_ = new sim::Simulator();
        std::string error;
        ASSERT_TRUE(sim_->start(&error)) << error;
        ASSERT_TRUE(platform::makeDirs(platform::configHome() + "/Morvanti"));
        ASSERT_TRUE(sim_->writeServiceJson(net::ServiceSettings::filePath()));
        net::ServiceSettings::reload();
    }
    void TearDown() override {
        delete sim_;
        sim_ = nullptr;
        std::filesystem::remove(net::ServiceSettings::filePath());
        net::ServiceSettings::reload();
    }

    // Signs in the fixture account on the local fixture device, as the login page hands it over.
    static void signIn(const char* deviceId = sim::fixture::kLocalDeviceId, const char* kid = sim::fixture::kLocalDeviceToken) {
        auto& dm = ZMFunctionTools::singleDeviceManager();
        dm.setAccessToken(sim::fixture::kAccessToken);
        dm.setDeviceToken(kid);
        dm.setCurrentConnectDevice(ZMDeviceInfo::initWithDorerAreaDeviceInfo(
            nlohmann::ordered_json::parse(sim_->deviceInfoJson(deviceId).dump())));
        dm.setDeviceSupportFunctionsDic(std::nullopt);
    }

    static sim::LoggedRequest onlyRequest(const std::string& server = sim::kCloud) {
        auto list = sim_->requests(server);
        EXPECT_EQ(list.size(), 1u);
        return list.empty() ? sim::LoggedRequest{} : list.back();
    }

    static std::string origin() { return sim_->cloudOrigin(); }

    static inline sim::Simulator* sim_ = nullptr;
};

}  // namespace zm::test
