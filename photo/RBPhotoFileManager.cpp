/*
 * Keeps photos on disk in one folder per level (0 original, 1 middle, 2 small) under hashed names,
 * and makes small pictures on a serial queue. A thumbnail request tries the stored small level
 * first, then goes to costlier sources, and stores what it produces for the next request. Readers
 * and writers of the cache share one lock, and a cancel works through a generation counter for
 * queued work and a flag for a running download. Saving a photo for the user goes to the downloads
 * folder instead, under a readable name that is not yet taken.
 */
#include "photo/RBPhotoFileManager.h"

#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "photo/PhotoImage.h"
#include "photo/RBJPEGThumbFileParser.h"
#include "platform/SafeFileName.h"
#include "platform/Scheduler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

namespace {

// lstat doesn't follow links, so even a dangling symbolic link counts as an occupied name.
bool fileExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Gives "jpg" for "/x/IMG.JPG?w=1" and nothing for "/a.b/photo", where the last dot belongs to a
// folder.
std::string lowerExtension(const std::string& path) {
    auto slash = path.find_last_of('/');
    auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    auto q = ext.find_first_of("?#");
    if (q != std::string::npos) ext.resize(q);
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes;
    // hence the cast.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// What the header read gave, as a picture the small level may hold: a JFIF pixel block made into a thumbnail,
// an embedded JPEG only when it decodes. Nothing else is a result, so the whole file is fetched instead.
std::optional<std::string> usableHeaderThumbnail(const RBJPEGThumbFileParser& parser, std::optional<std::string> read) {
    if (!read) return std::nullopt;
    // A positive width marks the bytes as raw pixels, which must be built into a picture before
    // anyone can decode them.
    if (parser.pixelBlockWidth() > 0)
        return zm::photo::pixelBlockThumbnail(*read, parser.pixelBlockWidth(), parser.pixelBlockHeight());
    if (!zm::photo::isDecodablePicture(*read)) return std::nullopt;
    return read;
}

}  // namespace

std::optional<std::string> readPhotoFile(const std::string& path, std::int64_t maxBytes) {
    // Not blocking on the open, so a FIFO at the path is refused below rather than waited for.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // The checks use the open descriptor, so they concern the very file that is read, even if the
    // path is replaced meanwhile. Folders, devices and files above maxBytes are refused before any
    // memory is taken.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    // At most the size found here, however the file grows meanwhile.
    std::string out;
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
        ssize_t r = ::read(fd, out.data() + got, out.size() - got);
        if (r < 0 && errno == EINTR) continue;
        // A file that shrank since the size check ends the loop early, and the result is cut to
        // the bytes read.
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    out.resize(got);
    return out;
}

// Writes a temporary file beside the target and links it to the final name. It must be in the same
// folder because a hard link can't cross file systems. Removing the temporary name afterwards
// suits both outcomes: on success the data lives on under the final name, on failure nothing is
// left.
bool writeNewFileExclusively(const std::string& path, const std::string& data, unsigned mode) {
    auto slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    static std::atomic<unsigned> counter{0};
    // The process id separates running programs and the counter separates threads, so simultaneous
    // writers don't share a temporary file.
    std::string tmp = dir + "/.zm-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".part";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    size_t sent = 0;
    bool ok = true;
    while (sent < data.size()) {
        ssize_t r = ::write(fd, data.data() + sent, data.size() - sent);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            ok = false;
            break;
        }
        sent += static_cast<size_t>(r);
    }
    // The system call stands before "&& ok" so that it runs even after a failed write; in the next
    // line this order makes sure the descriptor is closed.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // link() refuses an existing name, so the file appears whole and never over another one.
    ok = ok && ::link(tmp.c_str(), path.c_str()) == 0;
    ::unlink(tmp.c_str());
    return ok;
}

RBPhotoFileManager& RBPhotoFileManager::sharePhotoManager() {
    static RBPhotoFileManager* m = new RBPhotoFileManager();
    return *m;
}

