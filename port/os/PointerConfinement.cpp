#include "port/os/PointerConfinement.h"

#include "port/os/MessageQueue.h"
#include "port/os/PicturePlace.h"

namespace port::os {

bool ConfinePointerInside(SDL_Window* window, int x, int y, int margin) {
    if (!window) return false;
    bool inside = false;
    RunOnMainThread([&] {
        PicturePlace shown;
        if (!PicturePlaceOf(SDL_GetWindowID(window), shown)) {
            SDL_GetWindowSize(window, &shown.width, &shown.height);
            shown.place = {0, 0, shown.width, shown.height};
        }
        const bool focused = (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
        inside = focused && x >= 0 && y >= 0 && x < shown.width && y < shown.height;
        if (!inside) {
            SDL_SetWindowMouseRect(window, nullptr);
            return;
        }
        const SDL_Rect rect =
            shown.InWindow({margin, margin, shown.width - 2 * margin, shown.height - 2 * margin});
        SDL_SetWindowMouseRect(window, rect.w > 0 && rect.h > 0 ? &rect : nullptr);
    });
    return inside;
}

void FreePointer(SDL_Window* window) {
    if (window) RunOnMainThread([window] { SDL_SetWindowMouseRect(window, nullptr); });
}

} // namespace port::os
