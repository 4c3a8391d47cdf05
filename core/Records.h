#pragma once
// Plain records carried between the cloud and device calls, the session, the pages and the services.
// Texts hold "" where a member was missing, numbers 0, flags false.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The signed-in cloud account.
struct ZMDorerAccountModel {
    using json = nlohmann::ordered_json;

    std::string areaCode;        // "area"
    std::string email;           // "email"
    std::string phoneNumber;     // "phone"
    std::string userId;          // "userId"
    std::string nickName;        // "nickName"
    std::string userHeaderPath;  // "userImage"

    // From the account dictionary of the account call; anything but an object gives an empty record.
    static ZMDorerAccountModel initWithDicInfo(const json& dic);
};

// One device bound to the account.
struct ZMDeviceInfo {
    using json = nlohmann::ordered_json;

    std::string ip;                // "ip" (later the detail's "wan_wired_ip")
    std::string mac;               // "mac"
    std::string dev_name;          // "deviceName"
    std::string device_nick_name;  // "deviceNickName"
    std::string device_id;         // "deviceId"
    std::string device_type;       // "deviceType"
    bool online = false;
    std::string device_shortMac;
    std::string device_tutk_uuid;  // "uuid": the tunnel identifier
    std::string bc_code;           // "bc"
    std::int64_t totalCapacity = 0;
    std::int64_t availableCapacity = 0;
    bool isLastDevice = false;

    // From the page's "deviceInfo" dictionary; anything but an object gives an empty record.
    static ZMDeviceInfo initWithDorerAreaDeviceInfo(const json& dic);
    static ZMDeviceInfo initWithLocalAreaDeviceInfo(const json& dic);

    // Keyed archive: every field under its own name.
    json encodeWithCoder() const;
    static ZMDeviceInfo initWithCoder(const json& archive);

    // "id=…,ip==…,mac==…,dev_name==…,dev_nick_name==…"
    std::string description() const;
};

// The device's own description from the detail call.
struct ZMDeviceDetailInfo {
    using json = nlohmann::ordered_json;

    std::string device_id;
    std::string model_name;
    std::string device_name;
    std::string device_model;
    std::string customCode;   // "custom_code"
    std::string versionCode;  // "version_code"
    std::string mac;
    std::string wan_wired_ip;
    std::string wan_wired_mask;
    std::int32_t version_flag = 0;
    std::int32_t time = 0;    // "upgrade_time"
    std::string stmVer;       // "mcu_version"
    std::string fw_version;
    std::string dns1;
    std::string dns2;
    std::string gateway;
    std::int64_t totalCapacity = 0;      // "total_capacity" KiB × 1024
    std::int64_t availableCapacity = 0;  // "free_capacity" KiB × 1024
    std::string nickName;
    std::string unrealIp;  // "virtual_ip"

    // From the "data" member of the detail reply.
    static ZMDeviceDetailInfo initWithDetailData(const json& data);
};

// Disk and firmware-upgrade status of the device.
struct ZMDeviceStatusInfo {
    using json = nlohmann::ordered_json;

    std::int64_t deviceStatus = 0;
    std::int32_t diskMode = 0;
    std::int64_t sysDataNeedTime = 0;
    std::int64_t curDiskCapacity = 0;
    std::int64_t expanCapacity = 0;
    std::int64_t expanTime = 0;
    std::int64_t fileSize = 0;
    std::string version;
    std::string uri;
    std::string name;
    std::int32_t upgrade_time = 0;
    std::string description_zh;
    std::string description_en;
    bool isHaveNewVersion = false;
    bool isNeedForceUpdate = false;
    std::string product;
    std::string otaDescription;

    // From the "data" member of the status reply; a device with the storage-pool capability reads as status 0.
    static ZMDeviceStatusInfo initWithStatusData(const json& data, bool hasStoragePoolCapability);
};

