// The music controller on a fake player and the virtual clock: play modes, ends and failures, the list's
// edits, the volume rules, keys, seeks, the control bar's texts and the teardown.
#include "MusicTestSupport.h"
#include "core/ZMFunctionTools.h"
#include "support/TestSupport.h"

#include <cmath>
#include <set>

using zm::media::MVPlayerState;
using zm::media::RBMusicController;

namespace zm::test {
namespace {

// Puts a real controller between two doubles: the fake player keeps the addresses it is given and
// reports states on request, and the recording UI keeps what the window is told. A test starts a
// track, acts through a controller command or a player report, then reads the index, the marks on
// the records and both doubles. The player, log writer, stored play mode and volume live outside
// the controller, so SetUp resets them before creating it. Table tests run SetUp and TearDown
// again per row, so both must work repeatedly on one fixture object.
class MusicControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        RBMusicController::setLogWriter([](const std::string&) {});
        zm::platform::UserDefaults::standard().removeObject(zm::media::kMusicPlayModelKey);
        ZMFunctionTools::shareFunctionTools().setVolumeValue(30);
        fake = std::make_shared<FakeMusicPlayer>();
        zm::media::setVlcAudioPlayer(fake);
        ui = std::make_shared<RecordingMusicUI>();
        ctl = RBMusicController::create(ui);
        // The lambda reads the member when the controller asks, so a test can change `network`
        // after creation. It captures the fixture, which is why TearDown has to release the
        // controller first.
        ctl->setNetworkStatusProvider([this] { return network; });
        // A fixed seed makes the random mode take the same path on every run.
        ctl->setRandomSeed(7);
    }
    void TearDown() override {
        // The controller goes first, while its player and log writer are still installed, since
        // its destruction writes a log line. After a table test this runs once more with `ctl`
        // already null, where reset() does nothing.
        ctl.reset();
        zm::media::setVlcAudioPlayer(nullptr);
        RBMusicController::setLogWriter(nullptr);
    }
    // A list of n tracks handed over and the one at `index` playing.
    void start(int n, int index) {
        // The fixture and the controller share this one list object, so a delete made by the
        // controller shows in `list` at once.
        list = musicList(n);
        ctl->setPlayMusics(list);
        ctl->setMusicIndex(index);
        ctl->play();
        // play() hands over the address; the Playing state has to come from the player, so the
        // fake reports it here. Tests that need a track merely opened call play() themselves.
        fake->report(MVPlayerState::Playing);
    }
    // Must match the addresses musicList() gives its records, as the tests compare it with what
    // the player received.
    static std::string urlOf(int i) { return "file:///music/track" + std::to_string(i) + ".mp3"; }
    // Which records carry the marks, as "selected/playing" per index.
    std::string marks() const {
        // One character per record: P is selected and playing, S selected but paused, - neither. A
        // ? is playing without being selected, a state no expectation contains, so a stray mark
        // fails the comparison. Three tracks with the second playing give "-P-".
        std::string out;
        for (auto& r : *list) out += r->isSelected ? (r->isPlaying ? "P" : "S") : (r->isPlaying ? "?" : "-");
        return out;
    }
    // Expected messages go through the same lookup as the controller's, so the tests hold in
    // whatever language the strings are loaded.
    std::string text(const char* key) { return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key); }

    VirtualClock clock;
    // Tests treat 3 as a usable connection. SetUp does not restore it, so a table that varies it
    // must assign it in each row.
    std::int64_t network = 3;
    std::shared_ptr<FakeMusicPlayer> fake;
    std::shared_ptr<RecordingMusicUI> ui;
    std::shared_ptr<RBMusicController> ctl;
    zm::media::RBMusicListPtr list;
};

enum class Move { Next, Previous, End };

// `start` is the index playing before the move and `expect` the index after it. `mode` is the raw
// stored number, which lets the table include values outside 0 to 2.
struct ModeCase {
    const char* name;
    std::int64_t mode;
    int count;
    int start;
    Move move;
    int expect;
};

