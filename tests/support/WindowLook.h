#pragma once
// What the desktop reads as a window's name, whether the window draws that name itself, and the colour of its
// title band as drawn.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// From GDK's X11 backend, declared here so that this header needs no Xlib (which must follow gtkmm's headers).
extern "C" {
GType gdk_x11_surface_get_type(void);
unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);
}

namespace zm::test {

// The window's _NET_WM_NAME as a window list reads it from the X server (empty when unset or not on X11).
inline std::string windowListTitle(GtkWindow* window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !G_TYPE_CHECK_INSTANCE_TYPE(surface, gdk_x11_surface_get_type())) return {};
    const unsigned long xid = gdk_x11_surface_get_xid(surface);
    const std::string display = gdk_display_get_name(gdk_surface_get_display(surface));
    const std::string cmd = "DISPLAY=" + display + " xprop -id " + std::to_string(xid) + " -notype _NET_WM_NAME 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    // _NET_WM_NAME = "name"
    auto first = out.find('"'), last = out.rfind('"');
    if (first == std::string::npos || last == first) return {};
    return out.substr(first + 1, last - first - 1);
}

// Whether a label under `root` that is drawn (mapped, with a visible colour) shows `text`.
inline bool drawsLabelWithText(GtkWidget* root, const std::string& text) {
    if (!root) return false;
    if (GTK_IS_LABEL(root) && gtk_widget_get_mapped(root) && text == gtk_label_get_text(GTK_LABEL(root))) {
        GdkRGBA colour;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_style_context_get_color(gtk_widget_get_style_context(root), &colour);
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (colour.alpha > 0 && gtk_widget_get_opacity(root) > 0) return true;
    }
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (drawsLabelWithText(c, text)) return true;
    return false;
}

// The pixels of the window's own title band (the title bar with the strip under it) in the middle fifth of
// its width, every row below the window's edge, that are not the colour (r, g, b) within `tolerance` (0..255); -1 when nothing could be
// drawn. A line under the band or a band of another colour shows up here.
inline int titleBandPixelsOff(GtkWindow* window, int r, int g, int b, int tolerance = 3) {
    GtkWidget* bar = gtk_window_get_titlebar(window);
    const int width = gtk_widget_get_width(GTK_WIDGET(window)), height = gtk_widget_get_height(GTK_WIDGET(window));
    if (!bar || width <= 0 || height <= 0) return -1;
    graphene_rect_t band;
    if (!gtk_widget_compute_bounds(bar, GTK_WIDGET(window), &band)) return -1;
    GdkPaintable* paintable = gtk_widget_paintable_new(GTK_WIDGET(window));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    int off = -1;
    if (node) {
        GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
        graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
        const int w = gdk_texture_get_width(texture), h = gdk_texture_get_height(texture);
        std::vector<guchar> px(static_cast<size_t>(w) * h * 4);
        gdk_texture_download(texture, px.data(), static_cast<gsize>(w) * 4);  // B, G, R, A
        off = 0;
        const int x0 = static_cast<int>(band.origin.x + band.size.width * 0.4), x1 = static_cast<int>(band.origin.x + band.size.width * 0.6);
        // The window's own edge lies over the band's first rows; a line under the band would be at its bottom.
        const int y0 = static_cast<int>(band.origin.y) + 6, y1 = static_cast<int>(band.origin.y + band.size.height);
        for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
                const guchar* p = &px[(static_cast<size_t>(y) * w + x) * 4];
                if (std::abs(p[2] - r) > tolerance || std::abs(p[1] - g) > tolerance || std::abs(p[0] - b) > tolerance) ++off;
            }
        g_object_unref(texture);
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    return off;
}

}  // namespace zm::test
