// Songs' cover pictures through the cloud's picture addresses, and the demo's sample media placement.
#include "SimClient.h"
#include "devicesim/PhotoSamples.h"
#include "devicesim/SampleMedia.h"
#include "devicesim/Simulator.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace zm::sim;
using simtest::httpRequest;
using simtest::postJson;

namespace {

// Song files are built here byte by byte with ID3 tags, put into the simulated device's Music
// folder and fetched back as pictures through the cloud. The builders nest: a picture body goes
// into a frame, frames into a tag, and the tag in front of filler audio. The fixture's cover()
// writes the file, asks the cloud for its address and fetches that, and sizeOf() decodes the
// answer so tests can tell pictures apart by their dimensions. The last test needs no simulator
// and checks how sample media is copied into a folder.
std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
// Seven bits go into each byte and the top bit stays clear: 300 becomes 00 00 02 2C. Values above
// 0x0fffffff lose their high bits.
std::string synchsafe(std::uint32_t v) {
    return {char((v >> 21) & 0x7f), char((v >> 14) & 0x7f), char((v >> 7) & 0x7f), char(v & 0x7f)};
}

// A picture frame body: encoding, mime (not in 2.2, which has a 3-letter format), type, description, data.
std::string pictureFrame(int version, int type, const std::string& data, bool utf16Description = false) {
    std::string b(1, utf16Description ? '\x01' : '\x00');
    // The terminating zero belongs to the mime branch alone, since the 2.2 format has a fixed
    // length.
    b += version == 2 ? std::string("JPG") : std::string("image/jpeg") + '\0';
    b += char(type);
    // The explicit length 6 keeps the zero bytes of the literal. The literal is split because the
    // c would otherwise be read as another hex digit of \xfe.
    b += utf16Description ? std::string("\xff\xfe" "c\0o\0", 6) + std::string(2, '\0') : std::string("cover") + '\0';
    return b + data;
}

// The size field differs by version. A body of 300 bytes is 01 2C after one zero byte in 2.2,
// after two in 2.3, and 02 2C (synchsafe) in 2.4. The two flag bytes are missing in 2.2, whose ids
// have three letters instead of four.
std::string frame(int version, const std::string& id, const std::string& body) {
    if (version == 2) {
        const auto n = std::uint32_t(body.size());
        return id + std::string{char(n >> 16), char(n >> 8), char(n)} + body;
    }
    return id + (version == 4 ? synchsafe(std::uint32_t(body.size())) : be32(std::uint32_t(body.size()))) +
           std::string(2, '\0') + body;
}

// A non-zero declared size replaces the real one, so a test can make the header lie about its
// length.
std::string tag(int version, const std::string& frames, std::uint32_t declared = 0) {
    return std::string("ID3") + char(version) + '\0' + '\0' +
           synchsafe(declared ? declared : std::uint32_t(frames.size())) + frames;
}

// Width and height of a picture; (0, 0) when it does not decode.
std::pair<int, int> sizeOf(const std::string& bytes) {
    GdkPixbufLoader* l = gdk_pixbuf_loader_new();
    std::pair<int, int> out{0, 0};
    // Closing the loader finishes the decoding, so it comes before the picture is asked for. The
    // loader owns that picture, hence the sizes are read before the unref.
    if (gdk_pixbuf_loader_write(l, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(l, nullptr))
        if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(l))
            out = {gdk_pixbuf_get_width(pb), gdk_pixbuf_get_height(pb)};
    g_object_unref(l);
    return out;
}

class CoverTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.start()); }
    // The address the client reads a song's cover from: the cloud's file address with the picture source.
    simtest::HttpResult cover(const std::string& rel, const std::string& contents, const std::string& type = "1") {
        const std::string local = sim.localDevice().filesDir + "/Music/" + rel;
        // The temporary stream closes at the end of this statement, so the contents are on disk
        // before the request. An earlier file of the same name is replaced.
        std::ofstream(local, std::ios::binary) << contents;
        const std::string path = std::string(fixture::kMySpacePath) + "/Music/" + rel;
        auto urls = postJson(sim.cloudOrigin() + "/gateway/api/v1/file/downloadUrls?accessToken=" + fixture::kAccessToken +
                                 "&deviceId=" + fixture::kLocalDeviceId,
                             {{"paths", {path}}, {"kid", fixture::kLocalDeviceToken}, {"ssig", sim.keys().fileSsig}});
        // The map's key is the requested path itself; a missing entry gives an empty address,
        // reported by the check below.
        const std::string address = urls.envelope()["data"]["pathMap"].value(path, "");
        EXPECT_FALSE(address.empty()) << urls.body;
        return httpRequest("GET", address + "&type=" + type);
    }
    Simulator sim;
};

}  // namespace