// One mounted disk.
struct ZMDiskInfo {
    using json = nlohmann::ordered_json;

    std::int64_t size = 0;
    std::int64_t availableSize = 0;
    std::string path;
    std::string name;
    std::int32_t buckedId = 0;
    bool isDir = true;
    std::uint64_t total_size = 0;
    std::uint64_t free_size = 0;
    std::string disk_name;
    std::string disk_path;
    std::string fsType;
    std::string dev;
    std::string nickname;
    std::string diskId;
    std::int32_t rw = 0;
    std::int32_t diskType = 0;
    std::int32_t auth = 0;
    std::int32_t isSysDisk = 0;
    std::int32_t isExtDisk = 0;
    std::int32_t is_format = 0;
    std::int32_t is_mounted = 0;
    std::string rdev;
    std::string model;
    bool isSelected = false;

    // The mounted entries ("is_mount" 1) of the "disk_list" member of the disk-list reply's data.
    static std::vector<ZMDiskInfo> mountedDisksFromData(const json& data);
};

// One file or folder on the device.
class ZMFileInfo {
public:
    using json = nlohmann::ordered_json;

    enum FileType : std::uint64_t { Movie = 1, Music = 2, Picture = 3, Document = 4, Archive = 5, Folder = 6, Other = 7 };

    bool isBox = false, isAlbumVideo = false, isDemoVideo = false, isRecycleVideo = false, isDownloadVideo = false,
         isRecentVideo = false, isTransmitVideo = false;
    std::uint64_t size = 0;
    std::uint64_t date = 0;  // seconds since 1970
    bool hasGetbiterateList = false;
    std::string name;
    std::string path;
    std::string display_path;
    std::string original_path;
    std::uint64_t dtime = 0;
    std::int32_t isFavorites = 0;
    std::uint64_t mtime = 0;
    std::int64_t bucketId = 0;
    json fileTagList = json::array();
    double GPS_latitude = 0;
    double GPS_longtitude = 0;
    std::string location;
    std::uint64_t fileType = 0;
    std::string defaultCoverImgName;
    std::int32_t subFileCount = 0;
    json albumCovers = json::array();
    bool isHide = false;
    std::uint64_t videoDuration = 0;
    std::vector<std::size_t> indexPath;
    bool isSelected = false, isInPanArea = false, panInitSelected = false;
    bool isDeviceSecretFile = false;
    bool isLivePhoto = false;
    std::int32_t livePhotoSubType = 0;
    std::string highlight_name;
    std::int64_t text_type = 0;
    std::string high_light_character;

    // Type code of a file name by its lower-cased extension; also sets defaultCoverImgName (not fileType).
    std::uint64_t acquireFileTypeWithName(const std::string& fileName);

    // "yyyy-MM-dd HH:mm:ss" of `date`, made once and kept.
    const std::string& createDateString();
    void setCreateDateString(const std::string& s) { createDateString_ = s; }

    // Patterns of the shared date formatters: "yyyy-MM-dd HH:mm:ss" and "yyyy-MM-dd".
    static const char* fullDateFormatter() { return "yyyy-MM-dd HH:mm:ss"; }
    static const char* halfDateFormatter() { return "yyyy-MM-dd"; }

    // One "file_list" entry; answers false for an entry to skip (a name beginning with ".", or not an object).
    static bool initWithFileListEntry(const json& entry, ZMFileInfo& out);

private:
    std::string createDateString_;
};

// One page of a folder listing.
struct ZMFileListResponse {
    using json = nlohmann::ordered_json;

    std::int32_t count = 0;
    std::int32_t totalCount = 0;
    std::int32_t dirCount = 0;
    std::int32_t childCount = 0;
    std::int32_t needSort = 0;
    std::int64_t timeStamp = 0;
    std::vector<ZMFileInfo> fileList;

    // From the "data" member of the file-list reply.
    static ZMFileListResponse initWithListData(const json& data);
};
