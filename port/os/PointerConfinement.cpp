#include "port/os/PointerConfinement.h"

#include "port/os/MessageQueue.h"

namespace port::os {

bool ConfinePointerInside(SDL_Window* window, int x, int y, int margin) {
    if (!window) return false;
    bool inside = false;
    RunOnMainThread([&] {
        int width = 0, height = 0;
        SDL_GetWindowSize(window, &width, &height);
        const bool focused = (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
        inside = focused && x >= 0 && y >= 0 && x < width && y < height;
        if (!inside) {
            SDL_SetWindowMouseRect(window, nullptr);
            return;
        }
        const SDL_Rect rect{margin, margin, width - 2 * margin, height - 2 * margin};
        SDL_SetWindowMouseRect(window, rect.w > 0 && rect.h > 0 ? &rect : nullptr);
    });
    return inside;
}

void FreePointer(SDL_Window* window) {
    if (window) RunOnMainThread([window] { SDL_SetWindowMouseRect(window, nullptr); });
}

} // namespace port::os
