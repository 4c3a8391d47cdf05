#include "media/player/MVVideoPaintable.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

struct _ZmVideoPaintable {
    GObject parent_instance;
    GdkTexture* texture;
    GBytes* pixels;  // the texture's, for drawing them with cairo as they are
    gsize stride;
    int displayWidth;
    int height;
    int scale;
    guint64 frames;
    guint64 drawn;
    guint64 lastDrawnFrame;
    // The pixels of the box last drawn into, width << 32 | height, and whether GTK's cairo renderer draws it
    // (it scales no cheaper than the converter, so frames larger than the picture are wanted there); read by
    // the player's thread too.
    std::atomic<guint64> wanted;
    std::atomic<bool> cairo;
};

static void zm_video_paintable_snapshot(GdkPaintable* paintable, GdkSnapshot* snapshot, double width, double height) {
    auto* self = ZM_VIDEO_PAINTABLE(paintable);
    const double scale = self->scale > 0 ? self->scale : 1;
    const auto ww = guint64(std::max(0.0, std::round(width * scale))), wh = guint64(std::max(0.0, std::round(height * scale)));
    self->wanted.store(std::min<guint64>(ww, 0xffffffffu) << 32 | std::min<guint64>(wh, 0xffffffffu), std::memory_order_relaxed);
    if (!self->texture) return;
    const int tw = gdk_texture_get_width(self->texture), th = gdk_texture_get_height(self->texture);
    if (guint64(tw) == ww && guint64(th) == wh) {
        // Made for this box: one texel a pixel, so the renderer copies instead of filtering.
        const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(tw / scale), float(th / scale));
        if (self->cairo.load(std::memory_order_relaxed) && self->pixels) {
            // GTK's cairo renderer would convert a texture's every pixel through floats on each drawing; the
            // same bytes as a cairo surface are painted with one copy.
            auto* data = static_cast<unsigned char*>(const_cast<void*>(g_bytes_get_data(self->pixels, nullptr)));
            cairo_surface_t* frame = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_RGB24, tw, th, int(self->stride));
            static cairo_user_data_key_t bytesKey, frameKey;
            cairo_surface_set_user_data(frame, &bytesKey, g_bytes_ref(self->pixels), [](void* b) { g_bytes_unref(static_cast<GBytes*>(b)); });
            cairo_t* cr = gtk_snapshot_append_cairo(GTK_SNAPSHOT(snapshot), &bounds);
            cairo_scale(cr, 1 / scale, 1 / scale);
            cairo_set_source_surface(cr, frame, 0, 0);
            cairo_paint(cr);
            // Held as long as the drawing: a frame let go while drawn would be copied first.
            cairo_surface_set_user_data(cairo_get_target(cr), &frameKey, frame, [](void* f) { cairo_surface_destroy(static_cast<cairo_surface_t*>(f)); });
            cairo_destroy(cr);
        } else {
            gtk_snapshot_append_texture(GTK_SNAPSHOT(snapshot), self->texture, &bounds);
        }
    } else {
        gdk_paintable_snapshot(GDK_PAINTABLE(self->texture), snapshot, width, height);
    }
    if (self->lastDrawnFrame != self->frames) {
        self->lastDrawnFrame = self->frames;
        ++self->drawn;
    }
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
    g_clear_object(&ZM_VIDEO_PAINTABLE(object)->texture);
    g_clear_pointer(&ZM_VIDEO_PAINTABLE(object)->pixels, g_bytes_unref);
    G_OBJECT_CLASS(zm_video_paintable_parent_class)->dispose(object);
}

static void zm_video_paintable_class_init(ZmVideoPaintableClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = zm_video_paintable_dispose;
}

static void zm_video_paintable_init(ZmVideoPaintable* self) {
    self->scale = 1;
    new (&self->wanted) std::atomic<guint64>(0);
    new (&self->cairo) std::atomic<bool>(false);
}

ZmVideoPaintable* zm_video_paintable_new(void) {
    return ZM_VIDEO_PAINTABLE(g_object_new(ZM_TYPE_VIDEO_PAINTABLE, nullptr));
}

