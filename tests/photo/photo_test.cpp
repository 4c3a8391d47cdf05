/*
 * Tests photos from raw bytes to the page that shows them: cache, decoders, header readers,
 * downloader, thumbnail pipeline and viewer. Network cases talk to a simulated device or to a
 * small socket server on its own thread. Answers arrive while a test pumps the main loop, so a
 * value checked before pumping shows what the call did at once. Animation cases move a virtual
 * clock instead of waiting. Cached files are found by a name made from the record's device path,
 * so cases that need an empty cache put a path or port of their own into it.
 */
#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "devicesim/PhotoSamples.h"
#include "devicesim/Simulator.h"
#include "photo/PhotoImage.h"
#include "photo/RBJPEGThumbFileParser.h"
#include "photo/RBNewPhotoController.h"
#include "photo/RBOnePageViewController.h"
#include "photo/RBPhotoDownloader.h"
#include "photo/RBPhotoFileManager.h"
#include "photo/RBPhotoProgressView.h"
#include "platform/ImageDownloader.h"
#include "platform/ImageHeader.h"
#include "platform/VirtualScheduler.h"
#include "support/Loopback.h"
#include "support/Pictures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace zm::sim;

namespace {

// Builds the record by value with just the fields that choose a cache file: the two paths give its
// name and the level gives its folder. Level 0 is the original; tests that look at another level
// pass it here or set it afterwards.
RBFileModel record(const std::string& diskPath, const std::string& path, std::int64_t level = 0) {
    RBFileModel m;
    m.diskPath = diskPath;
    m.path = path;
    m.downloadPhotoType = level;
    return m;
}

// A raw peer on a thread: answers up to `connections` connections, one after the other, with what `reply`
// gives for the request text.
class RawPeer {
public:
    // Listens before the thread starts, so `port()` is valid and a client can connect as soon as
    // the constructor returns. `reply` is copied into the thread, but what it captures by
    // reference must live until the destructor has joined.
    explicit RawPeer(std::function<void(int fd, const std::string& request)> reply, int connections = 1) {
        fd_ = zm::test::listenLoopback(4, &port_);
        thread_ = std::thread([this, reply, connections] {
            for (int i = 0; i < connections; ++i) {
                int c = ::accept(fd_, nullptr, nullptr);
                // A negative result is how the thread ends when fewer than `connections` clients
                // came: the destructor's shutdown wakes the waiting accept.
                if (c < 0) return;
                std::string req;
                // One byte at a time, so reading stops exactly at the blank line that ends the
                // request. A client that closes early or a failed read ends the loop too, and
                // `reply` then gets what had arrived.
                char b;
                while (req.find("\r\n\r\n") == std::string::npos && ::recv(c, &b, 1, 0) == 1) req.push_back(b);
                // Stored before `reply` runs, so a test that has received the answer can look at
                // the request it belongs to.
                request = req;
                // Counted before the reply is sent, so a connection whose client gives up halfway
                // still counts.
                ++answered;
                reply(c, req);
                ::close(c);
            }
        });
    }
    // The order matters: shutdown releases a thread blocked in accept, and the join comes last. A
    // reply that is still running is waited for, so the peer that sleeps 1.5 s holds up the end of
    // its scope.
    ~RawPeer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // Destroying a thread that is still joinable would terminate the program, and its lambda
        // uses the members of this object.
        if (thread_.joinable()) thread_.join();
    }
    std::uint16_t port() const { return port_; }
    std::string request;
    // Written on the peer's thread and read by the test, hence atomic.
    std::atomic<int> answered{0};

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Repeats until all bytes are handed over, since one send may take just a part of a large picture.
void sendAll(int fd, const std::string& s) {
    size_t at = 0;
    while (at < s.size()) {
        // Without MSG_NOSIGNAL, writing to a client that has already hung up would raise SIGPIPE
        // and end the whole test program.
        ssize_t r = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
        // A client that closes early is an expected result in several cases, so the rest is
        // dropped without a failure.
        if (r <= 0) return;
        at += static_cast<size_t>(r);
    }
}

// A device file served the way the device answers ranges: the 51,201 bytes of the header read, or the whole
// file for the full fetch, each with its Content-Range.
void serveRange(int fd, const std::string& request, const std::string& file) {
    // The range's ends are inclusive, so 0-51200 is 51,201 bytes. A file of 10,000 bytes is sent
    // whole as "bytes 0-9999/10000", and a request without this exact header gets the whole file
    // too. The file must not be empty, because the last position is computed as n - 1.
    size_t n = request.find("Range:bytes=0-51200\r\n") != std::string::npos ? std::min<size_t>(file.size(), 51201) : file.size();
    sendAll(fd, "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 0-" + std::to_string(n - 1) + "/" +
                    std::to_string(file.size()) + "\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n" + file.substr(0, n));
}

// One pipeline run for a photo on a raw peer: its single answer and what the small level then holds.
struct ThumbRun {
    // Counts the answers, so a test can tell none from one.
    int calls = 0;
    std::optional<std::string> data;
    std::int32_t rotation = 0;
    float scale = 0;
    // This and `connections` are filled by `runThumbOnPeer`; a plain `runThumb` leaves them at
    // their defaults.
    std::optional<std::string> cached;
    int connections = 0;
};

// Queues the photo on the pipeline and waits for its answer.
ThumbRun runThumb(RBPhotoFileManager& cache, const std::shared_ptr<RBFileModel>& m) {
    // The callback writes into this local by reference, so the function pumps the loop before it
    // returns. If no answer comes within 10 seconds, `calls` stays 0 and the caller's check on it
    // fails.
    ThumbRun r;
    cache.thumbImageWithFileModel(m, [&](const auto& d, std::int32_t rot, float scale) {
        ++r.calls;
        r.data = d;
        r.rotation = rot;
        r.scale = scale;
    });
    zm::platform::pumpUntil([&] { return r.calls > 0; }, 10);
    return r;
}

// Serves `file` from a fresh peer, runs the pipeline on it, then looks into the small level. Each
// caller passes its own `diskPath`, since a thumbnail cached under the same path would answer
// without any connection.
ThumbRun runThumbOnPeer(RBPhotoFileManager& cache, const std::string& file, const std::string& diskPath) {
    // Two connections are enough for the longest route: one for the start of the file, one for the
    // whole file when the header gives no usable thumbnail.
    RawPeer peer([&](int fd, const std::string& req) { serveRange(fd, req, file); }, 2);
    auto m = std::make_shared<RBFileModel>();
    m->ipAddress = "127.0.0.1";
    m->portValue = peer.port();
    m->path = "http://127.0.0.1:" + std::to_string(peer.port()) + "/zirivive" + diskPath;
    m->diskPath = diskPath;
    ThumbRun r = runThumb(cache, m);
    zm::platform::pumpUntil([] { return false; }, 0.2);  // a second answer would arrive here
    // The lookup goes by the record's level, so a copy is set to 2, the small level, and the
    // record the pipeline worked on keeps its own.
    RBFileModel small = *m;
    small.downloadPhotoType = 2;
    r.cached = cache.acquireDownloadDataWithFileModel(small);
    r.connections = peer.answered;
    return r;
}

}  // namespace

// Checks how a record turns into a file name and folder, and that a stored file is kept when the
// same name is written again.
TEST(PhotoCacheTest, NamesLevelsAndNoOverwrite) {
    RBPhotoFileManager cache;
    // One step past either end of the levels 0 to 2.
    EXPECT_EQ(RBPhotoFileManager::cacheDirPathForPhotoType(3), "");
    EXPECT_EQ(RBPhotoFileManager::cacheDirPathForPhotoType(-1), "");
    EXPECT_NE(RBPhotoFileManager::cacheDirPathForPhotoType(2).find("zumak.small.image"), std::string::npos);
    auto withDisk = record("/mnt/a.jpg", "http://x/a.jpg");
    auto noDisk = record("", "http://x/b.jpg");
    // The device path names the file when there is one; otherwise the address does. Two addresses
    // for one device file therefore share a cached copy.
    EXPECT_EQ(RBPhotoFileManager::storageNameFor(withDisk), ZMSDKTools::md5ForString("/mnt/a.jpg"));
    EXPECT_EQ(RBPhotoFileManager::storageNameFor(noDisk), ZMSDKTools::md5ForString("http://x/b.jpg"));
    EXPECT_EQ(RBPhotoFileManager::thumbStorageNameFor(noDisk), ZMSDKTools::md5ForString(""));

    const std::string name = RBPhotoFileManager::storageNameFor(withDisk);
    cache.cachePhotoWithPhotoStorgeName(name, 1, "");
    // The record starts at level 0 while the writes go to level 1, so without this the lookup
    // would search another folder.
    withDisk.downloadPhotoType = 1;
    EXPECT_FALSE(cache.downloadImgDataIsExistWithFileModel(withDisk));
    cache.cachePhotoWithPhotoStorgeName(name, 1, "first");
    // The second write under the same name and level is ignored: the read below still gives
    // "first".
    cache.cachePhotoWithPhotoStorgeName(name, 1, "second");
    EXPECT_EQ(cache.acquireDownloadDataWithFileModel(withDisk).value_or(""), "first");
    // Asks for level 0 although the record says 1: the original's check does not follow the
    // record's level, and nothing was stored there.
    EXPECT_FALSE(cache.originImgDataIsExistWithFileModel(withDisk));
    // A hostile name cannot leave the folder.
    cache.cachePhotoWithPhotoStorgeName("../../escape", 0, "x");
    // From a folder /c/d/o the name would lead to /c/escape, which is the place two steps up from
    // the folder.
    EXPECT_FALSE(fs::exists(fs::path(RBPhotoFileManager::cacheDirPathForPhotoType(0)).parent_path().parent_path() / "escape"));
    // No name with .part may be left beside the finished files once the writes are over.
    for (auto& e : fs::directory_iterator(RBPhotoFileManager::cacheDirPathForPhotoType(1)))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos);
}

