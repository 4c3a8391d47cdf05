/*
 * Lets media tests observe what the services would open, without real windows. The recorders
 * implement the window interfaces, count the calls and keep the last arguments, and MediaTest
 * registers a new set for each test and unregisters it afterwards. A test starts a media call with
 * a block from collect, pumps the main loop through waitFor until that block has fired, then reads
 * the Result and the recorders. Clips come from ffmpeg run as a child process, and device files
 * are written straight into the simulated device's folder.
 */
#pragma once
// Shared set-up of the media suites: the simulated device session, recorders in place of the windows the
// media services open, fixtures made with the ffmpeg program, and a collector of (code, message) results.
#include "core/DeviceTestFixture.h"
#include "media/runtime/MediaWindows.h"
#include "media/runtime/RBFileModel.h"
#include "media/runtime/Subtitles.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zm::test {

// Keeps the block rather than its result: list() calls it anew, so a test sees the file list as it
// is at that moment. Without a block list() gives a null json.
struct RecordingPhotoHost : zm::media::PhotoBrowserHost {
    std::function<json()> block;
    bool ready = false;
    int reloads = 0, fronts = 0;
    void setReadFileListBlock(std::function<json()> b) override { block = std::move(b); }
    bool webIsReady() override { return ready; }
    void reloadData() override { ++reloads; }
    void makeKeyAndOrderFront() override { ++fronts; }
    json list() const { return block ? block() : json(); }
};

// `open` follows the show and close calls, and a test may set it beforehand to act as if a movie
// window were already there.
struct RecordingMovieWindows : zm::media::MovieWindows {
    bool open = false;
    int closes = 0, shows = 0;
    std::vector<RBFileModelPtr> movies;
    // Starts away from 0, so showing the first item can be told from no call at all.
    std::size_t index = 99;
    // Held as a shared pointer, so the delegate stays alive for the test to call until another
    // show replaces it.
    std::shared_ptr<zm::media::RBMoviePlayerDelegate> delegate;
    bool hasMovieWindow() override { return open; }
    void closeMovieWindow() override {
        ++closes;
        open = false;
    }
    void showMovies(const std::vector<RBFileModelPtr>& m, std::size_t i,
                    std::shared_ptr<zm::media::RBMoviePlayerDelegate> d) override {
        ++shows;
        open = true;
        movies = m;
        index = i;
        delegate = std::move(d);
    }
};

// Same bookkeeping as for movies, but this interface passes no delegate.
struct RecordingMusicWindows : zm::media::MusicWindows {
    bool open = false;
    int closes = 0, shows = 0;
    std::vector<RBFileModelPtr> musics;
    std::size_t index = 99;
    bool hasMusicWindow() override { return open; }
    void closeMusicWindow() override {
        ++closes;
        open = false;
    }
    void showMusics(const std::vector<RBFileModelPtr>& m, std::size_t i) override {
        ++shows;
        open = true;
        musics = m;
        index = i;
    }
};

struct RecordingOpener : zm::media::DocumentOpener {
    std::vector<std::string> opened;
    // Reports success without opening anything, so callers take their success path.
    bool openFile(const std::string& path) override {
        opened.push_back(path);
        return true;
    }
};

// `calls` tells whether and how often the block fired, while code and message keep the last
// result. The code starts at 1, so a reported 0 is visible.
struct Result {
    int calls = 0;
    std::int64_t code = 1;
    std::string message;
};

// Runs a program (no shell) and waits; its exit status, -1 when it could not start.
inline int runProgram(const std::vector<std::string>& argv) {
    // The pointers lead into argv's own strings, which must outlive the spawn; GLib needs the
    // closing null pointer to find the end of the list.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int status = -1;
    GError* err = nullptr;
    if (!g_spawn_sync(nullptr, args.data(), nullptr,
                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                      nullptr, nullptr, nullptr, &status, &err)) {
        g_clear_error(&err);
        return -1;
    }
    // The raw wait status is reduced to 0 or 1: an exit with 3 and a death by signal both give 1.
    return g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
}

