#include "kit/ZMWindowLook.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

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
