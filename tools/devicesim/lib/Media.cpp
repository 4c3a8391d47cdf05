// A simulated device's media services: real-time transcoding into HLS made by the ffmpeg program, and the
// media-player setting that the desktop page's play command asks for.
#include "Internal.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zm::sim {

namespace fs = std::filesystem;

// Serves a device's media routes and runs one ffmpeg process per transcoding session, which writes
// an HLS playlist and its segments into a temporary folder. The start call checks the file and
// parameters, launches ffmpeg and returns a session id; the list, segment, heartbeat, progress and
// stop calls find the session by that id. Sessions, player setting and busy flag share one
// MediaState per device, created on first use and touched under the simulator's mutex. Video calls
// sweep out idle sessions before their own work, so a client has to keep sending heartbeats while
// it plays.
struct TranscodeSession {
    std::string id;
    std::string dir;
    GSubprocess* process = nullptr;
    double duration = 0;  // seconds of the source after the offset
    int segDuration = 1;
    std::int64_t lastHeartBeat = 0;
};

// Owns the sessions: destroying it kills whatever ffmpeg still runs and deletes the folders. The
// session struct has no destructor, so code that drops a session must call end first and erase it
// after.
struct MediaState {
    int playerType = 0;
    std::string player;
    bool busy = false;
    std::map<std::string, TranscodeSession> sessions;

    ~MediaState() {
        for (auto& [id, s] : sessions) end(s);
    }
    // Can run on a half-built session or twice: a null process and an empty folder name are
    // skipped, and the pointer is cleared after its reference is dropped. The identifier is null
    // once the child has exited, so just a live one is killed. Removal errors go to ec and are
    // ignored.
    static void end(TranscodeSession& s) {
        if (s.process) {
            if (g_subprocess_get_identifier(s.process)) g_subprocess_force_exit(s.process);
            g_object_unref(s.process);
            s.process = nullptr;
        }
        std::error_code ec;
        if (!s.dir.empty()) fs::remove_all(s.dir, ec);
    }
};

namespace {

constexpr const char* kVideo = "/zirivive/v1/media/video/";
constexpr std::int64_t kSessionIdleMicros = 60LL * 1000 * 1000;

MediaState& media(DeviceState& d) {
    if (!d.media) d.media = std::make_shared<MediaState>();
    return *d.media;
}

// Seconds of a media file, by the ffprobe program; 0 when unknown.
double probeDuration(const std::string& local) {
    const char* argv[] = {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                          local.c_str(), nullptr};
    GError* err = nullptr;
    GSubprocess* p = g_subprocess_newv(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &err);
    g_clear_error(&err);
    if (!p) return 0;
    char* out = nullptr;
    g_subprocess_communicate_utf8(p, nullptr, nullptr, &out, nullptr, nullptr);
    g_object_unref(p);
    double v = out ? g_ascii_strtod(out, nullptr) : 0;
    g_free(out);
    return v > 0 ? v : 0;
}

int heightOf(long long profile) { return profile == 1 ? 360 : profile == 2 ? 480 : 720; }

// Takes the value only when the whole text is a number: "12" gives 12, while "12s" or a missing
// parameter gives the fallback. A number too large for long long comes back clamped by strtoll.
long long integerParam(const Request& req, const std::string& name, long long fallback) {
    const std::string v = req.param(name);
    if (v.empty()) return fallback;
    char* end = nullptr;
    long long n = std::strtoll(v.c_str(), &end, 10);
    return end && *end == '\0' ? n : fallback;
}

bool finished(const TranscodeSession& s) { return !s.process || g_subprocess_get_identifier(s.process) == nullptr; }

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Adds up the segment lengths listed so far: the lines "#EXTINF:6.000000," and "#EXTINF:4.500000,"
// give 10.5, as parsing starts after the eight-character tag and stops at the comma.
double listedSeconds(const std::string& playlist) {
    double sum = 0;
    std::istringstream in(playlist);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("#EXTINF:", 0) == 0) sum += g_ascii_strtod(line.c_str() + 8, nullptr);
    return sum;
}

std::string escapeQuery(const std::string& v) {
    char* e = g_uri_escape_string(v.c_str(), nullptr, FALSE);
    std::string out = e ? e : "";
    g_free(e);
    return out;
}

}  // namespace

