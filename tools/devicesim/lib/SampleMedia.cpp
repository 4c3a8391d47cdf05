// Sample movies and songs for the demo device, made by the ffmpeg program once per user and kept in the cache
// folder so that later starts only link them into the sample folder.
#include "devicesim/SampleMedia.h"

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace zm::sim {

namespace {

namespace fs = std::filesystem;

// Raised whenever the set of samples changes, so an older cache is not taken for the new one.
constexpr const char* kCacheName = "sample-media-1";

// Returns true only if the program started and exited with status 0. On failure why gets the spawn
// error, else what ffmpeg wrote to stderr, else a fixed text.
bool runFfmpeg(std::vector<std::string> args, std::string* why) {
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-y", "-loglevel", "error"});
    // These pointers lead into the strings of args, so args must not change from here until the
    // program has ended.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* err = nullptr;
    gint status = 0;
    GError* e = nullptr;
    const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                                  nullptr, nullptr, nullptr, &err, &status, &e);
    bool ok = ran && g_spawn_check_wait_status(status, nullptr);
    if (!ok && why) *why = e ? e->message : (err && *err ? err : "ffmpeg failed");
    g_clear_error(&e);
    g_free(err);
    return ok;
}

// The expression is evaluated over t in seconds. In the beeps, lt(mod(t,1),0.25) is 1 for the
// first quarter of each second and 0 for the rest, which switches the tone on and off. Its commas
// are escaped because a bare comma separates filters.
struct Song {
    const char* file;
    const char* title;
    const char* artist;
    const char* album;
    const char* source;  // an aevalsrc expression
    bool cover;
};

// Tones that sound apart, so a person hears which track plays.
const Song kSongs[] = {
    {"Morning Tone.mp3", "Morning Tone", "The Sine Waves", "Test Tones", "0.4*sin(2*PI*440*t)", true},
    {"Low Hum.mp3", "Low Hum", "The Sine Waves", "Test Tones", "0.4*sin(2*PI*220*t)", false},
    {"Rising Chirp.mp3", "Rising Chirp", "Oscillators", "Sweeps", "0.4*sin(2*PI*(300+40*t)*t)", false},
    {"Two Tones.mp3", "Two Tones", "Oscillators", "Sweeps", "0.2*sin(2*PI*440*t)+0.2*sin(2*PI*554*t)", false},
    {"Beeps.mp3", "Beeps", "Metronome", "Pulses", "0.4*sin(2*PI*880*t)*lt(mod(t\\,1)\\,0.25)", false},
};

// The picture source and a sine tone of the given frequency in hertz are joined to one file of
// this length.
struct Movie {
    const char* file;
    const char* video;  // a lavfi source
    int seconds;
    int tone;
};

const Movie kMovies[] = {
    {"Test Pattern.mp4", "testsrc2=s=1280x720:r=25", 10, 440},
    {"Colour Bars.mkv", "smptehdbars=s=640x360:r=25", 8, 660},
    {"Life.mp4", "life=s=480x320:mold=10:r=15:ratio=0.1:death_color=#C83232:life_color=#00ff00", 8, 330},
};

// Must equal a movie's file name without its extension, so that the .srt file lands beside it
// under the same name. The subtitle times have to fit that movie: the last one ends at 7 of 8
// seconds.
constexpr const char* kSubtitleMovie = "Colour Bars";
constexpr const char* kSubtitles =
    "1\n00:00:00,500 --> 00:00:03,000\nColour bars: the first subtitle\n\n"
    "2\n00:00:03,500 --> 00:00:07,000\nAnd the second one\n";

// Builds the whole set below dir and stops at the first failure, leaving the part already made for
// the caller to remove. The cover picture comes first because a song embeds it, and it is deleted
// at the end so that it is not part of the set.
bool makeAll(const std::string& dir, std::string* why) {
    fs::create_directories(dir + "/Music");
    fs::create_directories(dir + "/Movies");
    const std::string cover = dir + "/cover.jpg";
    if (!runFfmpeg({"-f", "lavfi", "-i", "mandelbrot=s=400x400", "-frames:v", "1", cover}, why)) return false;
    for (const Song& s : kSongs) {
        std::vector<std::string> args{"-f", "lavfi", "-i", std::string("aevalsrc=") + s.source + ":s=44100:d=9"};
        // Once one -map is given ffmpeg no longer picks streams by itself, so both the tone and
        // the picture are named. The picture is copied as it is and marked as attached, which
        // makes it cover art and not a video track.
        if (s.cover) args.insert(args.end(), {"-i", cover, "-map", "0:a", "-map", "1:v", "-c:v", "copy",
                                              "-disposition:v", "attached_pic", "-metadata:s:v", "comment=Cover (front)"});
        args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "96k", "-id3v2_version", "3",
                                 "-metadata", std::string("title=") + s.title, "-metadata",
                                 std::string("artist=") + s.artist, "-metadata", std::string("album=") + s.album,
                                 dir + "/Music/" + s.file});
        if (!runFfmpeg(args, why)) return false;
    }
    for (const Movie& m : kMovies) {
        // The picture sources have no end of their own, so -t stops them at the same length as the
        // tone.
        const std::string d = std::to_string(m.seconds);
        if (!runFfmpeg({"-f", "lavfi", "-i", std::string(m.video), "-f", "lavfi", "-i",
                        "sine=frequency=" + std::to_string(m.tone) + ":duration=" + d, "-t", d, "-c:v", "libx264",
                        "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac",
                        dir + "/Movies/" + m.file},
                       why))
            return false;
    }
    std::ofstream(dir + "/Movies/" + kSubtitleMovie + ".srt", std::ios::binary) << kSubtitles;
    fs::remove(cover);
    return true;
}

}  // namespace

