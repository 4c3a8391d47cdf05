/*
 * Builds the records from JSON replies and from archived JSON. The factories start from a default
 * record and fill it through the lenient readers of zm::jsonv, so a missing or unfit member shows
 * up as an empty value and not as an error. The two list readers walk an array and drop the
 * entries that don't qualify; the file list does so through initWithFileListEntry(), which settles
 * the file type first because later fields depend on it. Capacities in device replies are turned
 * from KiB into bytes on the way in.
 */
#include "core/Records.h"

#include "core/JsonValues.h"
#include "core/ZMSDKTools.h"
#include "platform/DateFormatter.h"

#include <algorithm>
#include <limits>

using zm::jsonv::integer;
using zm::jsonv::member;
using zm::jsonv::text;
using zm::jsonv::truth;
using zm::jsonv::unsignedInteger;

namespace {

// Clamps where a plain cast would keep the low 32 bits: 5000000000 gives 2147483647, not
// 705032704.
std::int32_t i32(const nlohmann::ordered_json& o, const char* key) {
    auto v = integer(o, key);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max()));
}

// Saturates because signed overflow is undefined: 2 gives 2048, and a huge count stays at the
// 64-bit limit.
std::int64_t kibToBytes(const nlohmann::ordered_json& o, const char* key) {
    return zm::jsonv::saturatingMultiply(integer(o, key), 1024);
}

// The comparison is exact, so the caller has to bring `ext` to lower case first.
bool contains(const std::vector<std::string>& list, const std::string& ext) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace

ZMDorerAccountModel ZMDorerAccountModel::initWithDicInfo(const json& dic) {
    ZMDorerAccountModel m;
    if (!dic.is_object()) return m;
    m.areaCode = text(dic, "area");
    m.email = text(dic, "email");
    m.phoneNumber = text(dic, "phone");
    m.userId = text(dic, "userId");
    m.nickName = text(dic, "nickName");
    m.userHeaderPath = text(dic, "userImage");
    return m;
}

// online, device_shortMac, both capacities and isLastDevice have no key here and keep their
// defaults.
ZMDeviceInfo ZMDeviceInfo::initWithDorerAreaDeviceInfo(const json& dic) {
    ZMDeviceInfo d;
    if (!dic.is_object()) return d;
    d.ip = text(dic, "ip");
    d.mac = text(dic, "mac");
    d.dev_name = text(dic, "deviceName");
    d.device_nick_name = text(dic, "deviceNickName");
    d.device_id = text(dic, "deviceId");
    d.device_type = text(dic, "deviceType");
    d.device_tutk_uuid = text(dic, "uuid");
    d.bc_code = text(dic, "bc");
    return d;
}

// Both kinds of dictionary share one reader, so a key changed there changes for both.
ZMDeviceInfo ZMDeviceInfo::initWithLocalAreaDeviceInfo(const json& dic) { return initWithDorerAreaDeviceInfo(dic); }

// The keys are the field names, not those of the page's dictionary ("dev_name" against
// "deviceName"), so an archive has to go back through initWithCoder(). A key renamed here must be
// renamed there too, and archives stored earlier would then read as empty for that field.
ZMDeviceInfo::json ZMDeviceInfo::encodeWithCoder() const {
    json a = json::object();
    a["ip"] = ip;
    a["mac"] = mac;
    a["dev_name"] = dev_name;
    a["device_nick_name"] = device_nick_name;
    a["device_id"] = device_id;
    a["device_type"] = device_type;
    a["online"] = online;
    a["device_shortMac"] = device_shortMac;
    a["device_tutk_uuid"] = device_tutk_uuid;
    a["bc_code"] = bc_code;
    a["totalCapacity"] = totalCapacity;
    a["availableCapacity"] = availableCapacity;
    a["isLastDevice"] = isLastDevice;
    return a;
}

