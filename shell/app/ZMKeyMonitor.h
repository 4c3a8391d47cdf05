#pragma once
// The application's key-down monitor: which key events it acts on, judged without the toolkit.
namespace Gtk {
class Window;
}

struct ZMKeyEvent {
    unsigned keyval = 0;     // GDK key value
    unsigned keycode = 0;    // hardware key code, used when the key value is not a Latin letter
    unsigned modifiers = 0;  // GdkModifierType bits
    const void* window = nullptr;
};

enum class ZMKeyAction { None, Quit, ReloadDesktop, Escape };

namespace ZMKeyMonitor {
// Ctrl plays the Command key; no other modifier bit is looked at. Escape counts whatever the modifiers.
ZMKeyAction classify(const ZMKeyEvent& event);
}  // namespace ZMKeyMonitor
