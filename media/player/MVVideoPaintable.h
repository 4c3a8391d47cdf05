#pragma once
// A GDK paintable that shows the newest decoded frame of a player; main thread only. And the pool of frame
// buffers that carries the converted frames to it without a copy.
#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>

G_BEGIN_DECLS
#define ZM_TYPE_VIDEO_PAINTABLE (zm_video_paintable_get_type())
G_DECLARE_FINAL_TYPE(ZmVideoPaintable, zm_video_paintable, ZM, VIDEO_PAINTABLE, GObject)

ZmVideoPaintable* zm_video_paintable_new(void);
// Takes an opaque frame in B, G, R, A byte order with every alpha 255, shown as it is. The display size (the
// picture's own, with its sample aspect; 0 for the frame's) is the intrinsic size: a frame may come already
// scaled to the box it is drawn in.
void zm_video_paintable_push_frame(ZmVideoPaintable* self, GBytes* pixels, int width, int height, gsize stride,
                                   int displayWidth, int displayHeight);
// Keeps a video paintable shown in `picture` told of how it is drawn there: its device pixels per logical
// pixel, and whether by GTK's cairo renderer. Once per picture; whatever paintable it shows from then on.
void zm_video_paintable_follow_picture(GtkPicture* picture);
gboolean zm_video_paintable_draws_with_cairo(ZmVideoPaintable* self);
// Whether the display's GL is drawn by the processor (Mesa's llvmpipe and the like); asked once per display.
gboolean zm_video_gl_is_software(GdkDisplay* display);
// Marks a window that shows video: where GL is drawn by the processor and the user named no renderer, GTK's
// cairo renderer draws it. Before it is first shown.
void zm_video_window_prefer_cairo(GtkWindow* window);
// Presents the window, which the first time realizes it: a marked window gets its renderer chosen there.
void zm_video_window_present(GtkWindow* window);
// The size in device pixels of the box the picture was last drawn into (0 x 0 before any drawing), and whether
// frames larger than the picture are wanted for it. Any thread.
void zm_video_paintable_get_wanted_size(ZmVideoPaintable* self, int* width, int* height, gboolean* enlarge);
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

// Buffers of one frame size, lent to the player's converter to write a frame into and then, as its bytes, to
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