// Checks the naming of saved copies: the record's own name first, then a number in brackets that
// starts at 0 and goes before the extension.
TEST(PhotoCacheTest, SavesOriginalsUnderTheNextFreeNameAndNeverOverwrites) {
    RBPhotoFileManager cache;
    std::string dir = zm::test::tempRoot() + "/Downloads/ZumakSave";
    fs::create_directories(dir);
    ZMFunctionTools::setDownloadPath(dir);
    // Later comparisons use the folder as the program reports it, not the string that was set, so
    // a different spelling of the same folder does not matter.
    std::string folder = ZMFunctionTools::downloadPath();
    ASSERT_FALSE(folder.empty());
    std::string src = zm::test::tempRoot() + "/a.png";
    std::ofstream(src) << "png-bytes";
    // No device path, and the address is a plain local path: the bytes to save come from that
    // file. The name of the copy is set separately below.
    RBFileModel m = record("", src);
    m.name = "a.png";
    // Separate declarators in one statement run from left to right, so p1 is the first copy and p3
    // the third.
    auto p1 = cache.saveOriginal(m), p2 = cache.saveOriginal(m), p3 = cache.saveOriginal(m);
    ASSERT_TRUE(p1 && p2 && p3);
    EXPECT_EQ(fs::path(*p1).filename(), "a.png");
    EXPECT_EQ(fs::path(*p2).filename(), "a(0).png");
    EXPECT_EQ(fs::path(*p3).filename(), "a(1).png");
    m.name = "photo";
    auto q1 = cache.saveOriginal(m), q2 = cache.saveOriginal(m);
    ASSERT_TRUE(q1 && q2);
    // The dot before the extension is written even when the name has none, so the second "photo"
    // becomes "photo(0)." with a trailing dot.
    EXPECT_EQ(fs::path(*q2).filename(), "photo(0).");
    m.name = "../../evil.png";
    auto e = cache.saveOriginal(m);
    ASSERT_TRUE(e);
    // Only the folder is checked: whatever the saved name is, the parent steps in the record's
    // name must not move it out.
    EXPECT_EQ(fs::path(*e).parent_path(), fs::path(folder));
}

TEST(PhotoImageTest, GifTimingAndBounds) {
    // Key times are running sums divided by the total: 0.1 / 0.4 = 0.25, then 0.3 / 0.4 = 0.75,
    // then 0.4 / 0.4 = 1. Each marks the end of its frame.
    auto t = zm::photo::gifTiming({0.1, 0.2, 0.1});
    EXPECT_NEAR(t.total, 0.4, 1e-12);
    ASSERT_EQ(t.percentages.size(), 3u);
    EXPECT_NEAR(t.percentages[0], 0.25, 1e-12);
    EXPECT_NEAR(t.percentages[1], 0.75, 1e-12);
    EXPECT_NEAR(t.percentages[2], 1.0, 1e-12);
    // The sample takes its delays in hundredths of a second, so 10, 20 and 10 give the 0.4 s
    // checked below.
    auto gif = photos::gif(16, 8, {10, 20, 10});
    auto d = zm::photo::decodePhoto(gif);
    ASSERT_TRUE(d.image);
    EXPECT_TRUE(d.isGIF);
    EXPECT_EQ(d.frames.size(), 3u);
    EXPECT_NEAR(d.totalTime, 0.4, 1e-9);
    // Frames without a delay count as 0.1 s; a frame count over the bound refuses the file.
    auto zero = zm::photo::gifFrameDelays(photos::gif(4, 4, {0, 0}));
    ASSERT_TRUE(zero);
    EXPECT_EQ(*zero, (std::vector<double>{0.1, 0.1}));
    EXPECT_FALSE(zm::photo::isDecodablePicture(photos::gif(2, 2, std::vector<int>(zm::photo::kMaxFrames + 1, 5))));
    // Truncated, not a picture, or a declared size over the bound: refused.
    auto jpeg = photos::jpeg(64, 48);
    EXPECT_TRUE(zm::photo::isDecodablePicture(jpeg));
    // Half of a picture that decodes in full: a good header alone is not enough.
    EXPECT_FALSE(zm::photo::isDecodablePicture(jpeg.substr(0, jpeg.size() / 2)));
    EXPECT_FALSE(zm::photo::isDecodablePicture("not a picture"));
    std::string huge = jpeg;
    // Patch the frame header's height and width to 60000 x 60000.
    auto sof = huge.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    // Marker, segment length and precision take five bytes, so the height is at +5 and the width
    // at +7, both with the high byte first. 0xEA60 is 234 x 256 + 96 = 60000.
    huge[sof + 5] = '\xea'; huge[sof + 6] = '\x60'; huge[sof + 7] = '\xea'; huge[sof + 8] = '\x60';
    EXPECT_FALSE(zm::photo::isDecodablePicture(huge));
}

