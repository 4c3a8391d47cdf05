// The cover desk: the turntable's chains on the virtual clock, and the cover pictures of the track being
// opened with answers in any order (addresses from the simulated cloud, the reads replaced).
#include "MediaTestSupport.h"
#include "MusicTestSupport.h"
#include "media/music/RBMusicCoverDesk.h"
#include "support/Pictures.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <cmath>
#include <cstring>

using zm::media::RBMusicCoverDesk;
using Layer = zm::media::RBMusicCoverDesk::Layer;

namespace zm::test {
namespace {

// One turntable step of 22.5 degrees; 16 steps of half a second make the 8-second turn. The desk
// turns in the negative direction, so expected angles carry a minus sign.
constexpr double kStep = M_PI / 8;
// The arm's largest deflection to either side of 0, a quarter of a record step.
constexpr double kSwing = M_PI / 32;

// A PNG of one colour.
std::string pngBytes(int w, int h) { return solidPng(w, h, 0x3366ccff); }

// Returns -1 for a picture without a texture, so a width check fails cleanly instead of passing
// null to GDK.
int textureWidth(const zm::media::RBCoverPicture& p) { return p.texture() ? gdk_texture_get_width(p.texture()) : -1; }

// The desk's chains run on virtual time, so tests advance the clock instead of waiting. Members
// are built in order and destroyed in reverse: the clock exists before the desk and outlasts it.
class TurntableTest : public ::testing::Test {
protected:
    VirtualClock clock;
    RBMusicCoverDesk desk;
};

TEST_F(TurntableTest, TurnsRightAfterTheLayersAreBuiltOneTurnIn8Seconds) {
    desk.createLayerOnCoverDeskView();
    EXPECT_TRUE(desk.layersBuilt());
    EXPECT_TRUE(desk.needShowAnimation());
    EXPECT_TRUE(desk.inRotating());
    // rotateValue() is the angle the running step is heading for, so it is a full step at once.
    // recordAngle() is the angle reached so far: 0.25 s into a 0.5 s step it is about half.
    EXPECT_NEAR(desk.rotateValue(), -kStep, 1e-9);
    clock.advance(0.25);
    EXPECT_NEAR(desk.recordAngle(), -kStep / 2, 0.03);
    clock.advance(7.75);
    // 16 steps of 0.5 s, give or take the frame a step ends on.
    EXPECT_NEAR(desk.recordAngle(), -2 * M_PI, kStep / 4);
    // The angle keeps accumulating and does not wrap to 0 after a full turn.
    EXPECT_LT(desk.recordAngle(), 0);
    EXPECT_EQ(desk.picture(Layer::Record).imageName(), "music_roration_backImage");
    EXPECT_EQ(desk.picture(Layer::Label).imageName(), "music_default_small_cover");
    EXPECT_EQ(desk.picture(Layer::Sleeve).imageName(), "music_default_big_cover");
    EXPECT_EQ(desk.picture(Layer::SwingArm).imageName(), "music_switch_swingArm");
    EXPECT_EQ(desk.picture(Layer::ArmAxis).imageName(), "music_switch_axis");
    // Built once: a second call only starts again.
    desk.createLayerOnCoverDeskView();
    EXPECT_TRUE(desk.needShowAnimation());
}

// swingArmRotateValue() is the target of the current swing and armAngle() the position reached.
// The clock stands at 2.1 s when the first swing is under way, 3.1 s near its middle, 4.2 s in the
// swing back and 6.2 s in the one after.
TEST_F(TurntableTest, TheArmWaitsTwoSecondsThenSwingsBetweenItsBounds) {
    desk.startCoverRotation();
    clock.advance(1.9);
    EXPECT_FALSE(desk.inSwingArm());
    EXPECT_DOUBLE_EQ(desk.armAngle(), 0);
    clock.advance(0.2);
    EXPECT_TRUE(desk.inSwingArm());
    EXPECT_NEAR(desk.swingArmRotateValue(), -kSwing, 1e-12);
    clock.advance(1.0);
    EXPECT_NEAR(desk.armAngle(), -kSwing / 2, kSwing / 4);
    clock.advance(1.1);  // the first swing ended: the next goes the other way
    EXPECT_NEAR(desk.swingArmRotateValue(), kSwing, 1e-12);
    clock.advance(2.0);
    EXPECT_NEAR(desk.swingArmRotateValue(), -kSwing, 1e-12);
    // Samples four more seconds across changes of direction; the small tolerance covers
    // floating-point error, not overshoot.
    for (int i = 0; i < 40; ++i) {
        clock.advance(0.1);
        EXPECT_LE(std::abs(desk.armAngle()), kSwing + 1e-9);
    }
}

TEST_F(TurntableTest, AStartDuringAStepAddsNoSecondStep) {
    desk.startCoverRotation();
    clock.advance(0.2);
    // Kept so the test can compare identity: the same animation object after the second start
    // proves the running step was neither replaced nor restarted.
    auto step = desk.record().animationForKey(RBMusicCoverDesk::kAnimationKey);
    desk.startCoverRotation();
    EXPECT_EQ(desk.record().animationForKey(RBMusicCoverDesk::kAnimationKey), step);
    // A second step would have moved the target on to twice this angle.
    EXPECT_NEAR(desk.rotateValue(), -kStep, 1e-9);
    EXPECT_DOUBLE_EQ(desk.swingArmRotateValue(), 0) << "the arm starts over from 0";
}

// Stopping with false lets the running step finish and starts no other; stopping with true drops
// the step and returns to 0. The first suits a pause that resumes at the same angle, the second a
// failed track.
TEST_F(TurntableTest, PauseKeepsTheAngleFailureReturnsToZero) {
    desk.startCoverRotation();
    clock.advance(1.2);  // the third step runs
    desk.stopCoverRotationWithRestoreDefaultState(false);
    EXPECT_FALSE(desk.needShowAnimation());
    // At 1.2 s the third half-second step is running, so the held target is three steps, -3π/8,
    // while the drawn angle is still short of it.
    const double held = desk.rotateValue();
    clock.advance(3);
    EXPECT_DOUBLE_EQ(desk.rotateValue(), held) << "no step after the running one";
    EXPECT_NEAR(desk.recordAngle(), held, 1e-9) << "the running step finished at its end angle";
    EXPECT_TRUE(desk.arm().animationKeys().empty());
    EXPECT_DOUBLE_EQ(desk.armAngle(), 0);

    desk.startCoverRotation();  // continues from where it stopped
    EXPECT_NEAR(desk.rotateValue(), held - kStep, 1e-9);
    clock.advance(0.1);
    EXPECT_LT(desk.recordAngle(), held);
    EXPECT_GT(desk.recordAngle(), held - kStep);

    desk.stopCoverRotationWithRestoreDefaultState(true);
    EXPECT_DOUBLE_EQ(desk.rotateValue(), 0);
    EXPECT_EQ(desk.record().animationForKey(RBMusicCoverDesk::kAnimationKey), nullptr);
    // Long enough for the next step and for the arm's two-second wait, so anything left scheduled
    // by the stopped chains would show here.
    clock.advance(3);
    EXPECT_FALSE(desk.inRotating());
    EXPECT_FALSE(desk.inSwingArm());
    desk.startCoverRotation();  // a new track: the first step begins at 0
    clock.advance(0.1);
    EXPECT_LT(desk.recordAngle(), 0);
    EXPECT_GT(desk.recordAngle(), -kStep);
}

// ---- Cover pictures -------------------------------------------------------------------------------------

class CoverArtTest : public MediaTest {
protected:
    // The base fixture comes first because the simulated device and cloud must exist before the
    // desk asks for addresses. The replaced fetch stores each request with its callback and
    // answers nothing, so a test decides when, in what order and with which bytes a read ends.
    void SetUp() override {
        MediaTest::SetUp();
        useDevice(false, true);
        desk = std::make_unique<RBMusicCoverDesk>();
        desk->createLayerOnCoverDeskView();
        desk->setCoverFetch([this](const std::string& url, std::function<void(std::optional<std::string>)> done) {
            fetches.push_back({url, std::move(done)});
        });
    }
    void TearDown() override {
        // The desk is released before the base fixture takes down the services it uses.
        desk.reset();
        MediaTest::TearDown();
    }
    // The path under the device's space is what makes this a device track. The name is also part
    // of the path, so tests can recognise the track in the requested cover address.
    RBFileModelPtr deviceTrack(const std::string& name) {
        auto r = musicRecord(name, "http://127.0.0.1:1/zirivive/music/" + name);
        r->diskPath = std::string(fx::kMySpacePath) + "/music/" + name;
        return r;
    }
    // Runs the main loop until no cover answer is outstanding, at most ten seconds; false means it
    // timed out. Call it after answering the stored fetches, since an unanswered one keeps the
    // count above zero.
    bool settle() {
        return zm::platform::pumpUntil([&] { return desk->pendingCoverAnswers() == 0; }, 10);
    }
    struct Fetch {
        std::string url;
        std::function<void(std::optional<std::string>)> done;
    };
    std::vector<Fetch> fetches;
    std::unique_ptr<RBMusicCoverDesk> desk;
};

// Both reads are under way before either is answered, so the desk must compare each answer with
// the track that is current on arrival. The widths tell the covers apart: 64 for the earlier
// track, 32 for the current one. Whatever the order, 32 must remain.
TEST_F(CoverArtTest, ALateAnswerForAnEarlierTrackNeverReplacesTheCurrentCover) {
    for (bool earlierFirst : {false, true}) {
        SCOPED_TRACE(earlierFirst ? "the earlier answer comes first" : "the earlier answer comes last");
        fetches.clear();
        // The second round would otherwise begin with the first round's decoded cover, and the
        // isDecoded() check below would fail.
        desk->showDefaultCovers();
        desk->updateCoverImageWithFile(deviceTrack("a.mp3"));
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return fetches.size() == 1; }, 10));
        desk->updateCoverImageWithFile(deviceTrack("b.mp3"));
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return fetches.size() == 2; }, 10));
        // The cover address of a device track comes from the cloud's address service.
        EXPECT_NE(fetches[0].url.find("path="), std::string::npos) << fetches[0].url;
        auto answerA = [&] { fetches[0].done(pngBytes(64, 64)); };
        auto answerB = [&] { fetches[1].done(pngBytes(32, 32)); };
        if (earlierFirst) {
            answerA();
            // The count falling from 2 to 1 shows that the outdated answer has been processed, so
            // the next check cannot pass merely because it came too early.
            ASSERT_TRUE(zm::platform::pumpUntil([&] { return desk->pendingCoverAnswers() == 1; }, 10));
            EXPECT_FALSE(desk->picture(Layer::Label).isDecoded()) << "the earlier cover was not shown";
            answerB();
        } else {
            answerB();
            answerA();
        }
        ASSERT_TRUE(settle());
        EXPECT_EQ(textureWidth(desk->picture(Layer::Label)), 32);
        EXPECT_EQ(textureWidth(desk->picture(Layer::Sleeve)), 32);
    }
}

