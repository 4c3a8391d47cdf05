// Avatar and wallpaper uploads against the simulated cloud and device: the picker's answers, the picture
// checks, the bodies as the cloud and the device received them, the account update, the tunnel road and the
// ways the peers fail.
#include "core/DeviceTestFixture.h"
#include "front_fixture.h"
#include "support/Pictures.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace zm::test;
namespace fs = std::filesystem;

namespace {

// Drives two picture uploads from the picker to the receiving peer. A test lays a file under the
// fixture's root, gives the panel the answer the picker will return, starts the upload and waits
// for its completion, then reads from the simulator what was received. The avatar takes two
// requests to the cloud, the picture first and then the account update that points at its stored
// address; the wallpaper goes to the device's control port as a form that also carries the device
// token. Faults must be set before the call, and the clock is moved by hand where a wait has to
// run out.
const char* const kAvatarUpload = "/user/v1/upload";
const char* const kAccountUpdate = "/account/app/dorer/v1/updateUserInfo";
const char* const kWallpaper = "/fixer/v1/tarnOS/uploadWallpaper";

// A PNG of the given size with noise, so that it compresses badly.
std::string pngBytes(int w, int h) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    guchar* px = gdk_pixbuf_get_pixels(p);
    const int stride = gdk_pixbuf_get_rowstride(p);
    // A fixed seed gives the same bytes in each run. The product wraps at 32 bits, and a pixel
    // byte is taken from the top eight because the low bits of such a generator repeat after short
    // periods.
    std::uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) {
            seed = seed * 1103515245u + 12345u;
            px[y * stride + x] = static_cast<guchar>(seed >> 24);
        }
    return zm::test::encodedPicture(p);
}

// A PNG head that declares a picture of w x h pixels and holds no pixels.
std::string declaredPng(std::uint32_t w, std::uint32_t h) {
    auto be = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // Eight bits a channel, RGB. The checksum covers the type and the data but not the length, so
    // the length is put in front afterwards: 4 + 4 + 5 bytes make the 13 given there.
    std::string ihdr = "IHDR" + be(w) + be(h) + std::string{8, 2, 0, 0, 0};
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), static_cast<uInt>(ihdr.size()));
    return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + ihdr + be(static_cast<std::uint32_t>(crc));
}

// A whole PNG that decodes: a black `w` x `h` picture of 1-bit grey, small on disk however many pixels it has.
std::string blackPng(std::uint32_t w, std::uint32_t h) {
    auto be = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string body = type + data;
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
        return be(static_cast<std::uint32_t>(data.size())) + body + be(static_cast<std::uint32_t>(crc));
    };
    // A row is one filter byte and one bit per pixel, rounded up to whole bytes: 12000 pixels take
    // 1 + 1500 bytes, and 12000 such rows 18012000 before compression. The cast comes first so
    // that the product is taken in size_t.
    const std::string raw(static_cast<std::size_t>(h) * (1 + (w + 7) / 8), '\0');  // filter 0, black rows
    // The worst case for this input, so compress2 has room enough; it writes the real length back
    // into size, and the string is cut to that.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    packed.resize(size);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be(w) + be(h) + std::string{1, 0, 0, 0, 0}) +
           chunk("IDAT", packed) + chunk("IEND", "");
}

// The avatar and wallpaper helpers run one upload to its end. The picker's answer has to be in
// place before the upload starts. A completion that does not come is reported through EXPECT and
// the helper still returns, so later checks then see an unfilled answer.
class PictureUploadTest : public PanelDeviceTest {
protected:
    PictureUploadTest() : PanelDeviceTest("picture-upload") {}
    std::string file(const std::string& name, const std::string& bytes) {
        std::ofstream(root / name, std::ios::binary) << bytes;
        return (root / name).string();
    }
    std::string sized(const std::string& name, std::uint64_t size) {
        std::string bytes(size, '\0');
        // The values run from 0 to 250 and repeat after 251 bytes, which divides no power of two,
        // so swapped or repeated blocks show when the bytes are compared.
        for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 % 251);
        return file(name, bytes);
    }
    Answer avatar(std::optional<std::vector<std::string>> answer) {
        panel->answer = std::move(answer);
        Answer a;
        tools().changeAccountHeaderWithComplateBlock(collect(a));
        EXPECT_TRUE(waitFor(a, 20));
        return a;
    }
    Answer wallpaper(std::optional<std::vector<std::string>> answer, double advance = 0) {
        panel->answer = std::move(answer);
        Answer a;
        tools().uploadDeskBackgroudImageFromComputerWithResponseBlock(collect(a));
        if (advance > 0) {
            // The tunnel wait and the on-demand mapping run on the clock.
            for (int i = 0; i < 200 && a.calls == 0; ++i) {
                // Pumping and moving the clock alternate, so that work started by one timer can
                // run before the next step. At 0.25 a turn, 200 turns cover up to 50 s of clock
                // time.
                zm::platform::pumpUntil([&] { return a.calls > 0; }, 0.02);
                clock.advance(advance);
            }
        }
        EXPECT_TRUE(waitFor(a, 20));
        return a;
    }
};

