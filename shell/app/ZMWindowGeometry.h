#pragma once
// Window sizes and title-bar button placement, kept free of any toolkit so that the rules can be checked alone.
#include "kit/ZMKitTypes.h"

#include <array>

namespace ZMWindowGeometry {

// The desktop window keeps the 1440 : 900 shape, 80 % of the screen's width and never wider than 1440.
ZMRect mainWindowFrame(ZMSize screen);
// A window of the given size centred on the screen (origin from the screen's size alone).
ZMRect centredFrame(ZMSize screen, ZMSize size);

// Distance from the content's top edge down to the close button for a page zoom factor.
double desTopFromFactor(double factor);
// Whether the desktop window's title bar carries its extra strip for this zoom factor.
inline bool mainAccessoryWanted(double factor) { return factor > 1; }

// Frames of the close, miniaturize and zoom buttons (in that order) and the width of their title-bar strip.
// `current` are the buttons' present frames in title-bar coordinates with y growing downwards, so y is
// the distance from the top; `desTop` is the wanted distance. With `replaceHorizontally` the buttons get
// x 13, w + 19 and 2w + 25 (13 points of margin, 6 between buttons); otherwise they keep their x.
struct ButtonLayout {
    std::array<ZMRect, 3> buttons;  // close, miniaturize, zoom
    double stripWidth = 0;
};
ButtonLayout layoutButtons(const std::array<ZMRect, 3>& current, double desTop, bool replaceHorizontally);

}  // namespace ZMWindowGeometry