RBPhotoFileManager::RBPhotoFileManager()
    : thumbImgQueue_(std::make_unique<zm::platform::SerialQueue>("thumbImgQueue")),
      thumbGeneration_(std::make_shared<std::atomic<unsigned>>(0)) {}

// Queued work is cancelled first, and the queue is released in the body because its tasks use the
// other members, which are destroyed only after it.
RBPhotoFileManager::~RBPhotoFileManager() {
    cancelAllAcquireThumbImgTask();
    thumbImgQueue_.reset();
}

// An unknown level gives an empty path, which the store and readLevel take as a refusal.
std::string RBPhotoFileManager::cacheDirPathForPhotoType(std::int64_t photoType) {
    switch (photoType) {
        case 0: return ZMFunctionTools::orignImageCacheFolderPath();
        case 1: return ZMFunctionTools::middleImageCacheFolderPath();
        case 2: return ZMFunctionTools::smallImageCacheFolderPath();
        default: return "";
    }
}

// The device path comes first and the address is only a fallback, so a photo keeps its cache name
// when its address changes.
std::string RBPhotoFileManager::storageNameFor(const RBFileModel& m) {
    return ZMSDKTools::md5ForString(!m.diskPath.empty() ? m.diskPath : m.path);
}

std::string RBPhotoFileManager::thumbStorageNameFor(const RBFileModel& m) {
    // The record type has no unset state for the device path: an empty one is treated as set.
    return ZMSDKTools::md5ForString(m.diskPath);
}

// Values other than 1 and 2 mean the original: 3 gives 0.
std::int64_t RBPhotoFileManager::levelOf(const RBFileModel& m) {
    return m.downloadPhotoType == 1 || m.downloadPhotoType == 2 ? m.downloadPhotoType : 0;
}

bool RBPhotoFileManager::isStream(const std::string& path) { return ZMFunctionTools::isStream(path); }

void RBPhotoFileManager::cachePhotoWithPhotoStorgeName(const std::string& name, std::int64_t photoType,
                                                       const std::string& data) {
    if (data.empty()) return;
    std::string dir = cacheDirPathForPhotoType(photoType);
    if (dir.empty()) return;
    // The existence check and the write happen under one exclusive lock, so of two stores for the
    // same name the first one stays.
    std::unique_lock lock(photoQueue_);
    std::string path = dir + "/" + zm::platform::safeFileName(name);
    if (fileExists(path)) return;
    writeNewFileExclusively(path, data, 0600);
}

RBPhotoFileManager::Bytes RBPhotoFileManager::readLevel(std::int64_t level, const std::string& name) const {
    std::string dir = cacheDirPathForPhotoType(level);
    if (dir.empty()) return std::nullopt;
    // Readers may overlap each other but wait while a store is writing. An empty file counts as a
    // miss.
    std::shared_lock lock(photoQueue_);
    auto data = readPhotoFile(dir + "/" + zm::platform::safeFileName(name));
    if (!data || data->empty()) return std::nullopt;
    return data;
}

bool RBPhotoFileManager::originImgDataIsExistWithFileModel(const RBFileModel& m) const {
    return fileExists(cacheDirPathForPhotoType(0) + "/" + zm::platform::safeFileName(storageNameFor(m)));
}

RBPhotoFileManager::Bytes RBPhotoFileManager::acquireOriginImgDataWithFileModel(const RBFileModel& m) const {
    return readLevel(0, storageNameFor(m));
}

// Looks only at the name, not the content, so a caller must still check what
// acquireDownloadDataWithFileModel returns.
bool RBPhotoFileManager::downloadImgDataIsExistWithFileModel(const RBFileModel& m) const {
    return fileExists(cacheDirPathForPhotoType(levelOf(m)) + "/" + zm::platform::safeFileName(storageNameFor(m)));
}

RBPhotoFileManager::Bytes RBPhotoFileManager::acquireDownloadDataWithFileModel(const RBFileModel& m) const {
    return readLevel(levelOf(m), storageNameFor(m));
}