TEST_F(PictureUploadTest, AnAvatarIsUploadedThenTheAccountPointsAtIt) {
    useDevice(false, true);
    const std::string png = pngBytes(40, 30);
    Answer a = avatar(std::vector<std::string>{file("me.png", png)});
    ASSERT_EQ(a.code, 0) << a.message;
    EXPECT_EQ(a.message, "");
    auto upload = sim().requestsTo(zm::sim::kCloud, kAvatarUpload).at(0);
    EXPECT_NE(upload.query.find(std::string("accessToken=") + fx::kAccessToken), std::string::npos);
    auto fields = zm::sim::Simulator::formFields(upload);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].contentType, "image/jpg");
    // The picked name me.png is not sent: 14 characters stand before the ending, and the ending is
    // .jpg although the file is a PNG.
    EXPECT_EQ(fields[0].fileName.substr(14), ".jpg");
    // The picture travels whole: the same pixels arrive.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(fields[0].data.data()),
                                        fields[0].data.size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    EXPECT_EQ(gdk_pixbuf_get_width(gdk_pixbuf_loader_get_pixbuf(loader)), 40);
    g_object_unref(loader);
    auto update = sim().requestsTo(zm::sim::kCloud, kAccountUpdate).at(0);
    json body = json::parse(update.body);
    EXPECT_EQ(body["ak"], fx::kAccessToken);
    EXPECT_FALSE(body.contains("nickname"));
    const std::string stored = body["uesrImage"];
    // rfind at position 0 tests for a prefix. The account gets the full address on the cloud, and
    // the page gets the same string.
    EXPECT_EQ(stored.rfind(sim().cloudOrigin() + "/static/avatar/", 0), 0u);
    EXPECT_EQ(a.data, (json{{"path", stored}}));
    EXPECT_TRUE(panel->last.canChooseFiles && !panel->last.canChooseDirectories && !panel->last.allowsMultipleSelection);
    EXPECT_EQ(panel->last.prompt, text("upload_select_all"));
}

TEST_F(PictureUploadTest, ALargeAvatarIsShrunkBelowOneMebibyte) {
    useDevice(false, true);
    // 1400 x 1000 pixels of three noise bytes are 4200000 bytes that hardly compress, so the
    // picked file is well over the 1048576 checked below.
    Answer a = avatar(std::vector<std::string>{file("big.png", pngBytes(1400, 1000))});
    ASSERT_EQ(a.code, 0) << a.message;
    auto fields = zm::sim::Simulator::formFields(sim().requestsTo(zm::sim::kCloud, kAvatarUpload).at(0));
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_LE(fields[0].data.size(), 1048576u);
    EXPECT_EQ(a.data["path"], json::parse(sim().requestsTo(zm::sim::kCloud, kAccountUpdate).at(0).body)["uesrImage"]);
}

TEST_F(PictureUploadTest, WhatIsNoPictureUploadsNothing) {
    useDevice(false, true);
    ::mkfifo((root / "pipe.png").c_str(), 0600);
    // 70000 x 70000 is 4900000000, which would wrap to 605032704 in 32 bits; 12000 x 12000 is
    // 144000000 and fits. Nothing writes to the pipe, so a blocking open for reading would hang
    // the run.
    const auto cases = refusedPicks({
        {"text", std::vector<std::string>{file("notes.png", "just some words")}, -20012, "file_image_decode_error"},
        {"empty", std::vector<std::string>{file("empty.png", "")}, -20012, "file_image_decode_error"},
        {"declares 70000 x 70000", std::vector<std::string>{file("huge.png", declaredPng(70000, 70000))}, -20012,
         "file_image_decode_error"},
        // Each side allowed, the pixels not: refused by their count, although the picture would decode.
        {"12000 x 12000", std::vector<std::string>{file("many.png", blackPng(12000, 12000))}, -20012,
         "file_image_decode_error"},
        {"vanished", std::vector<std::string>{(root / "gone.png").string()}, -20012, "file_image_decode_error"},
        {"a pipe", std::vector<std::string>{(root / "pipe.png").string()}, -20012, "file_image_decode_error"},
    });
    for (const auto& c : cases) {
        Answer a = avatar(c.answer);
        EXPECT_EQ(a.code, c.code) << c.name;
        EXPECT_EQ(a.data, json::object()) << c.name;
        EXPECT_EQ(a.message, text(c.key)) << c.name;
    }
    EXPECT_TRUE(sim().requests(zm::sim::kCloud).empty());
}

