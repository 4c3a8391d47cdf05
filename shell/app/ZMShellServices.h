#pragma once
// The few calls of the lower layers that the window controllers and the key monitor make, gathered in one
// place: the running program uses the real ones, and a test may replace one (say, ending the process).
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

struct ZMShellServices {
    using json = nlohmann::ordered_json;
    // A cloud reply as the shell reads it: the result code (0 success) and the reply's data member.
    using Reply = std::function<void(int code, const json& data)>;

    // Start-up and quit.
    std::function<std::string()> ourAppDataArea;
    std::function<void()> registerDefaults;
    std::function<void()> applyLaunchAtLogin;
    std::function<void(bool open)> accessHistoryDownloadPaths;
    std::function<std::string()> cloudOrigin;
    std::function<void(const std::string& privacy, const std::string& agreement)> setPolicyDocuments;
    std::function<bool()> useLocalWeb;
    std::function<void()> startLocalWebServer;
    std::function<void()> startDeviceManager;
    std::function<void(Reply)> requestErrorCodeList;
    std::function<void(const json& list)> storeErrorCodeList;
    std::function<void()> clearWebsiteData;
    // The update check's signed request for the given version text.
    std::function<void(const std::string& version, Reply)> requestLatestVersion;
    std::function<bool()> loginHelperRunning;
    std::function<void()> postKillLoginHelper;
    std::function<void()> releaseKeepAwake;

    std::function<double()> mainWindowZoomFactor;
    std::function<bool()> mainWindowCloseQuitApp;
    // Tears the transfer module down; the completion runs on the main context.
    std::function<void(std::function<void()>)> destroyTransmitModule;
    // Stops the transfer jobs (they stay resumable) and writes the task store; for the quit.
    std::function<void()> stopTransfers;
    std::function<void(int status)> exitProcess;
    std::function<std::string(const std::string& key)> localized;
    // The program's short version text as it stands (for example "2.1.0-7").
    std::function<std::string()> shortVersion;
    // The cloud's page addresses: 0 login page base, 1 desktop, 2 photo browser, 3 update page.
    std::function<std::string(int type)> webDomainWithType;
};

// The process-wide table, filled with the real calls on first use.
ZMShellServices& zmShellServices();
// Puts the real calls back (tests).
void zmResetShellServices();