// Runs the EXIF parser over built files and checks the thumbnail, the rotation and the side ratio
// separately, because a file can have a bad thumbnail and still a usable orientation.
TEST(ExifParserTest, TableOfValidAndMalformedFiles) {
    struct Row {
        const char* name;
        // A function rather than bytes, so the file is built inside the loop, under the trace that
        // names its row.
        std::function<std::string()> make;
        bool thumb;
        int rotation;
        float scale;
    };
    auto exifJpeg = [](photos::ExifSpec s) { return photos::jpeg(320, 240, s); };
    // The base for most rows. Orientation 6 is expected as -90 degrees, and the ratio is the
    // shorter side over the longer: 3000 / 4000 = 0.75.
    photos::ExifSpec le;
    le.orientation = 6;
    le.pixelWidth = 4000;
    le.pixelHeight = 3000;
    photos::ExifSpec be = le;
    be.bigEndian = true;
    // The opposite turn, expected as +90. The sides are swapped as well, yet the ratio stays 0.75,
    // which shows that it does not depend on which side is the width.
    be.orientation = 8;
    be.pixelWidth = 3000;
    be.pixelHeight = 4000;
    be.longDimensions = false;
    photos::ExifSpec two = le;
    // A mirrored orientation has no plain turn in degrees, so the parser hands on the raw value 2
    // and the caller has to tell it from an angle.
    two.orientation = 2;
    photos::ExifSpec noThumb = le;
    // Without a thumbnail the rotation is still read, but the ratio stays 0.
    noThumb.thumbnailSide = 0;
    // Builds a file whose thumbnail entry points to the wrong place. A zero argument leaves that
    // field as it was, so each row breaks one value alone.
    auto patchedThumb = [&](std::uint32_t newOffset, std::uint32_t newLength) {
        std::string thumb = photos::jpeg(40, 30);
        std::string payload = photos::exifPayload(le, thumb);
        // The IFD1 entries hold the thumbnail's offset and length: rewrite them (little-endian file).
        auto put = [&](size_t at, std::uint32_t v) {
            // Lowest byte first: an offset of 10 becomes 0A 00 00 00.
            for (int i = 0; i < 4; ++i) payload[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
        };
        size_t tiff = 6;
        // The thumbnail is the last thing in the payload and its directory stands right before it:
        // 2 bytes for the count, two entries of 12 bytes, 4 bytes for the next directory, 30 in
        // all. Counting back from the end finds it whatever the first directory holds.
        size_t ifd1 = payload.size() - thumb.size() - (2 + 24 + 4);
        // Skips the count; an entry's value follows 8 bytes of tag, type and number of values.
        if (newOffset) put(ifd1 + 2 + 8, newOffset);
        // The same field in the second entry, 12 bytes further on.
        if (newLength) put(ifd1 + 2 + 12 + 8, newLength);
        (void)tiff;
        return photos::withApp1(photos::jpeg(320, 240), payload);
    };
    // The three patched rows keep rotation -90 and ratio 0.75: a refused thumbnail must not lose
    // what was read before it. Offset 10 lies inside the first directory, which has been read by
    // then, and a length of 0xfffffff0 added to the offset would wrap around in 32 bits.
    std::vector<Row> rows = {
        {"little-endian with thumbnail", [&] { return exifJpeg(le); }, true, -90, 0.75f},
        {"big-endian, SHORT dimensions", [&] { return exifJpeg(be); }, true, 90, 0.75f},
        {"orientation 2 passes through", [&] { return exifJpeg(two); }, true, 2, 0.75f},
        {"no thumbnail directory", [&] { return exifJpeg(noThumb); }, false, -90, 0.0f},
        {"no EXIF", [&] { return photos::jpeg(64, 48); }, false, 0, 0},
        {"not a JPEG", [&] { return std::string("GIF89a........"); }, false, 0, 0},
        {"thumbnail offset past the end", [&] { return patchedThumb(0x7ffffff0u, 0); }, false, -90, 0.75f},
        {"thumbnail length that overflows", [&] { return patchedThumb(0, 0xfffffff0u); }, false, -90, 0.75f},
        {"thumbnail behind the position", [&] { return patchedThumb(10, 0); }, false, -90, 0.75f},
        {"cut inside the APP1 segment", [&] { return exifJpeg(le).substr(0, 60); }, false, -1, -1},
        {"APP0 of length 2 (no payload)", [] { return std::string("\xFF\xD8\xFF\xE0\x00\x02\xFF\xE1", 8); }, false, 0, 0},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string bytes = r.make();
        zm::photo::MemorySource src(bytes);
        // Gives the parser no more bytes than the network read of a file's start would, so the
        // rows test the same limits.
        zm::photo::LimitedSource limited(src, RBJPEGThumbFileParser::kThumbRangeBytes);
        RBJPEGThumbFileParser p;
        auto thumb = p.parseJpeg(limited);
        EXPECT_EQ(thumb.has_value(), r.thumb);
        if (thumb) {
            // A JPEG starts with FF; with the decode check below this shows that the offset led to
            // the thumbnail's first byte.
            EXPECT_EQ(static_cast<unsigned char>((*thumb)[0]), 0xFF);
            EXPECT_EQ(static_cast<size_t>(p.thumbDataLength()), thumb->size());
            EXPECT_TRUE(zm::photo::isDecodablePicture(*thumb));
        }
        // -1 in a row means that the value is not checked, as for the file cut inside its segment,
        // where how far the parser gets is left open. A negative ratio means the same.
        if (r.rotation != -1) EXPECT_EQ(p.originImgRotation(), r.rotation);
        if (r.scale >= 0) EXPECT_FLOAT_EQ(p.originImgScaleValue(), r.scale);
    }
    // An APP0 without a JFIF thumbnail, then the APP1.
    std::string withApp0 = exifJpeg(le);
    // Confirms the premise of this part: bytes 0 and 1 start the picture, and the first segment is
    // an APP0 that the parser has to step over.
    ASSERT_EQ(static_cast<unsigned char>(withApp0[3]), 0xE0);
    zm::photo::MemorySource s0(withApp0);
    RBJPEGThumbFileParser p0;
    EXPECT_TRUE(p0.parseJpeg(s0));
}

// Checks the reader that speaks HTTP over a plain socket: its header parsing, the request target,
// and its behaviour when the other side answers oddly, slowly or too briefly.
TEST(RawReaderTest, HeadersTargetsAndHostilePeers) {
    // Header names match in any letter case, and the range's total is the number after the slash.
    auto h = zm::photo::parseRawHeader("HTTP/1.1 206 Partial\r\ncontent-range: bytes 0-9/10\r\nCONTENT-LENGTH: 10\r\n\r\n");
    EXPECT_EQ(h.rangeTotal.value_or(-1), 10);
    EXPECT_EQ(h.contentLength.value_or(-1), 10);
    // The number is far beyond what 64 bits hold. It counts as missing rather than as a wrapped or
    // clamped length.
    EXPECT_FALSE(zm::photo::parseRawHeader("Content-Length: 99999999999999999999999\r\n\r\n").contentLength);
    EXPECT_EQ(zm::photo::rawTarget("http://127.0.0.1:8080/a/b.jpg", 8080).value_or(""), "/a/b.jpg");
    // A space would end the target inside the request line; in the next check a line break would
    // start a header line of its own.
    EXPECT_FALSE(zm::photo::rawTarget("http://127.0.0.1:8080/a b.jpg", 8080));
    EXPECT_FALSE(zm::photo::rawTarget("http://127.0.0.1:8080/a\r\nX: y", 8080));
    // The address names no port while the record says 8080, so the two do not agree and no target
    // is given.
    EXPECT_FALSE(zm::photo::rawTarget("http://127.0.0.1/a.jpg", 8080));
    // No blank line anywhere, and longer than the work buffer: the search for the header's end
    // gives up at the buffer's size.
    std::string big(RBJPEGThumbFileParser::kWorkBufferSize + 10, 'a');
    zm::photo::MemorySource over(big);
    EXPECT_FALSE(zm::photo::scanRawHeader(over, RBJPEGThumbFileParser::kWorkBufferSize));

    // Shorter than the 1.5 s the stalling peer sleeps, so that case ends by timeout. The setting
    // is static and reaches beyond this test, which is why the last line sets longer values again.
    RBJPEGThumbFileParser::setSocketTimeouts(0.3, 1.0);
    photos::ExifSpec le;
    le.orientation = 6;
    const std::string file = photos::jpeg(800, 600, le);
    auto model = [](std::uint16_t port) {
        RBFileModel m;
        m.ipAddress = "127.0.0.1";
        m.portValue = port;
        m.path = "http://127.0.0.1:" + std::to_string(port) + "/zirivive/p.jpg";
        m.diskPath = "/p.jpg";
        return m;
    };
    // `thumb` is what reading the start of the file should give, `full` what fetching the whole
    // file should give. The two differ where a reply is good enough for a header but does not
    // prove that the file is complete.
    struct Case {
        const char* name;
        std::function<void(int, const std::string&)> reply;
        bool thumb;
        bool full;
    };
    std::vector<Case> cases = {
        {"honours the range", [&](int fd, const std::string&) {
             // This peer sends the same slice whatever is asked. The full fetch can therefore
             // succeed only when the file fits into 51,201 bytes, and the expected value is
             // computed from the file's size.
             std::string body = file.substr(0, 51201);
             sendAll(fd, "HTTP/1.0 206 Partial\r\ncontent-range: bytes 0-" + std::to_string(body.size() - 1) + "/" +
                             std::to_string(file.size()) + "\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
         }, true, file.size() <= 51201},
        {"ignores the range, no Content-Range", [&](int fd, const std::string&) {
             // All bytes arrive, yet the full fetch is refused, as the reply has no Content-Range
             // to give the file's total. The thumbnail needs no total.
             sendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(file.size()) + "\r\n\r\n" + file);
         }, true, false},
        {"whole file in lower-case headers", [&](int fd, const std::string&) {
             sendAll(fd, "HTTP/1.0 206 Partial\r\ncontent-range: bytes 0-" + std::to_string(file.size() - 1) + "/" +
                             std::to_string(file.size()) + "\r\ncontent-length: " + std::to_string(file.size()) + "\r\n\r\n" + file);
         }, true, true},
        {"oversized header", [&](int fd, const std::string&) { sendAll(fd, "HTTP/1.0 200 OK\r\nX: " + std::string(70000, 'a')); }, false, false},
        {"stalls", [&](int, const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); }, false, false},
        {"closes early", [&](int fd, const std::string&) {
             // Promises the whole file and sends 30 bytes, too few for either reader.
             sendAll(fd, "HTTP/1.0 206 Partial\r\ncontent-range: bytes 0-99/" + std::to_string(file.size()) +
                             "\r\ncontent-length: " + std::to_string(file.size()) + "\r\n\r\n" + file.substr(0, 30));
         }, false, false},
    };
    RBPhotoFileManager cache;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // A peer serves one connection, so each of the two readers gets its own, and the
            // scopes end one before the next starts.
            RawPeer peer(c.reply);
            RBJPEGThumbFileParser p;
            auto t0 = std::chrono::steady_clock::now();
            auto thumb = p.JPEGThumbFileWithOriginFileModel(model(peer.port()));
            // Measured before the peer's destructor runs, so the 3 second limit below covers the
            // reader and not the peer's sleep.
            EXPECT_EQ(thumb.has_value(), c.thumb);
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
            // The exact spelling counts, without a space after the colon: `serveRange` looks for
            // the same text.
            EXPECT_NE(peer.request.find("Range:bytes=0-51200\r\n"), std::string::npos);
            EXPECT_EQ(peer.request.find("Host"), std::string::npos);
        }
        {
            RawPeer peer(c.reply);
            auto full = cache.downloadImgAndCompressThumbImgWithModel(model(peer.port()));
            EXPECT_EQ(full.has_value(), c.full);
        }
    }
    RBJPEGThumbFileParser::setSocketTimeouts(5.0, 15.0);
}

// Follows the downloader through its limits: three at a time, a capped list, what may reach the
// cache, and an end for a peer that stays silent.
TEST(PhotoDownloaderTest, ConcurrencyListCapStoresOnlyWholePicturesAndTimesOut) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    auto dev = sim.localDevice();
    std::string base = "http://127.0.0.1:" + std::to_string(dev.webPort) + "/zirivive" + fixture::kMySpacePath + "/Photos/";
    // Three downloads at once, with a timeout of 2 seconds that the silent peer near the end runs
    // into.
    auto downloader = zm::platform::ImageDownloader::make(3, 2.0);
    RBPhotoFileManager cache;
    RBPhotoDownloader d(downloader, cache);
    // Eight downloads of slow answers: three run, the eighth cancels the oldest listed one.
    sim.setFault(dev.deviceId, "/zirivive/*", Fault::delay(300));
    int done = 0, cancelled = 0, ok = 0, offMain = 0;
    std::string cancelledKey;
    std::vector<std::shared_ptr<RBFileModel>> models;
    for (int i = 0; i < 8; ++i) {
        auto m = std::make_shared<RBFileModel>();
        // The query makes eight different addresses for one device file, and the device paths
        // below give eight cache names, so no download can answer for another.
        m->path = base + "plain.jpg?n=" + std::to_string(i);
        m->diskPath = "/plain-" + std::to_string(i) + ".jpg";
        m->downloadPhotoType = 1;
        models.push_back(m);
        d.downLoadImageWithModel(m, nullptr, [&](const auto& data, const std::string& err, const std::string& key) {
            ++done;
            // Callbacks touch the interface and these plain counters, so they have to come on the
            // main thread.
            if (!zm::platform::isMainThread()) ++offMain;
            if (err == "cancelled") {
                ++cancelled;
                cancelledKey = key;
            }
            if (data) ++ok;
        });
        // Checked while the list fills. The eighth call is left out because it is the one that
        // cancels.
        if (i < 7) EXPECT_LE(downloader->running(), 3);
    }
    // A cancelled download is answered too, so all eight report: one "cancelled" and seven with
    // data.
    zm::platform::pumpUntil([&] { return done == 8; }, 20);
    EXPECT_EQ(done, 8);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(cancelledKey, models[0]->path);  // the oldest listed one
    EXPECT_EQ(offMain, 0);
    EXPECT_EQ(ok, 7);
    // Finished and cancelled entries both leave the list; one left behind would use up a place
    // under the cap.
    EXPECT_EQ(d.downLoadCount(), 0u);
    models[1]->downloadPhotoType = 1;
    EXPECT_TRUE(cache.downloadImgDataIsExistWithFileModel(*models[1]));
    // A cached level answers before the call returns.
    bool immediate = false;
    d.downLoadImageWithModel(models[1], nullptr, [&](const auto& data, const std::string& err, const std::string& key) {
        immediate = data.has_value() && err.empty() && key == models[1]->path;
    });
    // Read without pumping the loop, so this passes only if the callback ran inside the call.
    EXPECT_TRUE(immediate);
    sim.clearFaults();
    // Not a picture, or a body cut short: answered, but nothing is cached (the poisoned-cache case).
    sim.setFault(dev.deviceId, "/zirivive/*", Fault::custom(200, "<html>not a picture</html>", "image/jpeg"));
    // The reply above claims status 200 and a JPEG type, so just a look at the bytes can tell that
    // it is no picture.
    auto bad = std::make_shared<RBFileModel>();
    bad->path = base + "plain.jpg?bad";
    bad->diskPath = "/bad.jpg";
    bool badDone = false;
    d.downLoadImageWithModel(bad, nullptr, [&](const auto&, const std::string&, const std::string&) { badDone = true; });
    zm::platform::pumpUntil([&] { return badDone; }, 10);
    // Were it stored, later requests for this photo would be answered from the cache with the bad
    // bytes.
    EXPECT_FALSE(cache.downloadImgDataIsExistWithFileModel(*bad));
    // A peer that never answers times out.
    sim.setFault(dev.deviceId, "/zirivive/*", Fault::hang());
    std::string err;
    bool hung = false;
    auto slow = std::make_shared<RBFileModel>();
    // No device path here, so the address alone identifies the record.
    slow->path = base + "plain.jpg?hang";
    d.downLoadImageWithModel(slow, nullptr, [&](const auto&, const std::string& e, const std::string&) {
        hung = true;
        err = e;
    });
    zm::platform::pumpUntil([&] { return hung; }, 15);
    EXPECT_TRUE(hung);
    EXPECT_FALSE(err.empty());

    // The shared downloader behind the viewer runs three downloads at once and queues the rest.
    sim.setFault(dev.deviceId, "/zirivive/*", Fault::delay(300));
    auto& shared = *ZMFunctionTools::shareFunctionTools().webImageDownloader();
    int sharedDone = 0, mostRunning = 0;
    for (int i = 0; i < 5; ++i)
        shared.download(base + "plain.jpg?shared=" + std::to_string(i), false, nullptr,
                        [&](const std::optional<std::string>&, const std::string&) {
                            // Sampled at each completion as well, the moment at which a queued
                            // download may start, so a fourth one running at once would show up in
                            // the maximum.
                            mostRunning = std::max(mostRunning, shared.running());
                            ++sharedDone;
                        });
    // Read before the loop is pumped: three of the five start inside the calls and two wait.
    EXPECT_EQ(shared.running(), 3);
    EXPECT_EQ(shared.queued(), 2u);
    mostRunning = std::max(mostRunning, shared.running());
    zm::platform::pumpUntil([&] { return sharedDone == 5; }, 20);
    EXPECT_EQ(sharedDone, 5);
    EXPECT_EQ(mostRunning, 3);
}

