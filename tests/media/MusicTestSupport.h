/*
 * Stands in for the audio player and the window, so that the music controller can be driven
 * without sound or a display. The controller hands its observers to the player double. A test then
 * calls report, which updates the playing flag and passes the state on, and what the controller
 * does in answer lands in the command log and in the window double's vectors and counters. The
 * free helpers build records and lists to play and store the play mode. An observer has to be set
 * before report has anyone to tell.
 */
#pragma once
// The music controller's test doubles: a player that records what it is told and reports the states the test
// gives it, and a window that records what the controller shows.
#include "media/music/RBMusicController.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zm::test {

struct FakeMusicPlayer : zm::media::RBMusicAudioPlayer {
    StateObserver state;
    TimeObserver timeObserver;
    BufferingObserver buffering;
    std::vector<std::string> commands;  // "media <url>", "play", "pause", "stop", "time <ms>"
    std::vector<std::string> media;
    // Follows both the commands and the reported states, so after play() isPlaying() is true
    // before a Playing state is reported.
    bool playing = false;
    bool passthrough = false;
    bool hasMediaFlag = false;
    std::int64_t lengthMs = 180'000, timeMs = 0;
    int vol = 100;

    void setStateObserver(StateObserver o) override { state = std::move(o); }
    void setTimeChangedObserver(TimeObserver o) override { timeObserver = std::move(o); }
    void setBufferingObserver(BufferingObserver o) override { buffering = std::move(o); }
    // A new media clears playing, so it takes another play() to start it. Nothing in this struct
    // clears hasMediaFlag again, not even stop().
    void setMediaURL(const std::string& url) override {
        commands.push_back("media " + url);
        media.push_back(url);
        hasMediaFlag = true;
        playing = false;
    }
    void play() override {
        commands.push_back("play");
        playing = true;
    }
    void pause() override {
        commands.push_back("pause");
        playing = false;
    }
    void stop() override {
        commands.push_back("stop");
        playing = false;
    }
    // Logs the request and leaves timeMs alone; a test that wants time() to follow a seek sets
    // timeMs itself.
    void setTime(std::int64_t ms) override { commands.push_back("time " + std::to_string(ms)); }
    void setAudioPassthrough(bool on) override { passthrough = on; }
    bool hasMedia() const override { return hasMediaFlag; }
    bool isPlaying() const override { return playing; }
    std::int64_t time() const override { return timeMs; }
    std::int64_t length() const override { return lengthMs; }
    int volume() const override { return vol; }
    void setVolume(int v) override { vol = v; }

    // What libVLC would report, through the observation the controller set.
    void report(zm::media::MVPlayerState s) {
        // The flag changes before the observer runs, so a controller asking isPlaying() inside its
        // callback sees the new state. Other states leave the flag as it was.
        if (s == zm::media::MVPlayerState::Playing) playing = true;
        if (s == zm::media::MVPlayerState::Paused || s == zm::media::MVPlayerState::Stopped) playing = false;
        if (state) state(s);
    }
    void endTrack() { report(zm::media::MVPlayerState::Stopped); }
    // Compares the whole string, so a command with an argument is found only with it: "time 5000"
    // matches, "time" does not.
    int count(const std::string& command) const { return int(std::count(commands.begin(), commands.end(), command)); }
};

struct RecordingMusicUI : zm::media::RBMusicControllerUI {
    std::vector<std::string> titles;
    std::int64_t mode = -1;
    int modeUpdates = 0;
    std::vector<bool> playerStates;
    std::vector<bool> volumeStates;
    std::vector<bool> progress;  // the argument of each progress refresh
    std::vector<double> volumeProgress;
    zm::media::RBMusicListPtr list;
    bool listHidden = true;
    // fullScreens is a balance, not a total: entering adds one and leaving takes one away.
    int reloads = 0, cleans = 0, listens = 0, resets = 0, monitorsRemoved = 0, releases = 0, fullScreens = 0;
    std::vector<std::function<void()>> completions;
    bool keyWindow = true;

    void updateTitleWithString(const std::string& t) override { titles.push_back(t); }
    void enterFullScreen() override { ++fullScreens; }
    void existFullScreen() override { --fullScreens; }
    void updatePlayModel(std::int64_t m) override {
        ++modeUpdates;
        mode = m;
    }
    void updatePlayerState(bool p) override { playerStates.push_back(p); }
    void updateVolumeState(bool a) override { volumeStates.push_back(a); }
    void updateMediaProgressIsEnd(bool e) override { progress.push_back(e); }
    void updateVolumeProgress(double v) override { volumeProgress.push_back(v); }
    void initMusicList(const zm::media::RBMusicListPtr& l) override { list = l; }
    bool musicListIsHidden() override { return listHidden; }
    void reloadDataComplateB(std::function<void()> c) override {
        ++reloads;
        // Held back instead of run, so the test decides through runCompletions when the reload is
        // over.
        if (c) completions.push_back(std::move(c));
    }
    void cleanMusicList() override {
        ++cleans;
        // The list is shared with whoever passed it in, so they see it emptied too.
        if (list) list->clear();
    }
    void startListenForMusicWindow() override { ++listens; }
    void resetListen() override { ++resets; }
    void removeMonitor() override { ++monitorsRemoved; }
    bool windowIsKeyWindow() override { return keyWindow; }
    void releaseMusicWindow() override { ++releases; }

    std::string title() const { return titles.empty() ? std::string("<none>") : titles.back(); }
    // The panel runs its completions 0.25 s after a reload.
    void runCompletions() {
        // Moved out first: a completion that reloads again queues for the next call instead of
        // growing the vector under the loop.
        auto c = std::move(completions);
        completions.clear();
        for (auto& f : c) f();
    }
};

// Counts the notifications of one name while it lives.
struct NotificationCount {
    // The observer captures this, so the object has to stay where it was built until the
    // destructor removes the token.
    explicit NotificationCount(const std::string& name) {
        token = zm::platform::NotificationCenter::defaultCenter().addObserver(
            name, [this](const zm::platform::Notification& n) {
                ++count;
                last = n.object;
            });
    }
    ~NotificationCount() { zm::platform::NotificationCenter::defaultCenter().removeObserver(token); }
    int count = 0;
    std::any last;
    zm::platform::NotificationCenter::Token token = 0;
};

// An empty path becomes "/music/" plus the name.
inline RBFileModelPtr musicRecord(const std::string& name, const std::string& path = "") {
    auto r = std::make_shared<RBFileModel>();
    r->name = name;
    r->path = path.empty() ? "/music/" + name : path;
    r->fileType = RBFileModel::Music;
    return r;
}

// 2 gives track0.mp3 and track1.mp3; 0 gives an empty list, not a null pointer.
inline zm::media::RBMusicListPtr musicList(int n) {
    auto l = std::make_shared<zm::media::RBMusicList>();
    for (int i = 0; i < n; ++i) l->push_back(musicRecord("track" + std::to_string(i) + ".mp3"));
    return l;
}

inline void setStoredPlayMode(std::int64_t mode) {
    zm::platform::UserDefaults::standard().setInteger(zm::media::kMusicPlayModelKey, mode);
}

}  // namespace zm::test
