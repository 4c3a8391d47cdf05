/*
 * Checks how records are filled from JSON replies and how a file's type, cover name and date text
 * are derived. Each test builds a record from a literal reply through a static factory, or sets
 * fields on a bare ZMFileInfo, and then reads plain fields. The common rule is tolerance: a member
 * of the wrong kind, a stray list entry or a number out of range leads to an empty, skipped or
 * clamped value instead of an exception. Date texts depend on the process time zone and are kept
 * in the object once made.
 */
#include "core/Records.h"
#include "core/ZMFunctionTools.h"

#include <gtest/gtest.h>

using json = nlohmann::ordered_json;

TEST(RecordsTest, AccountAndDeviceFromTheirDictionaries) {
    auto a = ZMDorerAccountModel::initWithDicInfo(
        json::parse(R"({"area":"86","email":"a@b.c","phone":"139","userId":"u1","nickName":"N","userImage":"http://x/i.png"})"));
    EXPECT_EQ(a.areaCode, "86");
    EXPECT_EQ(a.phoneNumber, "139");
    EXPECT_EQ(a.userHeaderPath, "http://x/i.png");
    auto d = ZMDeviceInfo::initWithDorerAreaDeviceInfo(json::parse(
        R"({"ip":"192.168.1.5","mac":"AA","deviceName":"nas","deviceNickName":"home","deviceId":"D1","deviceType":"T","uuid":"TUTK1","bc":"B"})"));
    // The reply's names differ from the field names: "uuid" fills device_tutk_uuid and "bc" fills
    // bc_code.
    EXPECT_EQ(d.device_tutk_uuid, "TUTK1");
    EXPECT_EQ(d.bc_code, "B");
    EXPECT_EQ(d.description(), "id=D1,ip==192.168.1.5,mac==AA,dev_name==nas,dev_nick_name==home");
    // The round trip is compared through the encoded form, so it covers whatever encodeWithCoder
    // writes and needs no equality operator on the record.
    auto copy = ZMDeviceInfo::initWithCoder(d.encodeWithCoder());
    EXPECT_EQ(copy.encodeWithCoder(), d.encodeWithCoder());
    // Not a dictionary, or members of the wrong kind: an empty record, no exception.
    auto empty = ZMDeviceInfo::initWithDorerAreaDeviceInfo(json::array({1, 2}));
    EXPECT_TRUE(empty.device_id.empty() && empty.ip.empty());
    // A number is turned into its decimal text, while null and an array count as no text.
    auto odd = ZMDorerAccountModel::initWithDicInfo(json::parse(R"({"phone":13900000000,"email":null,"userId":[1]})"));
    EXPECT_EQ(odd.phoneNumber, "13900000000");
    EXPECT_EQ(odd.email, "");
    EXPECT_EQ(odd.userId, "");
}

TEST(RecordsTest, DetailCapacitiesAreKiBTimes1024AndSaturate) {
    auto d = ZMDeviceDetailInfo::initWithDetailData(json::parse(
        R"({"device_id":"D","free_capacity":1,"total_capacity":"2048","version_flag":"3","upgrade_time":7,
            "mcu_version":"m","custom_code":"c","virtual_ip":"10.0.0.1"})"));
    // Capacities arrive in KiB, as a number or as text: 1 becomes 1024 and "2048" becomes 2097152
    // bytes.
    EXPECT_EQ(d.availableCapacity, 1024);
    EXPECT_EQ(d.totalCapacity, 2048 * 1024);
    EXPECT_EQ(d.version_flag, 3);
    EXPECT_EQ(d.time, 7);
    EXPECT_EQ(d.stmVer, "m");
    EXPECT_EQ(d.unrealIp, "10.0.0.1");
    // Multiplying this value by 1024 would overflow a signed 64-bit integer, so the result has to
    // stop at INT64_MAX.
    auto huge = ZMDeviceDetailInfo::initWithDetailData(json::parse(R"({"total_capacity":9223372036854775807})"));
    EXPECT_EQ(huge.totalCapacity, INT64_MAX);
}

TEST(RecordsTest, StatusReadsUpgradeInfoOnlyForItsStatus) {
    // The template holds upgrade and disk details side by side, so the status number alone decides
    // which of them reach the record.
    const char* reply = R"({"disk_status":{"status":%d,"init_mode":2},
                           "ota_status":{"info":{"size":55,"version":"2.0","description":"new"}}})";
    char buf[256];
    std::snprintf(buf, sizeof buf, reply, 1000);
    auto upgrading = ZMDeviceStatusInfo::initWithStatusData(json::parse(buf), false);
    EXPECT_EQ(upgrading.deviceStatus, 1000);
    EXPECT_EQ(upgrading.fileSize, 55);
    EXPECT_EQ(upgrading.version, "2.0");
    EXPECT_EQ(upgrading.otaDescription, "new");
    // init_mode is 2 in the reply, yet it stays out of the record because status 1000 selects the
    // upgrade details.
    EXPECT_EQ(upgrading.diskMode, 0);
    std::snprintf(buf, sizeof buf, reply, 3001);
    auto init = ZMDeviceStatusInfo::initWithStatusData(json::parse(buf), false);
    EXPECT_EQ(init.diskMode, 2);
    EXPECT_EQ(init.fileSize, 0);
    // The same 3001 reply gives status 0 once the second argument is true.
    auto pool = ZMDeviceStatusInfo::initWithStatusData(json::parse(buf), true);
    EXPECT_EQ(pool.deviceStatus, 0);
    EXPECT_EQ(ZMDeviceStatusInfo::initWithStatusData(json("garbage"), false).deviceStatus, 0);
}

