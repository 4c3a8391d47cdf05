// The four diagnostic logs in the data folder's "AppLog". Each entry opens, appends to and closes its file,
// so there is no lock; a log over 10 MiB is dropped before the next entry, and with 300 MiB or less free
// a write drops the log instead of growing it.
#include "core/ZMFunctionTools.h"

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

std::string folderUnderData(const char* name) {
    std::string path = ZMFunctionTools::ourAppDataArea() + "/" + name;
    zm::platform::makeDirs(path);
    return path;
}

void deleteLog(const LogFile& log) {
    std::string path = logFilePath(log);
    struct stat st{};
    // Only a file is removed; a folder of the same name is left alone (writes into it then fail quietly).
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
}

void judgeLogSize(const LogFile& log) {
    std::string path = logFilePath(log);
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    if (st.st_size > kLogSizeLimit) ::unlink(path.c_str());
}

void writeLog(const LogFile& log, const std::string& text) {
    double freeMiB = static_cast<double>(ZMFunctionTools::freeDiskSpaceInBytes()) / 1048576.0;
    if (freeMiB <= kMinimumFreeMiB) {
        deleteLog(log);
        return;
    }
    judgeLogSize(log);
    std::string line = zm::platform::DateFormatter("yyyy-MM-dd HH:mm:ss").stringFromNow();
    line += "  ";
    line += text;
    if (log.addLineEnd) line += "\n";
    int fd = ::open(logFilePath(log).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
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
