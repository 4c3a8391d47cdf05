#pragma once
// A GDK paintable that shows the newest decoded frame of a player; main thread only. And the pool of frame
// buffers that carries libVLC's frames to it without a copy.
#include <gdk/gdk.h>

#include <cstddef>
#include <cstdint>

G_BEGIN_DECLS
#define ZM_TYPE_VIDEO_PAINTABLE (zm_video_paintable_get_type())
G_DECLARE_FINAL_TYPE(ZmVideoPaintable, zm_video_paintable, ZM, VIDEO_PAINTABLE, GObject)

ZmVideoPaintable* zm_video_paintable_new(void);
// Takes an opaque frame in B, G, R, A byte order with every alpha 255 (libVLC's "BGRA"), shown as it is. The
// sample aspect (num/den, 0 for square) widens or narrows the intrinsic size so the picture keeps its display
// aspect.
void zm_video_paintable_push_frame(ZmVideoPaintable* self, GBytes* pixels, int width, int height, gsize stride,
                                   unsigned sarNum, unsigned sarDen);
// The frame shown now (not owned), NULL before the first.
GdkTexture* zm_video_paintable_get_texture(ZmVideoPaintable* self);
guint64 zm_video_paintable_get_frame_count(ZmVideoPaintable* self);
// How many of the frames pushed were drawn (a frame replaced before a drawing was not).
guint64 zm_video_paintable_get_drawn_count(ZmVideoPaintable* self);
void zm_video_paintable_clear(ZmVideoPaintable* self);
G_END_DECLS

#ifdef __cplusplus
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Buffers of one frame size, lent to the decoder to write a frame into and then, as that frame's bytes, to
// GTK: a buffer comes back when the last reference to its bytes goes, on whichever thread. Thread-safe.
class MVFramePool : public std::enable_shared_from_this<MVFramePool> {
public:
    // Frames out at once (decoding, waiting for the main loop, shown, held by a drawing).
    static constexpr std::size_t kMaxLent = 8;

    MVFramePool() = default;
    MVFramePool(const MVFramePool&) = delete;
    MVFramePool& operator=(const MVFramePool&) = delete;
    ~MVFramePool();

    // Buffers of `bytes` from now on (0: none); idle ones go, lent ones of another size go when given back.
    void setFrameSize(std::size_t bytes);
    std::size_t frameSize() const;
    // A buffer of the frame size; nullptr without a size or with kMaxLent out. A buffer taken and not wrapped
    // since (its frame was not shown) is taken again.
    void* take();
    // The buffer last taken as bytes that give it back when they go; nullptr when it is not the one.
    GBytes* wrap(void* buffer);
    std::size_t lent() const;
    std::size_t idle() const;

private:
    void giveBack(void* buffer);

    mutable std::mutex mu_;
    std::size_t size_ = 0;
    std::vector<void*> idle_;
    std::map<void*, std::size_t> lent_;
    void* taken_ = nullptr;
};
#endif