TEST_F(PictureUploadTest, AFailedAvatarUploadLeavesTheAccountAloneAndAFailedUpdateIsReported) {
    useDevice(false, true);
    const std::string path = file("me.png", pngBytes(20, 20));
    sim().setFault(zm::sim::kCloud, kAvatarUpload, zm::sim::Fault::custom(200, R"({"code": 901, "msg": "full"})"));
    Answer a = avatar(std::vector<std::string>{path});
    EXPECT_EQ(a.code, 901);
    EXPECT_EQ(a.message, "full");
    EXPECT_EQ(a.data, json::object());
    EXPECT_TRUE(sim().requestsTo(zm::sim::kCloud, kAccountUpdate).empty());

    sim().clearFaults();
    sim().setFault(zm::sim::kCloud, kAccountUpdate, zm::sim::Fault::notJson());
    Answer b = avatar(std::vector<std::string>{path});
    EXPECT_EQ(b.code, -10006);
    // The picture was stored this time, but its address is not handed out, because the account
    // does not point at it.
    EXPECT_EQ(b.data, json::object());
    // clearFaults leaves the request log alone, so this counts the uploads of both rounds.
    EXPECT_EQ(sim().requestsTo(zm::sim::kCloud, kAvatarUpload).size(), 2u);

    sim().clearFaults();
    dm().setAccessToken("");
    Answer c = avatar(std::vector<std::string>{path});
    EXPECT_EQ(c.code, -10004);
    EXPECT_EQ(c.message, text("unknow_error"));
}

TEST_F(PictureUploadTest, AWallpaperGoesToTheControlPortSignedWithTheDeviceToken) {
    auto d = useDevice(false, true);
    // 8388607 is one byte under 8 MiB and still goes through. The upper-case ending has to come
    // out as .png in the stored path and in the form. The bytes are no picture, so the content
    // type can come from the name alone.
    const std::string path = sized("desk.PNG", 8388607);
    Answer a = wallpaper(std::vector<std::string>{path});
    ASSERT_EQ(a.code, 0) << a.message;
    EXPECT_EQ(a.message, "");
    const std::string stored = a.data["wallpaper_path"];
    EXPECT_EQ(stored.substr(stored.size() - std::string(".png").size()), ".png");
    auto r = sim().requestsTo(d.deviceId, kWallpaper).at(0);
    EXPECT_EQ(r.headers["host"], "127.0.0.1:" + std::to_string(d.controlPort));
    // 10 is the length of "timestamp=". Whatever follows is taken as the number, and the next
    // comparison proves that the query ends with it.
    const std::string ts = r.query.substr(r.query.find("timestamp=") + 10);
    EXPECT_EQ(r.query, "appId=" + sim().keys().appId + "&timestamp=" + ts);
    // The signature is made over an empty text and the timestamp; the form's bytes take no part in
    // it.
    EXPECT_EQ(r.headers["x-api-sign"], zm::sim::Simulator::sign(sim().keys(), "", std::stoll(ts)));
    auto fields = zm::sim::Simulator::formFields(r);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].name, "kid");
    EXPECT_EQ(fields[0].data, fx::kLocalDeviceToken);
    EXPECT_EQ(fields[1].name, "file");
    EXPECT_EQ(fields[1].contentType, "image/png");
    EXPECT_EQ(fields[1].fileName.substr(14), ".png");
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(fields[1].data == std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_EQ(panel->last.extensions, (std::vector<std::string>{"png", "jpg", "jpeg", "jpe", "webp"}));
}

