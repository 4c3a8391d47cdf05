#include "media/player/MVVideoPlayer.h"

#include "core/ZMFunctionTools.h"
#include "media/runtime/MVVLCLogging.h"
#include "platform/HeapLimits.h"
#include "platform/Scheduler.h"

#include <vlc/vlc.h>

extern "C" {
#include <libswscale/swscale.h>
}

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
    // Whether a keep-awake request is out now, so that it is given up exactly once.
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
    // libVLC's frame in its own planes (Y, U, V) and what converts it: the video output's thread. The lock
    // is never the one the main thread waits on, so converting a frame does not hold up drawing.
    std::mutex planeMu;
    std::vector<unsigned char> planar;
    unsigned pitches[3] = {0, 0, 0}, planeOffsets[3] = {0, 0, 0};
    unsigned width = 0, height = 0, displayWidth = 0, displayHeight = 0;
    SwsContext* scaler = nullptr;
    GBytes* pendingFrame = nullptr;
    unsigned pendingWidth = 0, pendingHeight = 0, pendingDisplayWidth = 0, pendingDisplayHeight = 0;
    std::uint64_t pendingGeneration = 0;
    libvlc_media_player_t* mp = nullptr;

    // The memory audio output (libVLC's threads).
    std::atomic<int> memoryVolume{-1};
    std::atomic<std::uint64_t> memoryFrames{0};

    ~Shared() {
        if (scaler) sws_freeContext(scaler);
        if (pendingFrame) g_bytes_unref(pendingFrame);
        if (paintable) g_object_unref(paintable);
    }
};