TEST_F(CoverTest, ASongsEmbeddedFrontCoverIsItsPicture) {
    const std::string front = photos::jpeg(600, 300), other = photos::jpeg(50, 50);
    const std::string audio(2000, '\x55');
    // Picture type 3 is the front cover and 4 the back cover. The 2.4 case puts the 50x50 back
    // cover first, so taking the first picture found would fail the size check.
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"2.3, one front cover", tag(3, frame(3, "APIC", pictureFrame(3, 3, front))) + audio},
        {"2.4, another picture before the front cover, a UTF-16 description",
         tag(4, frame(4, "TIT2", std::string("\0Song", 5)) + frame(4, "APIC", pictureFrame(4, 4, other, true)) +
                    frame(4, "APIC", pictureFrame(4, 3, front, true)) + std::string(64, '\0')) +
             audio},
        {"2.2 PIC frame", tag(2, frame(2, "PIC", pictureFrame(2, 3, front))) + audio},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto middle = cover("song.mp3", c.file);
        ASSERT_EQ(middle.status, 200) << middle.body.substr(0, 200);
        EXPECT_EQ(middle.contentType, "image/jpeg");
        EXPECT_EQ(sizeOf(middle.body), std::make_pair(600, 300));
        // The small size is the cover scaled down, as for photos.
        EXPECT_EQ(sizeOf(cover("song.mp3", c.file, "2").body), std::make_pair(240, 120));
    }
}

TEST_F(CoverTest, SongsWithoutAUsablePictureGetADrawnOne) {
    const std::string front = photos::jpeg(64, 64);
    // None of these may yield the 64x64 picture, even where its frame is complete. In the cut
    // frame, 30 bytes are 10 of header, 19 of fields before the data and a single byte of JPEG,
    // while the header still states the full length.
    const std::string cases[] = {
        std::string(4000, '\x55'),                                             // no tag
        tag(3, frame(3, "TIT2", std::string("\0Song", 5))) + "audio",          // a tag without a picture
        tag(3, frame(3, "APIC", pictureFrame(3, 3, front)), 0x0fffffff),       // a tag longer than the file
        tag(3, frame(3, "APIC", pictureFrame(3, 3, front)).substr(0, 30)),     // a frame cut short
        tag(4, "APIC" + synchsafe(0x0fffffff) + std::string(2, '\0') + "x"),   // a frame longer than its tag
        "ID3",                                                                 // shorter than a tag header
    };
    std::pair<int, int> first{0, 0};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        auto r = cover("plain.mp3", cases[i]);
        ASSERT_EQ(r.status, 200);
        first = sizeOf(r.body);
        EXPECT_EQ(first, std::make_pair(400, 400));
    }
    // Two songs are drawn apart.
    EXPECT_NE(cover("one.mp3", cases[0]).body, cover("two.mp3", cases[0]).body);
}

TEST_F(CoverTest, OtherFilesKeepTheirAnswers) {
    // A document is read as it is, a missing song is not found.
    EXPECT_EQ(cover("notes.txt", "just text").body, "just text");
    // The address is requested by hand because cover() would create the file.
    const std::string path = std::string(fixture::kMySpacePath) + "/Music/missing.mp3";
    auto urls = postJson(sim.cloudOrigin() + "/gateway/api/v1/file/downloadUrls?accessToken=" + fixture::kAccessToken +
                             "&deviceId=" + fixture::kLocalDeviceId,
                         {{"paths", {path}}, {"kid", fixture::kLocalDeviceToken}, {"ssig", sim.keys().fileSsig}});
    EXPECT_EQ(httpRequest("GET", urls.envelope()["data"]["pathMap"].value(path, "") + "&type=1").status, 404);
}

TEST(SampleMediaTest, PlacesTheFilesIntoADeviceFolderAndKeepsWhatIsThere) {
    namespace fs = std::filesystem;
    // g_mkdtemp writes the final name into this array, so it can't be a string literal.
    char tmpl[] = "/tmp/zm-sample-media-XXXXXX";
    ASSERT_NE(g_mkdtemp(tmpl), nullptr);
    const std::string media = std::string(tmpl) + "/media", device = std::string(tmpl) + "/device";
    fs::create_directories(media + "/Music");
    fs::create_directories(media + "/Movies");
    fs::create_directories(device + "/Music");
    std::ofstream(media + "/Music/a.mp3") << "song";
    std::ofstream(media + "/Movies/b.mp4") << "movie";
    // The same name with other contents shows whether the copy overwrites. Movies is left out of
    // the device, so placing b.mp4 also needs the folder made.
    std::ofstream(device + "/Music/a.mp3") << "the device's own";
    EXPECT_TRUE(placeSampleMedia(media, device));
    std::ifstream own(device + "/Music/a.mp3");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(own), {}), "the device's own");
    std::ifstream movie(device + "/Movies/b.mp4");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(movie), {}), "movie");
    EXPECT_FALSE(placeSampleMedia("", device));
    fs::remove_all(tmpl);
}