Reply Simulator::Impl::mediaApi(DeviceState& d, const Request& req, bool viaGateway) {
    const std::string& path = req.path;
    std::lock_guard lock(mu);
    MediaState& m = media(d);

    if (path == "/zirivive/v1/media/config/getPlayer")
        return deviceReply(0, "", {{"type", m.playerType}, {"player", m.player}});
    if (path == "/zirivive/v1/media/config/setPlayer") {
        const json body = req.bodyJson();
        m.playerType = body.is_object() && body.contains("type") && body["type"].is_number_integer() ? body["type"].get<int>() : 0;
        m.player = text(body, "player");
        return deviceReply(0, "", json::object());
    }
    if (path.rfind(kVideo, 0) != 0) {
        Reply r = deviceReply(code::kNotFound, "no such API", nullptr);
        r.status = 404;
        return r;
    }
    const std::string op = path.substr(std::string(kVideo).size());
    // Calls through the gateway skip this check; direct ones must name the device's own kid.
    if (!viaGateway && req.param("kid") != d.spec.kid) return deviceReply(code::kDeviceTokenInvalid, "invalid kid", nullptr);

    // Sessions nobody keeps alive any more end by themselves.
    const std::int64_t now = g_get_monotonic_time();
    for (auto it = m.sessions.begin(); it != m.sessions.end();) {
        if (now - it->second.lastHeartBeat > kSessionIdleMicros) {
            MediaState::end(it->second);
            it = m.sessions.erase(it);
        } else {
            ++it;
        }
    }

    if (op == "m3u8Video" || op == "m3u8Start") {
        const std::string devicePath = req.param("path");
        const std::string local = localPathFor(d.filesDir, devicePath);
        std::error_code ec;
        if (local.empty() || !fs::is_regular_file(local, ec))
            return deviceReply(code::kNotFound, "no such file", {{"path", devicePath}});
        if (op == "m3u8Video")
            return deviceReply(0, "",
                               {{"path", devicePath},
                                {"supports", json::array({{{"profile", 1}, {"name", "360p"}},
                                                          {{"profile", 2}, {"name", "480p"}},
                                                          {{"profile", 3}, {"name", "720p"}}})}});
        const long long profile = integerParam(req, "profile", -1);
        const long long offset = integerParam(req, "offset", -1);
        const long long seg = integerParam(req, "seg_duration", -1);
        if (profile < 1 || profile > 3 || offset < 0 || seg < 1 || seg > 60)
            return deviceReply(code::kBadParams, "bad profile, offset or seg_duration", nullptr);
        // The limit is one session per device, whatever its file; the sweep above has already
        // freed the slot of an idle one.
        if (m.busy || !m.sessions.empty()) return deviceReply(code::kTranscoderBusy, "transcoder busy", nullptr);
        TranscodeSession s;
        s.id = g_uuid_string_random();
        s.id.erase(std::remove(s.id.begin(), s.id.end(), '-'), s.id.end());
        char* dir = g_dir_make_tmp("zumak-hls-XXXXXX", nullptr);
        if (!dir) return deviceReply(code::kTranscodeFailed, "no room for the stream", nullptr);
        s.dir = dir;
        g_free(dir);
        s.segDuration = static_cast<int>(seg);
        // A 90-second source started at offset 30 leaves 60. An offset past the end, or a length
        // ffprobe can't tell, leaves 0, which the progress call treats as unknown.
        s.duration = std::max(0.0, probeDuration(local) - static_cast<double>(offset));
        // Shrinks but never enlarges: a 1920x1080 source at profile 2 becomes 854x480, while one
        // 240 high keeps its height. The -2 picks an even width that keeps the aspect ratio, and
        // the backslash stops ffmpeg from reading the comma as the end of the filter.
        const std::string scale = "scale=w=-2:h=min(ih\\," + std::to_string(heightOf(profile)) + ")";
        const std::string segTime = std::to_string(seg), start = std::to_string(offset);
        const std::string segName = s.dir + "/seg%05d.ts", list = s.dir + "/index.m3u8";
        // The pointers borrow from the named strings above, which must outlive the launch. Placing
        // -ss before -i seeks in the input itself, and list size 0 keeps every segment in the
        // playlist.
        const char* argv[] = {"ffmpeg", "-nostdin", "-loglevel", "error", "-ss", start.c_str(), "-i", local.c_str(),
                              "-vf", scale.c_str(), "-c:v", "mpeg2video", "-q:v", "5", "-c:a", "mp2", "-b:a", "128k",
                              "-f", "hls", "-hls_time", segTime.c_str(), "-hls_list_size", "0",
                              "-hls_playlist_type", "event", "-hls_segment_filename", segName.c_str(), list.c_str(),
                              nullptr};
        GError* err = nullptr;
        s.process = g_subprocess_newv(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &err);
        if (!s.process) {
            const std::string why = err ? err->message : "ffmpeg did not start";
            g_clear_error(&err);
            // The session is not in the map yet, so its folder has to be removed here.
            MediaState::end(s);
            return deviceReply(code::kTranscodeFailed, why, nullptr);
        }
        g_subprocess_wait_async(s.process, nullptr, nullptr, nullptr);
        s.lastHeartBeat = now;
        const std::string id = s.id;
        // Moving the struct copies the raw process pointer; the local has no destructor, so the
        // map entry alone owns the reference from here on.
        m.sessions.emplace(id, std::move(s));
        return deviceReply(0, "", {{"sessionid", id}});
    }

    auto it = m.sessions.find(req.param("sessionid"));
    if (it == m.sessions.end()) return deviceReply(code::kNotFound, "no such session", nullptr);
    TranscodeSession& s = it->second;

    if (op == "m3u8List") {
        // What ffmpeg has written so far; an event playlist grows until it ends with ENDLIST.
        std::string playlist = readText(s.dir + "/index.m3u8");
        // Until ffmpeg writes its playlist, the client gets an empty one without ENDLIST, which
        // tells a player to ask again.
        if (playlist.empty())
            playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + std::to_string(s.segDuration) +
                       "\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:EVENT\n";
        std::string out;
        std::istringstream in(playlist);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Lines without "#" are segment names. A name such as seg00003.ts turns into a
            // relative m3u8Seg address with kid and session id, so the player's next request comes
            // back to this handler.
            if (!line.empty() && line[0] != '#')
                line = "m3u8Seg?kid=" + escapeQuery(d.spec.kid) + "&sessionid=" + escapeQuery(s.id) +
                       "&name=" + escapeQuery(line);
            out += line + "\n";
        }
        Reply r;
        r.contentType = "application/vnd.apple.mpegurl";
        r.body = out;
        return r;
    }
    if (op == "m3u8Seg") {
        const std::string name = req.param("name");
        // Limits requests to segment names directly in the session's folder: seg00003.ts passes,
        // while index.m3u8 and names with a slash turn into an empty path.
        const bool plain = name.size() > 3 && name.rfind("seg", 0) == 0 && name.size() < 32 &&
                           name.find('/') == std::string::npos && name.find("..") == std::string::npos;
        return fileReply(plain ? s.dir + "/" + name : "", req.header("range"));
    }
    if (op == "m3u8HB") {
        // Listing or fetching segments does not count as a heartbeat. After more than 60 seconds
        // without one, even a heartbeat comes too late, as the sweep runs before the lookup.
        s.lastHeartBeat = now;
        return deviceReply(0, "", {{"sessionid", s.id}});
    }
    if (op == "m3u8Progress") {
        int progress = 100;
        if (!finished(s)) {
            const double listed = listedSeconds(readText(s.dir + "/index.m3u8"));
            // With 15 of 60 seconds listed this gives 25. It stops at 99 while ffmpeg runs, so 100
            // means that it has exited with status 0.
            progress = s.duration > 0 ? std::min(99, static_cast<int>(listed * 100 / s.duration)) : 0;
        } else {
            gint status = g_subprocess_get_if_exited(s.process) ? g_subprocess_get_exit_status(s.process) : -1;
            if (status != 0) return deviceReply(code::kTranscodeFailed, "transcoding failed", nullptr);
        }
        return deviceReply(0, "", {{"progress", progress}, {"seg", integerParam(req, "seg", 0)}});
    }
    if (op == "m3u8Stop") {
        MediaState::end(s);
        m.sessions.erase(it);
        return deviceReply(0, "", json::object());
    }
    Reply r = deviceReply(code::kNotFound, "no such API", nullptr);
    r.status = 404;
    return r;
}

void Simulator::setMediaPlayer(const std::string& deviceId, int type, const std::string& player) {
    DeviceState* d = impl_->deviceById(deviceId);
    if (!d) return;
    std::lock_guard lock(impl_->mu);
    media(*d).playerType = type;
    media(*d).player = player;
}

// Makes later m3u8Start calls answer that the transcoder is busy; a session already running is
// left alone.
void Simulator::setTranscoderBusy(const std::string& deviceId, bool busy) {
    DeviceState* d = impl_->deviceById(deviceId);
    if (!d) return;
    std::lock_guard lock(impl_->mu);
    media(*d).busy = busy;
}

int Simulator::transcodeSessionCount(const std::string& deviceId) const {
    DeviceState* d = impl_->deviceById(deviceId);
    if (!d) return 0;
    std::lock_guard lock(impl_->mu);
    // Reads the pointer directly rather than through media(), so counting creates no state. Idle
    // sessions still count until a video call sweeps them.
    return d->media ? static_cast<int>(d->media->sessions.size()) : 0;
}

}  // namespace zm::sim