void zm_video_paintable_push_frame(ZmVideoPaintable* self, GBytes* pixels, int width, int height, gsize stride,
                                   int displayWidth, int displayHeight) {
    if (width <= 0 || height <= 0 || g_bytes_get_size(pixels) < stride * gsize(height)) return;
    if (displayWidth <= 0 || displayHeight <= 0) {
        displayWidth = width;
        displayHeight = height;
    }
    const bool resized = displayWidth != self->displayWidth || displayHeight != self->height;
    // Opaque, so the premultiplied format is the same pixels: the one GL and cairo take without converting.
    GdkTexture* next = gdk_memory_texture_new(width, height, GDK_MEMORY_B8G8R8A8_PREMULTIPLIED, pixels, stride);
    g_clear_object(&self->texture);
    self->texture = next;
    g_bytes_ref(pixels);
    g_clear_pointer(&self->pixels, g_bytes_unref);
    self->pixels = pixels;
    self->stride = stride;
    self->displayWidth = displayWidth;
    self->height = displayHeight;
    ++self->frames;
    if (resized) gdk_paintable_invalidate_size(GDK_PAINTABLE(self));
    gdk_paintable_invalidate_contents(GDK_PAINTABLE(self));
}

namespace {

void followWidget(GtkPicture* picture) {
    GdkPaintable* p = gtk_picture_get_paintable(picture);
    if (!p || !ZM_IS_VIDEO_PAINTABLE(p)) return;
    auto* self = ZM_VIDEO_PAINTABLE(p);
    self->scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(picture)));
    GtkNative* native = gtk_widget_get_realized(GTK_WIDGET(picture)) ? gtk_widget_get_native(GTK_WIDGET(picture)) : nullptr;
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    self->cairo.store(renderer && GSK_IS_CAIRO_RENDERER(renderer), std::memory_order_relaxed);
}

}  // namespace

void zm_video_paintable_follow_picture(GtkPicture* picture) {
    if (g_object_get_data(G_OBJECT(picture), "zm-follows-video")) return;
    g_object_set_data(G_OBJECT(picture), "zm-follows-video", GINT_TO_POINTER(1));
    auto update = G_CALLBACK(+[](GtkPicture* w, gpointer) { followWidget(w); });
    g_signal_connect(picture, "realize", update, nullptr);
    g_signal_connect(picture, "notify::scale-factor", update, nullptr);
    g_signal_connect(picture, "notify::paintable", update, nullptr);
    followWidget(picture);
}

gboolean zm_video_paintable_draws_with_cairo(ZmVideoPaintable* self) { return self->cairo.load(std::memory_order_relaxed); }

gboolean zm_video_gl_is_software(GdkDisplay* display) {
    constexpr const char* kKey = "zm-gl-is-software";
    if (gpointer known = g_object_get_data(G_OBJECT(display), kKey)) return GPOINTER_TO_INT(known) == 2;
    bool software = false;
    if (gdk_display_prepare_gl(display, nullptr)) {
        if (GdkGLContext* context = gdk_display_create_gl_context(display, nullptr)) {
            if (gdk_gl_context_realize(context, nullptr)) {
                GdkGLContext* previous = gdk_gl_context_get_current();
                if (previous) g_object_ref(previous);
                gdk_gl_context_make_current(context);
                const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
                software = name && (std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe") ||
                                    std::strstr(name, "Software Rasterizer") || std::strstr(name, "SWR"));
                if (previous) {
                    gdk_gl_context_make_current(previous);
                    g_object_unref(previous);
                } else {
                    gdk_gl_context_clear_current();
                }
            }
            g_object_unref(context);
        }
    }
    g_object_set_data(G_OBJECT(display), kKey, GINT_TO_POINTER(software ? 2 : 1));
    return software;
}

namespace {
constexpr const char* kShowsVideoKey = "zm-shows-video";
}

void zm_video_window_prefer_cairo(GtkWindow* window) {
    g_object_set_data(G_OBJECT(window), kShowsVideoKey, GINT_TO_POINTER(1));
}

void zm_video_window_present(GtkWindow* window) {
    GtkWidget* widget = GTK_WIDGET(window);
    GdkDisplay* display = gtk_widget_get_display(widget);
    // A renderer named in the environment, or one chosen for the display (GTK's inspector), is the user's.
    constexpr const char* kRendererKey = "gsk-renderer";
    const bool choose = g_object_get_data(G_OBJECT(window), kShowsVideoKey) && !gtk_widget_get_realized(widget) &&
                        !g_getenv("GSK_RENDERER") && !g_object_get_data(G_OBJECT(display), kRendererKey) &&
                        zm_video_gl_is_software(display);
    // GL drawn by the processor, without damage regions, repaints the whole window for every frame through
    // all its threads; cairo repaints only the picture. GTK reads this name when it makes a window's renderer,
    // which showing the window first does. (The window is not realized ahead: GTK 4.8 fails on a window
    // realized, never shown and then destroyed.)
    if (choose) g_object_set_data(G_OBJECT(display), kRendererKey, const_cast<char*>("cairo"));
    gtk_window_present(window);
    if (choose) g_object_set_data(G_OBJECT(display), kRendererKey, nullptr);
}

