/*
 * Turns the bytes of a picture into bitmaps for display and into small encoded thumbnails.
 * Decoding goes through one bounded loader step, which yields either a finished loader or nothing,
 * so the functions built on it need a single null test. A still picture is then turned upright,
 * while an animation is walked frame by frame and matched with the delays read separately from its
 * blocks. Bitmaps are handed out with shared ownership and outlive the loader they came from. Raw
 * RGB blocks skip the loader and join the thumbnail path at the scaling step.
 */
#include "photo/PhotoImage.h"

#include "platform/ImageHeader.h"

#include <algorithm>
#include <cstdlib>

namespace zm::photo {

namespace {

struct LoaderState {
    bool tooLarge = false;
};

void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* st = static_cast<LoaderState*>(data);
    // The product is taken in 64 bits and the limit itself is allowed: 12000 x 10000 is exactly
    // 120,000,000 and passes, 12001 x 10000 does not.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        static_cast<std::int64_t>(width) * height > kMaxPixels) {
        st->tooLarge = true;
        // Decode to a 1x1 bitmap instead of the declared size; the result is thrown away.
        gdk_pixbuf_loader_set_size(loader, 1, 1);
    }
}

constexpr zm::platform::ImageBounds kBounds{kMaxSide, kMaxPixels, kMaxFrames, kMaxGifPixelFrames};

// The loader after all bytes were written, or nullptr when they do not decode within the bounds. What the
// bytes declare is checked before a loader runs; the size callback stays as the loader's own guard.
std::shared_ptr<GdkPixbufLoader> load(const std::string& bytes) {
    GdkPixbufLoader* made = zm::platform::newCheckedLoader(bytes, kBounds);
    if (!made) return nullptr;
    std::shared_ptr<GdkPixbufLoader> loader(made, [](GdkPixbufLoader* l) { g_object_unref(l); });
    LoaderState st;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &st);
    GError* err = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &err);
    g_clear_error(&err);
    // Close comes first in the expression so that it runs even after a failed write; a loader must
    // be closed before its last reference goes. It can also fail by itself, for example on
    // truncated data.
    ok = gdk_pixbuf_loader_close(loader.get(), &err) && ok;
    g_clear_error(&err);
    // The state lives on this stack frame while the loader is returned to the caller, so the
    // handler must not stay connected.
    g_signal_handlers_disconnect_by_data(loader.get(), &st);
    if (!ok || st.tooLarge || !gdk_pixbuf_loader_get_pixbuf(loader.get())) return nullptr;
    return loader;
}

// Gives 0 when the option is missing or outside 1 to 8; fixOrientation leaves the picture as it is
// for 0 and for 1.
int orientationOf(GdkPixbuf* pb) {
    const char* o = gdk_pixbuf_get_option(pb, "orientation");
    if (!o) return 0;
    int v = std::atoi(o);
    return v > 0 && v <= 8 ? v : 0;
}

}  // namespace

std::optional<std::vector<double>> gifFrameDelays(const std::string& bytes) {
    auto layout = zm::platform::gifLayout(bytes, kMaxFrames);
    if (!layout) return std::nullopt;
    std::vector<double> delays;
    // Browsers show frames without a delay, or with one of 0.01 s or less, for 0.1 s.
    for (const auto& f : layout->frames) delays.push_back(f.delay > 1 ? f.delay / 100.0 : 0.1);
    return delays;
}

// Takes over the caller's reference without adding one, so a borrowed pixbuf needs g_object_ref
// first.
Pixbuf adopt(GdkPixbuf* p) { return Pixbuf(p, PixbufUnref{}); }

GifTiming gifTiming(const std::vector<double>& delays) {
    GifTiming t;
    for (double d : delays) t.total += d;
    double run = 0;
    for (double d : delays) {
        run += d;
        t.percentages.push_back(t.total > 0 ? run / t.total : 0);
    }
    return t;
}

Pixbuf fixOrientation(const Pixbuf& image, int o) {
    if (!image || o < 2 || o > 8) return image;
    GdkPixbuf* cur = image.get();
    g_object_ref(cur);
    // Here cur always holds one reference of its own. A successful step swaps it for the new
    // bitmap and releases the old one; a failed step leaves it for the cleanup below.
    auto step = [&](GdkPixbuf* next) {
        if (!next) return false;
        g_object_unref(cur);
        cur = next;
        return true;
    };
    bool ok = true;
    switch (o) {
        case 2: ok = step(gdk_pixbuf_flip(cur, TRUE)); break;
        case 3: ok = step(gdk_pixbuf_rotate_simple(cur, GDK_PIXBUF_ROTATE_UPSIDEDOWN)); break;
        case 4: ok = step(gdk_pixbuf_flip(cur, FALSE)); break;
        // The flip works on the rotated bitmap, because && finishes the first step, and so updates
        // cur, before the second call is evaluated.
        case 5: ok = step(gdk_pixbuf_rotate_simple(cur, GDK_PIXBUF_ROTATE_CLOCKWISE)) && step(gdk_pixbuf_flip(cur, TRUE)); break;
        case 6: ok = step(gdk_pixbuf_rotate_simple(cur, GDK_PIXBUF_ROTATE_CLOCKWISE)); break;
        case 7: ok = step(gdk_pixbuf_rotate_simple(cur, GDK_PIXBUF_ROTATE_COUNTERCLOCKWISE)) && step(gdk_pixbuf_flip(cur, TRUE)); break;
        case 8: ok = step(gdk_pixbuf_rotate_simple(cur, GDK_PIXBUF_ROTATE_COUNTERCLOCKWISE)); break;
    }
    if (!ok) {
        // No bitmap could be made: the uncorrected picture is shown.
        g_object_unref(cur);
        return image;
    }
    return adopt(cur);
}