// The second track is set before the loop runs, so the first one is already outdated when its
// address arrives. The check has to happen at this stage too, or a cover nobody will see would be
// read.
TEST_F(CoverArtTest, AnAddressAnswerForAnEarlierTrackReadsNothing) {
    desk->updateCoverImageWithFile(deviceTrack("a.mp3"));
    desk->updateCoverImageWithFile(deviceTrack("b.mp3"));
    // Both address answers in, whatever their order: only the current track's cover is read.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return fetches.size() == 1 && desk->pendingCoverAnswers() == 1; }, 10));
    // The condition is never true, so this just runs the loop for 0.2 s and gives an unwanted
    // second read time to appear.
    zm::platform::pumpUntil([] { return false; }, 0.2);
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_NE(fetches[0].url.find("b.mp3"), std::string::npos) << fetches[0].url;
    fetches[0].done(pngBytes(16, 16));
    ASSERT_TRUE(settle());
    EXPECT_EQ(textureWidth(desk->picture(Layer::Label)), 16);
}

TEST_F(CoverArtTest, UnreadableCoversGiveTheDefaultPictures) {
    struct Case {
        const char* name;
        std::optional<std::string> bytes;
    };
    // A PNG head that declares 40,000 × 40,000 pixels is refused before anything is decoded.
    std::string huge = pngBytes(8, 8);
    // In a PNG, width and height are big-endian numbers at bytes 16 to 23, behind the 8-byte
    // signature and the header chunk's length and type.
    const unsigned char dims[8] = {0x00, 0x00, 0x9c, 0x40, 0x00, 0x00, 0x9c, 0x40};
    std::memcpy(huge.data() + 16, dims, 8);
    // The text contains a zero byte, so the case takes its length from the array, less the
    // terminator. A conversion from a plain C string would stop after four characters.
    static constexpr char kNotAPicture[] = "ID3\x03\x00 not a picture at all";
    const Case cases[] = {
        {"no answer", std::nullopt},
        {"not a picture", std::string(kNotAPicture, sizeof kNotAPicture - 1)},
        {"declared far too large", huge},
        {"empty", std::string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fetches.clear();
        // A readable cover is shown first, so the default pictures afterwards prove that the bad
        // answer replaced it.
        desk->updateCoverImageWithFile(deviceTrack("good.mp3"));
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return fetches.size() == 1; }, 10));
        fetches[0].done(pngBytes(20, 20));
        ASSERT_TRUE(settle());
        ASSERT_TRUE(desk->picture(Layer::Label).isDecoded());
        fetches.clear();
        desk->updateCoverImageWithFile(deviceTrack("bad.mp3"));
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return fetches.size() == 1; }, 10));
        fetches[0].done(c.bytes);
        ASSERT_TRUE(settle());
        EXPECT_EQ(desk->picture(Layer::Label).imageName(), "music_default_small_cover");
        EXPECT_EQ(desk->picture(Layer::Sleeve).imageName(), "music_default_big_cover");
    }
}

