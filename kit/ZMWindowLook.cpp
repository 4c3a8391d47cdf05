#include "kit/ZMWindowLook.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include <malloc.h>

void zmSetOneSurfaceWindowLook(Gtk::Window& window, const std::string& styleClass, const std::string& cssBackground) {
    window.add_css_class(styleClass);
    GdkDisplay* display = window.get_display()->gobj();
    const std::string key = "zm-window-look-" + styleClass;
    if (g_object_get_data(G_OBJECT(display), key.c_str())) return;
    auto css = Gtk::CssProvider::create();
    const std::string w = "window." + styleClass;
    css->load_from_data(w + " { background-color: " + cssBackground + "; }" + w + " .titlebar, " + w +
                        " .titlebar box { background: transparent; box-shadow: none; border-color: transparent; }" + w +
                        " .titlebar label { color: transparent; }"
                        // Without a compositor the theme frames the window with inset shadows, a light band
                        // round the dark surface that a renderer without damage repaints for every frame.
                        + w + ".solid-csd { box-shadow: none; }");
    Gtk::StyleContext::add_provider_for_display(window.get_display(), css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(display), key.c_str(), css->gobj_copy(), g_object_unref);
}

void zmLetGoOfLastFrameWhenHidden(Gtk::Window& window) {
    g_signal_connect(window.gobj(), "hide", G_CALLBACK(+[](GtkWidget* w, gpointer) {
        // Once the hide is over, the renderer is made again for the same surface: it lets go of its last frame
        // and of what it uploaded, and the next showing draws the whole window. (Neither the window nor its
        // frame clock are made again: what ticks on that clock goes on.)
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer data) -> gboolean {
            auto* widget = static_cast<GtkWidget*>(data);
            if (gtk_widget_get_visible(widget) || !gtk_widget_get_realized(widget)) return G_SOURCE_REMOVE;
            GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(widget));
            GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
            if (!renderer || !surface || !gsk_renderer_is_realized(renderer)) return G_SOURCE_REMOVE;
            gsk_renderer_unrealize(renderer);
            GError* error = nullptr;
            if (!gsk_renderer_realize(renderer, surface, &error)) {
                g_warning("the hidden window's renderer could not be made again: %s", error ? error->message : "");
                g_clear_error(&error);
            }
            // Drawings off screen (no frame on the window, whose clock stays as it is) make the renderer's
            // shared store drop the uploads no picture uses any more, which it does for those not used in the
            // frame before; they would stay until a window drew twice.
            const GdkRGBA clear{0, 0, 0, 0};
            const graphene_rect_t pixel = GRAPHENE_RECT_INIT(0, 0, 1, 1);
            GskRenderNode* empty = gsk_color_node_new(&clear, &pixel);
            for (int i = 0; i < 2 && gsk_renderer_is_realized(renderer); ++i)
                if (GdkTexture* drawn = gsk_renderer_render_texture(renderer, empty, &pixel)) g_object_unref(drawn);
            gsk_render_node_unref(empty);
            // What it let go of is handed back to the system, not kept in the heap for later.
            malloc_trim(0);
            return G_SOURCE_REMOVE;
        }, g_object_ref(w), g_object_unref);
    }), nullptr);
}