// ffmpeg with "-y -loglevel error" and the given arguments.
inline bool ffmpeg(std::vector<std::string> args) {
    // The program name goes first because the list is used as argv. With "-y" a file left under
    // the same name is overwritten.
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-y", "-loglevel", "error"});
    return runProgram(args) == 0;
}

// A short clip: red, then green, then blue, for the given seconds each, with a tone.
inline bool makeColourClip(const std::string& out, double third = 1.0, const std::string& size = "320x240",
                           double second = -1, double last = -1) {
    // A negative length means "as long as the first". With third 1 and second 2 the clip is red
    // for 1 s, green for 2 s and blue for 1 s, under a 4 s tone.
    if (second < 0) second = third;
    if (last < 0) last = third;
    auto s = [](double v) { return std::to_string(v); };
    // Inputs 0 to 2 are the colours, joined by concat; input 3 is the tone, hence "3:a". At 10
    // frames a second, "-g 5" allows at most half a second between key frames, which keeps seek
    // points close together.
    return ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=" + size + ":d=" + s(third) + ":r=10",
                   "-f", "lavfi", "-i", "color=c=lime:s=" + size + ":d=" + s(second) + ":r=10",
                   "-f", "lavfi", "-i", "color=c=blue:s=" + size + ":d=" + s(last) + ":r=10",
                   "-f", "lavfi", "-i", "sine=frequency=440:duration=" + s(third + second + last),
                   "-filter_complex", "[0:v][1:v][2:v]concat=n=3:v=1:a=0[v]", "-map", "[v]", "-map", "3:a",
                   "-c:v", "mpeg4", "-g", "5", "-c:a", "aac", "-shortest", out});
}

class MediaTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        photo = std::make_shared<RecordingPhotoHost>();
        movie = std::make_shared<RecordingMovieWindows>();
        music = std::make_shared<RecordingMusicWindows>();
        opener = std::make_shared<RecordingOpener>();
        zm::media::registerPhotoBrowserHost(photo);
        zm::media::registerMovieWindows(movie);
        zm::media::registerMusicWindows(music);
        zm::media::registerDocumentOpener(opener);
    }
    void TearDown() override {
        // The registrations are not tied to the fixture, so they are cleared here; otherwise the
        // next test could reach this one's recorders.
        zm::media::registerPhotoBrowserHost(nullptr);
        zm::media::registerMovieWindows(nullptr);
        zm::media::registerMusicWindows(nullptr);
        zm::media::registerDocumentOpener(nullptr);
        DeviceTest::TearDown();
    }
    using DeviceTest::collect;
    using DeviceTest::waitFor;
    // The block holds `r` by reference, so the Result must outlive any late call.
    ZMFunctionTools::MediaResultBlock collect(Result& r) {
        return [&r](std::int64_t code, const std::string& message) {
            ++r.calls;
            r.code = code;
            r.message = message;
        };
    }
    // Returns at once if the block has already fired. `calls` is not reset here, so use a new
    // Result for each call waited for.
    bool waitFor(const Result& r, double seconds = 10) {
        return zm::platform::pumpUntil([&] { return r.calls > 0; }, seconds);
    }
    // A file in the device's folder; its device path.
    std::string putDeviceFile(const zm::sim::DeviceEndpoints& d, const std::string& rel, const std::string& content) {
        // `rel` may name a subfolder: "movies/a.mp4" first creates "movies" under filesDir. A
        // failed write is reported as a test failure, but the device path is still returned.
        const std::string local = d.filesDir + "/" + rel;
        zm::platform::makeDirs(local.substr(0, local.rfind('/')));
        EXPECT_TRUE(zm::platform::writeFileAtomically(local, content, 0644));
        return std::string(fx::kMySpacePath) + "/" + rel;
    }
    // The same name gives the same directory within one temp root, and it is not emptied here.
    std::string tempDir(const std::string& name) {
        const std::string dir = tempRoot() + "/media-" + name;
        zm::platform::makeDirs(dir);
        return dir;
    }

    std::shared_ptr<RecordingPhotoHost> photo;
    std::shared_ptr<RecordingMovieWindows> movie;
    std::shared_ptr<RecordingMusicWindows> music;
    std::shared_ptr<RecordingOpener> opener;
};

}  // namespace zm::test
