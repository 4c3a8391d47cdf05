#pragma once
// A GDK paintable that shows the newest decoded frame of a player; main thread only.
#include <gdk/gdk.h>

#include <cstdint>

G_BEGIN_DECLS
#define ZM_TYPE_VIDEO_PAINTABLE (zm_video_paintable_get_type())
G_DECLARE_FINAL_TYPE(ZmVideoPaintable, zm_video_paintable, ZM, VIDEO_PAINTABLE, GObject)

ZmVideoPaintable* zm_video_paintable_new(void);
// Takes a frame in GDK_MEMORY_B8G8R8A8 order (the bytes of libVLC's RV32 on this machine). The sample aspect
// (num/den, 0 for square) widens or narrows the intrinsic size so the picture keeps its display aspect.
void zm_video_paintable_push_frame(ZmVideoPaintable* self, GBytes* pixels, int width, int height, gsize stride,
                                   unsigned sarNum, unsigned sarDen);
// The frame shown now (not owned), NULL before the first.
GdkTexture* zm_video_paintable_get_texture(ZmVideoPaintable* self);
guint64 zm_video_paintable_get_frame_count(ZmVideoPaintable* self);
void zm_video_paintable_clear(ZmVideoPaintable* self);
// A copy of a libVLC RV32 frame (`size` bytes) for push_frame, made opaque: RV32 leaves the fourth byte undefined.
GBytes* zm_video_frame_copy_opaque(const guint8* rv32, gsize size);
G_END_DECLS
