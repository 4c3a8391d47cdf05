// The movie playback core on a scripted player and the virtual clock: the state machine, resume records,
// seeks, keys, the loading gate, and the transcoding road against the simulated device.
#include "MovieCoreSupport.h"
#include "core/TextFormat.h"
#include "platform/UserDefaults.h"

#include <limits>

using namespace zm::test;
using zm::media::kToastMessage;
using zm::media::kToastResume;
namespace key = zm::media::movie_key;

namespace {

std::string fileUrl(const RBFileModelPtr& m) { return "file://" + m->path; }

// ---- the state machine -----------------------------------------------------------------------------------

TEST_F(MovieCoreTest, AnEndMovesOnAfterOneSecondAndTheListWraps) {
    auto a = local("a.mp4"), b = local("b.mkv");
    // Only b gets a record, so the single position and the resume toast checked below can come
    // from the second open alone.
    saveRecord(b, 30000, 0.5);
    start({a, b});
    ASSERT_EQ(fake->urls, std::vector<std::string>{fileUrl(a)});
    EXPECT_TRUE(view.loading);
    EXPECT_EQ(begins, 1);

    fake->emit(MVPlayerState::Playing);
    EXPECT_FALSE(view.loading);
    EXPECT_TRUE(view.saw("title:a.mp4"));
    // Half way through, a tick saves a record. The next one, at 9600 of 10000, lies in the last
    // second and removes it, which also makes the stop that follows count as a real end.
    fake->tick(5000, 10000);
    EXPECT_TRUE(hasRecord(a));
    fake->tick(9600, 10000);
    fake->emit(MVPlayerState::Stopped);
    EXPECT_FALSE(hasRecord(a)) << "an end removes the record";
    // 0.99 s and then 0.02 s put the two checks on either side of the 1.0 s delay, at 0.99 and
    // 1.01.
    clock.advance(0.99);
    settle();
    EXPECT_EQ(fake->urls.size(), 1u) << "not before 1.0 s";
    clock.advance(0.02);
    settle();
    ASSERT_EQ(fake->urls.size(), 2u);
    EXPECT_EQ(fake->urls[1], fileUrl(b));
    EXPECT_EQ(c->movieIndex(), 1);
    // The toast shows the saved time as minutes and seconds: 30000 ms reads as 00:30. The seek
    // uses the saved fraction 0.5 and not the time.
    EXPECT_TRUE(view.saw("toast0:" + zm::fillFormat(text("previous_play_location"), {"00:30"})));
    EXPECT_EQ(fake->positions, std::vector<float>{0.5f}) << "b resumes";

    // The second end comes at index 1 of a list of two, so the next index goes back to 0 and the
    // order of opens is a, b, a.
    fake->playThenEnd(8000);
    clock.advance(1.0);
    settle();
    ASSERT_EQ(fake->urls.size(), 3u);
    EXPECT_EQ(fake->urls[2], fileUrl(a)) << "after the last comes the first";
    EXPECT_EQ(c->movieIndex(), 0);
    EXPECT_FALSE(view.errorShown);
}

TEST_F(MovieCoreTest, AOneMovieListPlaysAgainFromTheStart) {
    auto a = local("a.mp4");
    // This record is used up by the first open. The tick at 9500 of 10000 removes it, so the
    // replay finds nothing to resume and adds no second position.
    saveRecord(a, 4000, 0.4);
    start({a});
    fake->emit(MVPlayerState::Playing);
    fake->tick(9500, 10000);
    fake->emit(MVPlayerState::Stopped);
    clock.advance(1.0);
    settle();
    ASSERT_EQ(fake->urls.size(), 2u);
    EXPECT_EQ(fake->urls[1], fileUrl(a));
    EXPECT_FALSE(hasRecord(a));
    EXPECT_EQ(fake->positions, std::vector<float>{0.4f}) << "only the first open resumed";
}

TEST_F(MovieCoreTest, APauseNobodyAskedForLeavesTheMoviePausedWithItsRecord) {
    auto a = local("a.mp4"), b = local("b.mp4");
    start({a, b});
    fake->emit(MVPlayerState::Playing);
    // A third of the way in, so the tick saves a record, and the pause cannot be taken for the end
    // of the movie.
    fake->tick(20000, 60000);
    fake->emit(MVPlayerState::Paused);  // a media key, a lost audio device
    // Five seconds are well past the 1.0 s after which an end would open the next movie.
    clock.advance(5);
    settle();
    EXPECT_EQ(fake->urls.size(), 1u) << "no move to the next movie";
    EXPECT_EQ(c->movieIndex(), 0);
    ASSERT_TRUE(hasRecord(a));
    EXPECT_EQ(recs().acquirePlayRecordInfoWithFilePath(a->path)->value("recordTime", 0), 20000);
    EXPECT_FALSE(view.centreHidden) << "the paused look";
    EXPECT_FALSE(view.errorShown);

    // Space resumes it; a pause asked for by the space key is marked and consumed by its paused state.
    const int plays = fake->plays;
    // The movie is paused here, so the first press asks the player to play. The second press, once
    // it plays again, asks for the pause.
    EXPECT_TRUE(c->listenedKeyDownEvent(key::kSpace));
    EXPECT_EQ(fake->plays, plays + 1);
    fake->emit(MVPlayerState::Playing);
    EXPECT_TRUE(c->listenedKeyDownEvent(key::kSpace));
    // The mark is set as soon as the key is pressed and cleared when the player reports the paused
    // state. If it stayed set, a later pause that nobody asked for would look like a wanted one.
    EXPECT_TRUE(c->isPauseByUser());
    fake->emit(MVPlayerState::Paused);
    EXPECT_FALSE(c->isPauseByUser());
    clock.advance(5);
    settle();
    EXPECT_EQ(fake->urls.size(), 1u);
}

TEST_F(MovieCoreTest, AnErrorShowsTheErrorViewAndRetryOpensTheSameMovie) {
    auto a = local("a.mp4"), b = local("b.mp4");
    start({a, b});
    fake->emit(MVPlayerState::Playing);
    fake->tick(20000, 60000);
    const int endsBefore = ends;
    fake->emit(MVPlayerState::Error);
    // A player may report a stop right after its error. That stop must not count as an end: the
    // end counter goes up by one for the pair, and no second movie opens in the five seconds that
    // follow.
    fake->emit(MVPlayerState::Stopped);
    EXPECT_TRUE(view.errorShown);
    EXPECT_FALSE(view.loading);
    EXPECT_EQ(view.monitorRemovals, 1);
    EXPECT_EQ(ends, endsBefore + 1);
    clock.advance(5);
    settle();
    EXPECT_EQ(fake->urls.size(), 1u);
    EXPECT_TRUE(hasRecord(a));

    // After an error, play() opens the current index anew, so the second address is a again and
    // not b. It also has to take down the error view and clear the error flag.
    c->play();  // the retry button
    settle();
    ASSERT_EQ(fake->urls.size(), 2u);
    EXPECT_EQ(fake->urls[1], fileUrl(a));
    EXPECT_FALSE(view.errorShown);
    EXPECT_FALSE(c->playerHasError());
}

// One way for playback to stop, and whether the next movie should open after it. A row moves on
// when the movie has played, its last time is within the final second and, for a device stream,
// the status is 3. Local files ignore the status.
struct EndCase {
    const char* name;
    bool stream;
    // Copied to the fixture's status before the start. The rows use 3 for internet up, 1 for no
    // internet and 0 for not measured.
    std::int64_t status;
    bool played;
    // 59600 of 60000 leaves 400 ms and counts as the end. 20000 leaves 40 s, so such a stop is a
    // broken stream.
    std::int32_t lastTime;  // of a 60 s movie
    bool movesOn;
};

TEST_F(MovieCoreTest, WhichEndsMoveOnAndWhichShowTheErrorView) {
    const EndCase cases[] = {
        {"local file, internet up", false, 3, true, 59600, true},
        {"local file without internet", false, 1, true, 59600, true},
        {"local file, status not measured", false, 0, true, 59600, true},
        {"device stream, internet up", true, 3, true, 59600, true},
        {"device stream without internet", true, 1, true, 59600, false},
        {"device stream, status not measured", true, 0, true, 59600, false},
        {"cut off long before the end", true, 3, true, 20000, false},
        {"stopped before it ever played", false, 3, false, 0, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The view and the address list outlast a row, so both are emptied first. Otherwise an
        // error view from the row before would decide this row's result.
        view = RecordingMovieView{};
        fake->urls.clear();
        status = k.status;
        auto m = k.stream ? device("m.mp4") : local("m.mp4");
        auto next = local("next.mp4");
        start({m, next});
        ASSERT_EQ(fake->urls.size(), 1u);
        if (k.played) {
            fake->emit(MVPlayerState::Playing);
            fake->tick(k.lastTime, 60000);
        }
        fake->emit(MVPlayerState::Stopped);
        clock.advance(1.0);
        settle();
        EXPECT_EQ(fake->urls.size(), k.movesOn ? 2u : 1u);
        EXPECT_EQ(view.errorShown, !k.movesOn);
        // This holds for the cut-off row alone. At 59600 the record has already been removed by
        // the last-second rule, and the row that never played has no tick that could save one.
        if (!k.movesOn && k.played && k.lastTime < 59000) EXPECT_TRUE(hasRecord(m)) << "the record stays";
        // The rows share one player, so each controller is closed and released before the next one
        // starts using it.
        c->windowWillCloseMethed();
        settle();
        c.reset();
    }
}

// ---- resume records --------------------------------------------------------------------------------------

TEST_F(MovieCoreTest, TheLastSecondRemovesTheRecordAndAnythingEarlierSavesIt) {
    // The border is exactly 1000 ms before the end: 8999 of 10000 leaves 1001 ms and is saved,
    // 9000 leaves 1000 ms and is removed. The last row comes after two removals and shows that a
    // tick at 0 writes the record again.
    struct Case {
        std::int32_t time, length;
        bool kept;
    } cases[] = {{8999, 10000, true}, {9000, 10000, false}, {10000, 10000, false}, {0, 10000, true}};
    auto a = local("a.mp4");
    start({a});
    fake->emit(MVPlayerState::Playing);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.time);
        fake->tick(k.time, k.length);
        ASSERT_EQ(hasRecord(a), k.kept);
        if (k.kept) {
            auto r = *recs().acquirePlayRecordInfoWithFilePath(a->path);
            EXPECT_EQ(r.value("recordTime", -1), k.time);
            // The position is stored as a fraction of the length, so 8999 of 10000 gives 0.8999.
            // The tolerance covers the rounding of a float.
            EXPECT_NEAR(r.value("recordPosition", -1.0), double(k.time) / k.length, 1e-6);
        }
    }
    // A value that no tick in the table produces, so any write by the next tick would show. With
    // length 0 there is no fraction to compute and no end to measure from, so the record is
    // neither saved nor removed.
    saveRecord(a, 1234, 0.1);
    fake->tick(500, 0);  // length not known yet: nothing changes
    EXPECT_EQ(recs().acquirePlayRecordInfoWithFilePath(a->path)->value("recordTime", -1), 1234);
}