// A key that an archive lacks gives the empty value, so a field can be added without making stored
// archives unreadable.
ZMDeviceInfo ZMDeviceInfo::initWithCoder(const json& a) {
    ZMDeviceInfo d;
    if (!a.is_object()) return d;
    d.ip = text(a, "ip");
    d.mac = text(a, "mac");
    d.dev_name = text(a, "dev_name");
    d.device_nick_name = text(a, "device_nick_name");
    d.device_id = text(a, "device_id");
    d.device_type = text(a, "device_type");
    d.online = truth(a, "online");
    d.device_shortMac = text(a, "device_shortMac");
    d.device_tutk_uuid = text(a, "device_tutk_uuid");
    d.bc_code = text(a, "bc_code");
    d.totalCapacity = integer(a, "totalCapacity");
    d.availableCapacity = integer(a, "availableCapacity");
    d.isLastDevice = truth(a, "isLastDevice");
    return d;
}

std::string ZMDeviceInfo::description() const {
    return "id=" + device_id + ",ip==" + ip + ",mac==" + mac + ",dev_name==" + dev_name +
           ",dev_nick_name==" + device_nick_name;
}

// nickName isn't read from the reply and stays empty.
ZMDeviceDetailInfo ZMDeviceDetailInfo::initWithDetailData(const json& data) {
    ZMDeviceDetailInfo d;
    if (!data.is_object()) return d;
    d.device_id = text(data, "device_id");
    d.model_name = text(data, "model_name");
    d.device_name = text(data, "device_name");
    d.device_model = text(data, "device_model");
    d.customCode = text(data, "custom_code");
    d.versionCode = text(data, "version_code");
    d.mac = text(data, "mac");
    d.wan_wired_ip = text(data, "wan_wired_ip");
    d.wan_wired_mask = text(data, "wan_wired_mask");
    d.version_flag = i32(data, "version_flag");
    d.time = i32(data, "upgrade_time");
    d.stmVer = text(data, "mcu_version");
    d.fw_version = text(data, "fw_version");
    d.dns1 = text(data, "dns1");
    d.dns2 = text(data, "dns2");
    d.gateway = text(data, "gateway");
    d.totalCapacity = kibToBytes(data, "total_capacity");
    d.availableCapacity = kibToBytes(data, "free_capacity");
    d.unrealIp = text(data, "virtual_ip");
    return d;
}

ZMDeviceStatusInfo ZMDeviceStatusInfo::initWithStatusData(const json& data, bool hasStoragePoolCapability) {
    ZMDeviceStatusInfo s;
    const json& disk = member(data, "disk_status");
    // With the storage-pool capability the status is forced to 0, so neither branch below runs and
    // the fields they fill keep their defaults.
    s.deviceStatus = hasStoragePoolCapability ? 0 : integer(disk, "status");
    if (s.deviceStatus == 3001) s.diskMode = i32(disk, "init_mode");
    if (s.deviceStatus == 1000) {
        // member() passes a null on, so a reply without either level needs no check and gives 0
        // and empty texts.
        const json& info = member(member(data, "ota_status"), "info");
        s.fileSize = integer(info, "size");
        s.version = text(info, "version");
        s.otaDescription = text(info, "description");
    }
    return s;
}

std::vector<ZMDiskInfo> ZMDiskInfo::mountedDisksFromData(const json& data) {
    std::vector<ZMDiskInfo> disks;
    const json& list = member(data, "disk_list");
    if (!list.is_array()) return disks;
    for (const auto& e : list) {
        // Read through integer(), so 1, "1" and true all count as mounted.
        if (!e.is_object() || integer(e, "is_mount") != 1) continue;
        ZMDiskInfo d;
        auto total = kibToBytes(e, "total_capacity");
        auto free = kibToBytes(e, "free_capacity");
        // A negative capacity would turn into an enormous unsigned number in the cast, so it
        // becomes 0.
        d.total_size = total < 0 ? 0 : static_cast<std::uint64_t>(total);
        d.free_size = free < 0 ? 0 : static_cast<std::uint64_t>(free);
        d.disk_name = text(e, "name");
        d.disk_path = text(e, "path");
        d.fsType = text(e, "fs_type");
        d.dev = text(e, "dev");
        d.nickname = text(e, "nick_name");
        d.diskId = text(e, "id");
        d.rw = i32(e, "rw_status");
        d.diskType = i32(e, "disk_type");
        d.isSysDisk = i32(e, "is_system_disk");
        d.isExtDisk = i32(e, "is_external_disk");
        d.is_format = i32(e, "is_format");
        d.is_mounted = i32(e, "is_mount");
        d.rdev = text(e, "rdev");
        d.model = text(e, "model");
        // The way back to signed can't overflow, as total_size was made from a non-negative int64.
        d.size = static_cast<std::int64_t>(d.total_size);
        d.availableSize = static_cast<std::int64_t>(d.free_size);
        // Built from the id and separate from disk_path: the id "7" gives "/7".
        d.path = "/" + d.diskId;
        d.name = d.nickname;
        d.isDir = true;
        disks.push_back(std::move(d));
    }
    return disks;
}