TEST_F(PictureUploadTest, AWallpaperOfEightMebibytesOrABadPickSendsNothing) {
    auto d = useDevice(false, true);
    // Exactly 8 MiB is already too much: the limit is exclusive.
    Answer over = wallpaper(std::vector<std::string>{sized("big.webp", 8388608)});
    EXPECT_EQ(over.code, -20007);
    EXPECT_EQ(over.message, text("file_size_more_than_8M"));
    // The folder exists and has an allowed ending, so a test for existence and name alone would
    // let it through.
    fs::create_directories(root / "dir.png");
    for (const auto& p : {(root / "gone.png").string(), (root / "dir.png").string()}) {
        Answer bad = wallpaper(std::vector<std::string>{p});
        EXPECT_EQ(bad.code, -20011) << p;
        EXPECT_EQ(bad.message, text("file_not_exist"));
        EXPECT_EQ(bad.data, json::object());
    }
    EXPECT_EQ(wallpaper(std::nullopt).code, -20003);
    EXPECT_EQ(wallpaper(std::vector<std::string>{""}).code, -20006);
    EXPECT_TRUE(sim().requestsTo(d.deviceId, kWallpaper).empty());
}

TEST_F(PictureUploadTest, ThroughTheTunnelTheControlPortIsMappedFirst) {
    auto d = useTunnel();
    Answer a = wallpaper(std::vector<std::string>{sized("desk.jpg", 1000)}, 0.25);
    ASSERT_EQ(a.code, 0) << a.message;
    auto r = sim().requestsTo(d.deviceId, kWallpaper).at(0);
    const std::string host = r.headers["host"];
    EXPECT_EQ(host.rfind("127.0.0.1:", 0), 0u);
    EXPECT_NE(host, "127.0.0.1:" + std::to_string(d.controlPort));  // the mapped port, not the device's own
    // Over the tunnel the form carries the remote token in place of the local one used on the
    // direct road.
    EXPECT_EQ(zm::sim::Simulator::formFields(r).at(0).data, fx::kRemoteDeviceToken);
    EXPECT_EQ(zm::sim::Simulator::formFields(r).at(1).contentType, "image/jpeg");
}

TEST_F(PictureUploadTest, AWallpaperReachesNoDeviceWithoutATunnel) {
    useDevice(true, false);
    Answer a = wallpaper(std::vector<std::string>{sized("desk.jpg", 10)}, 0.5);
    EXPECT_EQ(a.code, -30001);
    EXPECT_EQ(a.message, text("tunnel_opening"));
}

TEST_F(PictureUploadTest, TheDevicesFailuresReachThePageUnchanged) {
    auto d = useDevice(false, true);
    const std::string path = sized("desk.png", 100);
    // A code of 0 means that the exact client code is left open and has to be negative.
    struct Case {
        const char* name;
        zm::sim::Fault fault;
        std::int64_t code;
        std::string message;
    };
    const Case cases[] = {
        {"device code", zm::sim::Fault::custom(200, R"({"error_code": 4242, "error_msg": "no room"})"), 4242, "no room"},
        {"not JSON", zm::sim::Fault::notJson(), -10006, ""},
        {"HTTP 500", zm::sim::Fault::http500(), 0, ""},
        {"closed", zm::sim::Fault::close(), 0, ""},
        {"cut short", zm::sim::Fault::cutBody(4), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim().setFault(d.deviceId, kWallpaper, c.fault);
        const bool cut = std::string(c.name) == "cut short";
        Answer a = wallpaper(std::vector<std::string>{path});
        if (c.code) EXPECT_EQ(a.code, c.code);
        else EXPECT_LT(a.code, 0);
        // No client-code text on this road: a failure without a reply has an empty message.
        if (c.code == 4242) EXPECT_EQ(a.message, c.message);
        // A reply cut short is read as far as it came (a text that is not JSON).
        if (c.code == 0 && !cut) EXPECT_EQ(a.message, "");
    }
    // Outside the table because the helper would wait in real time for an answer that does not
    // come. The request has to reach the device before the clock moves, so that the timeout
    // strikes a request under way.
    sim().setFault(d.deviceId, kWallpaper, zm::sim::Fault::hang());
    panel->answer = std::vector<std::string>{path};
    Answer hung;
    tools().uploadDeskBackgroudImageFromComputerWithResponseBlock(collect(hung));
    ASSERT_TRUE(sim().waitForRequest([&](auto& r) { return r.path == kWallpaper; }));
    clock.advance(61);
    ASSERT_TRUE(waitFor(hung));
    EXPECT_EQ(hung.code, -10001);
    EXPECT_EQ(hung.message, "");
}

}  // namespace