TEST_F(MovieCoreTest, ADeviceFileKeepsItsRecordUnderItsDevicePath) {
    auto m = device("film.mkv");
    // The key is the path on the device's disk, not the stream address, so the record does not
    // depend on how the device is reached.
    EXPECT_EQ(RBMoviePlayerController::savePathFromFileModel(*m), m->diskPath);
    // A copy is changed, so m keeps its disk path. Without a disk path the key falls back to the
    // model's path, which is also what a local file uses.
    auto address = std::make_shared<RBFileModel>(*m);
    address->diskPath.clear();
    EXPECT_EQ(RBMoviePlayerController::savePathFromFileModel(*address), address->path);
    EXPECT_EQ(RBMoviePlayerController::savePathFromFileModel(*local("x.mp4")), "/tmp/movies/x.mp4");
}

TEST_F(MovieCoreTest, AZeroRecordShowsNoResumeToastAndSeeksNowhere) {
    auto a = local("a.mp4");
    // The record exists, but its time and position are both zero, so there is nothing to resume
    // and the open must behave as if there were no record.
    saveRecord(a, 0, 0.0);
    start({a});
    settle();
    clock.advance(4);
    EXPECT_EQ(view.toastType, -1);
    EXPECT_TRUE(fake->positions.empty());
}

