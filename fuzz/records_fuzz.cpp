// The records made from reply data: the input is read as a reply would be, and its object and each of its
// members are handed to every record reader.
#include "FuzzSupport.h"
#include "core/Records.h"
#include "core/ZMSDKTools.h"

namespace {

void readAll(const nlohmann::ordered_json& v) {
    (void)ZMDorerAccountModel::initWithDicInfo(v);
    auto a = ZMDeviceInfo::initWithDorerAreaDeviceInfo(v);
    auto b = ZMDeviceInfo::initWithLocalAreaDeviceInfo(v);
    (void)a.description();
    (void)ZMDeviceInfo::initWithCoder(b.encodeWithCoder());
    (void)ZMDeviceInfo::initWithCoder(v);
    (void)ZMDeviceDetailInfo::initWithDetailData(v);
    (void)ZMDeviceStatusInfo::initWithStatusData(v, false);
    (void)ZMDeviceStatusInfo::initWithStatusData(v, true);
    (void)ZMDiskInfo::mountedDisksFromData(v);
    ZMFileInfo f;
    if (ZMFileInfo::initWithFileListEntry(v, f)) (void)f.createDateString();
    for (auto& file : ZMFileListResponse::initWithListData(v).fileList) {
        (void)file.createDateString();
        (void)file.acquireFileTypeWithName(file.name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    zm::fuzz::home();
    auto object = ZMSDKTools::jsonDataToDictionary(zm::fuzz::text(data, size));
    if (!object) return 0;
    readAll(*object);
    for (auto& [key, member] : object->items()) readAll(member);
    return 0;
}