// Covers a download of unknown length, a level that changes while the download runs, and the key
// reported for a record without an address.
TEST(PhotoDownloaderTest, UnknownSizeProgressLevelAtTheStartAndKeys) {
    // A reply without a length: progress is counted against 3 MiB.
    const std::string picture = photos::jpeg(320, 240);
    RawPeer peer([&](int fd, const std::string&) {
        // No Content-Length: the body ends when the peer closes the connection after this reply.
        sendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n" + picture);
    });
    auto downloader = zm::platform::ImageDownloader::make(3, 5.0);
    RBPhotoFileManager cache;
    RBPhotoDownloader d(downloader, cache);
    auto m = std::make_shared<RBFileModel>();
    m->path = "http://127.0.0.1:" + std::to_string(peer.port()) + "/p.jpg";
    m->diskPath = "/level/at/start.jpg";
    m->downloadPhotoType = 2;
    // A value that no progress report has, so a run without a single report fails the check below.
    double last = -1;
    bool done = false;
    d.downLoadImageWithModel(m, [&](double f) { last = f; }, [&](const auto& data, const std::string&, const std::string& key) {
        done = data.has_value();
        EXPECT_EQ(key, m->path);
    });
    // The level changes while the download runs: the file is stored at the level it started with.
    m->downloadPhotoType = 0;
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return done; }, 10));
    // 3 MiB is 3 x 1024 x 1024 = 3,145,728 bytes. The last report stays at the picture's share of
    // that and is not raised to 1 when the download ends.
    EXPECT_NEAR(last, static_cast<double>(picture.size()) / 3145728.0, 1e-12);
    EXPECT_FALSE(cache.downloadImgDataIsExistWithFileModel(*m));
    // Back to the level the download started with, since the lookup goes by the record's present
    // level.
    m->downloadPhotoType = 2;
    EXPECT_TRUE(cache.downloadImgDataIsExistWithFileModel(*m));
    // No address: the device path is the key.
    auto noPath = std::make_shared<RBFileModel>();
    noPath->diskPath = "/only/disk.jpg";
    std::string key;
    bool answered = false;
    d.downLoadImageWithModel(noPath, nullptr, [&](const auto&, const std::string&, const std::string& k) {
        key = k;
        answered = true;
    });
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return answered; }, 10));
    EXPECT_EQ(key, "/only/disk.jpg");
}

// Checks the page's arithmetic with worked numbers: fitting, zoom limits, how a zoom is split
// between content and scroll view, and the geometry of quarter turns.
TEST(PhotoPageTest, FitZoomAndTurnTables) {
    // The smaller of the two side ratios wins and the rest is centred. 3024 x 4032 in 800 x 600
    // scales by 600 / 4032, so the width is 450 and x is (800 - 450) / 2 = 175. A small picture is
    // enlarged: 100 x 50 becomes 800 x 400 at y = 100. A zero side gives an empty rectangle and no
    // division by zero.
    struct Fit {
        RBSize image, desk;
        RBRect expected;
    } fits[] = {
        {{3024, 4032}, {800, 600}, {175, 0, 450, 600}},
        {{100, 50}, {800, 600}, {0, 100, 800, 400}},
        {{100, 50}, {0, 0}, {0, 0, 0, 0}},
        {{0, 50}, {800, 600}, {0, 0, 0, 0}},
        {{800, 600}, {800, 600}, {0, 0, 800, 600}},
    };
    for (auto& f : fits) EXPECT_EQ(RBOnePageViewController::rectForOriginImgSize(f.image, f.desk), f.expected);
    // The screen allows min(1440 / 450, 900 / 600) = 1.5, and the picture's own pixels allow 3024
    // / 450 = 6.72, so the screen decides.
    EXPECT_DOUBLE_EQ(RBOnePageViewController::fullScreenFitScale({450, 600}, {1440, 900}, 3024), 1.5);
    // Here the screen would allow 1.8, but 300 pixels over a width of 800 give 0.375, so the
    // picture is not stretched past its pixels. An unknown pixel width, 0 in the next line, gives
    // 1.
    EXPECT_DOUBLE_EQ(RBOnePageViewController::fullScreenFitScale({800, 400}, {1440, 900}, 300), 0.375);
    EXPECT_DOUBLE_EQ(RBOnePageViewController::fullScreenFitScale({800, 400}, {1440, 900}, 0), 1.0);

    // Drives the page's animations. Declared before the page, so it is destroyed after it.
    zm::test::VirtualClock clock;
    RBOnePageViewController page;
    page.setViewSize(800, 600);
    // Nothing presented: the toggle makes no zero scale.
    page.enterDefault();
    EXPECT_DOUBLE_EQ(page.pageMagnification(), 1.0);
    // The second call undoes the first, so the zoom toggles from its starting state further down.
    page.enterDefault();
    zm::photo::DecodedPhoto d = zm::photo::decodePhoto(photos::jpeg(1600, 900));
    page.setBackingScale(2);
    page.presentForTest(d);
    // 1600 x 900 in 800 x 600 scales by one half. The sizes below start from this 800 x 450 layer.
    EXPECT_EQ(page.originContentLayerSize(), (RBSize{800, 450}));
    EXPECT_DOUBLE_EQ(page.rasterizationScale(), 2.0);
    // Below 1 the content itself is scaled; above 1 the scroll view magnifies. Going from 0.5
    // straight to 1.5 therefore leaves the content at 0.5 and sets the scroll view to 1.5.
    page.setPageMagnification(0.5);
    page.setPageMagnification(1.5);
    EXPECT_DOUBLE_EQ(page.contentScale(), 0.5);
    EXPECT_DOUBLE_EQ(page.scrollMagnification(), 1.5);
    // Passing through a value below 1 and then to 1 brings the content's own scale back to 1.
    page.setPageMagnification(0.9);
    page.setPageMagnification(1.0);
    EXPECT_DOUBLE_EQ(page.contentScale(), 1.0);
    // Neither a NaN nor a zero is a usable scale; both are ignored and the page stays at 1.
    page.setPageMagnification(std::nan(""));
    page.setPageMagnification(0);
    EXPECT_DOUBLE_EQ(page.pageMagnification(), 1.0);
    page.enterDefault();  // actual pixels: 1600 / 800
    EXPECT_DOUBLE_EQ(page.pageMagnification(), 2.0);
    page.enterDefault();
    EXPECT_DOUBLE_EQ(page.pageMagnification(), 1.0);
    // Left turn of a landscape photo: the document grows to 800 by 800, the layer moves to (400, 400).
    page.makeLeftRotation();
    page.makeLeftRotation();  // ignored while turning
    // Half of the 0.2 s that a quarter turn takes, so about 45 degrees are expected. Had the
    // second call counted, the final angle below would not be a single quarter.
    clock.advance(0.1);
    EXPECT_NEAR(page.shownRotation(), M_PI / 4, 0.06);  // an even pace, no easing
    clock.advance(0.2);
    // Turned, the 800 x 450 layer is 800 high, more than the page's 600, so the document grows to
    // that height. Its middle is at 400, and scrolling by (800 - 600) / 2 = 100 keeps the middle
    // in view.
    EXPECT_EQ(page.documentFrame(), (RBRect{0, 0, 800, 800}));
    EXPECT_DOUBLE_EQ(page.rotateLayerY(), 400);
    EXPECT_DOUBLE_EQ(page.scrollY(), 100);
    EXPECT_NEAR(page.shownRotation(), M_PI / 2, 1e-9);
    page.makeRightRotation();
    clock.advance(0.3);
    // Lying flat again the layer fits, so the document returns to the page's height, the middle to
    // 300 and the scroll offset to 0.
    EXPECT_EQ(page.documentFrame(), (RBRect{0, 0, 800, 600}));
    EXPECT_DOUBLE_EQ(page.rotateLayerY(), 300);
    EXPECT_DOUBLE_EQ(page.scrollY(), 0);
    // A layout pass while magnified returns to fit.
    page.setPageMagnification(3);
    page.viewDidLayout();
    EXPECT_DOUBLE_EQ(page.pageMagnification(), 1.0);
}