DecodedPhoto decodePhoto(const std::string& bytes) {
    DecodedPhoto out;
    auto loader = load(bytes);
    if (!loader) return out;
    GdkPixbufAnimation* anim = gdk_pixbuf_loader_get_animation(loader.get());
    if (anim && !gdk_pixbuf_animation_is_static_image(anim)) {
        auto delays = gifFrameDelays(bytes);
        // Frames come from the animation's own walk, as many as the file's image blocks.
        GTimeVal t{0, 0};
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GdkPixbufAnimationIter* it = gdk_pixbuf_animation_get_iter(anim, &t);
        size_t count = delays ? delays->size() : 1;
        for (size_t i = 0; i < count; ++i) {
            GdkPixbuf* frame = gdk_pixbuf_animation_iter_get_pixbuf(it);
            // The iterator owns its pixbuf and may reuse it for the next frame, so each frame is
            // copied.
            GdkPixbuf* copy = frame ? gdk_pixbuf_copy(frame) : nullptr;
            if (!copy) break;
            out.frames.push_back(adopt(copy));
            int ms = gdk_pixbuf_animation_iter_get_delay_time(it);
            if (ms < 0) break;
            // The walk runs on a made-up clock starting at zero, without waiting: the iterator's
            // milliseconds are added as microseconds. These delays only drive the walk; the ones
            // published come from gifFrameDelays.
            g_time_val_add(&t, static_cast<glong>(ms) * 1000);
            gdk_pixbuf_animation_iter_advance(it, &t);
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_object_unref(it);
        out.image = out.frames.empty() ? nullptr : out.frames[0];
        // A walk that ended early leaves fewer frames than delays, and the picture is then treated
        // as a still: the list is emptied, but out.image keeps the first frame alive.
        out.isGIF = delays && out.frames.size() == delays->size() && out.frames.size() >= 2;
        if (out.isGIF) {
            out.delays = *delays;
            auto timing = gifTiming(out.delays);
            out.totalTime = timing.total;
            out.percentages = timing.percentages;
        } else {
            out.frames.clear();
        }
        out.orientation = 1;
        if (out.image) {
            out.pixelWidth = gdk_pixbuf_get_width(out.image.get());
            out.pixelHeight = gdk_pixbuf_get_height(out.image.get());
        }
        return out;
    }
    GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader.get());
    // The loader owns this pixbuf and is released on return, so a reference is taken for adopt to
    // own.
    g_object_ref(pb);
    Pixbuf still = adopt(pb);
    out.orientation = orientationOf(pb);
    out.pixelWidth = gdk_pixbuf_get_width(pb);
    out.pixelHeight = gdk_pixbuf_get_height(pb);
    out.image = fixOrientation(still, out.orientation);
    return out;
}

bool isDecodablePicture(const std::string& bytes) { return load(bytes) != nullptr; }

namespace {

// The bitmap scaled to at most `maxSide` pixels on its longer side, as TIFF (PNG where TIFF cannot be written).
std::optional<std::string> encodedThumbnail(GdkPixbuf* pb, int maxSide) {
    int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    // The factor is capped at 1, so small pictures are not enlarged. With maxSide 100, 4000 x 1000
    // becomes 100 x 25; 5000 x 20 would round to a height of 0 and is held at 1.
    double k = std::min(1.0, static_cast<double>(maxSide) / std::max(w, h));
    GdkPixbuf* small = gdk_pixbuf_scale_simple(pb, std::max(1, static_cast<int>(w * k + 0.5)),
                                               std::max(1, static_cast<int>(h * k + 0.5)), GDK_INTERP_BILINEAR);
    if (!small) return std::nullopt;
    gchar* buf = nullptr;
    gsize len = 0;
    GError* err = nullptr;
    bool ok = gdk_pixbuf_save_to_buffer(small, &buf, &len, "tiff", &err, nullptr);
    g_clear_error(&err);
    if (!ok) ok = gdk_pixbuf_save_to_buffer(small, &buf, &len, "png", &err, nullptr);
    g_clear_error(&err);
    g_object_unref(small);
    if (!ok) return std::nullopt;
    std::string out(buf, len);
    g_free(buf);
    return out;
}

}  // namespace

std::optional<std::string> thumbnailData(const std::string& bytes, int maxSide) {
    auto loader = load(bytes);
    if (!loader) return std::nullopt;
    // The pixbuf is borrowed from the loader, which has to live until the encoding is done.
    return encodedThumbnail(gdk_pixbuf_loader_get_pixbuf(loader.get()), maxSide);
}

std::optional<std::string> pixelBlockThumbnail(const std::string& rgb, int width, int height, int maxSide) {
    // The signs are tested before the casts, since a negative side would turn into a huge size_t.
    // A 100 x 50 block must hold exactly 15,000 bytes.
    if (width <= 0 || height <= 0 || rgb.size() != 3u * static_cast<size_t>(width) * static_cast<size_t>(height))
        return std::nullopt;
    // The pixbuf reads the caller's bytes in place; it lives only inside this call.
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(rgb.data()), GDK_COLORSPACE_RGB, FALSE, 8,
                                             width, height, 3 * width, nullptr, nullptr);
    if (!pb) return std::nullopt;
    auto out = encodedThumbnail(pb, maxSide);
    g_object_unref(pb);
    return out;
}

}  // namespace zm::photo
