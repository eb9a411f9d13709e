#include "port/os/PointerConfinement.h"

#include "port/os/MessageQueue.h"
#include "port/os/PicturePlace.h"

namespace port::os {

bool ConfinePointerInside(SDL_Window* window, int x, int y, int margin) {
    if (!window) return false;
    bool inside = false;
    RunOnMainThread([&] {
        // The picture, where it does not fill the window (x and y are the picture's).
        SDL_Rect picture{0, 0, 0, 0};
        if (!PicturePlaceOf(SDL_GetWindowID(window), picture))
            SDL_GetWindowSize(window, &picture.w, &picture.h);
        const bool focused = (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
        inside = focused && x >= 0 && y >= 0 && x < picture.w && y < picture.h;
        if (!inside) {
            SDL_SetWindowMouseRect(window, nullptr);
            return;
        }
        const SDL_Rect rect{picture.x + margin, picture.y + margin, picture.w - 2 * margin,
                            picture.h - 2 * margin};
        SDL_SetWindowMouseRect(window, rect.w > 0 && rect.h > 0 ? &rect : nullptr);
    });
    return inside;
}

void FreePointer(SDL_Window* window) {
    if (window) RunOnMainThread([window] { SDL_SetWindowMouseRect(window, nullptr); });
}

} // namespace port::os
