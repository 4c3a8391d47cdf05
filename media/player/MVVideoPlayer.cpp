#include "media/player/MVVideoPlayer.h"

#include "core/ZMFunctionTools.h"
#include "media/runtime/MVVLCLogging.h"
#include "platform/Scheduler.h"

#include <vlc/vlc.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace zm::media {

struct MVVideoPlayer::Shared {
    // Main thread only.
    MVPlayerEventMapper mapper;
    StateObserver stateObserver;
    TimeObserver timeObserver;
    ZmVideoPaintable* paintable = nullptr;
    bool holdsWake = false;
    bool keepsAwake = true;

    // Any thread.
    std::atomic<bool> alive{true};
    std::atomic<std::uint64_t> activeGeneration{0};  // the media libVLC has now
    std::atomic<std::uint64_t> requestedGeneration{0};  // the media last set
    std::function<void()> onAudioSamples;  // set before any media
    std::atomic<bool> timePending{false};
    std::function<void(bool checkOutput)> reapplyVolume;  // set once before events can come
    // Whether the output took the volume for the media held now: libVLC refuses it until its audio output
    // exists, which happens some events after playing began.
    std::atomic<bool> volumeApplied{false};
    std::atomic<bool> volumeTaskQueued{false};
    // libVLC found no sound output: playback goes on without sound and the volume is no longer handed over.
    std::atomic<bool> noAudioOutput{false};
    std::atomic<std::uint64_t> volumeSets{0};
    std::weak_ptr<Shared> weakSelf;

    // The video output's thread and the main thread.
    std::mutex frameMu;
    std::shared_ptr<MVFramePool> pool = std::make_shared<MVFramePool>();
    std::vector<unsigned char> scratch;  // libVLC's target when every pooled buffer is still lent
    unsigned width = 0, height = 0, stride = 0, sarNum = 0, sarDen = 0;
    GBytes* pendingFrame = nullptr;
    unsigned pendingWidth = 0, pendingHeight = 0, pendingStride = 0, pendingSarNum = 0, pendingSarDen = 0;
    std::uint64_t pendingGeneration = 0;
    libvlc_media_player_t* mp = nullptr;

    // The memory audio output (libVLC's threads).
    std::atomic<int> memoryVolume{-1};
    std::atomic<std::uint64_t> memoryFrames{0};

    ~Shared() {
        if (pendingFrame) g_bytes_unref(pendingFrame);
        if (paintable) g_object_unref(paintable);
    }
};

