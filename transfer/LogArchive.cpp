#include "transfer/LogArchive.h"

#include "core/net/RequestLogText.h"

#include <minizip/zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace zm::transfer {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadChunk = 1 << 20;
// A line longer than this is masked in pieces of about this size.
constexpr std::size_t kMaxLine = 8 << 20;
// Secrets shorter than this are not searched for: they would blank ordinary words.
constexpr std::size_t kMinSecret = 6;

// Erases every copy of the secrets from text that comes in pieces: also a copy that an erasure joins from the
// text around it ("abcabcdefdef" without "abcdef" is empty) and one across two pieces. Each byte kept is
// stored with the matcher's state after it, so a secret completed at the end is popped at once and the
// matching goes on from the state before it; nothing kept ever holds a copy.
class SecretEraser {
public:
    explicit SecretEraser(const std::vector<std::string>& secrets) {
        nodes_.emplace_back();
        for (const auto& secret : secrets) {
            if (secret.size() < kMinSecret) continue;
            int n = 0;
            for (unsigned char c : secret) {
                if (nodes_[n].next[c] == 0) {
                    nodes_[n].next[c] = static_cast<int>(nodes_.size());
                    const int depth = nodes_[n].depth + 1;
                    nodes_.emplace_back();
                    nodes_.back().depth = depth;
                }
                n = nodes_[n].next[c];
            }
            nodes_[n].match = static_cast<int>(secret.size());
        }
        // Breadth first: each node's missing moves are those of its longest proper suffix in the trie.
        std::vector<int> order{0};
        for (std::size_t i = 0; i < order.size(); ++i) {
            const int n = order[i];
            const int fail = nodes_[n].fail;
            nodes_[n].match = std::max(nodes_[n].match, n == 0 ? 0 : nodes_[fail].match);
            for (int c = 0; c < 256; ++c) {
                int& to = nodes_[n].next[c];
                if (to != 0) {
                    nodes_[to].fail = n == 0 ? 0 : nodes_[fail].next[c];
                    order.push_back(to);
                } else {
                    to = n == 0 ? 0 : nodes_[fail].next[c];
                }
            }
        }
    }

    void push(std::string_view text) {
        if (nodes_.size() == 1) {
            out_.append(text);
            return;
        }
        out_.reserve(out_.size() + text.size());
        states_.reserve(out_.size() + text.size());
        int state = states_.empty() ? base_ : states_.back();
        for (unsigned char c : text) {
            state = nodes_[state].next[c];
            out_.push_back(static_cast<char>(c));
            states_.push_back(state);
            if (const int len = nodes_[state].match) {
                // A secret that began in text handed out already loses its end: no copy leaves either way.
                const std::size_t pop = std::min<std::size_t>(static_cast<std::size_t>(len), out_.size());
                out_.resize(out_.size() - pop);
                states_.resize(states_.size() - pop);
                state = states_.empty() ? base_ : states_.back();
            }
        }
    }

    // Hands out the text kept so far. `holdPartial` keeps back the end that may still lose bytes to a secret
    // completed by the next piece: all after the last byte where no secret was begun, unless that end is over
    // the line bound, then only the secret begun last.
    std::string take(bool holdPartial) {
        std::size_t cut = out_.size();
        if (holdPartial && !states_.empty()) {
            while (cut > 0 && states_[cut - 1] != 0) --cut;
            if (out_.size() - cut > kMaxLine) cut = out_.size() - static_cast<std::size_t>(nodes_[states_.back()].depth);
        }
        if (cut > 0 && !states_.empty()) base_ = states_[cut - 1];
        std::string done = out_.substr(0, cut);
        out_.erase(0, cut);
        if (!states_.empty()) states_.erase(states_.begin(), states_.begin() + static_cast<std::ptrdiff_t>(cut));
        return done;
    }

private:
    struct Node {
        std::array<int, 256> next{};
        int fail = 0;
        int depth = 0;
        int match = 0;  // length of the longest secret that ends here
    };
    std::vector<Node> nodes_;
    std::string out_;
    std::vector<int> states_;
    int base_ = 0;  // the state after the text handed out
};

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
    std::optional<SecretEraser> eraser;
    if (secrets) eraser.emplace(*secrets);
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
        eraser->push(zm::net::redactedText(std::string_view(pending).substr(0, cut + 1)));
        const std::string masked = eraser->take(true);
        ok = writeAll(zf, masked.data(), masked.size());
        pending.erase(0, cut + 1);
    }
    if (ok && eraser) {
        eraser->push(zm::net::redactedText(pending));
        const std::string masked = eraser->take(false);
        ok = writeAll(zf, masked.data(), masked.size());
    }
    ::close(fd);
    if (zipCloseFileInZip(zf) != ZIP_OK) ok = false;
    return ok ? Entry::Written : Entry::Failed;
}

}  // namespace

std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets) {
    SecretEraser eraser(secrets);
    eraser.push(zm::net::redactedText(text));
    return eraser.take(false);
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
