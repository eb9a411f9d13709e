#pragma once
// Full screen where nobody else arranges it. Asked for full screen, the video library asks the
// window manager to let the window cover its display; without a window manager nothing moves,
// and the game would report full screen while a window of the picture's size stays where it
// was. Main thread.
#include <SDL.h>

namespace port::os {

// After the window was asked into full screen: where no window manager runs on its X display,
// the window is moved and sized to cover its display itself and raised. Nothing where a
// window manager runs or the window is not on an X display.
void CoverDisplayWhereNoWindowManagerDoes(SDL_Window* window);

} // namespace port::os
