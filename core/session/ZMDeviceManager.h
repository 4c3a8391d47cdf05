#pragma once
// The one session object of the process: who is signed in, which device is in use and what it can do, where
// the user's space on it is, and whether the internet is reachable. Its cloud and device-proxy calls fill much
// of this state. Reached through shareDeviceManager() or ZMFunctionTools::singleDeviceManager().
#include "core/Records.h"
#include "core/net/ZMResponseInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class PNRealReachabilityMac;
class ZMHttpTask;

// Name of the reachability monitor's notification and of the manager's own network-change notification.
inline constexpr const char* ZMMacInternetChangedNotificationName = "ZMMacInternetChangedNotificationName";
inline constexpr const char* MVNetworkChangedNotificationKey = "MVNetworkChangedNotificationKey";

class ZMDeviceAdminProtocal {
public:
    virtual ~ZMDeviceAdminProtocal() = default;
    virtual void adminGetDeviceDetailInfoWithDeviceId(const std::string& deviceId, ZMResponseBlock complation) = 0;
};

class ZMDeviceAccountProtocal {
public:
    virtual ~ZMDeviceAccountProtocal() = default;
    virtual void getDeviceStatusWithDorerAccessToken(const std::string& accessToken, const std::string& deviceId,
                                                     ZMResponseBlock complation) = 0;
    virtual void getMySpacePathComplation(ZMResponseBlock complation) = 0;
    virtual void getDevicePortsInfoComplation(ZMResponseBlock complation) = 0;
    virtual void getDeviceSpaceListComplation(ZMResponseBlock complation) = 0;
};

class ZMDeviceManager : public ZMDeviceAdminProtocal, public ZMDeviceAccountProtocal {
public:
    using json = nlohmann::ordered_json;

    static ZMDeviceManager& shareDeviceManager();

    ZMDeviceManager(const ZMDeviceManager&) = delete;
    ZMDeviceManager& operator=(const ZMDeviceManager&) = delete;
    ~ZMDeviceManager() override;

    // ---- Session state -------------------------------------------------------------------------------
    const std::shared_ptr<PNRealReachabilityMac>& internetHostReach() const { return internetHostReach_; }
    std::string nowGatewayIp() const;
    void setNowGatewayIp(const std::string& ip);
    // 0 not yet measured, 1 not reachable, 3 reachable.
    std::int64_t networkStatus() const { return networkStatus_.load(); }

    ZMDorerAccountModel dorerAccountModel() const;
    void setDorerAccountModel(const ZMDorerAccountModel& account);
    ZMDeviceInfo currentConnectDevice() const;
    void setCurrentConnectDevice(const ZMDeviceInfo& device);
    std::optional<ZMDeviceDetailInfo> currentConnectDetailDevice() const;
    void setCurrentConnectDetailDevice(const std::optional<ZMDeviceDetailInfo>& detail);
    // The device's capability list; nullopt until a capability call first succeeds.
    std::optional<json> deviceSupportFunctionsDic() const;
    void setDeviceSupportFunctionsDic(const std::optional<json>& functions);
    std::string refreshToken() const;
    void setRefreshToken(const std::string& token);
    std::string accessToken() const;
    void setAccessToken(const std::string& token);
    // "" when no token is set.
    std::string deviceToken() const;
    void setDeviceToken(const std::string& token);
    bool isLocalAreaDevice() const { return isLocalAreaDevice_.load(); }
    void setIsLocalAreaDevice(bool local) { isLocalAreaDevice_.store(local); }
    std::string mySpacePath() const;
    void setMySpacePath(const std::string& path);
    std::string secretSpacePath() const;
    void setSecretSpacePath(const std::string& path);
    json errorCodeList() const;
    void setErrorCodeList(const json& list);

    // ---- Capabilities (from the keys of the capability list) ----------------------------------------
    bool supportNewTunnelDomain() const;  // "new_p2ptun"; true without a list
    bool supportTranscoder() const;       // "transcoder"
    bool supportStorageTool() const;      // "storage_pool"
    bool supportProSpaceList() const;     // "spaceListV2"
    bool supportWebsocket() const { return true; }

    // ---- Reachability -------------------------------------------------------------------------------
    void addNotification();
    void removeNotification();
    // 3 when the monitor reports the internet reachable, else 1.
    std::int64_t acquireNetworkStatus() const;
    // The reachability change handler (the monitor posts on the main thread).
    void networkChangedNotification(const zm::platform::Notification& notification);
    // The delayed loss report.
    void dalayReplyNoneNetworkAction();
    void localChangedNotification(const zm::platform::Notification& notification);