namespace {

using Shared = MVVideoPlayer::Shared;
constexpr unsigned kMaxSide = 8192;

// Acts only on a change, so requests and releases stay paired however often a state repeats. With
// keepsAwake off, any call counts as off and gives up a request still held.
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
        // Calls a copy, so an observer that replaces itself while running does not destroy the
        // function being run.
        if (auto observer = s->stateObserver) observer(st);
        // The observer may have destroyed the player. The block survives through s, but the
        // Stopped that follows an Error is then not delivered.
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

unsigned alignUp(unsigned n, unsigned a) { return (n + a - 1) / a * a; }

unsigned formatCallback(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                        unsigned* lines) {
    auto* s = static_cast<Shared*>(*opaque);
    if (*width == 0 || *height == 0 || *width > kMaxSide || *height > kMaxSide) return 0;
    // The decoder's own planes, copied as they are: the one conversion to GTK's B, G, R, A (alpha 255) happens
    // at the size the picture is drawn, not the size it was filmed.
    std::memcpy(chroma, "I420", 4);
    const unsigned chromaWidth = (*width + 1) / 2, chromaHeight = (*height + 1) / 2;
    pitches[0] = alignUp(*width, 64);
    pitches[1] = pitches[2] = alignUp(chromaWidth, 64);
    lines[0] = *height;
    lines[1] = lines[2] = chromaHeight;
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
    unsigned displayWidth = visibleWidth;
    if (sarNum > 0 && sarDen > 0 && sarNum != sarDen)
        displayWidth = unsigned(std::clamp<std::uint64_t>((std::uint64_t(visibleWidth) * sarNum + sarDen / 2) / sarDen, 1, kMaxSide));
    std::lock_guard lock(s->planeMu);
    s->planeOffsets[0] = 0;
    s->planeOffsets[1] = pitches[0] * lines[0];
    s->planeOffsets[2] = s->planeOffsets[1] + pitches[1] * lines[1];
    s->planar.assign(std::size_t(s->planeOffsets[2]) + std::size_t(pitches[2]) * lines[2] + 64, 0);
    std::copy(pitches, pitches + 3, s->pitches);
    s->width = visibleWidth;
    s->height = visibleHeight;
    s->displayWidth = displayWidth;
    s->displayHeight = visibleHeight;
    return 1;
}

void* lockCallback(void* opaque, void** planes) {
    auto* s = static_cast<Shared*>(opaque);
    std::lock_guard lock(s->planeMu);
    for (int i = 0; i < 3; ++i) planes[i] = s->planar.data() + s->planeOffsets[i];
    return s->planar.data();
}

// The size the frame is drawn at: the box the picture was last drawn into, in device pixels, with the
// picture's aspect; no larger than the picture unless the renderer asks (on a GPU it scales up for free), and
// the picture's own size before it was ever drawn.
void frameSizeFor(Shared& s, unsigned& width, unsigned& height) {
    int boxWidth = 0, boxHeight = 0;
    gboolean enlarge = false;
    zm_video_paintable_get_wanted_size(s.paintable, &boxWidth, &boxHeight, &enlarge);
    width = s.width;
    height = s.height;
    if (boxWidth <= 0 || boxHeight <= 0) return;
    if (!enlarge && unsigned(boxWidth) >= s.displayWidth && unsigned(boxHeight) >= s.displayHeight) return;
    const double f = std::min(double(boxWidth) / s.displayWidth, double(boxHeight) / s.displayHeight);
    width = unsigned(std::clamp(std::lround(s.displayWidth * f), 1L, long(kMaxSide)));
    height = unsigned(std::clamp(std::lround(s.displayHeight * f), 1L, long(kMaxSide)));
    // A box of the picture's aspect gets exactly its size, whatever rounding the layout did.
    if (std::abs(long(width) - boxWidth) <= 1 && std::abs(long(height) - boxHeight) <= 1) {
        width = unsigned(boxWidth);
        height = unsigned(boxHeight);
    }
}

// libVLC has copied a frame into its planes and it is due: convert it, scaled to the size it is drawn at, into a
// buffer of the pool, which then becomes the texture's pixels as it is (the few milliseconds this takes are
// the same for every frame). With every buffer still lent (GTK holds frames longer than usual) the frame is
// dropped rather than memory growing.
void displayCallback(void* opaque, void* picture) {
    auto* s = static_cast<Shared*>(opaque);
    if (!picture) return;
    GBytes* bytes = nullptr;
    unsigned frameWidth = 0, frameHeight = 0, displayWidth = 0, displayHeight = 0;
    {
        std::lock_guard lock(s->planeMu);
        if (picture != s->planar.data() || s->width == 0 || s->height == 0) return;
        frameSizeFor(*s, frameWidth, frameHeight);
        displayWidth = s->displayWidth;
        displayHeight = s->displayHeight;
        const std::size_t frameBytes = std::size_t(frameWidth) * frameHeight * 4;
        if (s->pool->frameSize() != frameBytes) s->pool->setFrameSize(frameBytes);
        void* target = s->pool->take();
        if (!target) return;
        s->scaler = sws_getCachedContext(s->scaler, int(s->width), int(s->height), AV_PIX_FMT_YUV420P, int(frameWidth),
                                         int(frameHeight), AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!s->scaler) return;
        const uint8_t* src[4] = {s->planar.data() + s->planeOffsets[0], s->planar.data() + s->planeOffsets[1],
                                 s->planar.data() + s->planeOffsets[2], nullptr};
        const int srcStride[4] = {int(s->pitches[0]), int(s->pitches[1]), int(s->pitches[2]), 0};
        uint8_t* dst[4] = {static_cast<uint8_t*>(target), nullptr, nullptr, nullptr};
        const int dstStride[4] = {int(frameWidth * 4), 0, 0, 0};
        sws_scale(s->scaler, src, srcStride, 0, int(s->height), dst, dstStride);
        bytes = s->pool->wrap(target);
    }
    if (!bytes) return;
    bool post;
    {
        std::lock_guard lock(s->frameMu);
        post = s->pendingFrame == nullptr;
        if (s->pendingFrame) g_bytes_unref(s->pendingFrame);  // only the newest frame is worth showing
        s->pendingFrame = bytes;
        s->pendingWidth = frameWidth;
        s->pendingHeight = frameHeight;
        s->pendingDisplayWidth = displayWidth;
        s->pendingDisplayHeight = displayHeight;
        s->pendingGeneration = s->activeGeneration.load();
    }
    if (!post) return;
    zm::platform::postToMain([w = s->weakSelf] {
        auto sh = w.lock();
        if (!sh || !sh->alive) return;
        GBytes* frame;
        unsigned fw, fh, dw, dh;
        std::uint64_t generation;
        {
            std::lock_guard lock(sh->frameMu);
            frame = sh->pendingFrame;
            sh->pendingFrame = nullptr;
            fw = sh->pendingWidth;
            fh = sh->pendingHeight;
            dw = sh->pendingDisplayWidth;
            dh = sh->pendingDisplayHeight;
            generation = sh->pendingGeneration;
        }
        if (!frame) return;
        if (generation == sh->mapper.generation())
            zm_video_paintable_push_frame(sh->paintable, frame, int(fw), int(fh), gsize(fw) * 4, int(dw), int(dh));
        g_bytes_unref(frame);
    });
}

// The video output closed (end, stop or a new media): the idle buffers go; lent ones go when given back.
void cleanupCallback(void* opaque) {
    auto* s = static_cast<Shared*>(opaque);
    s->pool->setFrameSize(0);
    std::lock_guard lock(s->planeMu);
    std::vector<unsigned char>().swap(s->planar);
    s->width = s->height = 0;
    if (s->scaler) {
        sws_freeContext(s->scaler);
        s->scaler = nullptr;
    }
}

void audioPlayCallback(void* opaque, const void*, unsigned count, int64_t) {
    auto* s = static_cast<Shared*>(opaque);
    s->memoryFrames += count;
    // While the two generations differ, libVLC is still playing the earlier media, and its samples
    // must not be announced as the new one's.
    if (s->onAudioSamples && s->activeGeneration.load() == s->requestedGeneration.load()) s->onAudioSamples();
}

void audioVolumeCallback(void* opaque, float volume, bool mute) {
    // Turns libVLC's factor into percent: 0.5 gives 50, and mute gives 0. The value stays -1 until
    // the first call.
    static_cast<Shared*>(opaque)->memoryVolume = mute ? 0 : int(std::lround(volume * 100));
}

const libvlc_event_e kEvents[] = {
    libvlc_MediaPlayerOpening,     libvlc_MediaPlayerBuffering,  libvlc_MediaPlayerPlaying,
    libvlc_MediaPlayerPaused,      libvlc_MediaPlayerStopped,    libvlc_MediaPlayerEndReached,
    libvlc_MediaPlayerEncounteredError, libvlc_MediaPlayerTimeChanged, libvlc_MediaPlayerAudioVolume,
    libvlc_MediaPlayerESAdded,     libvlc_MediaPlayerVout,
};

}  // namespace

