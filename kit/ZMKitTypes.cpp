/*
 * Turns outside input into the kit's values: gradients from JSON, images from files, bytes or a
 * plain colour, and text sizes from Pango. The image makers end in adopt, which takes over the
 * pixbuf reference and passes a null pixbuf on as a null image, so a failed load reaches the
 * caller as an empty pointer. Measuring goes through zm_newLayout, which is also open to drawing
 * code, so both can start from the same font and wrapping.
 */
#include "kit/ZMKitTypes.h"

#include "platform/ImageHeader.h"
#include "platform/Xdg.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>

// Input of the wrong type does not fail the read: a bad number counts as 0 and a bad list entry is
// dropped. A list that is present but has no usable entry gives an empty vector, not nullopt, so
// users of the result have to check for both.
ZMGradient ZMGradient::fromDictionary(const nlohmann::ordered_json& dict) {
    ZMGradient g;
    if (!dict.is_object()) return g;
    auto num = [&](const char* key) -> float {
        auto it = dict.find(key);
        return (it != dict.end() && it->is_number()) ? it->get<float>() : 0.0f;
    };
    g.startX = num("start_x");
    g.startY = num("start_y");
    g.endX = num("end_x");
    g.endY = num("end_y");
    if (auto it = dict.find("locations"); it != dict.end() && it->is_array()) {
        std::vector<double> locs;
        for (auto& v : *it)
            if (v.is_number()) locs.push_back(v.get<double>());
        g.locations = std::move(locs);
    }
    if (auto it = dict.find("colors"); it != dict.end() && it->is_array()) {
        std::vector<ZMColor> cols;
        for (auto& v : *it) {
            if (!v.is_array() || v.size() < 3) continue;
            bool ok = true;
            for (auto& c : v) ok = ok && c.is_number();
            if (!ok) continue;
            cols.push_back({v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), v.size() > 3 ? v[3].get<double>() : 1.0});
        }
        g.colors = std::move(cols);
    }
    return g;
}

// ---- images

ZMImage::~ZMImage() {
    if (texture_) g_object_unref(texture_);
    if (pixbuf_) g_object_unref(pixbuf_);
}

std::string ZMImage::resourceFolder() { return zm::platform::resourcePath("images"); }

ZMImageRef ZMImage::adopt(GdkPixbuf* pixbuf, std::string name) {
    if (!pixbuf) return nullptr;
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<ZMImage> img(new ZMImage());
    img->pixbuf_ = pixbuf;
    img->width_ = gdk_pixbuf_get_width(pixbuf);
    img->height_ = gdk_pixbuf_get_height(pixbuf);
    img->name_ = std::move(name);
    return img;
}

ZMImageRef ZMImage::fromFile(const std::string& path) {
    GError* err = nullptr;
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), &err);
    if (err) g_error_free(err);
    return adopt(pb, std::filesystem::path(path).stem().string());
}

ZMImageRef ZMImage::fromData(const std::string& bytes) {
    // Bytes from outside (an avatar): only what our own header check accepts reaches a loader.
    GdkPixbufLoader* loader = zm::platform::newCheckedLoader(bytes);
    if (!loader) return nullptr;
    GError* err = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &err);
    if (err) { g_error_free(err); err = nullptr; }
    // Close is called even after a failed write, since a loader must be closed before its last
    // reference goes; "&& ok" then keeps the earlier failure.
    ok = gdk_pixbuf_loader_close(loader, &err) && ok;
    if (err) g_error_free(err);
    GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns its pixbuf, so a reference of our own is needed before the loader is
    // released.
    if (pb) g_object_ref(pb);
    g_object_unref(loader);
    return adopt(pb);
}

