// The cover desk against the simulated device: a device track's cover is read from the picture address the
// cloud gives for it (the embedded front cover, else the device's drawn picture), with no read replaced.
#include "MediaTestSupport.h"
#include "MusicTestSupport.h"
#include "media/music/RBMusicCoverDesk.h"

#include <gdk/gdk.h>

using zm::media::RBMusicCoverDesk;
using Layer = zm::media::RBMusicCoverDesk::Layer;

namespace zm::test {
namespace {

class DeviceCoverTest : public MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        device = useDevice(false, true);
        desk = std::make_unique<RBMusicCoverDesk>();
        desk->createLayerOnCoverDeskView();
    }
    void TearDown() override {
        desk.reset();
        MediaTest::TearDown();
    }
    // A short song made by ffmpeg in the device's folder, with `coverArgs` adding a picture; its record.
    RBFileModelPtr song(const std::string& name, std::vector<std::string> coverArgs) {
        zm::platform::makeDirs(device.filesDir + "/music");
        std::vector<std::string> args{"-f", "lavfi", "-i", "sine=frequency=440:duration=0.3"};
        args.insert(args.end(), coverArgs.begin(), coverArgs.end());
        args.insert(args.end(), {"-c:a", "libmp3lame", "-id3v2_version", "3", device.filesDir + "/music/" + name});
        EXPECT_TRUE(ffmpeg(args)) << name;
        const std::string diskPath = std::string(fx::kMySpacePath) + "/music/" + name;
        auto r = musicRecord(name, "http://" + device.advertisedIp + ":" + std::to_string(device.webPort) +
                                       "/zirivive" + diskPath + "?type=0");
        r->diskPath = diskPath;
        return r;
    }
    bool settle() { return zm::platform::pumpUntil([&] { return desk->pendingCoverAnswers() == 0; }, 10); }
    static int width(const zm::media::RBCoverPicture& p) { return p.texture() ? gdk_texture_get_width(p.texture()) : -1; }

    zm::sim::DeviceEndpoints device;
    std::unique_ptr<RBMusicCoverDesk> desk;
};

}  // namespace

TEST_F(DeviceCoverTest, ADeviceTrackShowsItsCoverOrTheDevicesPicture) {
    const std::string coverPng = tempDir("sim-covers") + "/wide.png";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=orange:s=320x160", "-frames:v", "1", coverPng}));
    auto covered = song("covered.mp3", {"-i", coverPng, "-map", "0:a", "-map", "1:v", "-c:v", "png", "-disposition:v",
                                        "attached_pic"});
    auto plain = song("plain.mp3", {});

    desk->updateCoverImageWithFile(covered);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(desk->picture(Layer::Label).isDecoded()) << desk->picture(Layer::Label).imageName();
    ASSERT_TRUE(desk->picture(Layer::Sleeve).isDecoded());
    // The embedded picture's proportions, not a square default or the drawn one.
    const int coveredWidth = width(desk->picture(Layer::Sleeve));
    EXPECT_EQ(gdk_texture_get_height(desk->picture(Layer::Sleeve).texture()) * 2, coveredWidth);

    desk->updateCoverImageWithFile(plain);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(desk->picture(Layer::Label).isDecoded()) << desk->picture(Layer::Label).imageName();
    EXPECT_EQ(gdk_texture_get_height(desk->picture(Layer::Sleeve).texture()), width(desk->picture(Layer::Sleeve)));
}

}  // namespace zm::test