namespace {

using Shared = MVVideoPlayer::Shared;
constexpr unsigned kMaxSide = 8192;
constexpr int kHeaps = 8;

void setWake(Shared& s, bool on) {
    if (!s.keepsAwake) on = false;
    if (on == s.holdsWake) return;
    s.holdsWake = on;
    if (on)
        ZMFunctionTools::computerKeepWake();
    else
        ZMFunctionTools::destoryComputerKeepWakeAssertionID();
}

void deliverEvent(const std::shared_ptr<Shared>& s, std::uint64_t generation, MVPlayerEvent event) {
    auto reports = s->mapper.onEvent(generation, event);
    for (int i = 0; i < reports.count; ++i) {
        const MVPlayerState st = reports.states[i];
        setWake(*s, st == MVPlayerState::Playing);
        if (auto observer = s->stateObserver) observer(st);
        if (!s->alive) return;
    }
}

void onVlcEvent(const libvlc_event_t* e, void* opaque) {
    auto* raw = static_cast<Shared*>(opaque);
    const std::uint64_t generation = raw->activeGeneration.load();
    // The block outlives every libVLC callback (the player is released before it goes); posted work holds it
    // weakly because the main loop may run after the player is gone.
    MVPlayerEvent event;
    switch (e->type) {
    case libvlc_MediaPlayerOpening: event = MVPlayerEvent::Opening; break;
    case libvlc_MediaPlayerBuffering: event = MVPlayerEvent::Buffering; break;
    case libvlc_MediaPlayerPlaying:
        event = MVPlayerEvent::Playing;
        if (!raw->volumeApplied && !raw->noAudioOutput && raw->reapplyVolume) raw->reapplyVolume(false);
        break;
    case libvlc_MediaPlayerPaused: event = MVPlayerEvent::Paused; break;
    case libvlc_MediaPlayerStopped: event = MVPlayerEvent::Stopped; break;
    case libvlc_MediaPlayerEndReached: event = MVPlayerEvent::EndReached; break;
    case libvlc_MediaPlayerEncounteredError: event = MVPlayerEvent::Error; break;
    case libvlc_MediaPlayerAudioVolume:
        // Something else changed the output's volume: put ours back.
        if (!raw->noAudioOutput && raw->reapplyVolume) raw->reapplyVolume(true);
        return;
    case libvlc_MediaPlayerESAdded:
    case libvlc_MediaPlayerVout:
        if (!raw->volumeApplied && !raw->noAudioOutput && raw->reapplyVolume) raw->reapplyVolume(false);
        return;
    case libvlc_MediaPlayerTimeChanged:
        if (!raw->volumeApplied && !raw->noAudioOutput && raw->reapplyVolume) raw->reapplyVolume(false);
        if (raw->timePending.exchange(true)) return;
        zm::platform::postToMain([w = raw->weakSelf, generation] {
            auto s = w.lock();
            if (!s || !s->alive) return;
            s->timePending = false;
            if (generation != s->mapper.generation()) return;
            if (auto observer = s->timeObserver) observer();
        });
        return;
    default: return;
    }
    zm::platform::postToMain([w = raw->weakSelf, generation, event] {
        auto s = w.lock();
        if (s && s->alive) deliverEvent(s, generation, event);
    });
}

unsigned formatCallback(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                        unsigned* lines) {
    auto* s = static_cast<Shared*>(*opaque);
    if (*width == 0 || *height == 0 || *width > kMaxSide || *height > kMaxSide) return 0;
    // B, G, R and an alpha of 255 in memory: what GTK uploads as it is, with no pass over the pixels.
    std::memcpy(chroma, "BGRA", 4);
    pitches[0] = *width * 4;
    lines[0] = *height;
    unsigned sarNum = 0, sarDen = 0, visibleWidth = *width, visibleHeight = *height;
    if (libvlc_media_t* m = libvlc_media_player_get_media(s->mp)) {
        libvlc_media_track_t** tracks = nullptr;
        const unsigned n = libvlc_media_tracks_get(m, &tracks);
        for (unsigned i = 0; i < n; ++i)
            if (tracks[i]->i_type == libvlc_track_video && tracks[i]->video) {
                sarNum = tracks[i]->video->i_sar_num;
                sarDen = tracks[i]->video->i_sar_den;
                // The buffer's lines are padded to the decoder's alignment; the picture is the track's size.
                if (tracks[i]->video->i_width > 0 && tracks[i]->video->i_width <= *width)
                    visibleWidth = tracks[i]->video->i_width;
                if (tracks[i]->video->i_height > 0 && tracks[i]->video->i_height <= *height)
                    visibleHeight = tracks[i]->video->i_height;
                break;
            }
        if (tracks) libvlc_media_tracks_release(tracks, n);
        libvlc_media_release(m);
    }
    std::lock_guard lock(s->frameMu);
    s->pool->setFrameSize(std::size_t(*width) * *height * 4);
    s->scratch.clear();
    s->width = visibleWidth;
    s->height = visibleHeight;
    s->stride = *width * 4;
    s->sarNum = sarNum;
    s->sarDen = sarDen;
    return 1;
}

// libVLC decodes each frame into a buffer of the pool, which then becomes the texture's pixels as it is. With
// every buffer still lent (GTK holds frames longer than usual) the frame goes to a scratch buffer and is
// dropped.
void* lockCallback(void* opaque, void** planes) {
    auto* s = static_cast<Shared*>(opaque);
    if (void* buffer = s->pool->take()) {
        planes[0] = buffer;
        return buffer;
    }
    std::lock_guard lock(s->frameMu);
    s->scratch.resize(s->pool->frameSize());
    planes[0] = s->scratch.data();
    return nullptr;
}

void displayCallback(void* opaque, void* picture) {
    auto* s = static_cast<Shared*>(opaque);
    if (!picture) return;
    GBytes* bytes = s->pool->wrap(picture);
    if (!bytes) return;
    bool post;
    {
        std::lock_guard lock(s->frameMu);
        post = s->pendingFrame == nullptr;
        if (s->pendingFrame) g_bytes_unref(s->pendingFrame);  // only the newest frame is worth showing
        s->pendingFrame = bytes;
        s->pendingWidth = s->width;
        s->pendingHeight = s->height;
        s->pendingStride = s->stride;
        s->pendingSarNum = s->sarNum;
        s->pendingSarDen = s->sarDen;
        s->pendingGeneration = s->activeGeneration.load();
    }
    if (!post) return;
    zm::platform::postToMain([w = s->weakSelf] {
        auto sh = w.lock();
        if (!sh || !sh->alive) return;
        GBytes* frame;
        unsigned fw, fh, fs, sn, sd;
        std::uint64_t generation;
        {
            std::lock_guard lock(sh->frameMu);
            frame = sh->pendingFrame;
            sh->pendingFrame = nullptr;
            fw = sh->pendingWidth;
            fh = sh->pendingHeight;
            fs = sh->pendingStride;
            sn = sh->pendingSarNum;
            sd = sh->pendingSarDen;
            generation = sh->pendingGeneration;
        }
        if (!frame) return;
        if (generation == sh->mapper.generation())
            zm_video_paintable_push_frame(sh->paintable, frame, int(fw), int(fh), fs, sn, sd);
        g_bytes_unref(frame);
    });
}

// The video output closed (end, stop or a new media): the idle buffers go; lent ones go when given back.
void cleanupCallback(void* opaque) {
    auto* s = static_cast<Shared*>(opaque);
    s->pool->setFrameSize(0);
    std::lock_guard lock(s->frameMu);
    std::vector<unsigned char>().swap(s->scratch);
}

void audioPlayCallback(void* opaque, const void*, unsigned count, int64_t) {
    auto* s = static_cast<Shared*>(opaque);
    s->memoryFrames += count;
    if (s->onAudioSamples && s->activeGeneration.load() == s->requestedGeneration.load()) s->onAudioSamples();
}

void audioVolumeCallback(void* opaque, float volume, bool mute) {
    static_cast<Shared*>(opaque)->memoryVolume = mute ? 0 : int(std::lround(volume * 100));
}

const libvlc_event_e kEvents[] = {
    libvlc_MediaPlayerOpening,     libvlc_MediaPlayerBuffering,  libvlc_MediaPlayerPlaying,
    libvlc_MediaPlayerPaused,      libvlc_MediaPlayerStopped,    libvlc_MediaPlayerEndReached,
    libvlc_MediaPlayerEncounteredError, libvlc_MediaPlayerTimeChanged, libvlc_MediaPlayerAudioVolume,
    libvlc_MediaPlayerESAdded,     libvlc_MediaPlayerVout,
};

}  // namespace

