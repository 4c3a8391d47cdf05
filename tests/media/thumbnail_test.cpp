// The local thumbnail maker on fixtures made with ffmpeg and GdkPixbuf: the picture passes from the file's
// real length, music with and without artwork, a movie frame from a third of a coloured clip, the covers,
// the cache, decode bombs, and at most three at once.
#include "MediaTestSupport.h"
#include "core/ZMSDKTools.h"
#include "media/runtime/Thumbnails.h"
#include "support/Pictures.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <zlib.h>

#include <random>
#include <thread>

using namespace zm::test;
using zm::media::Bytes;

namespace {

struct Size {
    int w = 0, h = 0;
};

GdkPixbuf* load(const Bytes& b) {
    GdkPixbufLoader* l = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(l, b.data(), b.size(), nullptr);
    gdk_pixbuf_loader_close(l, nullptr);
    GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(l);
    if (p) g_object_ref(p);
    g_object_unref(l);
    return p;
}

Size sizeOf(const Bytes& b) {
    GdkPixbuf* p = load(b);
    if (!p) return {};
    Size s{gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p)};
    g_object_unref(p);
    return s;
}

bool isJpeg(const Bytes& b) { return b.size() > 3 && b[0] == 0xFF && b[1] == 0xD8; }

// A picture of random pixels (so that it compresses badly) in the given format.
Bytes noise(int w, int h, const char* type, const char* quality = nullptr) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    std::mt19937 rng(w * 31 + h);
    guchar* px = gdk_pixbuf_get_pixels(p);
    const int stride = gdk_pixbuf_get_rowstride(p);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) px[y * stride + x] = static_cast<guchar>(rng());
    const std::string bytes = encodedPicture(p, type, quality);
    return Bytes(bytes.begin(), bytes.end());
}

// Pads a JPEG to exactly `size` bytes with comment segments after its start marker.
Bytes padJpeg(Bytes jpeg, std::size_t size) {
    Bytes pad;
    std::size_t need = size - jpeg.size();
    while (need > 0) {
        std::size_t seg = std::min<std::size_t>(need, 65000);
        if (need - seg > 0 && need - seg < 4) seg -= 4;
        const std::size_t len = seg - 2;  // the marker is not counted, the two length bytes are
        pad.push_back(0xFF);
        pad.push_back(0xFE);
        pad.push_back(static_cast<std::uint8_t>(len >> 8));
        pad.push_back(static_cast<std::uint8_t>(len & 0xFF));
        pad.insert(pad.end(), len - 2, 'z');
        need -= seg;
    }
    jpeg.insert(jpeg.begin() + 2, pad.begin(), pad.end());
    return jpeg;
}

Bytes pngChunk(const char* type, const Bytes& data) {
    Bytes out;
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (i * 8)));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(crc >> (i * 8)));
    return out;
}

// A PNG header that declares an enormous picture.
Bytes pngBomb(std::uint32_t w, std::uint32_t h) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    for (std::uint32_t v : {w, h})
        for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<std::uint8_t>(v >> (i * 8)));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    auto a = pngChunk("IHDR", ihdr);
    out.insert(out.end(), a.begin(), a.end());
    Bytes idat(4096, 0);
    auto b = pngChunk("IDAT", idat);
    out.insert(out.end(), b.begin(), b.end());
    auto c = pngChunk("IEND", {});
    out.insert(out.end(), c.begin(), c.end());
    return out;
}

class ThumbnailTest : public MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        dir = tempDir("thumbs-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    std::string write(const std::string& name, const Bytes& b) {
        const std::string p = dir + "/" + name;
        EXPECT_TRUE(zm::platform::writeFileAtomically(p, std::string(b.begin(), b.end()), 0644));
        return p;
    }
    std::string cacheOf(const std::string& path) {
        return ZMFunctionTools::smallImageCacheFolderPath() + "/" + ZMSDKTools::md5ForString(path);
    }
    std::optional<Bytes> thumb(const std::string& path) { return tools().acquireLocalFileThumbImgWithPath(path, true); }
    std::string dir;
};

TEST_F(ThumbnailTest, ASmallPictureIsReencodedAtItsOwnSize) {
    Bytes png = noise(140, 140, "png");
    ASSERT_LE(png.size(), zm::media::kPictureThumbLimit);
    ASSERT_GT(png.size(), 40000u);
    auto t = thumb(write("small.png", png));
    ASSERT_TRUE(t);
    EXPECT_TRUE(isJpeg(*t));
    EXPECT_EQ(sizeOf(*t).w, 140);
    EXPECT_EQ(sizeOf(*t).h, 140);
}

TEST_F(ThumbnailTest, ALargePictureShrinksPassByPassFromItsRealLength) {
    // Exactly 409,600 bytes: the first pass scales by the square root of 0.25, to half the size.
    Bytes jpeg = padJpeg(noise(600, 400, "jpeg", "90"), 409600);
    ASSERT_EQ(jpeg.size(), 409600u);
    auto first = zm::media::pictureScalePass(jpeg);
    ASSERT_TRUE(first);
    EXPECT_EQ(sizeOf(*first).w, 300);
    EXPECT_EQ(sizeOf(*first).h, 200);

    // The whole loop is the passes repeated from the file's length until it fits or stops shrinking.
    Bytes big = noise(1500, 1000, "jpeg", "30");  // re-encoded at the best quality it grows, so passes repeat
    Bytes expected = big;
    std::size_t start = 0;
    int passes = 0;
    while (expected.size() > zm::media::kPictureThumbLimit && expected.size() != start) {
        start = expected.size();
        const float s = std::sqrt(102400.0f / static_cast<float>(expected.size()));
        const Size before = sizeOf(expected);
        expected = *zm::media::pictureScalePass(expected);
        EXPECT_EQ(sizeOf(expected).w, std::max(1, static_cast<int>(before.w * s)));
        ++passes;
    }
    EXPECT_GE(passes, 2);
    auto t = thumb(write("big.jpg", big));
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, expected);
    EXPECT_LE(t->size(), zm::media::kPictureThumbLimit);
}

