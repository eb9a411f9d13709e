#pragma once

#include <SDL.h>

// Keeping the pointer inside the game window while a script reads the mouse. Both calls may come
// from any thread: the window work runs on the main thread (MessageQueue.h).
namespace port::os {

// When the window has the keyboard focus and (x, y), in the picture's coordinates, lies inside
// the picture (the client area, or the picture as it shows in its window: see PicturePlace.h),
// confines the pointer to the picture less `margin` (in the picture's pixels) on every side, as
// far as the screen shows it (not at all where it shows none of it), and answers true; otherwise
// frees the pointer and answers false. False also when the main thread does not serve calls.
bool ConfinePointerInside(SDL_Window* window, int x, int y, int margin);

// Lets the pointer leave the window again.
void FreePointer(SDL_Window* window);

} // namespace port::os