TEST_F(MovieCoreTest, TheResumeToastHidesItselfAfterThreeSecondsAndPlayFromStartDropsTheRecord) {
    auto a = local("a.mp4");
    // 65000 ms has to read as 01:05, which checks the carry from seconds into minutes.
    saveRecord(a, 65000, 0.25);
    start({a});
    EXPECT_EQ(view.toastType, kToastResume);
    EXPECT_EQ(view.toast, zm::fillFormat(text("previous_play_location"), {"01:05"}));
    // The checks fall at 2.9 s and 3.1 s after the start, one on each side of the toast's three
    // seconds.
    clock.advance(2.9);
    EXPECT_EQ(view.toastType, kToastResume);
    clock.advance(0.2);
    EXPECT_EQ(view.toastType, -1);

    // The record has to go before the movie is opened again, or the second open would resume at
    // 0.25 as the first did. The position count therefore stays at 1.
    c->playFromHead();
    settle();
    EXPECT_FALSE(hasRecord(a));
    ASSERT_EQ(fake->urls.size(), 2u);
    EXPECT_EQ(fake->positions.size(), 1u) << "the second open starts at the beginning";
}

// ---- seeks -----------------------------------------------------------------------------------------------

TEST_F(MovieCoreTest, ThePositionIsSetAfterThirteenChecksEvenWhenNeverSeekable) {
    auto a = local("a.mp4");
    saveRecord(a, 30000, 0.5);
    // The player never becomes seekable, so the controller runs through its full number of checks
    // and then sets the position anyway.
    fake->seekable = false;
    start({a});
    // The checks come 0.25 s apart, so the thirteenth falls at 3.25 s. At 3.2 s only twelve are
    // done, and the extra 0.06 s reaches 3.26 s.
    clock.advance(3.2);
    EXPECT_TRUE(fake->positions.empty());
    clock.advance(0.06);
    EXPECT_EQ(fake->positions, std::vector<float>{0.5f});
    EXPECT_EQ(fake->seekableAsks, 13);
}

TEST_F(MovieCoreTest, ASeekWaitingForThePreviousMovieNeverMovesTheNext) {
    auto a = local("a.mp4"), b = local("b.mp4");
    saveRecord(a, 30000, 0.5);
    // Keeps a's seek waiting while the list moves on. Once b is open the player turns seekable,
    // and a wait left over from a would then set 0.5 on b.
    fake->seekable = false;
    start({a, b});
    // The playing state ends the loading phase. Without it nextMovie() would be ignored and b
    // would never open.
    fake->emit(MVPlayerState::Playing);
    clock.advance(1.0);
    c->nextMovie();
    settle();
    ASSERT_EQ(fake->urls.size(), 2u);
    fake->seekable = true;
    // Longer than the 3.25 s after which a waiting seek is forced through, so a leftover would
    // have shown by now.
    clock.advance(5);
    EXPECT_TRUE(fake->positions.empty()) << "b has no record; a's position must not reach it";
}

TEST_F(MovieCoreTest, ArrowKeysSeekByFiveSecondsWithinTheClip) {
    // Left goes to time minus 5000 but not below 1, so 3200, 5000 and 5001 all give 1. Right goes
    // to time plus 5000 but not past length minus 3000: 55000 of 60000 would give 60000 and is
    // held at 57000. From 58000 the same limit even moves the movie back to 57000. With a length
    // of 2000 the limit is negative, so the target becomes 0.
    struct Case {
        std::int16_t key;
        std::int32_t time, length, target;
    } cases[] = {
        {key::kLeft, 3200, 60000, 1},       {key::kLeft, 5000, 60000, 1},     {key::kLeft, 5001, 60000, 1},
        {key::kLeft, 12000, 60000, 7000},   {key::kRight, 10000, 60000, 15000},
        {key::kRight, 58000, 60000, 57000}, {key::kRight, 55000, 60000, 57000},
        {key::kRight, 500, 2000, 0},  // shorter than 3 s: clamped to the start
        {key::kRight, 0, 0, 0},       // length not known
    };
    start({local("a.mp4")});
    fake->emit(MVPlayerState::Playing);
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.key) + " at " + std::to_string(k.time) + " of " + std::to_string(k.length));
        // The key press pauses and restarts the player, so each row sets its state, time and
        // length again and compares the counters with values taken just before the press.
        fake->playing = true;
        fake->now = k.time;
        fake->len = k.length;
        fake->times.clear();
        const int pauses = fake->pauses, plays = fake->plays;
        EXPECT_TRUE(c->listenedKeyDownEvent(k.key));
        ASSERT_EQ(fake->times.size(), 1u);
        EXPECT_EQ(fake->times[0], k.target);
        EXPECT_EQ(fake->pauses, pauses + 1) << "paused first, marked as asked for";
        // The pause that goes with a seek carries the same mark as the space key, so the paused
        // state that follows is not taken for one that came from outside.
        EXPECT_TRUE(c->isPauseByUser());
        EXPECT_EQ(fake->plays, plays + 1);
        EXPECT_TRUE(view.centreHidden);
    }
}

