#pragma once
// A top-level window that reads as one surface: its background in one colour, and a title bar of its own (GTK
// marks it "titlebar") that lets that colour through, with no line under it and no title text drawn.
#include <string>

namespace Gtk {
class Window;
}

// `styleClass` names the look on the window; `cssBackground` is a CSS colour ("rgb(29, 29, 31)").
// One style sheet per display and class.
void zmSetOneSurfaceWindowLook(Gtk::Window& window, const std::string& styleClass, const std::string& cssBackground);

// A hidden window's renderer keeps the last frame it drew, and every picture in it, until it draws again (a
// window hidden on close is shown again, not made anew): once the window is hidden, its renderer is made
// again. For windows whose frames hold large pictures.
void zmLetGoOfLastFrameWhenHidden(Gtk::Window& window);
