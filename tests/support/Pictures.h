#pragma once
// Encoded pictures for tests: the bytes a device or a picker would hand over.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

namespace zm::test {

// The picture encoded as `type` ("png", "jpeg", ...), at `quality` ("0" to "100") for a JPEG when given;
// takes over the reference to `pixbuf`.
inline std::string encodedPicture(GdkPixbuf* pixbuf, const char* type = "png", const char* quality = nullptr) {
    gchar* buf = nullptr;
    gsize len = 0;
    if (quality)
        gdk_pixbuf_save_to_buffer(pixbuf, &buf, &len, type, nullptr, "quality", quality, nullptr);
    else
        gdk_pixbuf_save_to_buffer(pixbuf, &buf, &len, type, nullptr, nullptr);
    std::string out(buf ? buf : "", buf ? len : 0);
    g_free(buf);
    g_object_unref(pixbuf);
    return out;
}

// A PNG of one colour ("rgba" as 0xRRGGBBAA; the alpha channel only when `alpha`).
inline std::string solidPng(int w, int h, guint32 rgba, bool alpha = false) {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
    gdk_pixbuf_fill(pb, rgba);
    return encodedPicture(pb);
}

}  // namespace zm::test
