/*
 * Gets one file from the user and loads a file into memory under a size bound. The panel runs from
 * the main queue, and its outcome goes either to `reply` as an error or to `then` as a path.
 * Reading is a separate blocking step that reports through its return value, and the extension
 * helpers work on text alone.
 */
#include "transfer/PickedFile.h"

#include "platform/Scheduler.h"
#include "transfer/ZMFilePanel.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zm::transfer {

void pickOneFile(const std::vector<std::string>& extensions, ZMFunctionTools::CommandReplyBlock reply,
                 std::function<void(const std::string& path)> then) {
    // An empty `reply` becomes a no-op, so the branches below can call it unchecked.
    if (!reply) reply = [](std::int64_t, const ZMFunctionTools::json&, const std::string&) {};
    zm::platform::postToMain([extensions, reply, then = std::move(then)] {
        FilePanel::Options options;
        options.canChooseFiles = true;
        options.canChooseDirectories = false;
        options.allowsMultipleSelection = false;
        options.canCreateDirectories = false;
        options.prompt = ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("upload_select_all");
        options.extensions = extensions;
        filePanel()->run(options, [reply, then](std::optional<std::vector<std::string>> chosen) {
            auto& tools = ZMFunctionTools::shareFunctionTools();
            if (!chosen) {
                reply(-20003, ZMFunctionTools::json::object(), tools.localizedStringFromKeyString("file_operate_cancel"));
                return;
            }
            if (chosen->size() != 1 || chosen->front().empty()) {
                reply(-20006, ZMFunctionTools::json::object(),
                      tools.localizedStringFromKeyString("file_selected_cannot_empty"));
                return;
            }
            then(chosen->front());
        });
    });
}

ReadResult readPickedFile(const std::string& path, std::uint64_t maxBytes, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    // Not blocking: a pipe put where the file was must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ReadResult::Unreadable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::Unreadable;
    }
    // Refuses a large file before any memory is taken for it. The size can still change
    // afterwards, so the loop counts for itself.
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return ReadResult::TooLarge;
    }
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // One byte more than allowed tells a file that grew past the bound since it was measured.
    while (true) {
        // A full buffer must grow first, as a read of length 0 returns 0 and would pass for the
        // end of the file. With maxBytes 10 and a 10-byte file it grows by one: a read of 0 ends
        // with Ok, a read of 1 makes `got` 11 and ends as TooLarge.
        if (got == bytes.size()) {
            if (got > maxBytes) break;
            bytes.resize(got + std::min<std::uint64_t>(maxBytes + 1 - got, 1 << 20));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            bytes.clear();
            return ReadResult::Unreadable;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Drops the zero bytes left at the end when the file was shorter than the buffer.
    bytes.resize(got);
    if (got > maxBytes) {
        bytes.clear();
        return ReadResult::TooLarge;
    }
    return ReadResult::Ok;
}

const std::vector<std::string>& pictureExtensions() {
    static const std::vector<std::string> list{"png", "jpg", "jpeg", "jpe", "webp", "tif", "tiff", "svg",
                                               "bmp", "dng", "cr2", "cr3", "crw", "nef", "nrw", "arw",
                                               "srf", "sr2", "raf", "orf", "rw2", "pef", "srw", "raw"};
    return list;
}

std::string lowerExtension(const std::string& path) {
    // The folder part goes first, so that "/a.b/c" does not yield "b/c".
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".png" gives "", while "x.tar.GZ" gives
    // "gz".
    if (dot == std::string::npos || dot == 0) return "";
    std::string ext = name.substr(dot + 1);
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

}  // namespace zm::transfer
