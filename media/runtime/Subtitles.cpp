// Subtitle files beside a local movie: a bounded walk below its folder.
#include "media/runtime/Subtitles.h"

#include "core/ZMFunctionTools.h"
#include "media/runtime/RBFileModel.h"
#include "platform/Queues.h"
#include "platform/Scheduler.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zm::media {

namespace {

// An unopenable, oversized or non-regular file gives an empty string, the same as an empty file.
std::string readBounded(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    struct stat st {};
    std::string bytes;
    // Checked on the open descriptor, so the size and kind belong to the very file that is read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kSubtitleMaxBytes) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // A file that shrank or failed midway keeps just the bytes read, without a tail of zeros.
        bytes.resize(got);
    }
    ::close(fd);
    return bytes;
}

// One walk shares its counters across the recursion, so the limits hold for the whole tree, not
// per folder.
struct Walk {
    std::string root;
    std::size_t entries = 0;
    std::vector<RBSubtitleModel> found;

    void visit(const std::string& relative, int depth) {
        const std::string dirPath = relative.empty() ? root : root + "/" + relative;
        DIR* dir = ::opendir(dirPath.c_str());
        if (!dir) return;
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            // This leaves one folder only, but the counters never go down, so each parent stops at
            // its next entry too.
            if (++entries > kSubtitleMaxEntries || found.size() >= kSubtitleMaxFiles) break;
            const std::string rel = relative.empty() ? name : relative + "/" + name;
            auto dot = name.rfind('.');
            const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
            if (ext == "srt" || ext == "SRT" || ext == "ass" || ext == "ASS") {
                RBSubtitleModel m;
                m.name = rel;
                m.type = (ext == "srt" || ext == "SRT") ? 0 : 1;
                // A file whose text fails to decode stays in the list, with empty text.
                if (!decodeUtf16(readBounded(root + "/" + rel), m.subtitleStr)) m.subtitleStr.clear();
                found.push_back(std::move(m));
            }
            struct stat st {};
            // The root is depth 0, so with a limit of 8 the deepest folder opened is at depth 7.
            // lstat reports a link as a link, so a link to a parent folder cannot cause a loop.
            if (depth + 1 < kSubtitleMaxDepth && ::lstat((root + "/" + rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                visit(rel, depth + 1);
        }
        ::closedir(dir);
    }
};

}  // namespace

std::vector<RBSubtitleModel> subtitleFilesBelow(const std::string& folder) {
    Walk w;
    w.root = folder;
    w.visit("", 0);
    return std::move(w.found);
}

}  // namespace zm::media

void ZMFunctionTools::moviePlayerRequestSubtitleWithModel(
    const RBFileModel& model, std::function<void(bool, std::vector<RBSubtitleModel>)> completeBlock) {
    if (!completeBlock) return;
    const std::string path = model.path;
    // The path is copied because the model reference may be gone when the delayed work runs.
    zm::platform::postDelayed(0.2, [path, completeBlock] {
        zm::platform::dispatchGlobal([path, completeBlock] {
            std::vector<RBSubtitleModel> found;
            if (!isStream(path)) {
                auto slash = path.find_last_of('/');
                // "/a/b.mkv" gives "/a", "/b.mkv" gives "/", and a bare "b.mkv" gives ".".
                const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
                found = zm::media::subtitleFilesBelow(folder);
            }
            // A stream also arrives here, reporting true with an empty list.
            zm::platform::postToMain([found = std::move(found), completeBlock]() mutable {
                completeBlock(true, std::move(found));
            });
        });
    });
}