TEST_F(MovieCoreTest, TheProgressSliderSetsTheTimeAndRestartsTheProgressPoll) {
    start({local("a.mp4")});
    fake->emit(MVPlayerState::Playing);
    fake->len = 60000;
    fake->playing = false;
    // The slider gives a fraction: 0.5 of 60000 ms is 30000 for the player, while offsetTime()
    // holds the same place in whole seconds, 30. The success flag goes back to 0, so the poll can
    // announce completion afresh for the new place.
    c->progressChanged(0.5);
    EXPECT_EQ(fake->times, std::vector<std::int32_t>{30000});
    EXPECT_TRUE(view.centreHidden);
    EXPECT_EQ(c->offsetTime(), 30);
    EXPECT_EQ(c->needShowTransformSuccess(), 0);
}

// ---- keys and the loading gate -----------------------------------------------------------------------------

TEST_F(MovieCoreTest, VolumeKeysStepByFiveAndTruncate) {
    // Results are cut to whole numbers and not rounded, which is why 95 down is 89 while 50 down
    // is 45. The ends are clamped: 100 stays at 100 going up, and 3 goes down to 0 instead of -2.
    struct Case {
        int from;
        std::int16_t key;
        int to;
    } cases[] = {{95, key::kDown, 89}, {0, key::kUp, 5}, {100, key::kUp, 100}, {3, key::kDown, 0},
                 {30, key::kUp, 35}, {50, key::kDown, 45}};
    start({local("a.mp4")});
    EXPECT_TRUE(view.loading) << "volume keys work while loading";
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.from) + (k.key == key::kUp ? " up" : " down"));
        fake->vol = k.from;
        EXPECT_TRUE(c->listenedKeyDownEvent(k.key));
        EXPECT_EQ(fake->vol, k.to);
        EXPECT_EQ(tools().volumeValue(), k.to);
        // The view receives a fraction and the player a whole number, so the two may differ by up
        // to one point after truncation.
        EXPECT_NEAR(view.volumeProgress * 100, k.to, 1.0);
        EXPECT_EQ(view.audible, k.to > 0);
    }
    view.keyWindow = false;
    fake->vol = 50;
    // False tells the caller that the key was not used. The player's volume must stay as it was
    // too, not just the return value.
    EXPECT_FALSE(c->listenedKeyDownEvent(key::kUp)) << "not the key window";
    EXPECT_EQ(fake->vol, 50);
    EXPECT_FALSE(c->listenedKeyDownEvent(7));
}

TEST_F(MovieCoreTest, VolumeKeysWithoutAPlayerAreHandledButChangeNothing) {
    // The controller is made by hand and its view is never loaded, so it has no player yet. The
    // key is still reported as handled, and the saved volume stays at 30.
    c = RBMoviePlayerController::create();
    c->setView(&view);
    EXPECT_TRUE(c->listenedKeyDownEvent(key::kUp));
    EXPECT_EQ(tools().volumeValue(), 30);
}

TEST_F(MovieCoreTest, WhileLoadingOnlyTheVolumeMoves) {
    auto a = local("a.mp4"), b = local("b.mp4");
    start({a, b});
    ASSERT_TRUE(c->isLoading());
    fake->len = 60000;
    fake->now = 10000;
    // A copy of the whole fake player keeps the counters as they were, so the checks below compare
    // against the state before any input.
    const auto before = *fake;
    EXPECT_FALSE(c->listenedKeyDownEvent(key::kLeft));
    EXPECT_FALSE(c->listenedKeyDownEvent(key::kRight));
    EXPECT_FALSE(c->listenedKeyDownEvent(key::kSpace));
    // The buttons, the slider and the list moves are held back just as the keys are. They return
    // nothing, so only the unchanged counters, times and addresses show it.
    c->playOrPauseAction();
    c->progressChanged(0.5);
    c->nextMovie();
    c->previousMovie();
    settle();
    EXPECT_EQ(fake->plays, before.plays);
    EXPECT_EQ(fake->pauses, before.pauses);
    EXPECT_TRUE(fake->times.empty());
    EXPECT_EQ(fake->urls.size(), 1u);
    EXPECT_EQ(c->movieIndex(), 0);
    EXPECT_TRUE(c->listenedKeyDownEvent(key::kUp));

    // Once it plays, the same input acts.
    fake->emit(MVPlayerState::Playing);
    // The change to Playing is what opens the gate. The same nextMovie() call that did nothing
    // above now moves to index 1.
    EXPECT_FALSE(c->isLoading());
    c->nextMovie();
    settle();
    EXPECT_EQ(fake->urls.size(), 2u);
    EXPECT_EQ(c->movieIndex(), 1);
}

TEST_F(MovieCoreTest, PreviousAndNextStopAtTheEndsOfTheList) {
    auto a = local("a.mp4"), b = local("b.mp4");
    // Starts at the last movie. The opens are b, b again, a and a again, which makes the four
    // addresses counted at the end. Unlike a movie that runs to its end, the buttons do not wrap
    // around the list.
    start({a, b}, 1);
    fake->emit(MVPlayerState::Playing);
    c->nextMovie();
    settle();
    EXPECT_EQ(c->movieIndex(), 1);
    EXPECT_EQ(fake->urls.back(), fileUrl(b)) << "the last restarts";
    // Each open begins a new loading phase in which the buttons are ignored, so the player has to
    // report Playing before the next press.
    fake->emit(MVPlayerState::Playing);
    c->previousMovie();
    settle();
    fake->emit(MVPlayerState::Playing);
    c->previousMovie();
    settle();
    EXPECT_EQ(c->movieIndex(), 0);
    EXPECT_EQ(fake->urls.back(), fileUrl(a));
    EXPECT_EQ(fake->urls.size(), 4u) << "the first restarts too";
}

