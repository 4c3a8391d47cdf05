#include "transfer/LogArchive.h"

#include "core/net/RequestLogText.h"

#include <minizip/zip.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace zm::transfer {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadChunk = 1 << 20;
// A line longer than this is masked in pieces of this size.
constexpr std::size_t kMaxLine = 8 << 20;
// Secrets shorter than this are not searched for: they would blank ordinary words.
constexpr std::size_t kMinSecret = 6;

zip_fileinfo infoFor(const struct stat& st) {
    zip_fileinfo zi{};
    std::tm tm{};
    const std::time_t t = st.st_mtime;
    localtime_r(&t, &tm);
    zi.tmz_date.tm_sec = static_cast<uInt>(tm.tm_sec);
    zi.tmz_date.tm_min = static_cast<uInt>(tm.tm_min);
    zi.tmz_date.tm_hour = static_cast<uInt>(tm.tm_hour);
    zi.tmz_date.tm_mday = static_cast<uInt>(tm.tm_mday);
    zi.tmz_date.tm_mon = static_cast<uInt>(tm.tm_mon);
    zi.tmz_date.tm_year = static_cast<uInt>(tm.tm_year + 1900);
    zi.external_fa = (static_cast<uLong>(st.st_mode) & 0777) << 16;
    return zi;
}

// A regular file opened for reading without following a link and without waiting on a pipe.
int openRegular(const std::string& path, struct stat& st) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(zipFile zf, const char* data, std::size_t n) {
    while (n > 0) {
        const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30));
        if (zipWriteInFileInZip(zf, data, piece) != ZIP_OK) return false;
        data += piece;
        n -= piece;
    }
    return true;
}

// Whatever is at the path (a link too) goes first, so nothing outside is written through it.
zipFile openNewArchive(const std::string& archive) {
    ::unlink(archive.c_str());
    return zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
}

enum class Entry { Written, Skipped, Failed };

// One file into the open archive; `mask` set: in whole lines, secrets blanked.
Entry addFile(zipFile zf, const std::string& path, const std::string& name, int method, int level,
              const std::vector<std::string>* secrets) {
    struct stat st {};
    const int fd = openRegular(path, st);
    if (fd < 0) return Entry::Skipped;
    const zip_fileinfo zi = infoFor(st);
    const int zip64 = st.st_size >= 0xffffffffLL ? 1 : 0;
    if (zipOpenNewFileInZip64(zf, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, method, level, zip64) != ZIP_OK) {
        ::close(fd);
        return Entry::Failed;
    }
    bool ok = true;
    std::string pending;  // bytes read but not yet written: the unfinished last line
    std::string chunk(kReadChunk, '\0');
    while (ok) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // What was read stays; the rest of an unreadable file is left out.
            break;
        }
        if (n == 0) break;
        if (!secrets) {
            ok = writeAll(zf, chunk.data(), static_cast<std::size_t>(n));
            continue;
        }
        pending.append(chunk.data(), static_cast<std::size_t>(n));
        std::size_t cut = pending.rfind('\n');
        if (cut == std::string::npos) {
            if (pending.size() < kMaxLine) continue;
            cut = pending.size() - 1;
        }
        const std::string masked = maskSecrets(std::string_view(pending).substr(0, cut + 1), *secrets);
        ok = writeAll(zf, masked.data(), masked.size());
        pending.erase(0, cut + 1);
    }
    if (ok && !pending.empty()) {
        const std::string masked = maskSecrets(pending, *secrets);
        ok = writeAll(zf, masked.data(), masked.size());
    }
    ::close(fd);
    if (zipCloseFileInZip(zf) != ZIP_OK) ok = false;
    return ok ? Entry::Written : Entry::Failed;
}

}  // namespace

std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out = zm::net::redactedText(text);
    for (const auto& secret : secrets) {
        if (secret.size() < kMinSecret) continue;
        for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at))
            out.erase(at, secret.size());
    }
    return out;
}

bool zipFolderContents(const std::string& folder, const std::string& archive, const std::vector<std::string>& secrets,
                       int level) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    std::vector<std::pair<std::string, std::string>> files;  // path, name inside the archive
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        files.emplace_back(it->path().string(), it->path().lexically_relative(folder).generic_string());
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    zipFile zf = openNewArchive(archive);
    if (!zf) return false;
    bool ok = true;
    for (const auto& [path, name] : files)
        if (addFile(zf, path, name, Z_DEFLATED, level, &secrets) == Entry::Failed) {
            ok = false;
            break;
        }
    if (zipClose(zf, nullptr) != ZIP_OK) ok = false;
    return ok;
}

bool zipFiles(const std::vector<std::string>& files, const std::string& archive) {
    zipFile zf = openNewArchive(archive);
    if (!zf) return false;
    bool ok = true;
    for (const auto& path : files) {
        // The archives inside are compressed already: stored as they are.
        if (addFile(zf, path, fs::path(path).filename().string(), 0, 0, nullptr) != Entry::Written) {
            ok = false;
            break;
        }
    }
    if (zipClose(zf, nullptr) != ZIP_OK) ok = false;
    return ok;
}

}  // namespace zm::transfer
