/*
 * Stateless arithmetic that turns a screen size, a zoom factor or the buttons' present frames into
 * new positions in points.
 */
#include "shell/app/ZMWindowGeometry.h"

#include <algorithm>

namespace ZMWindowGeometry {

ZMRect mainWindowFrame(ZMSize screen) {
    // A 1200-point-wide screen gives 960 by 600; from 1800 points of width on, the cap holds it at
    // 1440 by 900.
    double w = std::min(0.8 * screen.width, 1440.0);
    double h = w * 900.0 / 1440.0;
    return centredFrame(screen, {w, h});
}

ZMRect centredFrame(ZMSize screen, ZMSize size) {
    return {(screen.width - size.width) / 2, (screen.height - size.height) / 2, size.width, size.height};
}

double desTopFromFactor(double f) {
    // The branches reduce to 7f, 10 and 12f, so the offset jumps around 1: 0.5 gives 3.5, 1.5
    // gives 18.
    if (f < 1) return 10 - 10 * (1 - 0.7 * f);
    if (f == 1) return 10;
    return 10 + 10 * (1.2 * f - 1);
}

ButtonLayout layoutButtons(const std::array<ZMRect, 3>& current, double desTop, bool replaceHorizontally) {
    ButtonLayout out;
    out.buttons = current;
    for (auto& b : out.buttons) b.y = desTop;
    if (replaceHorizontally) {
        double w = current[0].width;
        out.buttons[0].x = 13;
        out.buttons[1].x = (w + 6) + 13;
        out.buttons[2].x = 2 * (w + 6) + 13;
    }
    // Measured after the moves: 14-point buttons replaced horizontally give 53 + 14 + 10 = 77.
    out.stripWidth = out.buttons[2].maxX() + 10;
    return out;
}

}  // namespace ZMWindowGeometry