void MVVideoPlayer::capThreadHeaps() {
    // Each media starts a new set of decoder threads, and each new thread may take a heap of its own (up to
    // eight per core), which keeps what it freed: every open of a window left megabytes behind. A few heaps
    // shared by all threads keep that bounded; the decoders allocate per frame, not per pixel.
    static std::once_flag heaps;
    std::call_once(heaps, [] { mallopt(M_ARENA_MAX, kHeaps); });
}

MVVideoPlayer::MVVideoPlayer(const std::vector<std::string>& options) : shared_(std::make_shared<Shared>()) {
    capThreadHeaps();
    shared_->weakSelf = shared_;
    shared_->paintable = zm_video_paintable_new();
    std::vector<std::string> args = {"--no-video-title-show", "--no-xlib", "--no-stats", "--no-osd"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    vlc_ = libvlc_new(int(argv.size()), argv.data());
    logging_ = std::make_unique<MVVLCVideoLogging>();
    worker_ = std::thread([this] { workerLoop(); });
    if (!vlc_) return;
    logging_->attachToInstance(vlc_);
    mp_ = libvlc_media_player_new(vlc_);
    if (!mp_) return;
    shared_->mp = mp_;
    shared_->reapplyVolume = [this](bool checkOutput) {
        if (shared_->volumeTaskQueued.exchange(true)) return;
        enqueue([this, checkOutput] {
            shared_->volumeTaskQueued = false;
            if (released_) return;  // queued by a late event while the player went
            if (shared_->noAudioOutput) return;
            const int want = volume_.load();
            // Some outputs (the memory one) always report 0, so only a changed report is compared.
            if (checkOutput && shared_->volumeApplied && libvlc_audio_get_volume(mp_) == want) return;
            ++shared_->volumeSets;
            shared_->volumeApplied = libvlc_audio_set_volume(mp_, want) == 0;
        });
    };
    logging_->setAudioOutputMissingBlock([this] {
        shared_->noAudioOutput = true;
        // libVLC would try to open a sound output again for every block of sound: give it the one that takes
        // the sound and plays nothing (on the worker: this runs inside libVLC's attempt).
        enqueue([this] {
            if (!released_) libvlc_audio_output_set(mp_, "dummy");
        });
    });
    libvlc_video_set_callbacks(mp_, lockCallback, nullptr, displayCallback, shared_.get());
    libvlc_video_set_format_callbacks(mp_, formatCallback, cleanupCallback);
    libvlc_event_manager_t* em = libvlc_media_player_event_manager(mp_);
    for (auto e : kEvents) libvlc_event_attach(em, e, onVlcEvent, shared_.get());
}

MVVideoPlayer::~MVVideoPlayer() {
    shared_->alive = false;
    if (shared_->holdsWake) ZMFunctionTools::destoryComputerKeepWakeAssertionID();
    shared_->holdsWake = false;
    if (mp_) {
        enqueue([this] {
            libvlc_event_manager_t* em = libvlc_media_player_event_manager(mp_);
            for (auto e : kEvents) libvlc_event_detach(em, e, onVlcEvent, shared_.get());
            libvlc_media_player_stop(mp_);
            libvlc_media_player_release(mp_);
            released_ = true;
        });
    }
    {
        std::lock_guard lock(qmu_);
        quit_ = true;
    }
    qcv_.notify_all();
    worker_.join();
    logging_.reset();  // detaches before the instance goes
    if (vlc_) libvlc_release(vlc_);
}

void MVVideoPlayer::enqueue(std::function<void()> task) {
    {
        std::lock_guard lock(qmu_);
        if (quit_) return;
        queue_.push_back(std::move(task));
    }
    qcv_.notify_one();
}

void MVVideoPlayer::workerLoop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(qmu_);
            qcv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
            if (queue_.empty()) return;  // quit with nothing left
            task = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
        }
        task();
        {
            std::lock_guard lock(qmu_);
            busy_ = false;
        }
        idleCv_.notify_all();
    }
}