MVVideoPlayer::MVVideoPlayer(const std::vector<std::string>& options) : shared_(std::make_shared<Shared>()) {
    zm::platform::boundHeapRetention();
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
    // Tasks already in the main loop may still lock the block; this makes them return without
    // doing anything.
    shared_->alive = false;
    if (shared_->holdsWake) ZMFunctionTools::destoryComputerKeepWakeAssertionID();
    shared_->holdsWake = false;
    if (mp_) {
        // Queued behind the commands already given and before quit_ is set, since enqueue refuses
        // tasks after that. The events are detached first, so the stop here reports nothing.
        // Stopping may wait on a device, but the join below waits for it in any case.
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
    // The loop empties its queue before it ends, so after the join the player is released and no
    // callback uses the block any more.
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
            // The condition is checked under the lock before sleeping, so a task queued earlier is
            // not missed.
            qcv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
            if (queue_.empty()) return;  // quit with nothing left
            task = std::move(queue_.front());
            queue_.pop_front();
            // Set under the same lock as the pop, so waitIdle cannot see an empty queue while its
            // last task has yet to run.
            busy_ = true;
        }
        // Run without the lock, so other threads can go on queueing while libVLC blocks, and a
        // task may queue another.
        task();
        {
            std::lock_guard lock(qmu_);
            busy_ = false;
        }
        idleCv_.notify_all();
    }
}

// Waits for the worker only; what the tasks posted to the main loop may still be pending. Calling
// it from a task would never return, as busy_ stays set until that task ends.
void MVVideoPlayer::waitIdle() {
    std::unique_lock lock(qmu_);
    idleCv_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void MVVideoPlayer::useMemoryAudioOutput() {
    if (!mp_) return;
    // Samples now go to audioPlayCallback, which counts and discards them, so nothing is heard.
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
    // Stored before the callbacks are installed, because libVLC's threads read it without a lock.
    shared_->onAudioSamples = std::move(onSamples);
    useMemoryAudioOutput();
}
// Switching off gives up a held request at once; switching on takes effect with the next Playing
// report.
void MVVideoPlayer::setKeepsAwakeWhilePlaying(bool on) {
    shared_->keepsAwake = on;
    if (!on) setWake(*shared_, false);
}

void MVVideoPlayer::setMediaURL(const std::string& url) {
    if (!mp_) return;
    // Going from 4 to 5, the mapper expects 5 at once while libVLC may still send events tagged 4,
    // which are dropped.
    const std::uint64_t generation = shared_->mapper.generation() + 1;
    shared_->mapper.beginGeneration(generation);
    shared_->requestedGeneration = generation;
    zm_video_paintable_clear(shared_->paintable);
    enqueue([this, url, generation] {
        libvlc_media_t* media = libvlc_media_new_location(vlc_, url.c_str());
        // Setting a media stops the one before, which may wait on a stalled device: hence this thread.
        libvlc_media_player_set_media(mp_, media);
        // Set once set_media has returned, so events from stopping the media before still carry
        // the old number.
        shared_->activeGeneration = generation;
        shared_->volumeApplied = false;
        // The player holds a reference of its own; media is null if it could not be made.
        if (media) libvlc_media_release(media);
    });
}

void MVVideoPlayer::play() {
    // Queued behind any setMediaURL still waiting, so it acts on that media.
    if (mp_) enqueue([this] { libvlc_media_player_play(mp_); });
}
void MVVideoPlayer::pause() {
    // Sets the pause instead of toggling it, so a repeated call does not resume.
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
    // 150 becomes 100 and -5 becomes 0. The value is stored before the task is queued, and
    // clearing the flag makes later events try again if there is no output yet.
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
    // 0 without a player and also while libVLC knows no video size.
    return mp_ && libvlc_video_get_size(mp_, 0, &w, &h) == 0 ? int(w) : 0;
}
int MVVideoPlayer::videoHeight() const {
    unsigned w = 0, h = 0;
    return mp_ && libvlc_video_get_size(mp_, 0, &w, &h) == 0 ? int(h) : 0;
}

}  // namespace zm::media
