// The four diagnostic logs in the data folder's "AppLog". Each entry opens, appends to and closes its file,
// so there is no lock; a log over 10 MiB is dropped before the next entry, and with 300 MiB or less free
// a write drops the log instead of growing it.
#include "core/ZMFunctionTools.h"

#include "core/net/RequestLogText.h"
#include "platform/DateFormatter.h"
#include "platform/DiskSpace.h"
#include "platform/Xdg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

constexpr std::int64_t kLogSizeLimit = 10485760;  // 10 MiB
constexpr double kMinimumFreeMiB = 300.0;

struct LogFile {
    const char* name;
    bool addLineEnd;
};
constexpr LogFile kTutk{"TUTK.txt", true};
constexpr LogFile kTransmit{"DataTransmit.txt", true};
constexpr LogFile kHttp{"HttpRequstLog.txt", false};
constexpr LogFile kWeb{"WebLog.txt", false};

std::string logFilePath(const LogFile& log) { return ZMFunctionTools::appLogPath() + "/" + log.name; }

struct stat statOf(const std::string& path, bool& exists) {
    struct stat st{};
    exists = ::lstat(path.c_str(), &st) == 0;
    return st;
}

std::string folderUnderData(const char* name) {
    std::string path = ZMFunctionTools::ourAppDataArea() + "/" + name;
    zm::platform::makeDirs(path);
    return path;
}

// Only a file is removed; a folder of the same name is left alone (writes into it then fail quietly).
void deleteLogAt(const std::string& path) {
    bool exists = false;
    auto st = statOf(path, exists);
    if (exists && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
}

void judgeLogSizeAt(const std::string& path) {
    bool exists = false;
    auto st = statOf(path, exists);
    if (exists && !S_ISDIR(st.st_mode) && st.st_size > kLogSizeLimit) ::unlink(path.c_str());
}

void deleteLog(const LogFile& log) { deleteLogAt(logFilePath(log)); }
void judgeLogSize(const LogFile& log) { judgeLogSizeAt(logFilePath(log)); }

void writeLog(const LogFile& log, const std::string& text) {
    const std::string path = logFilePath(log);
    double freeMiB = static_cast<double>(ZMFunctionTools::freeDiskSpaceInBytes()) / 1048576.0;
    if (freeMiB <= kMinimumFreeMiB) {
        deleteLogAt(path);
        return;
    }
    judgeLogSizeAt(path);
    std::string line = zm::platform::DateFormatter("yyyy-MM-dd HH:mm:ss").stringFromNow();
    line += "  ";
    // The last guard for secrets: texts that callers pass as they arrived (page requests, replies) too.
    line += zm::net::redactedText(text);
    if (log.addLineEnd) line += "\n";
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;  // the entry is lost
    zm::platform::writeAll(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace

std::int64_t ZMFunctionTools::freeDiskSpaceInBytes() {
    // The file system that holds the data folder, where the logs live.
    return zm::platform::freeSpaceInBytes(zm::platform::dataHome());
}

std::string ZMFunctionTools::appLogPath() { return folderUnderData("AppLog"); }
std::string ZMFunctionTools::qntLogPath() { return folderUnderData("QntLog"); }
std::string ZMFunctionTools::tutkLogPath() { return folderUnderData("TutkLog"); }

void ZMFunctionTools::writeTutkInfoToDownloadDir(const std::string& text) { writeLog(kTutk, text); }
void ZMFunctionTools::deleteTutkFileToDownloadDir() { deleteLog(kTutk); }
void ZMFunctionTools::judgeTutkFileDownloadDirLogSize() { judgeLogSize(kTutk); }

void ZMFunctionTools::writeTransmitFileToDownloadDir(const std::string& text) { writeLog(kTransmit, text); }
void ZMFunctionTools::deleteTransmitFileToDownloadDir() { deleteLog(kTransmit); }
void ZMFunctionTools::judgeTransmitFileDownloadDirLogSize() { judgeLogSize(kTransmit); }

void ZMFunctionTools::writeHttpResponseToDownloadDir(const std::string& text) { writeLog(kHttp, text); }
void ZMFunctionTools::deleteHttpResponseToDownloadDir() { deleteLog(kHttp); }
void ZMFunctionTools::judgeHttpResponseDownloadDirLogSize() { judgeLogSize(kHttp); }

void ZMFunctionTools::writeWebLogToDownloadDir(const std::string& text) { writeLog(kWeb, text); }
void ZMFunctionTools::deleteWebLogToDownloadDir() { deleteLog(kWeb); }
void ZMFunctionTools::judgeWebLogDownloadDirLogSize() { judgeLogSize(kWeb); }