// Modes 0, 1 and 2 are loop, single and random. Single mode differs from loop just when a track
// ends by itself: from index 1 of 3 the end gives 1 again, while a user's next from index 2 wraps
// to 0. An unknown mode stays on the current index for next and for an end alike.
TEST_F(MusicControllerTest, PlayModeTable) {
    const ModeCase cases[] = {
        {"loop next", 0, 3, 1, Move::Next, 2},
        {"loop next from the last", 0, 3, 2, Move::Next, 0},
        {"loop previous from the first", 0, 3, 0, Move::Previous, 2},
        {"loop end of a track", 0, 3, 0, Move::End, 1},
        {"loop end of the list", 0, 3, 2, Move::End, 0},
        {"single next by the user wraps", 1, 3, 2, Move::Next, 0},
        {"single previous by the user wraps", 1, 3, 0, Move::Previous, 2},
        {"single end plays the track again", 1, 3, 1, Move::End, 1},
        {"single end of the list plays it again", 1, 3, 2, Move::End, 2},
        {"random, one track, next", 2, 1, 0, Move::Next, 0},
        {"random, one track, previous", 2, 1, 0, Move::Previous, 0},
        {"random, one track, end", 2, 1, 0, Move::End, 0},
        {"random, two tracks, next", 2, 2, 0, Move::Next, 1},
        {"random, two tracks, previous", 2, 2, 1, Move::Previous, 0},
        {"random, two tracks, end", 2, 2, 1, Move::End, 0},
        {"unknown mode, next", 5, 3, 1, Move::Next, 1},
        {"unknown mode, end", -1, 3, 1, Move::End, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once, so the first row replaces an unused
        // controller. Each later row begins after its predecessor's TearDown.
        SetUp();
        setStoredPlayMode(c.mode);
        NotificationCount ended(zm::media::kRBMusicPlaybackEndedNotification);
        start(c.count, c.start);
        // The baseline for the count of 2 below: staying on the same index must still open the
        // address again, as single mode does at the end of a track.
        ASSERT_EQ(fake->media.size(), 1u);
        if (c.move == Move::Next) ctl->playNextControlByUser(true);
        if (c.move == Move::Previous) ctl->playPreviousControlByUser(true);
        if (c.move == Move::End) fake->endTrack();
        EXPECT_EQ(ctl->musicIndex(), c.expect);
        ASSERT_EQ(fake->media.size(), 2u) << "one new media per move";
        EXPECT_EQ(fake->media.back(), urlOf(c.expect));
        // Builds the whole expected row of marks, so a mark left on the previous track fails too.
        // With 3 tracks and index 2 it is "--P".
        std::string want(std::size_t(c.count), '-');
        want[std::size_t(c.expect)] = 'P';
        EXPECT_EQ(marks(), want);
        // The ended notification belongs to a track that ran out; a user's next or previous must
        // not send it.
        EXPECT_EQ(ended.count, c.move == Move::End ? 1 : 0);
        TearDown();
    }
}

// Sixty moves alternate between a track's end and the user's next, so both paths must exclude the
// current index. The set collects the indices reached; 0 enters it only when a move returns there,
// so a size of 5 shows that the starting track can come up again.
TEST_F(MusicControllerTest, RandomNeverRepeatsTheCurrentTrackAndVisitsTheList) {
    setStoredPlayMode(2);
    start(5, 0);
    std::set<std::int64_t> seen;
    for (int i = 0; i < 60; ++i) {
        const std::int64_t before = ctl->musicIndex();
        if (i % 2)
            ctl->playNextControlByUser(true);
        else
            fake->endTrack();
        EXPECT_NE(ctl->musicIndex(), before);
        EXPECT_GE(ctl->musicIndex(), 0);
        EXPECT_LT(ctl->musicIndex(), 5);
        seen.insert(ctl->musicIndex());
    }
    EXPECT_EQ(seen.size(), 5u);
}

// The controller keeps the mode it read at load, but a move consults the stored one. With 1 at
// load and 0 stored later, the end goes from index 0 to 1; the mode read at load would have stayed
// on 0.
TEST_F(MusicControllerTest, TheModeIsReadFromTheDefaultsAtEachMoveAndCycledByTheButton) {
    setStoredPlayMode(1);
    ctl->viewDidLoad();
    EXPECT_EQ(ctl->playModel(), 1);
    EXPECT_EQ(ui->mode, 1);
    EXPECT_EQ(ui->listens, 1);
    start(3, 0);
    setStoredPlayMode(0);  // another window changed it: the next end follows the stored mode
    fake->endTrack();
    EXPECT_EQ(ctl->musicIndex(), 1);

    // The button counts on from the 1 the controller holds, not from the 0 stored since, and wraps
    // after 2: hence 2, 0, 1.
    for (std::int64_t want : {2, 0, 1}) {
        ctl->playModelChange();
        EXPECT_EQ(ctl->playModel(), want);
        EXPECT_EQ(ui->mode, want);
        // The stored value is polled for up to five seconds, so the test does not depend on the
        // write being visible as soon as the button returns.
        ASSERT_TRUE(zm::platform::pumpUntil(
            [&] { return zm::platform::UserDefaults::standard().integerForKey(zm::media::kMusicPlayModelKey) == want; }, 5));
    }
    EXPECT_EQ(ui->resets, 3);
}

// The list and index are set after viewDidLoad(), so the delayed play must read them when it
// fires. Checks at 0.4 and 0.6 seconds enclose the half second from both sides.
TEST_F(MusicControllerTest, ViewLoadTurnsTheTableAndPlaysHalfASecondLater) {
    ctl->viewDidLoad();
    list = musicList(2);
    ctl->setPlayMusics(list);
    ctl->setMusicIndex(1);
    // The turntable already runs although no address has been opened; it does not wait for the
    // player.
    EXPECT_TRUE(ctl->coverDesk().needShowAnimation());
    clock.advance(0.4);
    EXPECT_TRUE(fake->media.empty());
    clock.advance(0.2);
    ASSERT_EQ(fake->media.size(), 1u);
    EXPECT_EQ(fake->media[0], urlOf(1));
    // The first open prepares the shared player: pass-through and the shared volume, shown on the bars.
    EXPECT_TRUE(fake->passthrough);
    EXPECT_EQ(fake->vol, 30);
    ASSERT_FALSE(ui->volumeProgress.empty());
    // The bars take a fraction from 0 to 1, the player a whole number from 0 to 100, so 30 appears
    // as 0.30.
    EXPECT_DOUBLE_EQ(ui->volumeProgress.back(), 0.30);
    EXPECT_TRUE(ui->volumeStates.back());
}

struct EndCase {
    const char* name;
    std::int64_t network;
    std::int64_t length;
    bool error;
    bool advances;
};

// A stopped track counts as ended when the network value is 3, the length is above zero and no
// error came before. The other rows break one condition each and must keep the index, open nothing
// and send one failure instead of an end.
TEST_F(MusicControllerTest, EndOrFailureTable) {
    const EndCase cases[] = {
        {"known length, internet", 3, 180'000, false, true},
        {"no length", 3, 0, false, false},
        {"no internet, also for a local file", 1, 180'000, false, false},
        {"network not yet measured", 0, 180'000, false, false},
        {"error, then stopped", 3, 180'000, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        network = c.network;
        NotificationCount failed(zm::media::kRBMusicPlaybackErrorNotification);
        NotificationCount ended(zm::media::kRBMusicPlaybackEndedNotification);
        start(3, 0);
        // Set after the track has started: the length that decides is the one the player has when
        // the track stops.
        fake->lengthMs = c.length;
        // This row sends two reports, Error and then the stop, yet the failure count below stays
        // at 1, so the stop after an error must not be announced a second time.
        if (c.error) fake->report(MVPlayerState::Error);
        fake->endTrack();
        EXPECT_EQ(ctl->musicIndex(), c.advances ? 1 : 0);
        EXPECT_EQ(fake->media.size(), c.advances ? 2u : 1u);
        EXPECT_EQ(ended.count, c.advances ? 1 : 0);
        EXPECT_EQ(failed.count, c.advances ? 0 : 1);
        if (!c.advances) {
            // The notification carries the raw controller pointer, so the cast must name exactly
            // that type; std::any_cast throws on any other.
            EXPECT_EQ(std::any_cast<RBMusicController*>(failed.last), ctl.get());
            EXPECT_EQ(ui->title(), "track0.mp3(" + text("music_play_fail") + ")");
            EXPECT_FALSE(ui->playerStates.back());
            EXPECT_FALSE(ctl->coverDesk().needShowAnimation());
            // A failure turns the record back to 0, unlike a pause, which keeps its angle.
            EXPECT_EQ(ctl->coverDesk().rotateValue(), 0);
            // A new play clears the error: the next track's end counts again.
            network = 3;
            // Network and length are made valid again, so a leftover error would be the one thing
            // blocking the next end. The user's next goes from 0 to 1, and the end then goes from
            // 1 to 2.
            fake->lengthMs = 1000;
            ctl->playNextControlByUser(true);
            fake->endTrack();
            EXPECT_EQ(ctl->musicIndex(), 2);
        }
        TearDown();
    }
}

TEST_F(MusicControllerTest, StatesDriveTitleBarAndTurntable) {
    start(2, 1);
    EXPECT_EQ(ui->title(), "track1.mp3");
    EXPECT_TRUE(ui->playerStates.back());
    EXPECT_TRUE(ctl->coverDesk().needShowAnimation());
    fake->report(MVPlayerState::Paused);
    EXPECT_FALSE(ui->playerStates.back());
    EXPECT_FALSE(ctl->coverDesk().needShowAnimation());
    const std::size_t n = ui->titles.size();
    // These passing states must leave the title alone; otherwise it would change each time a track
    // opens or buffers.
    for (auto s : {MVPlayerState::Opening, MVPlayerState::Buffering, MVPlayerState::Stopping}) fake->report(s);
    EXPECT_EQ(ui->titles.size(), n);
    fake->timeObserver();
    // A time tick updates the progress with false; giving the player up passes true, as the delete
    // and clean test shows.
    EXPECT_FALSE(ui->progress.back());
}

// Either the type or the name is enough to make a record playable, and the extension counts in
// capitals too. A record with neither opens nothing and puts a message in the title.
TEST_F(MusicControllerTest, RecordsThatCannotPlayAndEmptyLists) {
    auto l = std::make_shared<zm::media::RBMusicList>();
    auto doc = musicRecord("notes.txt");
    doc->fileType = 0;
    auto typed = musicRecord("song.bin");  // typed as music: played despite its name
    auto named = musicRecord("song.FLAC");
    named->fileType = 0;
    l->push_back(doc);
    l->push_back(typed);
    l->push_back(named);
    ctl->setPlayMusics(l);
    ctl->setMusicIndex(0);
    ctl->play();
    EXPECT_TRUE(fake->media.empty());
    EXPECT_EQ(ui->title(), text("file_not_support_view_current"));
    ctl->setMusicIndex(1);
    ctl->play();
    ctl->setMusicIndex(2);
    ctl->play();
    EXPECT_EQ(fake->media.size(), 2u);

    // The second controller uses the same shared fake, so an unchanged count of 2 shows that none
    // of its commands reached the player. Handing over the empty list is enough to set the title,
    // before any play.
    auto ui2 = std::make_shared<RecordingMusicUI>();
    auto ctl2 = RBMusicController::create(ui2);
    ctl2->setPlayMusics(std::make_shared<zm::media::RBMusicList>());
    EXPECT_EQ(ui2->title(), text("play_failed_check_network"));
    ctl2->play();
    ctl2->playNextControlByUser(true);
    ctl2->changePlayerStat();
    EXPECT_EQ(fake->media.size(), 2u);
}

// A pause keeps the record selected and takes away just its playing mark, so "-P-" becomes "-S-"
// and a second toggle restores it.
TEST_F(MusicControllerTest, ThePlayPauseToggleMovesTheMarks) {
    start(3, 1);
    // The list is made visible before the toggle, since the test counts the table reload that
    // follows. The total of 1 also shows that start() caused none.
    ui->listHidden = false;
    ctl->changePlayerStat();
    EXPECT_EQ(fake->commands.back(), "pause");
    EXPECT_EQ(marks(), "-S-");
    EXPECT_EQ(ui->reloads, 1);
    ctl->changePlayerStat();
    EXPECT_EQ(fake->commands.back(), "play");
    EXPECT_EQ(marks(), "-P-");
    // The row's button of the current track toggles too; another row's plays that track.
    ctl->controlMusic((*list)[1]);
    EXPECT_EQ(marks(), "-S-");
    ctl->controlMusic((*list)[2]);
    EXPECT_EQ(ctl->musicIndex(), 2);
    EXPECT_EQ(fake->media.back(), urlOf(2));
    EXPECT_EQ(marks(), "--P");
    // A record outside the list must not move the index or start anything.
    ctl->controlMusic(musicRecord("elsewhere.mp3"));
    EXPECT_EQ(ctl->musicIndex(), 2);
}

// ---- Delete and clean ---------------------------------------------------------------------------------

TEST_F(MusicControllerTest, DeletingTheCurrentTrackPlaysTheOneThatTakesItsPlace) {
    // With tracks 0, 1, 2 and index 1, removing track 1 leaves the index at 1, where track 2 now
    // stands. The index stays the same, but the address must be opened anew.
    start(3, 1);
    auto removed = (*list)[1];
    ctl->deleteMusic(removed);
    EXPECT_EQ(list->size(), 2u);
    EXPECT_EQ(ctl->musicIndex(), 1);
    EXPECT_EQ(fake->media.back(), urlOf(2));
    EXPECT_EQ(marks(), "-P");
    EXPECT_TRUE(ctl->deleteInProgress());
    // The UI double holds back the table's completion until told. Without this call the next
    // delete would be refused as still in progress.
    ui->runCompletions();
    EXPECT_FALSE(ctl->deleteInProgress());

    // The last of the list: the one before becomes current.
    ctl->deleteMusic((*list)[1]);
    EXPECT_EQ(ctl->musicIndex(), 0);
    EXPECT_EQ(fake->media.back(), urlOf(0));
    EXPECT_EQ(marks(), "P");
}

// Removing index 0 shifts track 2 from index 2 to 1, and the index must follow. Removing the
// record after it shifts nothing. Playback continues through both, so the player has still
// received a single address.
TEST_F(MusicControllerTest, DeletingAnotherTrackKeepsTheCurrentOnePlaying) {
    start(4, 2);
    ctl->deleteMusic((*list)[0]);  // before the current one
    EXPECT_EQ(ctl->musicIndex(), 1);
    EXPECT_EQ(ctl->currentMusic()->name, "track2.mp3");
    ui->runCompletions();
    ctl->deleteMusic((*list)[2]);  // after it
    EXPECT_EQ(ctl->musicIndex(), 1);
    EXPECT_EQ(ctl->currentMusic()->name, "track2.mp3");
    EXPECT_EQ(fake->media.size(), 1u) << "the current track was not opened again";
    EXPECT_TRUE(fake->isPlaying());
}

TEST_F(MusicControllerTest, ASecondDeleteBeforeTheReloadFinishedIsIgnored) {
    std::vector<std::string> lines;
    RBMusicController::setLogWriter([&](const std::string& l) { lines.push_back(l); });
    // The writer refers to the local `lines`. This object is declared after the vector and so
    // destroyed before it, which detaches the writer first on every way out of the test.
    struct Restore {
        ~Restore() { RBMusicController::setLogWriter(nullptr); }
    } restore;
    start(4, 0);
    ctl->deleteMusic((*list)[3]);
    // The first delete's completion has not run, so this one is dropped rather than queued: 4
    // tracks become 3, and the refusal is logged.
    ctl->deleteMusic((*list)[2]);
    EXPECT_EQ(list->size(), 3u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "操作太快"), lines.end());
    ui->runCompletions();
    ctl->deleteMusic((*list)[2]);
    EXPECT_EQ(list->size(), 2u);
    // A record no longer in the list changes nothing and leaves deletes possible.
    ui->runCompletions();
    // The lookup finds nothing, so no reload follows that could end the delete. The in-progress
    // flag must therefore not stay set, or later deletes would be refused.
    ctl->deleteMusic(musicRecord("gone.mp3"));
    EXPECT_FALSE(ctl->deleteInProgress());
    EXPECT_EQ(list->size(), 2u);
    ctl.reset();  // its last line goes to the writer still
}

// Removing the last remaining track and cleaning a list of three must end in the same state: an
// empty list, index 0, a stopped player with no callbacks attached, default covers and one end
// notification.
TEST_F(MusicControllerTest, DeletingTheOnlyTrackOrCleaningGivesThePlayerUp) {
    for (bool clean : {false, true}) {
        SCOPED_TRACE(clean ? "clean" : "delete the only track");
        SetUp();
        NotificationCount ends(zm::media::kMusicMediaEndNotification);
        start(clean ? 3 : 1, 0);
        ASSERT_TRUE(fake->state);
        if (clean)
            ctl->cleanMusicListAction();
        else
            ctl->deleteMusic((*list)[0]);
        EXPECT_TRUE(list->empty());
        EXPECT_EQ(ctl->musicIndex(), 0);
        EXPECT_EQ(ctl->player(), nullptr);
        EXPECT_FALSE(ctl->playerHasAddObserver());
        EXPECT_FALSE(fake->state) << "the shared player is no longer observed";
        EXPECT_FALSE(fake->timeObserver);
        EXPECT_EQ(fake->commands.back(), "stop");
        EXPECT_EQ(ends.count, 1);
        // The title is a single space, not an empty string.
        EXPECT_EQ(ui->title(), " ");
        EXPECT_EQ(ui->cleans, 1);
        EXPECT_TRUE(ui->progress.back());
        EXPECT_EQ(ctl->coverDesk().picture(zm::media::RBMusicCoverDesk::Layer::Label).imageName(),
                  "music_default_small_cover");
        EXPECT_EQ(ctl->coverDesk().picture(zm::media::RBMusicCoverDesk::Layer::Sleeve).imageName(),
                  "music_default_big_cover");
        EXPECT_FALSE(ctl->coverDesk().needShowAnimation());
        // Checked without running the UI completions: emptying the list must itself leave no
        // delete pending.
        EXPECT_FALSE(ctl->deleteInProgress());

        // A new list opens the same shared player again, with a fresh preparation.
        fake->passthrough = false;
        auto again = musicList(2);
        ctl->setPlayMusics(again);
        ctl->setMusicIndex(1);
        ctl->play();
        EXPECT_EQ(ctl->player(), fake);
        EXPECT_TRUE(fake->passthrough);
        EXPECT_TRUE(fake->state);
        TearDown();
    }
}

// ---- Volume -------------------------------------------------------------------------------------------

struct VolumeCase {
    int from;
    std::uint16_t key;
    int expect;
    bool audible;
};

// A key moves the volume by 0.05 as a fraction, clamps it to 0 to 1 and truncates the result times
// 100. Binary fractions make some steps land lower: 24 up is just under 29 and gives 28, 60 down
// is just under 55 and gives 54. Rounding instead of truncating would change these rows.
TEST_F(MusicControllerTest, VolumeKeyTable) {
    const VolumeCase cases[] = {
        {30, zm::media::kKeyUpArrow, 35, true},   {24, zm::media::kKeyUpArrow, 28, true},
        {60, zm::media::kKeyDownArrow, 54, true}, {6, zm::media::kKeyDownArrow, 0, false},
        {0, zm::media::kKeyDownArrow, 0, false},  {100, zm::media::kKeyUpArrow, 100, true},
        {97, zm::media::kKeyUpArrow, 100, true},  {3, zm::media::kKeyDownArrow, 0, false},
    };
    start(1, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + (c.key == zm::media::kKeyUpArrow ? " up" : " down"));
        // Written straight to the player while the shared setting still holds the previous row's
        // result. The step must start from the player's value: in the second row 24 leads to 28,
        // although the setting says 35.
        fake->vol = c.from;
        EXPECT_TRUE(ctl->listenedKeyDownEvent(c.key));
        EXPECT_EQ(fake->vol, c.expect);
        EXPECT_EQ(ZMFunctionTools::shareFunctionTools().volumeValue(), c.expect);
        // Muted exactly when the volume set is 0 (from 6 the step truncates to 0).
        EXPECT_EQ(ui->volumeStates.back(), c.audible);
        // The bar receives the fraction before truncation. From 6 down it gets about 0.01 while
        // the player is set to 0 and shown as muted.
        const double v = std::clamp(c.from / 100.0 + (c.key == zm::media::kKeyUpArrow ? 0.05 : -0.05), 0.0, 1.0);
        EXPECT_DOUBLE_EQ(ui->volumeProgress.back(), v);
    }
}

TEST_F(MusicControllerTest, VolumeWithoutPlayerAndFromThePopUp) {
    // Without a player the volume counts as 0.
    EXPECT_TRUE(ctl->listenedKeyDownEvent(zm::media::kKeyUpArrow));
    // The shared setting was 30, but with no player open the step starts at 0, so the result is 5
    // and not 35.
    EXPECT_EQ(ZMFunctionTools::shareFunctionTools().volumeValue(), 5);
    start(1, 0);
    // Counted after start(), which itself reports the volume to the bars.
    const std::size_t told = ui->volumeProgress.size();
    ctl->volumeProgressChanged(50);
    EXPECT_EQ(fake->vol, 50);
    EXPECT_EQ(ZMFunctionTools::shareFunctionTools().volumeValue(), 50);
    EXPECT_TRUE(ui->volumeStates.back());
    ctl->volumeProgressChanged(0.5);  // truncates to 0: muted
    EXPECT_EQ(fake->vol, 0);
    EXPECT_FALSE(ui->volumeStates.back());
    // Values above the scale are clamped, so 250 sets 100.
    ctl->volumeProgressChanged(250);
    EXPECT_EQ(fake->vol, 100);
    EXPECT_EQ(ui->volumeProgress.size(), told) << "the pop-up is not told its own change";
}

// The return value says whether the key was consumed. Outside the key window none of the five is
// taken; while loading, 126 still is, but 49, 123 and 124 are refused.
TEST_F(MusicControllerTest, KeysOnlyInTheKeyWindowAndNotWhileLoading) {
    start(3, 1);
    ui->keyWindow = false;
    for (std::uint16_t k : {49, 123, 124, 125, 126}) EXPECT_FALSE(ctl->listenedKeyDownEvent(k));
    ui->keyWindow = true;
    EXPECT_FALSE(ctl->listenedKeyDownEvent(0));
    fake->buffering(false);  // buffering progress
    EXPECT_TRUE(ctl->isLoading());
    for (std::uint16_t k : {49, 123, 124}) EXPECT_FALSE(ctl->listenedKeyDownEvent(k));
    EXPECT_TRUE(ctl->listenedKeyDownEvent(126));
    // The buttons and the seek follow the same loading rule as the keys: index and address count
    // stay as they were.
    ctl->previousAction();
    ctl->nextAction();
    ctl->playOrPauseAction();
    ctl->seekWithProgress(0.5);
    EXPECT_EQ(ctl->musicIndex(), 1);
    EXPECT_EQ(fake->media.size(), 1u);
    // Choosing another row still works while loading.
    ctl->controlMusic((*list)[2]);
    EXPECT_EQ(ctl->musicIndex(), 2);
    fake->buffering(true);
    EXPECT_FALSE(ctl->isLoading());
    // Once loading is over, 123 goes back from 2 to 1, 124 forward to 2, and 49 pauses.
    EXPECT_TRUE(ctl->listenedKeyDownEvent(123));
    EXPECT_EQ(ctl->musicIndex(), 1);
    EXPECT_TRUE(ctl->listenedKeyDownEvent(124));
    EXPECT_EQ(ctl->musicIndex(), 2);
    EXPECT_TRUE(ctl->listenedKeyDownEvent(49));
    EXPECT_EQ(fake->commands.back(), "pause");
}

// The position is the fraction times the length, cut to whole milliseconds: 0.999 × 180001 =
// 179820.999 gives 179820, and 0.5 gives 90000.
TEST_F(MusicControllerTest, SeekSetsTheTimeAndRestartsAPausedTrack) {
    start(2, 0);
    ui->listHidden = false;
    fake->lengthMs = 180'001;
    ctl->seekWithProgress(0.999);
    EXPECT_EQ(fake->commands.back(), "time 179820");  // truncated toward zero
    ctl->changePlayerStat();
    ASSERT_FALSE(fake->isPlaying());
    EXPECT_EQ(marks(), "S-");
    const int reloads = ui->reloads;
    ctl->seekWithProgress(0.5);
    EXPECT_EQ(fake->count("time 90000"), 1);
    // Play is the last command, so the new time is set before a paused track resumes.
    EXPECT_EQ(fake->commands.back(), "play");
    EXPECT_TRUE(ui->playerStates.back());
    EXPECT_TRUE(ctl->coverDesk().needShowAnimation());
    EXPECT_EQ(marks(), "P-");
    EXPECT_EQ(ui->reloads, reloads + 1);
}

TEST_F(MusicControllerTest, CloseDetachesFromTheSharedPlayerAndReleasesTheWindow) {
    NotificationCount begins(zm::media::kMusicMediaBeginNotification);
    NotificationCount ends(zm::media::kMusicMediaEndNotification);
    ctl->viewDidLoad();
    start(2, 0);
    // An ASSERT, because the cast below throws when no notification has stored a value.
    ASSERT_EQ(begins.count, 1);
    auto info = std::any_cast<nlohmann::ordered_json>(begins.last);
    EXPECT_EQ(info[zm::media::kMusicMediaFilenameKey], "track0.mp3");
    ctl->windowWillCloseMethed();
    EXPECT_EQ(ends.count, 1);
    EXPECT_FALSE(fake->state);
    EXPECT_FALSE(fake->timeObserver);
    ASSERT_GE(fake->commands.size(), 2u);
    // Closing pauses before it stops, and the end of the command list checks that order.
    EXPECT_EQ(fake->commands[fake->commands.size() - 2], "pause");
    EXPECT_EQ(fake->commands.back(), "stop");
    EXPECT_EQ(ui->monitorsRemoved, 1);
    EXPECT_EQ(ui->releases, 1);
    EXPECT_FALSE(ctl->coverDesk().needShowAnimation());
    // Closing removes this controller's callbacks from the player but leaves the player installed
    // for the next window.
    EXPECT_EQ(zm::media::vlcAudioPlayer(), fake) << "the shared player outlives the window";
    // The delayed first play of a window closed at once never starts.
    clock.advance(1);
    EXPECT_EQ(fake->media.size(), 1u);
}

// The list is never played, so closing has no track to stop; it must still cancel the delayed play
// and release the window once.
TEST_F(MusicControllerTest, AWindowClosedBeforeItsFirstPlayOpensNothing) {
    ctl->viewDidLoad();
    ctl->setPlayMusics(musicList(2));
    ctl->windowWillCloseMethed();
    clock.advance(1);
    EXPECT_TRUE(fake->media.empty());
    EXPECT_EQ(ui->releases, 1);
}

// The player needs the full address, query included, while no log line may contain the token. The
// test also demands a line with the address's beginning, so logging nothing would not pass.
TEST_F(MusicControllerTest, TheOpenedAddressIsLoggedWithoutTheDeviceToken) {
    std::vector<std::string> lines;
    RBMusicController::setLogWriter([&](const std::string& l) { lines.push_back(l); });
    auto l = std::make_shared<zm::media::RBMusicList>();
    l->push_back(musicRecord("secret.mp3", "http://127.0.0.1:1/dorer/v1/efs/file?opt=consume&kid=K1D-S3CRET&ssig=x"));
    ctl->setPlayMusics(l);
    ctl->setMusicIndex(0);
    ctl->play();
    ASSERT_EQ(fake->media.size(), 1u);
    EXPECT_NE(fake->media[0].find("K1D-S3CRET"), std::string::npos) << "the player gets the address as it is";
    bool logged = false;
    for (auto& line : lines) {
        EXPECT_EQ(line.find("K1D-S3CRET"), std::string::npos) << line;
        // rfind() with position 0 matches at the start of the line and nowhere else.
        logged = logged || line.rfind("path__http://127.0.0.1:1/dorer/v1/efs/file", 0) == 0;
    }
    EXPECT_TRUE(logged);
    ctl.reset();
    // The writer refers to the local `lines`, so it is removed before the vector goes out of
    // scope. The controller is released before that, so its closing line is still collected.
    RBMusicController::setLogWriter(nullptr);
}

// ---- Control bar texts --------------------------------------------------------------------------------

TEST(MusicControlBarTexts, TimesProgressAndSeekFractions) {
    // Times round to the nearest second, so 59,500 ms becomes 60 s and carries over to "01:00".
    // Hours appear from 3,600 s on, and negative times show as zero.
    const std::pair<double, const char*> times[] = {
        {0, "00:00"},          {500, "00:01"},         {499, "00:00"},    {59'500, "01:00"}, {59'499, "00:59"},
        {61'000, "01:01"},     {3'599'499, "59:59"},   {3'599'600, "01:00:00"}, {36'000'000, "10:00:00"},
        {-800, "00:00"},
    };
    for (auto [ms, want] : times) EXPECT_EQ(zm::media::RBMusicTimeText(ms), want) << ms;
    // A length of 0 gives 0 instead of a division by zero. Percentages are truncated: 1,999 of
    // 2,000 is 99.95 and shows 99.
    EXPECT_EQ(zm::media::RBMusicProgressPercent(0, 0), 0);
    EXPECT_EQ(zm::media::RBMusicProgressPercent(1'999, 2'000), 99);
    EXPECT_EQ(zm::media::RBMusicProgressPercent(3'000, 2'000), 150) << "a time beyond the length is shown as it is";
    EXPECT_EQ(zm::media::RBMusicProgressPercent(4'000'000'000'000LL, 8'000'000'000'000LL), 50) << "64-bit";
    // The slider's 0 to 100 becomes a fraction with a floor of 0. From 99 upward the result is
    // 0.999, so dragging to the far end lands just before the end of the track.
    const std::pair<double, double> seeks[] = {{-1, 0}, {0, 0}, {50, 0.5}, {98.9, 0.989}, {99, 0.999}, {100, 0.999}};
    for (auto [v, want] : seeks) EXPECT_DOUBLE_EQ(zm::media::RBMusicSeekFraction(v), want) << v;
    EXPECT_EQ(zm::media::RBMusicDragTimeText(180'000, 50), "01:30");
    EXPECT_EQ(zm::media::RBMusicDragTimeText(0, 50), "00:00");
}

}  // namespace
}  // namespace zm::test