ZMImageRef ZMImage::named(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, ZMImageRef> cache;
    // A slash or two dots could lead out of the resource folder, so such a name is refused before
    // it reaches the cache or the disk.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) return nullptr;
    // Held during the load as well, so that two threads asking for the same name decode it once.
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = cache.find(name); it != cache.end()) return it->second;
    std::string folder = resourceFolder();
    ZMImageRef img;
    // The SVG wins when both exist; the PNG is tried if the SVG is absent or does not decode.
    for (const char* ext : {".svg", ".png"}) {
        std::error_code ec;
        std::string path = folder + "/" + name + ext;
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        img = fromFile(path);
        if (img) break;
    }
    // A missing image is remembered too, so that each draw does not go to the disk again.
    cache[name] = img;
    return img;
}

GdkTexture* ZMImage::texture() const {
    if (!texture_ && pixbuf_) texture_ = gdk_texture_new_for_pixbuf(pixbuf_);
    return texture_;
}

ZMColor ZMImage::pixel(int x, int y) const {
    if (!pixbuf_ || x < 0 || y < 0 || x >= gdk_pixbuf_get_width(pixbuf_) || y >= gdk_pixbuf_get_height(pixbuf_)) return {};
    int n = gdk_pixbuf_get_n_channels(pixbuf_);
    // Rows may be padded at the end, so the step between rows is the rowstride, not width times
    // channels.
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf_) + y * gdk_pixbuf_get_rowstride(pixbuf_) + x * n;
    return {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, n == 4 ? p[3] / 255.0 : 1.0};
}

ZMImageRef zm_imageWithColor(const ZMColor& color, ZMSize size) {
    int w = static_cast<int>(std::ceil(size.width)), h = static_cast<int>(std::ceil(size.height));
    if (w <= 0 || h <= 0) return nullptr;
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    if (!pb) return nullptr;
    // Maps 0.5 to 127.5 and rounds it to 128. The clamp keeps a component over 1 from spilling
    // into the next byte of the packed RGBA value.
    auto c = [](double v) { return static_cast<guint32>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    gdk_pixbuf_fill(pb, (c(color.r) << 24) | (c(color.g) << 16) | (c(color.b) << 8) | c(color.a));
    return ZMImage::adopt(pb);
}

ZMImageRef zm_imageWithColor(const ZMColor& color) { return zm_imageWithColor(color, {1, 1}); }

// ---- text

std::string ZMFont::family() const { return "Sans"; }

namespace {

PangoContext* measureContext() {
    // Pango objects are not thread-safe: one context per thread.
    thread_local PangoContext* ctx = [] {
        PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
        return c;
    }();
    return ctx;
}

PangoFontDescription* describe(const ZMFont& font) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, font.family().c_str());
    // An absolute size is not scaled by the font resolution: 13 becomes 13 * 1024 = 13312 Pango
    // units. A size of 0 or less falls back to 12.
    pango_font_description_set_absolute_size(d, (font.size > 0 ? font.size : 12) * PANGO_SCALE);
    pango_font_description_set_weight(d, font.kind == ZMFont::Kind::BoldSystem ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    return d;
}

}  // namespace

PangoLayout* zm_newLayout(const std::string& text, const ZMFont& font, double wrapWidth) {
    PangoLayout* layout = pango_layout_new(measureContext());
    PangoFontDescription* d = describe(font);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    if (wrapWidth > 0) {
        pango_layout_set_width(layout, static_cast<int>(wrapWidth * PANGO_SCALE));
        // Breaks between words where possible and inside a word that is wider than the line.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    return layout;
}

ZMSize zm_measureText(const std::string& text, const ZMFont& font, double wrapWidth) {
    PangoLayout* layout = zm_newLayout(text, font, wrapWidth);
    PangoRectangle logical;
    // The logical box is used, not the ink box, so the height follows the font's line and not the
    // letters that happen to be in the text.
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return {logical.width / static_cast<double>(PANGO_SCALE), logical.height / static_cast<double>(PANGO_SCALE)};
}

double zm_lineHeight(const ZMFont& font) { return zm_measureText("Ag", font).height; }

// Going through float first drops a tiny excess: 17.00000001 becomes 17 and stays 17, where a ceil
// in double would give 18.
double zm_ceilf(double v) { return static_cast<double>(std::ceil(static_cast<float>(v))); }