// Checks the progress ring's angles for ordinary and unusable fractions, then the spinner's steps
// on the virtual clock.
TEST(PhotoProgressTest, ArcAnglesAndSpinnerSteps) {
    auto a0 = RBPhotoProgressView::circleProgressPath(0);
    EXPECT_TRUE(a0.empty());
    auto q = RBPhotoProgressView::circleProgressPath(0.25);
    // The start angle is 2 pi x (1 - fraction) and the end stays at 2 pi: a quarter starts at 1.5
    // pi.
    EXPECT_NEAR(q.startAngle, 1.5 * M_PI, 1e-12);
    EXPECT_NEAR(q.endAngle, 2 * M_PI, 1e-12);
    EXPECT_DOUBLE_EQ(q.radius, 38);
    // Fractions above 1 count as 1, so the start angle is 0 and the ring is closed. A NaN counts
    // as 0, so start and end meet at 2 pi.
    EXPECT_NEAR(RBPhotoProgressView::circleProgressPath(1.7).startAngle, 0, 1e-12);
    EXPECT_NEAR(RBPhotoProgressView::circleProgressPath(std::nan("")).startAngle, 2 * M_PI, 1e-12);
    auto s = RBCircularIndicator::circleProgressPath();
    EXPECT_DOUBLE_EQ(s.radius, 22);
    // 252 degrees are 0.7 of a circle; the gap is what makes the turning visible.
    EXPECT_NEAR(s.endAngle * 180 / M_PI, 252, 1e-9);
    double x, y;
    // An 80 x 80 square in the middle: (300 - 80) / 2 = 110 and (200 - 80) / 2 = 60.
    RBPhotoProgressView::deskFrame(300, 200, x, y);
    EXPECT_DOUBLE_EQ(x, 110);
    EXPECT_DOUBLE_EQ(y, 60);

    zm::test::VirtualClock clock;
    RBCircularIndicator spin;
    spin.startAnimation();
    // A second start while it spins must not add another layer or a second timer.
    spin.startAnimation();
    EXPECT_EQ(spin.layerAdds(), 1);
    spin.stopAnimation();
    // Time passes while stopped, and the spinner must not start up again by itself.
    clock.advance(1.0);
    EXPECT_FALSE(spin.spinning());
    // A new start goes on from this value, so the check below is relative to it.
    double kept = spin.rotateValue();
    spin.startAnimation();
    // Just past four steps of 0.2 s. The check asks for more than three quarter turns; the value
    // falls because clockwise is negative.
    clock.advance(0.81);
    EXPECT_LT(spin.rotateValue(), kept - 3 * M_PI / 2 - 1e-9);  // a quarter turn per 0.2 s, clockwise
    spin.stopAnimation();
    // The shown angle goes back to 0 on stop, whatever the counted value has reached.
    EXPECT_DOUBLE_EQ(spin.shownRotation(), 0);
    // Each step turns at an even pace: halfway through a step the arc is halfway through its quarter.
    RBCircularIndicator even;
    even.startAnimation();
    clock.advance(0.1);
    EXPECT_NEAR(even.shownRotation(), -M_PI / 4, 0.06);
    even.stopAnimation();
}

// Runs the thumbnail pipeline against the simulated device: from the EXIF header, from the whole
// file, from the cache, and with no device at all.
TEST(ThumbPipelineTest, ExifFirstThenWholeFileOnTheSimulatedDevice) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    auto dev = sim.localDevice();
    RBPhotoFileManager cache;
    auto model = [&](const std::string& name) {
        auto m = std::make_shared<RBFileModel>();
        m->ipAddress = "127.0.0.1";
        m->portValue = dev.webPort;
        // The port is added to the device path, which names the cache file, but not to the
        // address. An entry left by an earlier run on another port therefore does not match, while
        // the request still finds the real file.
        m->diskPath = std::string(fixture::kMySpacePath) + "/Photos/" + name + "-" + std::to_string(dev.webPort);
        m->path = "http://127.0.0.1:" + std::to_string(dev.webPort) + "/zirivive" + fixture::kMySpacePath + "/Photos/" + name;
        return m;
    };
    auto run = [&](const std::shared_ptr<RBFileModel>& m) { return runThumb(cache, m); };
    auto exif = run(model("camera_le.jpg"));  // EXIF thumbnail, orientation 6, 1600 x 1200
    ASSERT_EQ(exif.calls, 1);
    ASSERT_TRUE(exif.data);
    EXPECT_EQ(exif.rotation, -90);
    // 1200 / 1600, the shorter side over the longer.
    EXPECT_FLOAT_EQ(exif.scale, 0.75f);
    auto plain = run(model("plain.jpg"));  // no EXIF: the whole file, scaled to 100 pixels
    ASSERT_TRUE(plain.data);
    EXPECT_EQ(plain.rotation, 0);
    auto d = zm::photo::decodePhoto(*plain.data);
    ASSERT_TRUE(d.image);
    // The longer side is brought to 100 whichever way the picture lies, hence the maximum.
    EXPECT_EQ(std::max(gdk_pixbuf_get_width(d.image.get()), gdk_pixbuf_get_height(d.image.get())), 100);
    // Second time from the small level, without the network.
    sim.clearRequests();
    auto again = run(model("plain.jpg"));
    EXPECT_EQ(again.data, plain.data);
    EXPECT_TRUE(sim.requests(dev.deviceId).empty());
    // A device that is not there: nothing, once.
    auto gone = model("missing.jpg");
    // Nothing listens on this port, so connecting fails. The name is new to the cache, which has
    // nothing to give instead.
    gone->portValue = zm::test::closedPort();
    auto none = run(gone);
    EXPECT_EQ(none.calls, 1);
    EXPECT_FALSE(none.data);
}

// One page gets several records in a row, and each step starts from what the last one left on it.
// The page must drop answers that belong to an earlier record and must report unusable ones as
// failures.
TEST(PhotoPageTest, LateResultsOfAnEarlierRecordAreDroppedAndBadNetworkDataFails) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    auto dev = sim.localDevice();
    std::string base = "http://127.0.0.1:" + std::to_string(dev.webPort) + "/zirivive" + fixture::kMySpacePath + "/Photos/";
    RBOnePageViewController page;
    page.setViewSize(800, 600);
    // Answers at once with the simulator's address for the last part of the device path. That lets
    // the records use invented folders, and so fresh cache names, for files the device really has.
    page.setAddressLookup([&](const std::string& diskPath, std::int64_t, bool, auto done) {
        done(base + diskPath.substr(diskPath.rfind('/') + 1) + "?u=" + std::to_string(dev.webPort));
    });
    auto rec = [&](const std::string& name, const std::string& disk) {
        auto m = std::make_shared<RBFileModel>();
        m->name = name;
        m->fileType = RBFileModel::Photo;
        m->diskPath = disk;
        return m;
    };
    // The first record's answer is slow; a second record arrives meanwhile and must not be replaced by it.
    sim.setFault(dev.deviceId, "/zirivive" + std::string(fixture::kMySpacePath) + "/Photos/camera_be.jpg", Fault::delay(500));
    int firstDone = 0, secondDone = 0;
    // Its callback must not come at all: the next call replaces the record before the slow reply
    // arrives.
    page.prepareLoadModel(rec("camera_be.jpg", "/late/camera_be.jpg"), [&](bool) { ++firstDone; });
    page.prepareLoadModel(rec("plain.jpg", "/now/plain.jpg"), [&](bool failed) {
        ++secondDone;
        EXPECT_FALSE(failed);
    });
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return secondDone > 0; }, 10));
    // Longer than the 500 ms delay, so the late reply has come in by the time the checks run.
    zm::platform::pumpUntil([] { return false; }, 1.0);
    EXPECT_EQ(firstDone, 0);
    EXPECT_EQ(page.pageFileModel()->name, "plain.jpg");
    // The size of the second picture, so the late one has not replaced the pixels either.
    EXPECT_EQ(page.originImageSize(), (RBSize{1024, 768}));
    // Bytes that are not a picture: the level fails (error picture at the small level), never an empty success.
    sim.setFault(dev.deviceId, "/zirivive*", Fault::custom(200, "garbage", "image/jpeg"));
    int bad = 0;
    bool badFailed = false;
    page.prepareLoadModel(rec("x.jpg", "/bad/x.jpg"), [&](bool failed) {
        ++bad;
        badFailed = failed;
    });
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return bad > 0; }, 10));
    EXPECT_TRUE(badFailed);
    EXPECT_TRUE(page.showsErrorImage());
    // The error picture is shown but does not count as the record's image.
    EXPECT_FALSE(page.hasImage());
    // The error picture is laid out like a decoded one: fitted into the 800 by 600 page.
    EXPECT_EQ(page.originContentLayerSize(), (RBSize{600, 600}));
    EXPECT_EQ(page.rotateLayerBounds(), (RBRect{0, 0, 600, 600}));
    // Not a photo by kind or name: emptied and reported at once.
    int txt = 0;
    auto t = rec("notes.txt", "/n.txt");
    t->fileType = 2;
    // Adds 1 only when the callback reports a failure. The count is read right after the call,
    // without pumping, so the report has to come inside it.
    page.prepareLoadModel(t, [&](bool failed) { txt += failed; });
    EXPECT_EQ(txt, 1);
    // No record at all (a side without a neighbour) is not a photo either.
    page.prepareLoadModel(nullptr, [&](bool failed) { txt += failed; });
    EXPECT_EQ(txt, 2);
    // The page forgets its earlier record and does not keep the text file or the last photo.
    EXPECT_EQ(page.pageFileModel(), nullptr);
}

TEST(PhotoPageTest, ReleasedPageWritesItsLine) {
    zm::test::LogCapture log;
    { RBOnePageViewController page; }
    EXPECT_TRUE(log.contains("RBOnePageViewController dealloc"));
}