// ---- speeds, the video's size, close -------------------------------------------------------------------------

TEST_F(MovieCoreTest, SpeedsComeFromTheTableAndAnythingElseIsNormal) {
    start({local("a.mp4")});
    // Indexes 0 to 4 are the menu's speeds. 5 and -1 lie just outside on both sides and must give
    // 1.0 instead of reading past the table.
    const std::pair<int, float> table[] = {{0, 0.75f}, {1, 1.0f}, {2, 1.25f}, {3, 1.5f}, {4, 2.0f}, {5, 1.0f}, {-1, 1.0f}};
    for (auto [index, rate] : table) {
        c->speedChanged(index);
        EXPECT_FLOAT_EQ(c->realPlaySpeed(), rate) << index;
        EXPECT_FLOAT_EQ(fake->rateValue, rate) << "applied at once";
    }
    c->speedChanged(3);
    // Puts the player's rate back behind the controller's back, so the 1.5 found after play() can
    // only come from the open applying the kept speed.
    fake->rateValue = 1;
    c->play();
    settle();
    EXPECT_FLOAT_EQ(fake->rateValue, 1.5f) << "and at every open";
    // A 16:9 picture in a square of 800 is limited by the width: 800 * 9 / 16 gives a height of
    // 450.
    EXPECT_EQ(c->getSuitableSize(800, 800), std::make_pair(800.0, 450.0));
}

TEST_F(MovieCoreTest, CloseStopsThePlayerPersistsRecordsAndCancelsTheNextMovie) {
    auto a = local("a.mp4"), b = local("b.mp4");
    start({a, b});
    fake->emit(MVPlayerState::Playing);
    // In the last second, so a's record goes and the stop counts as an end. That leaves a timer
    // for b pending when the window closes.
    fake->tick(9600, 10000);
    fake->emit(MVPlayerState::Stopped);  // the next movie is due in 1.0 s
    // Gives the store exactly one record to write at close, since a's has just been removed. The
    // size check below counts on that.
    saveRecord(b, 7000, 0.7);
    const int endsBefore = ends;
    c->windowWillCloseMethed();
    settle();
    EXPECT_TRUE(view.closed);
    EXPECT_EQ(fake->stops, 1);
    EXPECT_EQ(ends, endsBefore + 1);
    // The player goes on after the controller, so an observer left behind could call into a
    // controller that has been released.
    EXPECT_FALSE(fake->stateObserver);
    EXPECT_FALSE(fake->timeObserver);
    EXPECT_FALSE(fake->bufferingObserver);
    // Twice the delay of the next movie. If the timer survived the close, b would be open by now.
    clock.advance(2);
    settle();
    EXPECT_EQ(fake->urls.size(), 1u);
    const json stored = zm::platform::UserDefaults::standard().objectForKey("MVMoviePlayRecordKey");
    EXPECT_TRUE(stored.is_object() && stored.size() == 1) << stored.dump();
    c.reset();
}

TEST_F(MovieCoreTest, AClosedControllerGoingLateLeavesTheNextWindowsPlayerAlone) {
    start({local("a.mp4")});
    // A second reference keeps the closed controller alive when c is assigned the new one, so its
    // release can be put off until the new window is already playing.
    auto first = c;
    first->windowWillCloseMethed();
    settle();
    RecordingMovieView second;
    c = RBMoviePlayerController::create();
    c->setView(&second);
    c->setPlayMoives({local("b.mp4")});
    // The view and the list must be set before these two calls, because they start the playback
    // that reads both.
    c->viewDidLoad();
    c->viewDidAppear();
    settle();
    ASSERT_EQ(fake->urls.size(), 2u);
    first->setView(nullptr);
    first.reset();  // released only now
    // The observers now belong to the second controller. If the late release cleared them, the
    // Playing state below would reach nobody and the title would not appear.
    ASSERT_TRUE(fake->stateObserver);
    fake->emit(MVPlayerState::Playing);
    EXPECT_TRUE(second.saw("title:b.mp4"));
    // The second view is local to this test while c belongs to the fixture. The controller is
    // closed and released here so that it does not keep a pointer to a view that is gone.
    c->windowWillCloseMethed();
    settle();
    c.reset();
}

TEST_F(MovieCoreTest, ARecordThatIsNoMovieOpensNothing) {
    auto doc = local("notes.txt");
    // Neither the type mark nor the name says movie, so the open has to end in the error
    // notification and leave the player untouched.
    doc->fileType = 0;
    int errors = 0;
    auto token = zm::platform::NotificationCenter::defaultCenter().addObserver(
        zm::media::kRBMPMoviePlaybackErrorNotification, [&](const zm::platform::Notification&) { ++errors; });
    start({doc});
    // The callback writes to a local counter through a reference, so it must be gone before that
    // variable is.
    zm::platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(fake->urls.empty());
}

TEST_F(MovieCoreTest, EachMovieTypeOfTheListOpensWhateverTheRecordSaysAndOthersDoNot) {
    int errors = 0;
    auto token = zm::platform::NotificationCenter::defaultCenter().addObserver(
        zm::media::kRBMPMoviePlaybackErrorNotification, [&](const zm::platform::Notification&) { ++errors; });
    struct Case {
        std::string name;
        bool opens;
    };
    std::vector<Case> cases;
    // These endings open a file by name alone, and FILM.MKV shows that case does not matter.
    for (const char* ext : {"3gp", "avi", "flv", "mkv", "mov", "mp4", "mpg", "rm", "rmvb", "wmv", "m2ts", "ts", "tp", "swf",
                            "asf", "vob"})
        cases.push_back({std::string("film.") + ext, true});
    cases.push_back({"FILM.MKV", true});
    // Only what follows the last dot counts, so film.mp4.txt is refused. A bare mp4 has no dot and
    // film. has nothing after it. The endings m4v and mpeg are not on the list, although mp4 and
    // mpg are.
    for (const char* other : {"film.mp3", "film.mp4.txt", "mp4", "film.", "film.m4v", "film.mpeg"}) cases.push_back({other, false});
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto m = local(k.name);
        m->fileType = 0;  // not marked as a movie: the name decides
        // The address list is not emptied between rows, so the result is measured as growth from
        // this count.
        const auto opened = fake->urls.size();
        errors = 0;
        start({m});
        EXPECT_EQ(errors, k.opens ? 0 : 1);
        EXPECT_EQ(fake->urls.size(), opened + (k.opens ? 1 : 0));
        c->windowWillCloseMethed();
        settle();
        c.reset();
    }
    zm::platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// ---- the resolution menu -----------------------------------------------------------------------------------