TEST(RecordsTest, DiskListKeepsMountedDisks) {
    // Of the three entries one is mounted, one has is_mount 0 and one is not an object, so a
    // single disk remains.
    auto disks = ZMDiskInfo::mountedDisksFromData(json::parse(
        R"({"disk_list":[{"id":"d1","nick_name":"Disk 1","is_mount":1,"total_capacity":2,"free_capacity":1,"fs_type":"ext4"},
                         {"id":"d2","is_mount":0},"junk"]})"));
    ASSERT_EQ(disks.size(), 1u);
    // The path is a slash followed by the disk's id.
    EXPECT_EQ(disks[0].path, "/d1");
    EXPECT_EQ(disks[0].name, "Disk 1");
    EXPECT_EQ(disks[0].size, 2048);
    EXPECT_EQ(disks[0].availableSize, 1024);
    EXPECT_TRUE(disks[0].isDir);
    EXPECT_EQ(disks[0].fsType, "ext4");
}

TEST(RecordsTest, FileTypeByLowerCasedExtension) {
    // The last extension decides, so "a.tar.gz" is judged by "gz". A name without a dot, or with
    // nothing after it, falls to type 7.
    struct Case {
        const char* name;
        std::uint64_t type;
        const char* cover;
    } cases[] = {
        {"IMG.JPG", 3, "file_image"}, {"a.mp3", 2, "file_music"},      {"clip.ts", 1, "file_movie"},
        {"x.dat", 1, "file_movie"},   {"talk.key", 4, "file_txt"},     {"lib.a", 5, "file_archive"},
        {"README", 7, "file_unknown"}, {"dot.", 7, "file_unknown"},    {"", 7, "file_unknown"},
        {"a.tar.gz", 5, "file_archive"},
    };
    for (const auto& c : cases) {
        ZMFileInfo f;
        EXPECT_EQ(f.acquireFileTypeWithName(c.name), c.type) << c.name;
        EXPECT_EQ(f.defaultCoverImgName, c.cover) << c.name;
        EXPECT_EQ(f.fileType, 0u);  // the caller stores the type
    }
}

TEST(RecordsTest, FileListSkipsHiddenEntriesAndTypesTheRest) {
    auto list = ZMFileListResponse::initWithListData(json::parse(R"({"count":3,"total_count":9,"file_list":[
        {"name":".hidden","size":1},
        {"name":"movie.mkv","size":100,"mtime":1700000000,"path":"/a/movie.mkv","duration":5000,"is_favorites":true},
        {"name":"dir","is_dir":true,"path":"/a/dir"},
        {"name":"live.heic","lp_value":2},
        {"name":"neg.txt","size":-5}, 42]})"));
    // count and totalCount are copied from the reply; they are not the number of entries kept,
    // which is four here.
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(list.totalCount, 9);
    ASSERT_EQ(list.fileList.size(), 4u);
    const auto& m = list.fileList[0];
    EXPECT_EQ(m.fileType, 1u);
    EXPECT_EQ(m.videoDuration, 5000u);
    EXPECT_EQ(m.isFavorites, 1);
    EXPECT_EQ(m.path, "/a/movie.mkv");
    // is_dir settles the type before any extension is looked at.
    EXPECT_EQ(list.fileList[1].fileType, 6u);
    EXPECT_EQ(list.fileList[1].defaultCoverImgName, "file_folder");
    EXPECT_TRUE(list.fileList[2].isLivePhoto);
    EXPECT_EQ(list.fileList[2].livePhotoSubType, 2);
    // The size field is unsigned, so -5 must become 0 instead of wrapping to a huge number.
    EXPECT_EQ(list.fileList[3].size, 0u);
}

TEST(RecordsTest, CreateDateStringIsMadeOnceFromDate) {
    ZMFileInfo f;
    f.date = 0;
    std::string first = f.createDateString();
    // Nineteen characters is the length of a date and time to the second. The text itself would
    // vary with the time zone, so only its length is checked.
    EXPECT_EQ(first.size(), 19u);
    f.date = 1700000000;
    EXPECT_EQ(f.createDateString(), first);  // kept
}

TEST(RecordsTest, DatesBeyondTheCalendarGiveAnEmptyText) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The first value still fits the C calendar structure, whose year counts from 1900, but the
    // full year is above the largest 32-bit int. The second is past what that structure can hold.
    // The third would turn into -1 if it were cast to a signed time, giving a date in 1969.
    for (std::uint64_t mtime : {67768006000000000ull, 70000000000000000ull, 18446744073709551615ull}) {
        ZMFileInfo f;
        f.date = mtime;
        EXPECT_EQ(f.createDateString(), "") << mtime;
        EXPECT_EQ(ZMFunctionTools::timeFromTimestamp(mtime, "yyyy-MM-dd"), "") << mtime;
    }
}