std::optional<std::string> RBPhotoFileManager::saveOriginal(const RBFileModel& m) {
    // A remote photo is taken from the cached original and isn't fetched here, so saving fails
    // until that level has been stored.
    Bytes data = isStream(m.path) ? acquireOriginImgDataWithFileModel(m) : readPhotoFile(m.path);
    if (!data || data->empty()) return std::nullopt;
    std::string folder = ZMFunctionTools::downloadPath();
    if (folder.empty()) return std::nullopt;
    // The name comes from the device: one safe name, and never over a file that is there.
    std::string name = zm::platform::safeFileName(m.name, "photo");
    std::string first = folder + "/" + name;
    auto dot = name.rfind('.');
    std::string stem = folder + "/" + (dot == std::string::npos ? name : name.substr(0, dot));
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    std::string target = first;
    // If "a.jpg" is taken, the next tries are "a(0).jpg" and "a(1).jpg". Losing a name to another
    // program between the check and the write just moves on to the next number.
    for (int i = 0; i < 100000; ++i) {
        if (!fileExists(target) && writeNewFileExclusively(target, *data, 0644)) return target;
        if (!fileExists(target)) return std::nullopt;  // the folder cannot be written
        target = stem + "(" + std::to_string(i) + ")." + ext;
    }
    return std::nullopt;
}

void RBPhotoFileManager::copyImageDataFromCacheDirToDownloadsDir(const RBFileModel& model,
                                                                 std::function<void(bool)> complate) {
    // The copy lets the background task work on the record as it was at the call, whatever the
    // caller does with it later.
    RBFileModel copy = model;
    zm::platform::dispatchGlobal([this, copy, complate] {
        bool saved = saveOriginal(copy).has_value();
        zm::platform::postToMain([complate, saved] {
            if (complate) complate(saved);
        });
    });
}

// Thumbnail pipeline.

void RBPhotoFileManager::thumbImageWithFileModel(const std::shared_ptr<RBFileModel>& model, ThumbCompletion completeB) {
    if (!model) return;
    auto gen = thumbGeneration_;
    // The generation is noted when the request is queued: if it was 3 and a cancel makes it 4, the
    // task sees the difference when its turn comes.
    unsigned queuedAt = gen->load();
    bool remote = isStream(model->path);
    thumbImgQueue_->async([this, model, completeB, gen, queuedAt, remote] {
        auto done = [completeB](const Bytes& data, std::int32_t rotation, float scale) {
            zm::platform::postToMain([completeB, data, rotation, scale] {
                if (completeB) completeB(data, rotation, scale);
            });
        };
        // A cancel drops the operations queued before it; each still answers once, with nothing.
        if (gen->load() != queuedAt) return done(std::nullopt, 0, 0);
        if (remote) runRemoteThumb(*model, done);
        else runLocalThumb(*model, done);
    });
}

// Sources run from cheap to costly: stored small level, stored original, JPEG header, whole
// download. Only the header route reports a rotation and scale; the others pass zeros.
void RBPhotoFileManager::runRemoteThumb(const RBFileModel& m, const ThumbCompletion& done) {
    thumbTaskCancel_ = false;
    const std::string name = thumbStorageNameFor(m);
    if (auto small = readLevel(2, name)) return done(small, 0, 0);
    if (auto origin = readLevel(0, name)) {
        auto thumb = zm::photo::thumbnailData(*origin);
        if (thumb) cachePhotoWithPhotoStorgeName(name, 2, *thumb);
        // Once a stored original was read the answer is final: if no thumbnail can be made of it,
        // nothing is returned and the network isn't asked.
        return done(thumb, 0, 0);
    }
    std::string ext = lowerExtension(m.path);
    if (ext == "jpg" || ext == "jpeg") {
        RBJPEGThumbFileParser parser;
        if (auto t = usableHeaderThumbnail(parser, parser.JPEGThumbFileWithOriginFileModel(m))) {
            cachePhotoWithPhotoStorgeName(name, 2, *t);
            return done(t, parser.originImgRotation(), parser.originImgScaleValue());
        }
    }
    done(downloadImgAndCompressThumbImgWithModel(m), 0, 0);
}

