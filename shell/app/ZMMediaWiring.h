#pragma once
// What the media services reach of the shell: the photo-browser page in its window, the desktop window as
// the player picker's parent, and the movie and music windows once their players register them here.
void zmRegisterMediaWindows();