// The EXIF header is fine but the thumbnail it points to is not a picture. Both outcomes are
// checked: the rest of the file can replace it, or nothing can.
TEST(ThumbPipelineTest, AHeaderThumbnailThatDoesNotDecodeIsNeverCached) {
    RBPhotoFileManager cache;
    photos::ExifSpec le;
    le.orientation = 6;
    le.pixelWidth = 4000;
    le.pixelHeight = 3000;
    // Starts like a JPEG, then is not one.
    std::string garbage = std::string("\xFF\xD8\xFF\xE0", 4);
    for (int i = 0; i < 60; ++i) garbage += "not a picture ";
    const std::string payload = photos::exifPayload(le, garbage);
    const std::string good = photos::withApp1(photos::jpeg(320, 240), payload);
    // The second part cuts the file right after this block, so it must be in there unchanged.
    ASSERT_NE(good.find(payload), std::string::npos);
    {
        // The file header's thumbnail is refused: the whole file is fetched and scaled down instead.
        SCOPED_TRACE("the rest of the file is a picture");
        auto r = runThumbOnPeer(cache, good, "/garbage-thumb/good-body.jpg");
        EXPECT_EQ(r.calls, 1);
        ASSERT_TRUE(r.data);
        EXPECT_NE(*r.data, garbage);
        // The header said orientation 6, but the result made from the whole file is reported with
        // no rotation and no ratio.
        EXPECT_EQ(r.rotation, 0);
        EXPECT_FLOAT_EQ(r.scale, 0.0f);
        // One connection for the start of the file and one for the whole of it.
        EXPECT_EQ(r.connections, 2);
        auto d = zm::photo::decodePhoto(*r.data);
        ASSERT_TRUE(d.image);
        EXPECT_EQ(std::max(gdk_pixbuf_get_width(d.image.get()), gdk_pixbuf_get_height(d.image.get())), 100);
        ASSERT_TRUE(r.cached);
        EXPECT_TRUE(zm::photo::isDecodablePicture(*r.cached));
    }
    {
        // Nothing decodes: no thumbnail (the placeholder's case), answered once, and the small level stays empty.
        SCOPED_TRACE("nothing in the file is a picture");
        // Keeps the file intact up to the end of the EXIF block, so the header still offers its
        // thumbnail, and puts text where the picture should follow.
        const std::string bad = good.substr(0, good.find(payload) + payload.size()) + "not the rest of a picture";
        auto r = runThumbOnPeer(cache, bad, "/garbage-thumb/bad-body.jpg");
        EXPECT_EQ(r.calls, 1);
        EXPECT_FALSE(r.data);
        EXPECT_EQ(r.rotation, 0);
        EXPECT_FALSE(r.cached);
    }
}

// A JFIF header may hold its thumbnail as bare RGB values instead of a JPEG. The parser returns
// those bytes as they are; the pipeline has to make a picture of them before it stores or answers.
TEST(ThumbPipelineTest, AJfifPixelBlockIsStoredAsAPicture) {
    RBPhotoFileManager cache;
    // APP0 "JFIF" with a 2 x 2 thumbnail of red, green, blue and white pixels, then an ordinary JPEG.
    const std::string rgb("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12);
    // The segment length counts its own 2 bytes, 14 bytes of fields and the pixels: 16 + 12 = 28.
    // The last two field bytes are the thumbnail's width and height. The lengths are given
    // explicitly because the literals hold zero bytes.
    std::string app0 = std::string("\xFF\xE0\x00", 3) + static_cast<char>(16 + rgb.size()) +
                       std::string("JFIF\0\x01\x02\x00\x00\x01\x00\x01\x02\x02", 14) + rgb;
    const std::string body = photos::jpeg(64, 48);
    // The sample's own first two bytes are dropped, as the start marker may stand just once,
    // before the new segment.
    const std::string file = std::string("\xFF\xD8", 2) + app0 + body.substr(2);
    // The reader itself gives the block as the file holds it.
    {
        zm::photo::MemorySource src(file);
        RBJPEGThumbFileParser p;
        auto block = p.parseJpeg(src);
        ASSERT_TRUE(block);
        EXPECT_EQ(*block, rgb);
        EXPECT_EQ(p.pixelBlockWidth(), 2);
        EXPECT_EQ(p.pixelBlockHeight(), 2);
        // The same parser on a file with an embedded JPEG: the block's size is not kept from before.
        const std::string exif = photos::jpeg(320, 240, photos::ExifSpec{});
        // A width left over from the first file would make the caller treat an embedded JPEG as
        // bare pixels.
        zm::photo::MemorySource next(exif);
        ASSERT_TRUE(p.parseJpeg(next));
        EXPECT_EQ(p.pixelBlockWidth(), 0);
        EXPECT_EQ(p.pixelBlockHeight(), 0);
    }
    auto r = runThumbOnPeer(cache, file, "/jfif/block.jpg");
    EXPECT_EQ(r.calls, 1);
    // The start of the file was enough, so no second fetch.
    EXPECT_EQ(r.connections, 1);
    ASSERT_TRUE(r.data);
    auto d = zm::photo::decodePhoto(*r.data);
    ASSERT_TRUE(d.image);
    ASSERT_EQ(gdk_pixbuf_get_width(d.image.get()), 2);
    ASSERT_EQ(gdk_pixbuf_get_height(d.image.get()), 2);
    const guchar* px = gdk_pixbuf_get_pixels(d.image.get());
    // Rows may be padded and pixels may have three or four bytes, so positions are computed from
    // both: row x stride + column x n + colour.
    const int stride = gdk_pixbuf_get_rowstride(d.image.get()), n = gdk_pixbuf_get_n_channels(d.image.get());
    EXPECT_EQ(px[0], 0xFF);          // red
    EXPECT_EQ(px[n + 1], 0xFF);      // green
    EXPECT_EQ(px[stride + 2], 0xFF); // blue
    EXPECT_EQ(px[stride + n], 0xFF); // white
    EXPECT_EQ(px[stride + n + 1], 0xFF);
    // The answer and the cached file are the same bytes: the encoded picture, not the bare block.
    EXPECT_EQ(r.cached, r.data);
    // A block shorter than its width and height say is no picture.
    EXPECT_FALSE(zm::photo::pixelBlockThumbnail(rgb.substr(1), 2, 2));
}

// Checks the size limit for local files in the reading function itself, then through the page and
// the thumbnail pipeline that use it.
TEST(PhotoPageTest, ALocalFileOverTheSizeBoundIsRefusedBeforeItIsRead) {
    // A picture at the start of a sparse file one byte over the bound: it would decode if it were read.
    const std::string picture = photos::jpeg(64, 48);
    const std::string big = zm::test::tempRoot() + "/over-the-bound.jpg";
    std::ofstream(big, std::ios::binary) << picture;
    // Extending a file this way writes no data, so the large size costs next to no disk space.
    fs::resize_file(big, static_cast<std::uintmax_t>(zm::photo::kMaxPhotoFileBytes) + 1);
    EXPECT_FALSE(readPhotoFile(big, zm::photo::kMaxPhotoFileBytes));
    // The bound is the size found before reading; a folder or a FIFO is no photo file and is not waited for.
    const std::string small = zm::test::tempRoot() + "/within-the-bound.jpg";
    std::ofstream(small, std::ios::binary) << picture;
    // A file exactly as large as the bound is accepted; one byte less in the next check refuses
    // it.
    EXPECT_EQ(readPhotoFile(small, static_cast<std::int64_t>(picture.size())).value_or(""), picture);
    EXPECT_FALSE(readPhotoFile(small, static_cast<std::int64_t>(picture.size()) - 1));
    EXPECT_FALSE(readPhotoFile(zm::test::tempRoot()));
    const std::string fifo = zm::test::tempRoot() + "/photo.fifo";
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a plain open
    // would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(readPhotoFile(fifo));

    RBOnePageViewController page;
    page.setViewSize(800, 600);
    auto m = std::make_shared<RBFileModel>();
    m->name = "over-the-bound.jpg";
    m->fileType = RBFileModel::Photo;
    // Marks the record as a file on this computer, so `path` is opened directly and no address is
    // looked up.
    m->locationType = 1;
    m->path = big;
    int done = 0;
    bool failed = false;
    page.prepareLoadModel(m, [&](bool f) {
        ++done;
        failed = f;
    });
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return done > 0; }, 20));
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(page.showsErrorImage());
    EXPECT_FALSE(page.hasImage());
    EXPECT_FALSE(page.spinnerVisible());
    // The thumbnail pipeline's local operation keeps the same bound: no thumbnail, answered once.
    RBPhotoFileManager cache;
    // A copy of the same record with a device path, which the pipeline uses as the cache name.
    auto local = std::make_shared<RBFileModel>(*m);
    local->diskPath = "/local/over-the-bound.jpg";
    auto r = runThumb(cache, local);
    EXPECT_EQ(r.calls, 1);
    EXPECT_FALSE(r.data);
}

namespace {

// A GIF whose logical screen is declared as width x height, whatever its frames hold.
std::string withGifScreen(std::string gif, int width, int height) {
    // The screen size follows the six signature bytes, low byte first, in 16 bits per side, so
    // 65535 is the largest value it can state. The frames are left alone; just the declaration
    // changes.
    gif[6] = static_cast<char>(width & 0xff);
    gif[7] = static_cast<char>((width >> 8) & 0xff);
    gif[8] = static_cast<char>(height & 0xff);
    gif[9] = static_cast<char>((height >> 8) & 0xff);
    return gif;
}

}  // namespace

namespace {

// Built from a list of characters, so zero bytes are kept as part of the string.
std::string le16(unsigned v) { return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }
// High byte first, the order PNG uses, while GIF, BMP and the TIFF below use the low byte first.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 8) & 0xff),
            static_cast<char>(v & 0xff)};
}

// A GIF with a canvas of w x h and one image block per rectangle (left, top, width, height), each with the
// pixel data of a 1 x 1 picture.
std::string gifWithFrames(unsigned w, unsigned h, const std::vector<std::array<unsigned, 4>>& frames) {
    // Signature, canvas size, three bytes that announce a table of two colours, then black and
    // white: 19 bytes. Each frame adds 15, so the row cut at 30 bytes ends inside its frame.
    std::string g = "GIF89a" + le16(w) + le16(h) + std::string("\x80\x00\x00", 3) + std::string("\x00\x00\x00\xff\xff\xff", 6);
    for (const auto& f : frames)
        g += "\x2c" + le16(f[0]) + le16(f[1]) + le16(f[2]) + le16(f[3]) + std::string("\x00\x02\x02\x44\x01\x00", 6);
    return g + "\x3b";
}

// A little-endian TIFF whose first directory declares w x h (as LONG values) at `ifd`.
std::string tiffDeclaring(std::uint32_t w, std::uint32_t h, std::uint32_t ifd = 8) {
    // The directory is written right behind the 8 byte header whatever `ifd` says. The default 8
    // points to it; 4000 points past the end of the data.
    std::string t = std::string("II*\0", 4) + le32(ifd);
    // Two entries of 12 bytes, tag 256 for the width and 257 for the height. The second tag is at
    // 8 + 2 + 12 = 22, where one row overwrites it to leave the file without a height.
    t += le16(2) + le16(256) + le16(4) + le32(1) + le32(w) + le16(257) + le16(4) + le32(1) + le32(h) + le32(0);
    return t + std::string(64, '\0');
}