void MVVideoPlayer::waitIdle() {
    std::unique_lock lock(qmu_);
    idleCv_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void MVVideoPlayer::useMemoryAudioOutput() {
    if (!mp_) return;
    libvlc_audio_set_callbacks(mp_, audioPlayCallback, nullptr, nullptr, nullptr, nullptr, shared_.get());
    libvlc_audio_set_volume_callback(mp_, audioVolumeCallback);
    libvlc_audio_set_format(mp_, "S16N", 44100, 2);
}

int MVVideoPlayer::memoryAudioVolume() const { return shared_->memoryVolume.load(); }
std::uint64_t MVVideoPlayer::memoryAudioFrames() const { return shared_->memoryFrames.load(); }

void MVVideoPlayer::releaseFrames() {
    if (!mp_) return;
    const std::uint64_t generation = shared_->mapper.generation();
    enqueue([w = std::weak_ptr<Shared>(shared_), generation] {
        // A decoder frees its frames on its own threads' heaps, which keep them resident; the next open takes
        // new ones, so without this each open and close of a window left tens of megabytes behind.
        malloc_trim(0);
        zm::platform::postToMain([w, generation] {
            auto s = w.lock();
            if (s && s->alive && s->mapper.generation() == generation) zm_video_paintable_clear(s->paintable);
        });
    });
}

std::size_t MVVideoPlayer::framesLent() const { return shared_->pool->lent(); }
std::size_t MVVideoPlayer::framesIdle() const { return shared_->pool->idle(); }

bool MVVideoPlayer::valid() const { return mp_ != nullptr; }
MVVLCLogging& MVVideoPlayer::logging() { return *logging_; }
GdkPaintable* MVVideoPlayer::paintable() const { return GDK_PAINTABLE(shared_->paintable); }
void MVVideoPlayer::setStateObserver(StateObserver o) { shared_->stateObserver = std::move(o); }
void MVVideoPlayer::setTimeChangedObserver(TimeObserver o) { shared_->timeObserver = std::move(o); }
MVPlayerState MVVideoPlayer::state() const { return shared_->mapper.state(); }
bool MVVideoPlayer::holdsKeepAwake() const { return shared_->holdsWake; }
void MVVideoPlayer::routeAudioToCallback(std::function<void()> onSamples) {
    if (!mp_) return;
    shared_->onAudioSamples = std::move(onSamples);
    useMemoryAudioOutput();
}
void MVVideoPlayer::setKeepsAwakeWhilePlaying(bool on) {
    shared_->keepsAwake = on;
    if (!on) setWake(*shared_, false);
}

void MVVideoPlayer::setMediaURL(const std::string& url) {
    if (!mp_) return;
    const std::uint64_t generation = shared_->mapper.generation() + 1;
    shared_->mapper.beginGeneration(generation);
    shared_->requestedGeneration = generation;
    zm_video_paintable_clear(shared_->paintable);
    enqueue([this, url, generation] {
        libvlc_media_t* media = libvlc_media_new_location(vlc_, url.c_str());
        // Setting a media stops the one before, which may wait on a stalled device: hence this thread.
        libvlc_media_player_set_media(mp_, media);
        shared_->activeGeneration = generation;
        shared_->volumeApplied = false;
        if (media) libvlc_media_release(media);
    });
}

void MVVideoPlayer::play() {
    if (mp_) enqueue([this] { libvlc_media_player_play(mp_); });
}
void MVVideoPlayer::pause() {
    if (mp_) enqueue([this] { libvlc_media_player_set_pause(mp_, 1); });
}
void MVVideoPlayer::stop() {
    if (mp_) enqueue([this] { libvlc_media_player_stop(mp_); });
}
void MVVideoPlayer::setPosition(float position) {
    if (mp_) enqueue([this, position] { libvlc_media_player_set_position(mp_, position); });
}
void MVVideoPlayer::setTime(std::int64_t ms) {
    if (mp_) enqueue([this, ms] { libvlc_media_player_set_time(mp_, ms); });
}
void MVVideoPlayer::setRate(float rate) {
    if (mp_) enqueue([this, rate] { libvlc_media_player_set_rate(mp_, rate); });
}
void MVVideoPlayer::setVolume(int volume) {
    volume_ = std::clamp(volume, 0, 100);
    shared_->volumeApplied = false;
    if (shared_->reapplyVolume) shared_->reapplyVolume(false);
}

bool MVVideoPlayer::isPlaying() const { return mp_ && libvlc_media_player_is_playing(mp_); }
bool MVVideoPlayer::isSeekable() const { return mp_ && libvlc_media_player_is_seekable(mp_); }
std::int64_t MVVideoPlayer::time() const { return mp_ ? libvlc_media_player_get_time(mp_) : -1; }
std::int64_t MVVideoPlayer::length() const { return mp_ ? libvlc_media_player_get_length(mp_) : -1; }
float MVVideoPlayer::position() const { return mp_ ? libvlc_media_player_get_position(mp_) : 0.0f; }
float MVVideoPlayer::rate() const { return mp_ ? libvlc_media_player_get_rate(mp_) : 1.0f; }
bool MVVideoPlayer::hasAudioOutput() const { return !shared_->noAudioOutput.load(); }
std::uint64_t MVVideoPlayer::outputVolumeSets() const { return shared_->volumeSets.load(); }
int MVVideoPlayer::outputVolume() const { return mp_ ? libvlc_audio_get_volume(mp_) : -1; }

int MVVideoPlayer::videoWidth() const {
    unsigned w = 0, h = 0;
    return mp_ && libvlc_video_get_size(mp_, 0, &w, &h) == 0 ? int(w) : 0;
}
int MVVideoPlayer::videoHeight() const {
    unsigned w = 0, h = 0;
    return mp_ && libvlc_video_get_size(mp_, 0, &w, &h) == 0 ? int(h) : 0;
}

}  // namespace zm::media
