#include "shell/app/ZMKeyMonitor.h"

#include <gdk/gdk.h>

namespace {
// Hardware key codes (evdev + 8) of the Q and R keys, for layouts whose key values are not Latin.
constexpr unsigned kKeycodeQ = 24;
constexpr unsigned kKeycodeR = 27;

bool isKey(const ZMKeyEvent& e, unsigned lowerKeyval, unsigned keycode) {
    unsigned k = gdk_keyval_to_lower(e.keyval);
    if (k == lowerKeyval) return true;
    bool latin = k >= GDK_KEY_a && k <= GDK_KEY_z;
    return !latin && e.keycode == keycode;
}
}  // namespace

ZMKeyAction ZMKeyMonitor::classify(const ZMKeyEvent& e) {
    bool command = (e.modifiers & GDK_CONTROL_MASK) != 0;
    if (command && isKey(e, GDK_KEY_q, kKeycodeQ)) return ZMKeyAction::Quit;
    if (command && isKey(e, GDK_KEY_r, kKeycodeR)) return ZMKeyAction::ReloadDesktop;
    if (e.keyval == GDK_KEY_Escape) return ZMKeyAction::Escape;
    return ZMKeyAction::None;
}