TEST_F(MovieCoreTest, TheResolutionListComesFromTheDevicesProfiles) {
    // The menu keeps the device's order, turns profile 0 into 1 and adds 0, the original, at the
    // end: profiles 3 and 0 become 3, 1, 0. A number given as text is read as a number, and
    // entries without a profile are skipped.
    struct Case {
        const char* name;
        json data;  // null: the query fails
        std::vector<std::int64_t> list;
        // Whether the movie keeps the list after the query. An empty answer is still an answer and
        // is kept, while a failure is not, so the next press can try again.
        bool kept;
    } cases[] = {
        {"0 and 2", json{{"supports", json::array({json{{"profile", 0}}, json{{"profile", 2}}})}}, {1, 2, 0}, true},
        {"3 and 0", json{{"supports", json::array({json{{"profile", 3}}, json{{"profile", 0}}})}}, {3, 1, 0}, true},
        {"no supports", json::object(), {0}, true},
        {"empty supports", json{{"supports", json::array()}}, {0}, true},
        {"entries without a profile", json{{"supports", json::array({json{{"name", "hd"}}})}}, {0}, true},
        {"a text profile", json{{"supports", json::array({json{{"profile", "2"}}})}}, {2, 0}, true},
        {"profiles past the 64-bit range saturate",
         json{{"supports", json::array({json{{"profile", 1e300}}, json{{"profile", -1e300}}})}},
         {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), 0}, true},
        {"the query fails", nullptr, {0}, false},
    };
    const std::string route = "/zirivive/v1/media/video/m3u8Video";
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.data.is_null())
            sim().setFault(d.deviceId, route, zm::sim::Fault::http500());
        else
            sim().setReplyData(d.deviceId, route, k.data);
        auto m = device("film.mkv");
        view = RecordingMovieView{};
        start({m});
        fake->emit(MVPlayerState::Playing);
        // Requests from earlier rows are still counted, so the check further down works with the
        // difference from this number.
        const auto asked = requests("m3u8Video");
        c->resolutionButtonAction();
        // The query counts as loading, which holds back other input until the device has answered
        // or failed.
        EXPECT_TRUE(c->isLoading());
        ASSERT_TRUE(until([&] { return view.resolutionToggles > 0; }));
        EXPECT_FALSE(c->isLoading());
        EXPECT_EQ(view.resolutions, k.list);
        EXPECT_EQ(m->resolutionArray.has_value(), k.kept);
        c->resolutionButtonAction();
        settle(0.1);
        // The first press always costs one request. The second is served from the kept list, which
        // gives asked + 1, or asks again after a failure, which gives asked + 2.
        EXPECT_EQ(requests("m3u8Video"), asked + (k.kept ? 1 : 2)) << "a failed query is asked again";
        sim().clearFaults();
        sim().clearReplyData(d.deviceId, route);
        c->windowWillCloseMethed();
        settle();
        c.reset();
    }
}

TEST_F(MovieCoreTest, ALocalMovieOffersOnlyTheOriginal) {
    auto a = local("a.mp4");
    start({a});
    c->resolutionButtonAction();
    // The list is there as soon as the call returns, with no wait, because a local file needs no
    // answer from a device.
    EXPECT_EQ(view.resolutions, std::vector<std::int64_t>{0});
    EXPECT_EQ(view.resolutionToggles, 1);
    EXPECT_EQ(requests("m3u8Video"), 0u);
}

// ---- the transcoding road ----------------------------------------------------------------------------------

class MovieTranscodeTest : public MovieCoreTest {
protected:
    const std::string start_ = "/zirivive/v1/media/video/m3u8Start";
    const std::string progress_ = "/zirivive/v1/media/video/m3u8Progress";
    // Scripts the device's answers to the start and to the progress polls, so it has to run before
    // the movie is started. A progress of 100 means the work is done and no further poll follows,
    // while anything lower keeps the polls going.
    void sessionStarts(const std::string& id, int progress) {
        sim().setReplyData(d.deviceId, start_, json{{"sessionid", id}});
        sim().setReplyData(d.deviceId, progress_, json{{"progress", progress}, {"seg", 0}});
    }
};