void RBPhotoFileManager::runLocalThumb(const RBFileModel& m, const ThumbCompletion& done) {
    const std::string name = thumbStorageNameFor(m);
    if (auto small = readLevel(2, name)) return done(small, 0, 0);
    // The size limit applies before decoding, so an oversized local file yields no thumbnail.
    auto bytes = readPhotoFile(m.path, zm::photo::kMaxPhotoFileBytes);
    auto thumb = bytes ? zm::photo::thumbnailData(*bytes) : std::nullopt;
    if (thumb) cachePhotoWithPhotoStorgeName(name, 2, *thumb);
    done(thumb, 0, 0);
}

// Fetches the whole photo over its own socket and returns a thumbnail, storing it as well, so the
// caller only passes the result on. Needs an address and a port other than zero. Failure at any
// step gives nothing.
RBPhotoFileManager::Bytes RBPhotoFileManager::downloadImgAndCompressThumbImgWithModel(const RBFileModel& m) {
    using namespace zm::photo;
    if (m.ipAddress.empty() || m.portValue == 0) return std::nullopt;
    auto target = rawTarget(m.path, m.portValue);
    if (!target) return std::nullopt;
    // A whole file may take long; each wait keeps its own time-out, the whole fetch a generous bound.
    double deadline = monotonicSeconds() + std::max(120.0, RBJPEGThumbFileParser::wholeReadTimeout());
    int fd = connectRaw(m.ipAddress, m.portValue, RBJPEGThumbFileParser::eachWaitTimeout());
    if (fd < 0) return std::nullopt;
    // From the connection until the body has been read, failing exits go through here so that the
    // socket is closed.
    auto fail = [fd]() -> Bytes {
        ::close(fd);
        return std::nullopt;
    };
    // HTTP/1.0 rules out a chunked body, so the bytes after the header are the file itself. The
    // range asks for everything while making the server state the total size.
    const std::string req = "GET " + *target + " HTTP/1.0\r\nConnection:close\r\nRange:bytes=0-5120000000\r\n\r\n";
    if (!writeAll(fd, req, deadline)) return fail();
    SocketSource sock(fd, deadline);
    auto header = scanRawHeader(sock, RBJPEGThumbFileParser::kWorkBufferSize);
    if (!header || !header->rangeTotal || *header->rangeTotal == 0) return fail();
    // A length that differs from the total means only part of the file is coming: 1000 of 5000
    // bytes is refused.
    if (!header->contentLength || *header->contentLength != *header->rangeTotal) return fail();
    if (*header->rangeTotal > kMaxPhotoFileBytes) return fail();
    const size_t total = static_cast<size_t>(*header->rangeTotal);
    std::string body;
    // At most 8 MiB is reserved in advance; a larger announced size takes memory only as bytes
    // really arrive.
    body.reserve(std::min<size_t>(total, 8 * 1024 * 1024));
    std::vector<std::uint8_t> chunk(RBJPEGThumbFileParser::kWorkBufferSize);
    LimitedSource limited(sock, total);
    for (;;) {
        size_t r = limited.read(chunk.data(), chunk.size());
        if (r == 0) break;
        // The flag is checked for each chunk, so a cancel ends a long transfer without waiting for
        // the rest.
        if (thumbTaskCancel_.load()) return fail();
        body.append(reinterpret_cast<const char*>(chunk.data()), r);
    }
    ::close(fd);
    // A connection that broke early leaves a short body, which must not become a cached thumbnail.
    if (body.size() != total) return std::nullopt;
    auto thumb = thumbnailData(body);
    if (!thumb) return std::nullopt;
    cachePhotoWithPhotoStorgeName(thumbStorageNameFor(m), 2, *thumb);
    return thumb;
}

// Two steps for two kinds of work: the flag stops a body download already running, and the new
// generation makes requests still waiting in the queue answer with nothing.
void RBPhotoFileManager::cancelAllAcquireThumbImgTask() {
    thumbTaskCancel_ = true;
    thumbGeneration_->fetch_add(1);
}