void zm_video_paintable_get_wanted_size(ZmVideoPaintable* self, int* width, int* height, gboolean* enlarge) {
    const guint64 w = self->wanted.load(std::memory_order_relaxed);
    *enlarge = self->cairo.load(std::memory_order_relaxed);
    *width = int(std::min<guint64>(w >> 32, G_MAXINT));
    *height = int(std::min<guint64>(w & 0xffffffffu, G_MAXINT));
}

GdkTexture* zm_video_paintable_get_texture(ZmVideoPaintable* self) { return self->texture; }
guint64 zm_video_paintable_get_frame_count(ZmVideoPaintable* self) { return self->frames; }
guint64 zm_video_paintable_get_drawn_count(ZmVideoPaintable* self) { return self->drawn; }

void zm_video_paintable_clear(ZmVideoPaintable* self) {
    if (!self->texture) return;
    g_clear_object(&self->texture);
    g_clear_pointer(&self->pixels, g_bytes_unref);
    gdk_paintable_invalidate_contents(GDK_PAINTABLE(self));
}

// ---- the frame pool -----------------------------------------------------------------------------------------

namespace {

// libVLC wants each plane on a 32-byte boundary; a cache line keeps the rows' loads whole.
constexpr std::size_t kAlign = 64;

void* allocFrame(std::size_t bytes) { return std::aligned_alloc(kAlign, (bytes + kAlign - 1) / kAlign * kAlign); }

struct Lent {
    std::shared_ptr<MVFramePool> pool;
    void* buffer;
};

}  // namespace

MVFramePool::~MVFramePool() {
    for (void* b : idle_) std::free(b);
    // Lent buffers hold the pool, so none is out when it goes but the one libVLC may have been given last.
    for (auto& [b, size] : lent_) std::free(b);
}

void MVFramePool::setFrameSize(std::size_t bytes) {
    std::lock_guard lock(mu_);
    size_ = bytes;
    for (void* b : idle_) std::free(b);
    idle_.clear();
    if (taken_) {
        lent_.erase(taken_);
        std::free(taken_);
        taken_ = nullptr;
    }
}

std::size_t MVFramePool::frameSize() const {
    std::lock_guard lock(mu_);
    return size_;
}

void* MVFramePool::take() {
    std::lock_guard lock(mu_);
    if (taken_) return taken_;
    if (size_ == 0 || lent_.size() >= kMaxLent) return nullptr;
    void* b = nullptr;
    if (!idle_.empty()) {
        b = idle_.back();
        idle_.pop_back();
    } else if (!(b = allocFrame(size_))) {
        return nullptr;
    }
    lent_[b] = size_;
    taken_ = b;
    return b;
}

GBytes* MVFramePool::wrap(void* buffer) {
    std::size_t size;
    {
        std::lock_guard lock(mu_);
        if (!buffer || buffer != taken_) return nullptr;
        taken_ = nullptr;
        size = lent_[buffer];
    }
    auto* lent = new Lent{shared_from_this(), buffer};
    return g_bytes_new_with_free_func(buffer, size, [](gpointer p) {
        auto* l = static_cast<Lent*>(p);
        l->pool->giveBack(l->buffer);
        delete l;
    }, lent);
}

void MVFramePool::giveBack(void* buffer) {
    std::lock_guard lock(mu_);
    auto it = lent_.find(buffer);
    if (it == lent_.end()) return;
    const bool keep = it->second == size_ && idle_.size() < kMaxLent;
    lent_.erase(it);
    if (keep) idle_.push_back(buffer);
    else std::free(buffer);
}

std::size_t MVFramePool::lent() const {
    std::lock_guard lock(mu_);
    return lent_.size();
}

std::size_t MVFramePool::idle() const {
    std::lock_guard lock(mu_);
    return idle_.size();
}