std::uint64_t ZMFileInfo::acquireFileTypeWithName(const std::string& fileName) {
    std::string lower = fileName;
    // Passing unsigned char matters: std::tolower is undefined for a negative char, which bytes of
    // UTF-8 names can be.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Just the part after the last dot counts: "a.TAR.GZ" gives "gz", and "README" gives "".
    auto dot = lower.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : lower.substr(dot + 1);
    struct Rule {
        const std::vector<std::string>& list;
        std::uint64_t type;
        const char* cover;
    };
    // The rules are tried in order, so an extension found in two lists gets the earlier type.
    const Rule rules[] = {{ZMSDKTools::picExtensions(), Picture, "file_image"},
                          {ZMSDKTools::musicExtensions(), Music, "file_music"},
                          {ZMSDKTools::movieExtensions(), Movie, "file_movie"},
                          {ZMSDKTools::documentExtensions(), Document, "file_txt"},
                          {ZMSDKTools::compressExtensions(), Archive, "file_archive"}};
    // A name without a dot, or one ending in a dot, has no extension and falls through to Other.
    if (!ext.empty()) {
        for (const auto& r : rules) {
            if (contains(r.list, ext)) {
                defaultCoverImgName = r.cover;
                return r.type;
            }
        }
    }
    defaultCoverImgName = "file_unknown";
    return Other;
}

// Because the text is kept, a change of `date` after the first call doesn't show until
// setCreateDateString("") empties it. The date is capped at the signed 64-bit maximum before the
// cast to time_t, so a huge value can't turn negative. The call writes to the record, so threads
// sharing one need a lock of their own.
const std::string& ZMFileInfo::createDateString() {
    if (createDateString_.empty())
        createDateString_ = zm::platform::DateFormatter(fullDateFormatter())
                                .stringFromDate(static_cast<std::time_t>(std::min<std::uint64_t>(
                                    date, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))));
    return createDateString_;
}

bool ZMFileInfo::initWithFileListEntry(const json& entry, ZMFileInfo& f) {
    if (!entry.is_object()) return false;
    std::string name = text(entry, "name");
    if (!name.empty() && name[0] == '.') return false;
    // Clears whatever the caller's record held, including a kept date text. It comes after both
    // tests, so a skipped entry leaves the record untouched.
    f = ZMFileInfo();
    f.size = unsignedInteger(entry, "size");
    f.date = unsignedInteger(entry, "mtime");
    f.name = name;
    f.path = text(entry, "path");
    // Tested before the extension, so a folder named "trip.jpg" stays a folder.
    if (truth(entry, "is_dir")) {
        f.fileType = Folder;
        f.defaultCoverImgName = "file_folder";
    } else {
        f.fileType = f.acquireFileTypeWithName(name);
    }
    f.isFavorites = truth(entry, "is_favorites") ? 1 : 0;
    // Depends on fileType set above. For other types these fields keep their defaults even when
    // the entry carries the members.
    if (f.fileType == Picture) {
        f.livePhotoSubType = i32(entry, "lp_value");
        f.isLivePhoto = f.livePhotoSubType >= 1;
    } else if (f.fileType == Movie) {
        f.videoDuration = unsignedInteger(entry, "duration");
    }
    return true;
}

// count and totalCount are the reply's own figures and aren't adjusted for skipped entries: a
// reply with count 3, one of them named ".cache", gives a fileList of 2.
ZMFileListResponse ZMFileListResponse::initWithListData(const json& data) {
    ZMFileListResponse r;
    r.count = i32(data, "count");
    r.totalCount = i32(data, "total_count");
    const json& list = member(data, "file_list");
    if (list.is_array()) {
        for (const auto& e : list) {
            ZMFileInfo f;
            if (ZMFileInfo::initWithFileListEntry(e, f)) r.fileList.push_back(std::move(f));
        }
    }
    return r;
}
