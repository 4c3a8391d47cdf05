/*
 * Implements a GdkPaintable that draws the texture it holds and reports a size corrected for the
 * shape of the pixels. Each accepted frame becomes a new texture in place of the last, after which
 * GTK is told to redraw, and to lay out again if the size changed. Clearing drops the texture but
 * keeps the size and the frame count.
 */
#include "media/player/MVVideoPaintable.h"

#include <gtk/gtk.h>

#include <cstring>

struct _ZmVideoPaintable {
    GObject parent_instance;
    // Owned reference; NULL before the first frame and after a clear.
    GdkTexture* texture;
    // The width after the sample aspect; the texture itself keeps the pixel width.
    int displayWidth;
    int height;
    guint64 frames;
};

static void zm_video_paintable_snapshot(GdkPaintable* paintable, GdkSnapshot* snapshot, double width, double height) {
    auto* self = ZM_VIDEO_PAINTABLE(paintable);
    if (self->texture) gdk_paintable_snapshot(GDK_PAINTABLE(self->texture), snapshot, width, height);
}

static int zm_video_paintable_intrinsic_width(GdkPaintable* p) { return ZM_VIDEO_PAINTABLE(p)->displayWidth; }
static int zm_video_paintable_intrinsic_height(GdkPaintable* p) { return ZM_VIDEO_PAINTABLE(p)->height; }
static double zm_video_paintable_intrinsic_ratio(GdkPaintable* p) {
    auto* self = ZM_VIDEO_PAINTABLE(p);
    // 0 tells GDK that there is no ratio, which is so before the first frame.
    return self->height > 0 ? double(self->displayWidth) / self->height : 0.0;
}

static void zm_video_paintable_iface_init(GdkPaintableInterface* iface) {
    iface->snapshot = zm_video_paintable_snapshot;
    iface->get_intrinsic_width = zm_video_paintable_intrinsic_width;
    iface->get_intrinsic_height = zm_video_paintable_intrinsic_height;
    iface->get_intrinsic_aspect_ratio = zm_video_paintable_intrinsic_ratio;
}

G_DEFINE_FINAL_TYPE_WITH_CODE(ZmVideoPaintable, zm_video_paintable, G_TYPE_OBJECT,
                              G_IMPLEMENT_INTERFACE(GDK_TYPE_PAINTABLE, zm_video_paintable_iface_init))

static void zm_video_paintable_dispose(GObject* object) {
    // GObject may run dispose more than once; clearing also sets the pointer to NULL, so a second
    // run does nothing.
    g_clear_object(&ZM_VIDEO_PAINTABLE(object)->texture);
    G_OBJECT_CLASS(zm_video_paintable_parent_class)->dispose(object);
}

static void zm_video_paintable_class_init(ZmVideoPaintableClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = zm_video_paintable_dispose;
}

static void zm_video_paintable_init(ZmVideoPaintable*) {}

ZmVideoPaintable* zm_video_paintable_new(void) {
    return ZM_VIDEO_PAINTABLE(g_object_new(ZM_TYPE_VIDEO_PAINTABLE, nullptr));
}

void zm_video_paintable_push_frame(ZmVideoPaintable* self, GBytes* pixels, int width, int height, gsize stride,
                                   unsigned sarNum, unsigned sarDen) {
    // A buffer shorter than its lines would be read past its end, so such a frame is dropped and
    // the one before stays.
    if (width <= 0 || height <= 0 || g_bytes_get_size(pixels) < stride * gsize(height)) return;
    int displayWidth = width;
    // 1440 pixels at 4:3 become (1440 * 4 + 1) / 3 = 1920. Adding half the divisor rounds to the
    // nearest pixel, and the 64-bit product cannot overflow.
    if (sarNum > 0 && sarDen > 0 && sarNum != sarDen)
        displayWidth = int((gint64(width) * sarNum + sarDen / 2) / sarDen);
    const bool resized = displayWidth != self->displayWidth || height != self->height;
    GdkTexture* next = gdk_memory_texture_new(width, height, GDK_MEMORY_B8G8R8A8, pixels, stride);
    g_clear_object(&self->texture);
    self->texture = next;
    self->displayWidth = displayWidth;
    self->height = height;
    ++self->frames;
    // A size change makes widgets lay out again, so it is not announced for every frame.
    if (resized) gdk_paintable_invalidate_size(GDK_PAINTABLE(self));
    gdk_paintable_invalidate_contents(GDK_PAINTABLE(self));
}

GdkTexture* zm_video_paintable_get_texture(ZmVideoPaintable* self) { return self->texture; }
guint64 zm_video_paintable_get_frame_count(ZmVideoPaintable* self) { return self->frames; }

void zm_video_paintable_clear(ZmVideoPaintable* self) {
    if (!self->texture) return;
    g_clear_object(&self->texture);
    gdk_paintable_invalidate_contents(GDK_PAINTABLE(self));
}

GBytes* zm_video_frame_copy_opaque(const guint8* rv32, gsize size) {
    auto* copy = static_cast<guint8*>(g_malloc(size));
    std::memcpy(copy, rv32, size);
    // The fourth byte is alpha in B8G8R8A8; left undefined, it could make pixels see-through.
    for (gsize i = 3; i < size; i += 4) copy[i] = 0xff;
    // The GBytes takes over the block and frees it with its last reference; the caller owns the
    // one returned.
    return g_bytes_new_take(copy, size);
}