// The shorter side is scaled to kCoverSide and the proportions are kept, so 3000 × 1500 becomes
// twice kCoverSide wide and kCoverSide high.
TEST_F(CoverArtTest, ALargeCoverIsDecodedAtTheShownSize) {
    desk->updateCoverImageWithFile(deviceTrack("big.mp3"));
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return fetches.size() == 1; }, 10));
    fetches[0].done(pngBytes(3000, 1500));
    ASSERT_TRUE(settle());
    const auto& p = desk->picture(Layer::Sleeve);
    ASSERT_TRUE(p.isDecoded());
    EXPECT_EQ(gdk_texture_get_width(p.texture()), 2 * RBMusicCoverDesk::kCoverSide);
    EXPECT_EQ(gdk_texture_get_height(p.texture()), RBMusicCoverDesk::kCoverSide);
}

TEST_F(CoverArtTest, NoAddressGivesTheDefaultsAtOnceAndLocalTracksUseTheThumbnailMaker) {
    // A track without a device path: defaults at once, nothing asked.
    desk->updateCoverImageWithFile(deviceTrack("x.mp3"));
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return fetches.size() == 1; }, 10));
    fetches[0].done(pngBytes(10, 10));
    ASSERT_TRUE(settle());
    auto local = musicRecord("local.mp3", tempRoot() + "/local.mp3");
    desk->updateCoverImageWithFile(local);
    // Zero without running the loop: the defaults are set within the call, and no request is left
    // open.
    EXPECT_EQ(desk->pendingCoverAnswers(), 0);
    EXPECT_EQ(desk->picture(Layer::Label).imageName(), "music_default_small_cover");

    // A local path with a device path: the record itself gets the thumbnail, label and sleeve stay.
    std::vector<std::string> asked;
    // The thumbnail double reads this variable by reference at each call, so the test changes the
    // answer between two updates without installing it again.
    std::optional<std::vector<std::uint8_t>> answer;
    desk->setLocalThumb([&](const std::string& path) {
        asked.push_back(path);
        return answer;
    });
    // A device path on a record whose address is local selects the thumbnail route. The maker is
    // still asked for the local path, not for this one.
    local->diskPath = "/Volumes/music/local.mp3";
    const std::string png = pngBytes(40, 40);
    answer = std::vector<std::uint8_t>(png.begin(), png.end());
    desk->updateCoverImageWithFile(local);
    ASSERT_TRUE(settle());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], local->path);
    EXPECT_EQ(textureWidth(desk->picture(Layer::Record)), 40);
    EXPECT_EQ(desk->picture(Layer::Label).imageName(), "music_default_small_cover");
    // Without a thumbnail the record layer must drop the earlier picture and show its own default.
    answer.reset();
    desk->updateCoverImageWithFile(local);
    ASSERT_TRUE(settle());
    EXPECT_EQ(desk->picture(Layer::Record).imageName(), "music_default_cover");
}

