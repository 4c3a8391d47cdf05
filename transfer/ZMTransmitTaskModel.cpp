/*
 * Works out a cover image name and a kind code for a transfer task, and compares, copies and
 * prints task records. The kind comes from the lower-cased end of the source's name, matched
 * against an ordered suffix table. Reading the cover name also writes fileType into the record, so
 * neither that read nor a copy can be made from a const record. Comparison and printing change
 * nothing.
 */
#include "transfer/ZMTransmitTaskModel.h"

#include "transfer/PathText.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace {

// Suffixes are compared with a lower-cased name, so they must be written in lower case, with their
// dot.
struct CoverRow {
    std::initializer_list<const char*> suffixes;
    const char* name;
    std::uint64_t fileType;
};

// Tested in this order; the first row with a matching suffix wins.
const CoverRow kCoverRows[] = {
    {{".ds_store"}, "file_unknown", 0},
    {{".heic", ".jpg", ".png", ".gif", ".jpeg", ".bmp", ".tiff", ".ico", ".tif", ".tga", ".j2k", ".pcx", ".svg",
      ".jp2", ".dng", ".raw", ".arw", ".webp"},
     "file_image", 3},
    {{".wav", ".mp3", ".mid", ".m3u", ".ram", ".ra", ".ac3", ".wma", ".flac", ".aac", ".m4a", ".ape", ".dts", ".m4r",
      ".mmf", ".mp2", ".ogg"},
     "file_music", 2},
    {{".mpeg", ".asf", ".avi", ".mp4", ".3gp", ".mkv", ".flv", ".mov", ".rmvb", ".ts", ".wmv", ".vob", ".swf", ".m2ts",
      ".dat", ".rm", ".tp", ".mpg"},
     "file_movie", 1},
    {{".doc", ".docx", ".wps"}, "file_doc", 4},
    {{".xls", ".xlsx"}, "file_xls", 4},
    {{".ppt", ".pptx"}, "file_ppt", 4},
    {{".pdf"}, "file_pdf", 4},
    {{".txt", ".rtf"}, "file_txt", 4},
    {{".apk"}, "file_apk", 4},
    {{".ipa"}, "file_ipa", 4},
    {{".psd"}, "file_psd", 4},
    {{".torrent"}, "file_bt", 4},
    {{".c", ".m", ".cp", ".cpp", ".c++", ".cc", ".cxx", ".mm", ".h", ".hpp", ".h++", ".hxx", ".java", ".jav", ".s",
      ".r", ".defs", ".mig", ".exp", ".js", ".jscript", ".css", ".html", ".sh"},
     "file_code", 4},
    {{".exe", ".dll", ".class", ".jar", ".qtz", ".log", ".bat", ".bin", ".ini", ".pem"}, "file_unknown", 4},
    {{".rar", ".zip", ".tar", ".gz", ".tgz", ".a"}, "file_archive", 5},
};

// The size test comes first because the subtraction would wrap for a name shorter than the suffix.
// A name equal to the suffix matches too, as ".ds_store" does.
bool endsWith(const std::string& s, const char* tail) {
    std::string_view t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 can be where char is signed.
std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Two absent texts are equal, but absent and empty are not.
bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

std::string textOrNull(const std::optional<std::string>& t) { return t ? *t : "(null)"; }

}  // namespace

// A directory gets code 6 whatever its name. Otherwise "Clip.TS" becomes "clip.ts", matches ".ts"
// in the movie row and sets fileType to 1. The dot belongs to the match, so "a.m4a" is music and
// does not hit the archive suffix ".a".
std::string ZMTransmitTaskModel::defaultCoverImgName() {
    if (sourceFileIsDir_) {
        fileType_ = 6;
        return "file_folder";
    }
    // A type 5 task is judged by bt_name, not by its source path; an absent text counts as empty.
    const Text& source = taskType_ == 5 ? bt_name_ : srcPath_;
    const std::string name = lowered(zm::transfer::lastPathComponent(source.value_or("")));
    for (const auto& row : kCoverRows) {
        for (const char* suffix : row.suffixes) {
            if (endsWith(name, suffix)) {
                fileType_ = row.fileType;
                return row.name;
            }
        }
    }
    // This name also stands in the table with code 4, for ".exe" among others, so the name alone
    // does not tell the kind.
    fileType_ = 0;
    return "file_unknown";
}

// With fileType still 0 and a source "a.mp3", the copy keeps 0 while this record ends up with 2.
ZMTransmitTaskModel ZMTransmitTaskModel::copyWithZone() {
    // Every field is read before the cover name, whose read then sets this record's fileType; the copy keeps
    // the value read first and stores the name where its getter never looks.
    ZMTransmitTaskModel copy(*this);
    copy.setDefaultCoverImgName(defaultCoverImgName());
    return copy;
}

// Compares only the fields listed here. Records that differ just in completed_time,
// backgroundTaskStatus, fileType, bt_name or isSelected count as equal, so a caller looking for
// changes will not notice those.
bool ZMTransmitTaskModel::isequalToNewTaskModel(const ZMTransmitTaskModel& o) const {
    return errorCode_ == o.errorCode_ && handleType_ == o.handleType_ && speed_ == o.speed_ &&
           total_fileCount_ == o.total_fileCount_ && completed_fileCount_ == o.completed_fileCount_ &&
           completed_dirs_ == o.completed_dirs_ && total_bytes_ == o.total_bytes_ &&
           completed_bytes_ == o.completed_bytes_ && srcBuckedId_ == o.srcBuckedId_ && sameText(srcPath_, o.srcPath_) &&
           desBuckedId_ == o.desBuckedId_ && sameText(desPath_, o.desPath_) && sameText(fileName_, o.fileName_) &&
           sourceFileIsDir_ == o.sourceFileIsDir_ && sameText(deviceId_, o.deviceId_) &&
           sameText(userId_, o.userId_) && startTime_ == o.startTime_ && taskId_ == o.taskId_ &&
           taskStatus_ == o.taskStatus_ && taskType_ == o.taskType_;
}

// The generic lambda lets one helper print each integer width. Absent texts appear as "(null)",
// which keeps them apart from empty ones.
std::string ZMTransmitTaskModel::description() const {
    auto n = [](auto v) { return std::to_string(v); };
    return "\n errorCode___" + n(errorCode_) + " \n speed___" + n(speed_) + " \n taskId___" + n(taskId_) +
           " \n taskStatus__" + n(taskStatus_) + " \n taskType___" + n(taskType_) + " \n backgroundTaskStatus__" +
           n(backgroundTaskStatus_) + " \n srcPath___" + textOrNull(srcPath_) + " \n desPath___" +
           textOrNull(desPath_) + " \n handleType___" + n(handleType_) + " \n sourceFileIsDir__" +
           (sourceFileIsDir_ ? "1" : "0") + " \n startTime___" + n(startTime_) + " \n completed_time___" +
           n(completed_time_) + " \n total_bytes___" + n(total_bytes_) + " \n completed_bytes___" +
           n(completed_bytes_) + " \n total_fileCount___" + n(total_fileCount_) + " \n completed_fileCount___" +
           n(completed_fileCount_) + " \n completed_dirs = " + n(completed_dirs_) + " \n is_efs_task = " +
           n(is_efs_task_) + " \n same_partition_move = " + n(same_partition_move_) + " \n";
}