// The 8 byte signature, the chunk's length and its name come first, so width and height fill bytes
// 16 to 23. The chunk's checksum is not recomputed.
std::string withPngSize(std::string png, std::uint32_t w, std::uint32_t h) { return png.replace(16, 8, be32(w) + be32(h)); }

}  // namespace

// One table for the check that runs before decoding: accepted files must give the right format and
// size, refused ones must be turned away by every entry point.
TEST(PhotoImageTest, HostileFilesAreRefusedBeforeAnyLoaderRuns) {
    using zm::platform::ImageFormat;
    const std::string png = zm::test::solidPng(6, 4, 0x336699ff);
    // The pixels are never filled in, as the rows compare just the format and the size.
    const std::string bmp = zm::test::encodedPicture(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 5, 3), "bmp");
    const std::string tiff = zm::test::encodedPicture(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 7, 2), "tiff");
    // The 14 byte file header and the 4 byte size of the next header, so the rows can put their
    // own width and height at 18 and 22.
    const std::string bmpHead = bmp.substr(0, 18);
    struct Row {
        const char* name;
        std::string bytes;
        std::optional<ImageFormat> format;  // nothing: refused
        int width = 0, height = 0;
    };
    // A GIF frame must have offset plus size within the canvas: 1 + 2 = 3 is over a width of 2. A
    // BMP height may be negative, but -2147483648 has no positive counterpart in 32 bits. In the
    // JPEG with a long segment, 0x7fff announces 32,767 bytes where 16 follow.
    const std::vector<Row> rows = {
        {"jpeg", photos::jpeg(64, 48), ImageFormat::Jpeg, 64, 48},
        {"png", png, ImageFormat::Png, 6, 4},
        {"gif", photos::gif(16, 8, {10, 20}), ImageFormat::Gif, 16, 8},
        {"gif frames inside the canvas", gifWithFrames(4, 4, {{0, 0, 4, 4}, {2, 3, 2, 1}}), ImageFormat::Gif, 4, 4},
        {"bmp", bmp, ImageFormat::Bmp, 5, 3},
        {"tiff", tiff, ImageFormat::Tiff, 7, 2},
        // GIF frames that do not lie inside a 2 x 2 canvas (the first is 63 bytes).
        {"gif frames far outside", gifWithFrames(2, 2, {{60000, 60000, 2, 2}, {0, 0, 2, 2}}), std::nullopt},
        {"gif frame across the right edge", gifWithFrames(2, 2, {{1, 0, 2, 2}}), std::nullopt},
        {"gif frame across the bottom edge", gifWithFrames(2, 2, {{0, 1, 2, 2}}), std::nullopt},
        {"gif frame larger than the canvas", gifWithFrames(2, 2, {{0, 0, 65535, 65535}}), std::nullopt},
        {"gif frame of no width", gifWithFrames(2, 2, {{0, 0, 0, 2}}), std::nullopt},
        {"gif without a frame", gifWithFrames(2, 2, {}), std::nullopt},
        {"gif cut in its frame", gifWithFrames(2, 2, {{0, 0, 2, 2}}).substr(0, 30), std::nullopt},
        // Formats that are not ours, whatever they declare.
        {"tga 65535 x 65535", std::string("\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff\xff\x18\x20", 18) +
                                  std::string(64, '\x7f'), std::nullopt},
        {"ico", std::string("\x00\x00\x01\x00\x01\x00\x00\x00\x00\x00\x01\x00\x20\x00", 14) + std::string(64, '\0'), std::nullopt},
        {"pnm", "P6\n65535 65535\n255\n" + std::string(64, '\0'), std::nullopt},
        {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100000\" height=\"100000\"/>", std::nullopt},
        {"xpm", "/* XPM */\nstatic char *x[] = {\"60000 60000 1 1\", \"a c #000000\"};\n", std::nullopt},
        // Our formats declaring a size over the bounds, none, or a broken header.
        {"png of 40000 x 40000", withPngSize(png, 40000, 40000), std::nullopt},
        {"png of 20000 x 20000 (over the pixel count)", withPngSize(png, 20000, 20000), std::nullopt},
        {"png of 0 x 4", withPngSize(png, 0, 4), std::nullopt},
        {"png cut in its header", png.substr(0, 20), std::nullopt},
        {"png without its header chunk first", png.substr(0, 12) + "IDAT" + png.substr(16), std::nullopt},
        {"jpeg without a frame header", std::string("\xff\xd8\xff\xda\x00\x02\xff\xd9", 8), std::nullopt},
        {"jpeg with a segment past its end", std::string("\xff\xd8\xff\xe1\x7f\xff", 6) + std::string(16, '\0'), std::nullopt},
        {"bmp of 100000 x 100000", bmpHead.substr(0, 18) + le32(100000) + le32(100000) + bmp.substr(26), std::nullopt},
        {"bmp of 5 x -2147483648", bmpHead.substr(0, 18) + le32(5) + le32(0x80000000u) + bmp.substr(26), std::nullopt},
        {"tiff of 70000 x 70000", tiffDeclaring(70000, 70000), std::nullopt},
        {"tiff without a height", tiffDeclaring(7, 2).replace(22, 2, le16(300)), std::nullopt},
        {"tiff directory past the end", tiffDeclaring(7, 2, 4000), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto header = zm::platform::checkedImageHeader(row.bytes);
        const auto decoded = zm::photo::decodePhoto(row.bytes);
        if (!row.format) {
            EXPECT_FALSE(header);
            // No loader is handed out at all, so a refused file's bytes do not reach the image
            // library by this way.
            EXPECT_EQ(zm::platform::newCheckedLoader(row.bytes), nullptr);
            EXPECT_FALSE(decoded.image);
            EXPECT_FALSE(zm::photo::isDecodablePicture(row.bytes));
            continue;
        }
        ASSERT_TRUE(header);
        EXPECT_EQ(header->format, *row.format);
        EXPECT_EQ(header->width, row.width);
        EXPECT_EQ(header->height, row.height);
        ASSERT_TRUE(decoded.image);
        // The size after decoding must match the one the header check promised, since limits are
        // applied to the latter.
        EXPECT_EQ(decoded.pixelWidth, row.width);
        EXPECT_EQ(decoded.pixelHeight, row.height);
    }
}

