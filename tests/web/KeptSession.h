#pragma once
// A session and token records set to known values, and the check that a request left every one of them alone
// and sent nothing to the simulated cloud.
#include "core/ZMFunctionTools.h"
#include "core/session/ZMDeviceManager.h"
#include "devicesim/Simulator.h"
#include "platform/SecretStore.h"
#include "web/SimulatedCloud.h"
#include "web/commands/ZMPageRecords.h"

#include <gtest/gtest.h>

#include <string>

namespace zm::webtest {

struct KeptSession {
    // Automatic login off and a token: a sign-in hand-over, a log-out and a leave-device each change it.
    const std::string loginParam = R"({"phone":"1","autoLogin":0,"accessToken":"kept-ak"})";
    const std::string deviceRecord = R"({"userToken":"kept-ak","kid":"kept-kid","deviceInfo":{"deviceId":"KEPT"}})";

    void arrange() const {
        auto& dm = ZMFunctionTools::singleDeviceManager();
        dm.setAccessToken("kept-ak");
        dm.setDeviceToken("kept-kid");
        ZMDeviceInfo kept;
        kept.device_id = "KEPT";
        dm.setCurrentConnectDevice(kept);
        ZMPageRecords::storeValue(ZMPageRecords::kLoginParam, loginParam);
        ZMPageRecords::storeValue(ZMPageRecords::kUserDeviceInfo, deviceRecord);
        simulatedCloud().clearRequests();
    }
    void expectUnchanged(const std::string& what) const {
        auto& dm = ZMFunctionTools::singleDeviceManager();
        auto& keychain = zm::platform::SecretStore::shared();
        EXPECT_EQ(dm.accessToken(), "kept-ak") << what;
        EXPECT_EQ(dm.deviceToken(), "kept-kid") << what;
        EXPECT_EQ(dm.currentConnectDevice().device_id, "KEPT") << what;
        EXPECT_EQ(keychain.password(ZMPageRecords::kKeychainService, ZMPageRecords::kLoginParam), loginParam) << what;
        EXPECT_EQ(keychain.password(ZMPageRecords::kKeychainService, ZMPageRecords::kUserDeviceInfo), deviceRecord) << what;
        EXPECT_TRUE(simulatedCloud().requests(zm::sim::kCloud).empty()) << what;
    }
};

}  // namespace zm::webtest
