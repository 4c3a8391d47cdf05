#include "media/player/MVVideoPaintable.h"

#include <gtk/gtk.h>

#include <cstdlib>

struct _ZmVideoPaintable {
    GObject parent_instance;
    GdkTexture* texture;
    int displayWidth;
    int height;
    guint64 frames;
    guint64 drawn;
    guint64 lastDrawnFrame;
};

static void zm_video_paintable_snapshot(GdkPaintable* paintable, GdkSnapshot* snapshot, double width, double height) {
    auto* self = ZM_VIDEO_PAINTABLE(paintable);
    if (!self->texture) return;
    gdk_paintable_snapshot(GDK_PAINTABLE(self->texture), snapshot, width, height);
    if (self->lastDrawnFrame != self->frames) {
        self->lastDrawnFrame = self->frames;
        ++self->drawn;
    }
}

static int zm_video_paintable_intrinsic_width(GdkPaintable* p) { return ZM_VIDEO_PAINTABLE(p)->displayWidth; }
static int zm_video_paintable_intrinsic_height(GdkPaintable* p) { return ZM_VIDEO_PAINTABLE(p)->height; }
static double zm_video_paintable_intrinsic_ratio(GdkPaintable* p) {
    auto* self = ZM_VIDEO_PAINTABLE(p);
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
    if (width <= 0 || height <= 0 || g_bytes_get_size(pixels) < stride * gsize(height)) return;
    int displayWidth = width;
    if (sarNum > 0 && sarDen > 0 && sarNum != sarDen)
        displayWidth = int((gint64(width) * sarNum + sarDen / 2) / sarDen);
    const bool resized = displayWidth != self->displayWidth || height != self->height;
    // Opaque, so the premultiplied format is the same pixels: the one GL and cairo take without converting.
    GdkTexture* next = gdk_memory_texture_new(width, height, GDK_MEMORY_B8G8R8A8_PREMULTIPLIED, pixels, stride);
    g_clear_object(&self->texture);
    self->texture = next;
    self->displayWidth = displayWidth;
    self->height = height;
    ++self->frames;
    if (resized) gdk_paintable_invalidate_size(GDK_PAINTABLE(self));
    gdk_paintable_invalidate_contents(GDK_PAINTABLE(self));
}

GdkTexture* zm_video_paintable_get_texture(ZmVideoPaintable* self) { return self->texture; }
guint64 zm_video_paintable_get_frame_count(ZmVideoPaintable* self) { return self->frames; }
guint64 zm_video_paintable_get_drawn_count(ZmVideoPaintable* self) { return self->drawn; }

void zm_video_paintable_clear(ZmVideoPaintable* self) {
    if (!self->texture) return;
    g_clear_object(&self->texture);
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