// Checks how stored delays become shown delays, the key times made from them, and the limit on
// frames times pixels.
TEST(PhotoImageTest, GifFrameDelaysAsATable) {
    // Asks the sample for a frame without the block that carries a delay, which is not the same
    // file as one with a delay of 0.
    const int none = -1;  // no graphic control block
    struct Row {
        const char* name;
        std::vector<int> delaysCs;
        std::vector<double> delays;
    };
    // Browsers show a frame without a delay, or with one of 0.01 s or less, for 0.1 s.
    const std::vector<Row> rows = {
        {"no graphic control block", {none, none}, {0.1, 0.1}},
        {"a delay of 0", {0, 0}, {0.1, 0.1}},
        {"a delay of 0.01 s", {1, 1}, {0.1, 0.1}},
        {"a delay just above 0.01 s", {2, 2}, {0.02, 0.02}},
        {"ordinary delays", {10, 20, 10}, {0.1, 0.2, 0.1}},
        {"each kind in one file", {none, 0, 1, 7}, {0.1, 0.1, 0.1, 0.07}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string file = photos::gif(4, 4, r.delaysCs);
        auto delays = zm::photo::gifFrameDelays(file);
        ASSERT_TRUE(delays);
        ASSERT_EQ(delays->size(), r.delays.size());
        for (size_t i = 0; i < r.delays.size(); ++i) EXPECT_NEAR((*delays)[i], r.delays[i], 1e-12);
        // For the mixed row this is 0.1 + 0.1 + 0.1 + 0.07 = 0.37, the replaced delays included.
        double total = 0;
        for (double d : r.delays) total += d;
        // The decoded animation carries the same delays, their total and the running key times.
        auto decoded = zm::photo::decodePhoto(file);
        ASSERT_TRUE(decoded.image);
        EXPECT_TRUE(decoded.isGIF);
        EXPECT_EQ(decoded.frames.size(), r.delays.size());
        EXPECT_NEAR(decoded.totalTime, total, 1e-9);
        ASSERT_EQ(decoded.percentages.size(), r.delays.size());
        double run = 0;
        for (size_t i = 0; i < r.delays.size(); ++i) {
            run += r.delays[i];
            // The key times run up to 1: in the mixed row the first frame ends at 0.1 / 0.37,
            // about 0.27.
            EXPECT_NEAR(decoded.percentages[i], run / total, 1e-9);
        }
    }
    // The frames x pixels bound: two frames on a screen declared 65535 x 65535 are refused before any frame is
    // made; the same frames on their own small screen decode.
    const std::string small = photos::gif(4, 4, {10, 10});
    const std::string enormous = withGifScreen(small, 65535, 65535);
    // The delays can still be read, so the file's blocks are intact and the refusals below come
    // from the declared size.
    ASSERT_TRUE(zm::photo::gifFrameDelays(enormous));
    // 65535 x 65535 x 2 is about 8.6 thousand million pixels, while the limit checked below is
    // 10,000 x 5,000 x 2 = 100 million.
    EXPECT_FALSE(zm::photo::isDecodablePicture(enormous));
    EXPECT_FALSE(zm::photo::decodePhoto(enormous).image);
    // 10,000 x 5,000 is the bound itself for two frames: one more row is over it.
    EXPECT_FALSE(zm::photo::isDecodablePicture(withGifScreen(small, 10000, 5001)));
    EXPECT_TRUE(zm::photo::isDecodablePicture(small));
}

// Loads local files one after the other into the same page, so the failing ones also show that the
// earlier picture is taken away.
TEST(PhotoPageTest, ALocalFileIsReadAndShownAndOneThatIsNoPictureShowsTheErrorPicture) {
    RBOnePageViewController page;
    page.setViewSize(800, 600);
    auto local = [](const std::string& name, const std::string& path) {
        auto m = std::make_shared<RBFileModel>();
        m->name = name;
        m->fileType = RBFileModel::Photo;
        // With this kind the page reads `path` itself; no address lookup is set up in this test.
        m->locationType = 1;
        m->path = path;
        return m;
    };
    struct Load {
        int calls = 0;
        bool failed = false;
    };
    // Checks the waiting state before the loop is pumped, then waits for the answer and goes on a
    // little longer to catch a second one. The callback writes to a local, so the pumping has to
    // be finished before it returns.
    auto load = [&](const std::shared_ptr<RBFileModel>& m) {
        Load l;
        page.prepareLoadModel(m, [&](bool f) {
            ++l.calls;
            l.failed = f;
        });
        // Read and decoded off the main thread: the spinner turns meanwhile, and no ring is shown.
        EXPECT_TRUE(page.spinnerVisible());
        EXPECT_FALSE(page.ringVisible());
        zm::platform::pumpUntil([&] { return l.calls > 0; }, 10);
        zm::platform::pumpUntil([] { return false; }, 0.1);
        return l;
    };
    const std::string picture = zm::test::tempRoot() + "/local-picture.jpg";
    std::ofstream(picture, std::ios::binary) << photos::jpeg(640, 480);
    auto shown = load(local("local-picture.jpg", picture));
    EXPECT_EQ(shown.calls, 1);
    EXPECT_FALSE(shown.failed);
    EXPECT_TRUE(page.hasImage());
    EXPECT_FALSE(page.isError());
    EXPECT_FALSE(page.showsErrorImage());
    EXPECT_FALSE(page.spinnerVisible());
    EXPECT_EQ(page.originImageSize(), (RBSize{640, 480}));
    // 640 x 480 has the page's proportions, so it is enlarged by 1.25 and fills it.
    EXPECT_EQ(page.originContentLayerSize(), (RBSize{800, 600}));
    // Named like a picture, but not one; and a file that is not there.
    const std::string text = zm::test::tempRoot() + "/not-a-picture.jpg";
    std::ofstream(text) << "these are words, not pixels";
    for (const std::string& path : {text, zm::test::tempRoot() + "/missing.jpg"}) {
        SCOPED_TRACE(path);
        auto bad = load(local("not-a-picture.jpg", path));
        EXPECT_EQ(bad.calls, 1);
        EXPECT_TRUE(bad.failed);
        // The good picture loaded before must be gone, not left standing behind the error picture.
        EXPECT_FALSE(page.hasImage());
        EXPECT_TRUE(page.isError());
        EXPECT_TRUE(page.showsErrorImage());
        EXPECT_FALSE(page.spinnerVisible());
        EXPECT_EQ(page.originContentLayerSize(), (RBSize{600, 600}));
    }
}

// Follows the viewer from the first picture to the original: which address is asked for, what is
// shown meanwhile, and what remains afterwards.
TEST(PhotoViewerTest, ShowOriginalDownloadsTheOriginalWithTheRingThenTheButtonHides) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    auto dev = sim.localDevice();
    const std::string base = "http://127.0.0.1:" + std::to_string(dev.webPort) + "/zirivive" + fixture::kMySpacePath + "/Photos/";
    // One photo under a device path of this run, so its original is not cached yet.
    struct One : RBNewPhotoVCDelegate {
        std::shared_ptr<RBFileModel> m;
        std::int64_t numberOfPhotosInNewShowVC(RBNewPhotoController*) override { return 1; }
        std::shared_ptr<RBFileModel> fileModelForIndex(RBNewPhotoController*, std::int64_t) override { return m; }
    };
    auto one = std::make_shared<One>();
    one->m = std::make_shared<RBFileModel>();
    one->m->name = "camera_le.jpg";
    one->m->fileType = RBFileModel::Photo;
    one->m->fileSize = 123456;
    one->m->diskPath = "/show-original/" + std::to_string(dev.webPort) + "/camera_le.jpg";
    // Records the type of each address asked for, in order, so the test can see which level the
    // page wants.
    std::vector<std::int64_t> asked;
    RBNewPhotoController vc;
    vc.setPhotoVCDelegate(one);
    vc.setViewSize(1000, 700);
    // Set before the viewer is shown, because showing the first photo asks for its address.
    vc.currentShowPageVC().setAddressLookup([&](const std::string&, std::int64_t type, bool, auto done) {
        asked.push_back(type);
        done(base + "camera_le.jpg?type=" + std::to_string(type) + "&run=" + std::to_string(dev.webPort));
    });
    vc.showWithIndex(0, "user");
    auto& page = vc.currentShowPageVC();
    // Waits for level 1, the one shown before the original. The button is offered as long as the
    // original is not cached.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return page.hasImage() && page.pageFileModel()->downloadPhotoType == 1; }, 15));
    EXPECT_TRUE(vc.showOriginVisible());
    // The size in the title is the one in the record, 123456, not the number of bytes the device
    // sends.
    EXPECT_EQ(vc.showOriginTitle(), ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("image_original_painting") +
                                        ZMFunctionTools::formattedFileSize(123456));
    EXPECT_FALSE(page.ringVisible());
    // The button: the original is asked for (URL type 0), with the ring shown from 0 while it downloads.
    vc.showOriginAction();
    // These states are checked straight after the press, without pumping, so they have to be set
    // inside the call and not on the first progress report.
    EXPECT_TRUE(page.loadingOriginImg());
    EXPECT_TRUE(page.showProgressView());
    EXPECT_TRUE(page.ringVisible());
    EXPECT_DOUBLE_EQ(page.progressView().progress(), 0.0);
    EXPECT_EQ(page.pageFileModel()->downloadPhotoType, 0);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), 0);
    // A second press while it runs does nothing.
    vc.showOriginAction();
    // Still one request for type 0, so the second press has started no second download.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), 0), 1);
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return !page.loadingOriginImg(); }, 15));
    // Done: the ring reached the whole download and hid, the button hid, and the original is cached and shown.
    EXPECT_DOUBLE_EQ(page.progressView().progress(), 1.0);
    EXPECT_FALSE(page.ringVisible());
    EXPECT_FALSE(vc.showOriginVisible());
    // The viewer keeps its pictures in the shared manager, so the lookup goes there and not to a
    // cache of the test's own.
    EXPECT_TRUE(RBPhotoFileManager::sharePhotoManager().originImgDataIsExistWithFileModel(*one->m));
    // A wait of its own: loading may count as finished before the original is decoded and shown.
    // The file is stored as 1600 x 1200, and its orientation 6 turns it to 1200 x 1600.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return page.originImageSize() == RBSize{1200, 1600}; }, 10));
    EXPECT_TRUE(page.hasImage());
}

// Cancels the pipeline with one photo half downloaded and two waiting. Each must get its single
// empty answer, nothing may be cached, and later work must still run.
TEST(ThumbPipelineTest, CancelAnswersEachQueuedPhotoOnceWithNothing) {
    RBPhotoFileManager cache;
    const std::string file = photos::jpeg(1600, 1200);
    const std::string header = "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 0-" + std::to_string(file.size() - 1) +
                               "/" + std::to_string(file.size()) + "\r\nContent-Length: " + std::to_string(file.size()) + "\r\n\r\n";
    // The running photo: its whole file (not a JPEG name, so no header read) arrives in two parts.
    std::atomic<bool> firstHalfSent{false};
    RawPeer slow([&](int fd, const std::string&) {
        sendAll(fd, header + file.substr(0, file.size() / 2));
        firstHalfSent = true;
        // The gap in which the test queues the other two photos and cancels. Shortening it could
        // let the first photo finish before the cancel.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        sendAll(fd, file.substr(file.size() / 2));
    });
    // Each waiting photo has a peer of its own, so its count shows whether that photo was asked
    // for.
    RawPeer never1([&](int fd, const std::string& req) { serveRange(fd, req, file); }, 2);
    RawPeer never2([&](int fd, const std::string& req) { serveRange(fd, req, file); }, 2);
    auto model = [](std::uint16_t port, const std::string& name) {
        auto m = std::make_shared<RBFileModel>();
        m->ipAddress = "127.0.0.1";
        m->portValue = port;
        // The port keeps the cache names apart from those of other runs, so nothing is answered
        // from an earlier file.
        m->diskPath = "/cancel/" + std::to_string(port) + "/" + name;
        m->path = "http://127.0.0.1:" + std::to_string(port) + "/zirivive" + m->diskPath;
        return m;
    };
    std::vector<std::shared_ptr<RBFileModel>> models = {model(slow.port(), "running.png"), model(never1.port(), "queued1.jpg"),
                                                        model(never2.port(), "queued2.jpg")};
    std::vector<int> calls(3, 0);
    std::vector<std::optional<std::string>> data(3);
    auto queue = [&](size_t i) {
        // `i` is copied because the callback runs after `queue` has returned; the two result lists
        // outlive it.
        cache.thumbImageWithFileModel(models[i], [&, i](const auto& d, std::int32_t, float) {
            ++calls[i];
            data[i] = d;
        });
    };
    queue(0);
    // Makes sure that the first photo is being downloaded, not just queued, when the cancel comes.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return firstHalfSent.load(); }, 5));
    queue(1);
    queue(2);
    cache.cancelAllAcquireThumbImgTask();
    // The flag stays up after the call, so the running work can see it when it next looks.
    EXPECT_TRUE(cache.thumbTaskCancel());
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return calls[0] && calls[1] && calls[2]; }, 10));
    zm::platform::pumpUntil([] { return false; }, 0.3);  // a second answer would arrive here
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(models[i]->diskPath);
        EXPECT_EQ(calls[i], 1);
        // This holds for the running photo too, although its second half still arrives: the
        // finished bytes are not used.
        EXPECT_FALSE(data[i]);
        RBFileModel small = *models[i];
        small.downloadPhotoType = 2;
        EXPECT_FALSE(cache.downloadImgDataIsExistWithFileModel(small));
    }
    // The queued photos never reached their device.
    EXPECT_EQ(never1.answered, 0);
    EXPECT_EQ(never2.answered, 0);
    // A photo queued after the cancel is made as usual.
    auto after = runThumb(cache, models[1]);
    EXPECT_EQ(after.calls, 1);
    EXPECT_TRUE(after.data);
    // Queuing new work has lowered the flag; if it stayed up, this photo would have been cancelled
    // as well.
    EXPECT_FALSE(cache.thumbTaskCancel());
}