    // ---- Device calls through the cloud gateway ----------------------------------------------------
    void adminGetDeviceDetailInfoWithDeviceId(const std::string& deviceId, ZMResponseBlock complation) override;
    // Answers code 0 with the path text as data.
    void getMySpacePathComplation(ZMResponseBlock complation) override;
    void getDevicePortsInfoComplation(ZMResponseBlock complation) override;
    void acquirePhotoAlbumSetInfoWithResponseBlock(ZMResponseBlock responseBlock);
    void createPhotoAlbumWithPaths(const std::optional<std::vector<std::string>>& paths, ZMResponseBlock responseBlock);
    // Answers a std::vector<ZMDiskInfo> record on success.
    void getDeviceSpaceListComplation(ZMResponseBlock complation) override;
    // Answers a ZMFileListResponse record on success.
    void dmNasGetFileListWithPath(const std::optional<std::string>& path, std::int32_t buckedId, std::int32_t startIndex,
                                  std::int32_t count, std::int64_t sortType, bool isPullRefresh,
                                  ZMResponseBlock completion);
    void dmCreateFileWithFileInfo(const ZMFileInfo& fileInfo, ZMResponseBlock completion);

    // ---- Cloud calls -------------------------------------------------------------------------------
    void acquireDeviceAccountInfoWithUserId(const std::optional<std::string>& userId, ZMResponseBlock responseBlock);
    void upDateDeviceAccountInfoWithNickName(const std::optional<std::string>& nickName,
                                             const std::optional<std::string>& iconPath, ZMResponseBlock responseBlock);
    // `icon` holds the bytes of an image in any format GdkPixbuf reads.
    void upDateDeviceAccountIconWithIcon(const std::vector<std::uint8_t>& icon, ZMResponseBlock responseBlock);
    void acquireDeviceAccessToken(const std::optional<std::string>& deviceId, const std::optional<std::string>& deviceType,
                                  const std::optional<std::string>& uniqueKey, ZMResponseBlock responseBlock);
    void deviceBindDorerAccountStatuWithUserId(const std::optional<std::string>& userId,
                                               const std::optional<std::string>& deviceId,
                                               const std::optional<std::string>& deviceType, std::int64_t bindType,
                                               ZMResponseBlock responseBlock);
    // Answers a ZMDeviceStatusInfo record on success; -40001 while a firmware upgrade runs.
    void getDeviceStatusWithDorerAccessToken(const std::string& accessToken, const std::string& deviceId,
                                             ZMResponseBlock complation) override;
    void getDeviceOtaStatusWithAccessToken(const std::string& accessToken, const std::string& deviceId,
                                           ZMResponseBlock andComplation);
    void getLatestErrCodeDetailResponseBlock(ZMResponseBlock responseBlock);
    void getDeviceFunctionListWithDeviceType(const std::string& deviceType, const std::string& deviceFwVersion,
                                             ZMResponseBlock responseBlock);
    void judgePhoneNumberHaveRegisted(const std::optional<std::string>& phone, const std::optional<std::string>& area,
                                      ZMResponseBlock responseBlock);
    void checkAppUpdateWithVersion(const std::optional<std::string>& version, std::int64_t language,
                                   ZMResponseBlock completion);
    void sendAppLogWithPath(const std::string& path, const std::string& version, const std::string& descri,
                            ZMResponseBlock responseBlock);

    // The version text the update check sends: fewer than four parts gain one ".0".
    static std::string updateCheckVersionText(const std::optional<std::string>& version);
    // The path the file-list call sends.
    static std::string normalisedListPath(const std::optional<std::string>& path);
    // Image bytes shrunk until they fit 1,048,576 bytes or stop shrinking; unchanged when they fit.
    static std::vector<std::uint8_t> shrinkIconBytes(const std::vector<std::uint8_t>& icon);

    // Client code of a running firmware upgrade.
    static constexpr std::int64_t kUpgradeRunning = -40001;

private:
    ZMDeviceManager();

    std::string gatewayV1Url(const std::string& path, const std::string& deviceId) const;
    std::string proxyV2Url() const;
    json proxyParams(const std::string& service, const std::string& route) const;
    void sendProxy(const std::string& service, const std::string& route, json extra, ZMResponseBlock block);

    std::shared_ptr<PNRealReachabilityMac> internetHostReach_;
    std::atomic<std::int64_t> networkStatus_{0};
    std::atomic<bool> isLocalAreaDevice_{false};

    mutable std::mutex mutex_;
    std::string nowGatewayIp_;
    ZMDorerAccountModel dorerAccountModel_;
    ZMDeviceInfo currentConnectDevice_;
    std::optional<ZMDeviceDetailInfo> currentConnectDetailDevice_;
    std::optional<json> deviceSupportFunctionsDic_;
    std::string refreshToken_;
    std::string accessToken_;
    std::string deviceToken_;
    std::string mySpacePath_;
    std::string secretSpacePath_;
    json errorCodeList_ = json::array();

    zm::platform::NotificationCenter::Token observer_ = 0;
    // Main thread only: the pending loss report and the count of changes seen, so that a change handled on
    // the background queue schedules its report only while no newer change has come.
    zm::platform::TimerHandle lossReport_;
    std::uint64_t changeGeneration_ = 0;
};
