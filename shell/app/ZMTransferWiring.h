// The transfer module as the running application sees it.
#pragma once

class AppDelegate;

// Makes the transfer module (not started: the desktop page starts it), so that the device switch, logout and
// quit reach it, and registers the delegate's movie and camera windows with it. The windows are read through
// AppDelegate::shared() at each call, so a delegate that goes away counts as no window open.
void zmRegisterTransferModule();
