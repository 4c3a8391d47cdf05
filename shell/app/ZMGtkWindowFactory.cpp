/*
 * Turns a window kind into a GTK frame that is set up but not yet shown, taking its name, title,
 * default size and title visibility from one table.
 */
#include "shell/app/ZMGtkWindowFactory.h"

#include "shell/app/ZMGtkWindowFrame.h"

namespace {
struct Look {
    const char* name;
    const char* title;
    int width, height;
    bool titleHidden = false;
};

Look lookOf(ZMWindowKind kind) {
    switch (kind) {
    case ZMWindowKind::Login: return {"login", "Zumak", 960, 640};
    case ZMWindowKind::Main: return {"main", "Zumak", 1440, 900};
    case ZMWindowKind::PhotoBrowser: return {"photo-browser", "Zumak", 1100, 720};
    case ZMWindowKind::Camera: return {"camera", "Zumak", 960, 600};
    case ZMWindowKind::About: return {"about", "Zumak", 360, 260, true};
    case ZMWindowKind::Update: return {"update", "", 360, 320};
    case ZMWindowKind::Transmit: return {"transmit", "Zumak", 640, 420};
    case ZMWindowKind::PhotoViewer: return {"photo-viewer", "Zumak", 1000, 700};
    }
    // A kind without a case above still gets a plain window.
    return {"window", "Zumak", 800, 600};
}
}  // namespace

std::unique_ptr<ZMWindowFrame> ZMGtkWindowFactory::makeFrame(ZMWindowKind kind) {
    Look look = lookOf(kind);
    auto frame = std::make_unique<ZMGtkWindowFrame>(look.name);
    // This hides just the title bar's label: About still passes "Zumak" to the window itself
    // below.
    frame->setTitleHidden(look.titleHidden);
    frame->setTitle(look.title);
    // The frame ignores the origin and uses the size as the window's default, 960 by 640 for
    // Login.
    frame->setFrame({0, 0, static_cast<double>(look.width), static_cast<double>(look.height)});
    return frame;
}