TEST_F(ThumbnailTest, PicturesThatDeclareEnormousSizesAreNotDecoded) {
    auto cover = zm::media::builtInCover("file_image");
    ASSERT_TRUE(cover);
    for (auto [w, h] : {std::pair{100000u, 100000u}, std::pair{40000u, 10u}, std::pair{9000u, 9000u}}) {
        auto t = thumb(write("bomb-" + std::to_string(w) + "x" + std::to_string(h) + ".png", pngBomb(w, h)));
        ASSERT_TRUE(t);
        EXPECT_EQ(*t, *cover);
    }
    // A JPEG whose frame header declares 65535 × 65535, small and large enough for the scaling passes.
    Bytes jpeg = noise(64, 48, "jpeg", "90");
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = jpeg[i + 6] = jpeg[i + 7] = jpeg[i + 8] = 0xFF;
            break;
        }
    for (std::size_t size : {jpeg.size(), std::size_t(300000)}) {
        auto t = thumb(write("bomb-" + std::to_string(size) + ".jpg", padJpeg(jpeg, size)));
        ASSERT_TRUE(t);
        EXPECT_EQ(*t, *cover);
    }
    // Not a picture at all: the cover too.
    auto t = thumb(write("fake.jpg", Bytes(200000, 'x')));
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, *cover);
}

TEST_F(ThumbnailTest, MusicGivesItsArtworkAsEmbeddedOrTheMusicCover) {
    const std::string plain = dir + "/plain.mp3";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "libmp3lame", plain}));
    auto t = thumb(plain);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, *zm::media::builtInCover("file_music"));
    std::string cached;
    ASSERT_TRUE(zm::platform::readFile(cacheOf(plain), cached));
    EXPECT_EQ(cached, std::string(t->begin(), t->end()));

    const std::string cover = write("cover.png", noise(64, 64, "png"));
    const std::string withArt = dir + "/art.mp3";
    ASSERT_TRUE(ffmpeg({"-i", plain, "-i", cover, "-map", "0", "-map", "1", "-c", "copy", "-id3v2_version", "3",
                        "-metadata:s:v", "comment=Cover (front)", withArt}));
    t = thumb(withArt);
    ASSERT_TRUE(t);
    std::string coverBytes;
    ASSERT_TRUE(zm::platform::readFile(cover, coverBytes));
    EXPECT_EQ(std::string(t->begin(), t->end()), coverBytes);  // not re-encoded
}

TEST_F(ThumbnailTest, AMovieGivesAFrameFromAThirdOfItsLength) {
    // Red for 1 s, green for 2 s, blue for 1 s: a third of 4 s falls in the green part.
    const std::string clip = dir + "/colours.mp4";
    ASSERT_TRUE(makeColourClip(clip, 1.0, "640x360", 2.0, 1.0));
    auto t = thumb(clip);
    ASSERT_TRUE(t);
    ASSERT_TRUE(isJpeg(*t));
    GdkPixbuf* p = load(*t);
    ASSERT_TRUE(p);
    EXPECT_EQ(gdk_pixbuf_get_width(p), 400);  // fitted into 400 × 400
    EXPECT_EQ(gdk_pixbuf_get_height(p), 225);
    const guchar* px = gdk_pixbuf_get_pixels(p) + gdk_pixbuf_get_rowstride(p) * 112 + 200 * gdk_pixbuf_get_n_channels(p);
    EXPECT_GT(px[1], 180);
    EXPECT_LT(px[0], 80);
    EXPECT_LT(px[2], 80);
    g_object_unref(p);

    // Other movie kinds are not opened: the movie cover.
    const std::string avi = write("clip.avi", Bytes(1000, 'a'));
    t = thumb(avi);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, *zm::media::builtInCover("file_movie"));
    // A broken file of an opened kind falls back to the cover as well.
    t = thumb(write("broken.mp4", Bytes(5000, 'b')));
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, *zm::media::builtInCover("file_movie"));
}

TEST_F(ThumbnailTest, TheCacheAnswersWithoutTheSourceAndNothingIsWrittenForNothing) {
    const std::string p = write("doc.txt", Bytes{'h', 'i'});
    auto first = thumb(p);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, *zm::media::builtInCover("file_txt"));
    write("doc.txt", noise(50, 50, "png"));
    ::unlink(p.c_str());
    EXPECT_EQ(thumb(p), first);

    EXPECT_FALSE(thumb(dir));
    EXPECT_FALSE(thumb(dir + "/missing.jpg"));
    EXPECT_NE(::access(cacheOf(dir).c_str(), F_OK), 0);
    EXPECT_NE(::access(cacheOf(dir + "/missing.jpg").c_str(), F_OK), 0);
}

TEST_F(ThumbnailTest, AtMostThreeAreMadeAtOnce) {
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i) paths.push_back(write("many" + std::to_string(i) + ".jpg", noise(900 + i, 700, "jpeg", "98")));
    zm::media::resetThumbnailsInProgressPeak();
    std::vector<std::thread> workers;
    std::atomic<int> made{0};
    for (auto& p : paths)
        workers.emplace_back([&, p] {
            if (tools().acquireLocalFileThumbImgWithPath(p, false)) ++made;
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(made.load(), 8);
    EXPECT_LE(zm::media::thumbnailsInProgressPeak(), 3);
    EXPECT_GE(zm::media::thumbnailsInProgressPeak(), 2);
}

}  // namespace
