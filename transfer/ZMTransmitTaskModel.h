#pragma once
// One transfer task: a row of the middleware's task list, or a task about to be added. Texts may be absent
// (nullopt), which differs from empty for equality and copies.
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One failed file of a task; nothing makes one yet.
class ZMErrorTaksModel {
public:
    std::int32_t errCode() const { return errCode_; }
    void setErrCode(std::int32_t v) { errCode_ = v; }
    std::int32_t isDir() const { return isDir_; }
    void setIsDir(std::int32_t v) { isDir_ = v; }
    const std::optional<std::string>& path() const { return path_; }
    void setPath(std::optional<std::string> v) { path_ = std::move(v); }

private:
    std::int32_t errCode_ = 0;
    std::int32_t isDir_ = 0;
    std::optional<std::string> path_;
};

class ZMTransmitTaskModel {
public:
    using Text = std::optional<std::string>;
    using Object = std::shared_ptr<void>;
    using List = std::vector<std::any>;

#define ZM_TASK_FIELD(Type, name, Setter, init)        \
public:                                                 \
    const Type& name() const { return name##_; }        \
    void Setter(Type v) { name##_ = std::move(v); }     \
                                                        \
private:                                                \
    Type name##_ = init;

    ZM_TASK_FIELD(bool, singleStopOrWaitTask, setSingleStopOrWaitTask, false)
    ZM_TASK_FIELD(std::int64_t, errorTryCount, setErrorTryCount, 0)
    // 0 download, 1 upload, 3 and 4 device-side copy and move, 5 BT.
    ZM_TASK_FIELD(std::uint64_t, taskType, setTaskType, 0)
    // The middleware's status; 0 is running.
    ZM_TASK_FIELD(std::uint64_t, taskStatus, setTaskStatus, 0)
    ZM_TASK_FIELD(std::uint64_t, backgroundTaskStatus, setBackgroundTaskStatus, 0)
    ZM_TASK_FIELD(std::uint64_t, handleType, setHandleType, 0)
    // Kind of the source (the device file record's codes, 0 for a kind the cover table does not name); set by
    // defaultCoverImgName().
    ZM_TASK_FIELD(std::uint64_t, fileType, setFileType, 0)
    ZM_TASK_FIELD(bool, autoTransformHeicToJpg, setAutoTransformHeicToJpg, false)
    ZM_TASK_FIELD(std::int32_t, taskId, setTaskId, 0)
    ZM_TASK_FIELD(std::int32_t, is_efs_task, setIs_efs_task, 0)
    ZM_TASK_FIELD(std::int32_t, same_partition_move, setSame_partition_move, 0)
    ZM_TASK_FIELD(std::int64_t, add_time, setAdd_time, 0)
    ZM_TASK_FIELD(std::int64_t, startTime, setStartTime, 0)
    ZM_TASK_FIELD(std::int64_t, completed_time, setCompleted_time, 0)
    ZM_TASK_FIELD(std::int64_t, consume_time, setConsume_time, 0)
    // Bytes per second.
    ZM_TASK_FIELD(std::uint32_t, speed, setSpeed, 0)
    ZM_TASK_FIELD(bool, sourceFileIsDir, setSourceFileIsDir, false)
    ZM_TASK_FIELD(Text, title, setTitle, std::nullopt)
    ZM_TASK_FIELD(Text, userId, setUserId, std::nullopt)
    ZM_TASK_FIELD(Text, deviceId, setDeviceId, std::nullopt)
    ZM_TASK_FIELD(Text, fileName, setFileName, std::nullopt)
    ZM_TASK_FIELD(Text, desPath, setDesPath, std::nullopt)
    ZM_TASK_FIELD(std::int32_t, desBuckedId, setDesBuckedId, 0)
    // Local path for uploads, device path otherwise.
    ZM_TASK_FIELD(Text, srcPath, setSrcPath, std::nullopt)
    ZM_TASK_FIELD(std::int32_t, srcBuckedId, setSrcBuckedId, 0)
    ZM_TASK_FIELD(std::uint64_t, completed_bytes, setCompleted_bytes, 0)
    ZM_TASK_FIELD(std::uint64_t, total_bytes, setTotal_bytes, 0)
    ZM_TASK_FIELD(std::int32_t, completed_fileCount, setCompleted_fileCount, 0)
    ZM_TASK_FIELD(std::int32_t, total_fileCount, setTotal_fileCount, 0)
    ZM_TASK_FIELD(std::int32_t, completed_dirs, setCompleted_dirs, 0)
    ZM_TASK_FIELD(std::int32_t, errorCode, setErrorCode, 0)
    ZM_TASK_FIELD(List, errList, setErrList, {})
    ZM_TASK_FIELD(bool, isSelected, setIsSelected, false)
    ZM_TASK_FIELD(bool, inControlStatus, setInControlStatus, false)
    ZM_TASK_FIELD(Object, asset, setAsset, nullptr)
    ZM_TASK_FIELD(Object, assetReadHandle, setAssetReadHandle, nullptr)
    ZM_TASK_FIELD(List, assets, setAssets, {})
    ZM_TASK_FIELD(std::int32_t, backupType, setBackupType, 0)
    ZM_TASK_FIELD(Object, ipodMediaHandle, setIpodMediaHandle, nullptr)
    ZM_TASK_FIELD(Object, normalFileHandle, setNormalFileHandle, nullptr)
    ZM_TASK_FIELD(Text, bt_taskId, setBt_taskId, std::nullopt)
    ZM_TASK_FIELD(Text, bt_name, setBt_name, std::nullopt)
    ZM_TASK_FIELD(Text, shareKey, setShareKey, std::nullopt)
    ZM_TASK_FIELD(Text, shareName, setShareName, std::nullopt)
    ZM_TASK_FIELD(Text, sharePath, setSharePath, std::nullopt)

#undef ZM_TASK_FIELD

public:
    // Cover image name of the source's kind, computed on every read; sets fileType as it goes.
    std::string defaultCoverImgName();
    // Kept, but never read back: the getter always computes.
    void setDefaultCoverImgName(Text v) { storedCoverImgName_ = std::move(v); }

    // The copy (reading the cover name of this record on the way, which sets its fileType).
    ZMTransmitTaskModel copyWithZone();
    bool isequalToNewTaskModel(const ZMTransmitTaskModel& other) const;
    // Multi-line text for logs.
    std::string description() const;

private:
    Text storedCoverImgName_;
};