TEST_F(MovieTranscodeTest, ABusyTranscoderPlaysTheOriginalFromTheSavedPosition) {
    struct Case {
        const char* name;
        // Puts the simulated device into the row's condition. It runs before the movie starts,
        // because the start request goes out during the open.
        std::function<void()> arrange;
        const char* toastKey;
    } cases[] = {
        {"busy", [&] { sim().setTranscoderBusy(d.deviceId, true); }, "bitrate_trans_busy"},
        {"fails", [&] { sim().setFault(d.deviceId, start_, zm::sim::Fault::http500()); }, "bitrate_trans_error"},
        {"answers garbage", [&] { sim().setFault(d.deviceId, start_, zm::sim::Fault::notJson()); }, "bitrate_trans_error"},
        {"never answers", [&] { sim().setFault(d.deviceId, start_, zm::sim::Fault::hang()); }, "bitrate_trans_error"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        k.arrange();
        putDeviceFile(d, "movies/film.mkv", "not decoded by a busy transcoder");
        // The second argument picks a resolution other than the original, which is what sends the
        // open through the transcoder.
        auto m = device("film.mkv", 2);
        // A list filled in beforehand, so that finding it empty later proves the failure threw it
        // away.
        m->resolutionArray = std::vector<std::int64_t>{1, 2, 0};
        saveRecord(m, 20000, 0.3);
        view = RecordingMovieView{};
        fake->urls.clear();
        fake->positions.clear();
        start({m});
        EXPECT_TRUE(view.loading);
        // In the row where the device never answers, the controller has to give up by itself, so
        // this wait is given more room than the others.
        ASSERT_TRUE(until([&] { return !fake->urls.empty(); }, 1.0, 10));
        EXPECT_EQ(fake->urls[0], m->path);
        EXPECT_EQ(view.toast, text(k.toastKey));
        EXPECT_EQ(view.toastType, kToastMessage);
        EXPECT_EQ(m->resolutionType, 0);
        EXPECT_FALSE(m->resolutionArray.has_value()) << "the menu asks the device again";
        EXPECT_TRUE(view.saw("resolution:" + m->resolutionTypeString()));
        settle();
        // The fallback open still uses the saved record, so the viewer goes on at 0.3 and does not
        // start over.
        EXPECT_EQ(fake->positions, std::vector<float>{0.3f});
        EXPECT_TRUE(c->tsSessionId().empty());
        EXPECT_TRUE(hasRecord(m));
        // Faults and the busy state stay on the device until they are taken back, and would
        // otherwise spoil the next row.
        sim().clearFaults();
        sim().setTranscoderBusy(d.deviceId, false);
        c->windowWillCloseMethed();
        settle();
        c.reset();
    }
}

TEST_F(MovieTranscodeTest, ASessionPlaysItsPlaylistWithHeartBeatAndProgressPolls) {
    sessionStarts("s-1", 40);
    auto m = device("film.mkv", 2);
    // 20500 ms becomes seg=20 in the first progress poll: the saved time is cut to whole seconds.
    saveRecord(m, 20500, 0.3);
    start({m});
    ASSERT_TRUE(until([&] { return !fake->urls.empty(); }));
    EXPECT_NE(fake->urls[0].find("/zirivive/v1/media/video/m3u8List?"), std::string::npos) << fake->urls[0];
    EXPECT_NE(fake->urls[0].find("sessionid=s-1"), std::string::npos);
    EXPECT_EQ(c->tsSessionId(), "s-1");
    // The first heart beat and the first poll go out with the start of the session and do not wait
    // for a full interval.
    ASSERT_TRUE(until([&] { return requests("m3u8HB") == 1 && requests("m3u8Progress") == 1; }));
    const auto firstPoll = sim().requestsTo(d.deviceId, progress_).back();
    EXPECT_NE(firstPoll.query.find("seg=20"), std::string::npos) << firstPoll.query;
    ASSERT_TRUE(until([&] { return !view.toast.empty(); }));
    EXPECT_EQ(view.toast, zm::fillFormat(text("checkouting_progress"), {"40"}));

    // Heart beat every 4.0 s, progress every 1.5 s while below 100.
    clock.advance(1.4);
    settle();
    EXPECT_EQ(requests("m3u8Progress"), 1u);
    clock.advance(0.2);
    ASSERT_TRUE(until([&] { return requests("m3u8Progress") == 2; }));
    clock.advance(2.3);
    settle();
    EXPECT_EQ(requests("m3u8HB"), 1u);
    clock.advance(0.2);
    ASSERT_TRUE(until([&] { return requests("m3u8HB") == 2; }));

    sim().setReplyData(d.deviceId, progress_, json{{"progress", 100}});
    ASSERT_TRUE(until([&] { return view.toast == zm::fillFormat(text("changed_to_someone"), {m->resolutionTypeString()}); },
                      0.25));
    const auto polls = requests("m3u8Progress");
    // Two polling intervals long, so a timer still running would have sent a request, and also
    // long enough for the success toast to go away.
    clock.advance(3.0);
    settle();
    EXPECT_EQ(requests("m3u8Progress"), polls) << "done: no further poll";
    EXPECT_EQ(view.toast, "") << "the success toast hides itself";

    // Pausing changes nothing about the session; the heart beat goes on.
    fake->emit(MVPlayerState::Playing);
    c->listenedKeyDownEvent(zm::media::movie_key::kSpace);
    fake->emit(MVPlayerState::Paused);
    const auto beats = requests("m3u8HB");
    // Just over one heart beat interval, so at least one beat must fall into it wherever the last
    // one was. A device that hears nothing while the movie is paused could drop the session.
    clock.advance(4.1);
    ASSERT_TRUE(until([&] { return requests("m3u8HB") > beats; }));
    EXPECT_EQ(c->tsSessionId(), "s-1");
}

TEST_F(MovieTranscodeTest, NonsenseProgressReadsAsZeroAndAFailedPollStops) {
    sim().setReplyData(d.deviceId, start_, json{{"sessionid", "s-2"}});
    // Text that is no number counts as 0. That is below 100, so the polls go on, which the next
    // step needs.
    sim().setReplyData(d.deviceId, progress_, json{{"progress", "lots"}});
    auto m = device("film.mkv", 1);
    start({m});
    ASSERT_TRUE(until([&] { return !view.toast.empty(); }));
    EXPECT_EQ(view.toast, zm::fillFormat(text("checkouting_progress"), {"0"}));
    sim().clearReplyData(d.deviceId, progress_);
    sim().setFault(d.deviceId, progress_, zm::sim::Fault::http500());
    // One polling interval, so the next request is sent and meets the fault.
    clock.advance(1.5);
    ASSERT_TRUE(until([&] { return view.toast == text("bitrate_trans_error"); }));
    const auto polls = requests("m3u8Progress");
    // Room for three more polls. The unchanged count shows that the failure ended the timer and
    // did not just skip one turn.
    clock.advance(5);
    settle();
    EXPECT_EQ(requests("m3u8Progress"), polls);
    EXPECT_EQ(c->tsSessionId(), "s-2") << "a failed poll keeps the session";
}

TEST_F(MovieTranscodeTest, AProgressPastTheIntegerRangeSaturatesAndReadsAsDone) {
    sim().setReplyData(d.deviceId, start_, json{{"sessionid", "s-9"}});
    // No integer type can hold this value, and in C++ converting such a double directly is
    // undefined. It has to be clamped to the largest integer first, which is above 100 and so
    // reads as done.
    sim().setReplyData(d.deviceId, progress_, json{{"progress", 1e300}});
    auto m = device("film.mkv", 1);
    start({m});
    ASSERT_TRUE(until([&] { return !view.toast.empty(); }));
    EXPECT_EQ(view.toast, zm::fillFormat(text("changed_to_someone"), {m->resolutionTypeString()}));
}

TEST_F(MovieTranscodeTest, TheNextMovieOpensOnlyAfterTheDeviceAnsweredTheStop) {
    sessionStarts("s-3", 100);
    auto m = device("film.mkv", 2), next = local("next.mp4");
    start({m, next});
    ASSERT_TRUE(until([&] { return !fake->urls.empty(); }));
    fake->emit(MVPlayerState::Playing);
    // The slow answer opens a gap of 400 ms between the stop request and its reply, in which the
    // order of the two steps can be seen.
    sim().setFault(d.deviceId, "/zirivive/v1/media/video/m3u8Stop", zm::sim::Fault::delay(400));
    c->nextMovie();
    // The session id is cleared at once and not when the answer comes, so nothing can use the old
    // session while the stop is under way.
    EXPECT_TRUE(c->tsSessionId().empty());
    ASSERT_TRUE(until([&] { return requests("m3u8Stop") == 1; }));
    // Shorter than the 400 ms delay, so the answer cannot have come yet.
    settle(0.15);
    EXPECT_EQ(fake->urls.size(), 1u) << "waits for the stop's answer";
    ASSERT_TRUE(until([&] { return fake->urls.size() == 2; }));
    EXPECT_EQ(fake->urls[1], fileUrl(next));
    // No heart beat after the stop.
    const auto beats = requests("m3u8HB");
    // More than two heart beat intervals, so a timer that outlived its session would show.
    clock.advance(10);
    settle();
    EXPECT_EQ(requests("m3u8HB"), beats);
}

TEST_F(MovieTranscodeTest, WithoutAPlaylistAddressTheSessionEndsAndTheOriginalPlays) {
    sim().setReplyData(d.deviceId, start_, json{{"sessionid", "s-4"}});
    // The start still succeeds, only 300 ms late. That leaves time to take the route away between
    // the request and its answer.
    sim().setFault(d.deviceId, start_, zm::sim::Fault::delay(300));
    auto m = device("film.mkv", 3);
    saveRecord(m, 10000, 0.2);
    start({m});
    ASSERT_TRUE(until([&] { return requests("m3u8Start") == 1; }));
    // The route is lost while the device answers: no address for the playlist now.
    dm().setIsLocalAreaDevice(false);
    ASSERT_TRUE(until([&] { return !fake->urls.empty(); }, 0.5, 10));
    EXPECT_EQ(fake->urls[0], m->path);
    EXPECT_EQ(view.toast, text("bitrate_trans_error"));
    EXPECT_EQ(m->resolutionType, 0);
    // The device did open a session, but without an address for its playlist it is of no use, so
    // its id must not be kept.
    EXPECT_TRUE(c->tsSessionId().empty());
    // The flag is put back so that the lost route does not carry over into whatever runs next.
    dm().setIsLocalAreaDevice(true);
}

TEST_F(MovieTranscodeTest, ASessionStartedAfterTheWindowClosedIsEndedAtOnce) {
    zm::platform::makeDirs(d.filesDir + "/movies");
    // The start is not scripted in this test, so the simulated device opens a session of its own,
    // which can be counted below. It needs a real clip for that.
    ASSERT_TRUE(makeColourClip(d.filesDir + "/movies/late.mp4", 0.5));
    sim().setFault(d.deviceId, start_, zm::sim::Fault::delay(300));
    auto m = device("late.mp4", 1);
    start({m});
    // Closing only after the request has arrived makes sure the start is on its way while the
    // controller does not know the session id yet.
    ASSERT_TRUE(until([&] { return requests("m3u8Start") == 1; }));
    c->windowWillCloseMethed();
    settle();
    // The id arrives with the late answer, and only then can the stop be sent. Without it the
    // device would go on transcoding for a window that is gone.
    ASSERT_TRUE(until([&] { return requests("m3u8Stop") == 1; }));
    ASSERT_TRUE(until([&] { return sim().transcodeSessionCount(d.deviceId) == 0; }));
    EXPECT_TRUE(fake->urls.empty()) << "nothing opened for a closed window";
    c.reset();
}

TEST_F(MovieTranscodeTest, CloseEndsTheSessionWithoutWaiting) {
    sessionStarts("s-5", 100);
    auto m = device("film.mkv", 2);
    start({m});
    ASSERT_TRUE(until([&] { return !fake->urls.empty(); }));
    // The stop will never be answered. Moving to the next movie waits for that answer, but a close
    // must not, or the window would hang with the device.
    sim().setFault(d.deviceId, "/zirivive/v1/media/video/m3u8Stop", zm::sim::Fault::hang());
    c->windowWillCloseMethed();
    settle();
    EXPECT_TRUE(view.closed);
    // Not waiting does not mean leaving it out: the stop request still has to reach the device
    // after the view has closed.
    ASSERT_TRUE(until([&] { return requests("m3u8Stop") == 1; }));
    c.reset();
}

}  // namespace