// Returns the cache folder, making it on first use, or an empty string with the cause in why. A
// folder that exists is taken as complete without a look inside, which holds because it only gets
// its name after makeAll has succeeded.
std::string sampleMediaFolder(std::string* why) {
    const std::string root = std::string(g_get_user_cache_dir()) + "/zumak-devicesim";
    const std::string dir = root + "/" + kCacheName;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return dir;
    gchar* path = g_find_program_in_path("ffmpeg");
    const bool haveFfmpeg = path != nullptr;
    g_free(path);
    if (!haveFfmpeg) {
        if (why) *why = "the ffmpeg program is not installed";
        return "";
    }
    fs::create_directories(root, ec);
    // Made aside and renamed into place, so an interrupted run leaves no half set behind.
    const std::string work = root + "/." + kCacheName + "-" + std::to_string(getpid());
    // Clears what an earlier process with the same id may have left.
    fs::remove_all(work, ec);
    std::string reason;
    const bool made = makeAll(work, &reason);
    std::error_code renamed;
    if (made) fs::rename(work, dir, renamed);
    fs::remove_all(work, ec);
    // Two processes may build at the same time. The later rename then fails because the folder is
    // there and not empty, but the other's set serves as well, so this counts as success.
    if (!made || (renamed && !fs::is_directory(dir, ec))) {
        if (why) *why = made ? renamed.message() : reason;
        return "";
    }
    return dir;
}

// Fills deviceFolder from the cache and keeps files that are already there. A linked file shares
// its data with the cached one and takes no further space.
bool placeSampleMedia(const std::string& mediaFolder, const std::string& deviceFolder) {
    if (mediaFolder.empty()) return false;
    std::error_code ec;
    fs::copy(mediaFolder, deviceFolder,
             fs::copy_options::recursive | fs::copy_options::create_hard_links | fs::copy_options::skip_existing, ec);
    if (!ec) return true;
    // Another file system: copies instead of links.
    ec.clear();
    // Files the first pass did place are skipped here, so only the rest is copied.
    fs::copy(mediaFolder, deviceFolder, fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
    return !ec;
}

}  // namespace zm::sim