// The track at the given index decides for the whole list. If it is on the device, the records
// with a device path receive addresses and the others stay empty; if it is local or the index is
// out of range, nothing is asked, even for device tracks elsewhere in the list.
TEST_F(CoverArtTest, TheListGetsCoverAddressesOnlyWhenTheCurrentTrackIsOnTheDevice) {
    auto list = std::make_shared<zm::media::RBMusicList>();
    list->push_back(deviceTrack("one.mp3"));
    list->push_back(musicRecord("plain.mp3", "http://127.0.0.1:1/plain.mp3"));  // no device path
    list->push_back(deviceTrack("two.mp3"));
    RBMusicCoverDesk::acquireThumbImgPath(list, 0);
    // Addresses arrive asynchronously, so the test waits for the last device track before reading
    // the list.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return !(*list)[2]->thumbImgPath.empty(); }, 10));
    EXPECT_NE((*list)[0]->thumbImgPath.find("one.mp3"), std::string::npos);
    EXPECT_TRUE((*list)[1]->thumbImgPath.empty());
    EXPECT_NE((*list)[2]->thumbImgPath.find("two.mp3"), std::string::npos);

    // Drops the requests of the first half, so the final check counts just those caused by the two
    // calls below.
    sim().clearRequests();
    auto locals = std::make_shared<zm::media::RBMusicList>();
    locals->push_back(musicRecord("l.mp3"));
    locals->push_back(deviceTrack("three.mp3"));
    RBMusicCoverDesk::acquireThumbImgPath(locals, 0);  // the current one is local: nothing is asked
    RBMusicCoverDesk::acquireThumbImgPath(locals, 5);  // no such index
    zm::platform::pumpUntil([] { return false; }, 0.2);
    EXPECT_TRUE((*locals)[1]->thumbImgPath.empty());
    EXPECT_TRUE(sim().requests(zm::sim::kCloud).empty());
}

}  // namespace
}  // namespace zm::test
