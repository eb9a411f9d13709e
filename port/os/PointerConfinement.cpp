#include "port/os/PointerConfinement.h"

#include "port/os/MessageQueue.h"
#include "port/os/PicturePlace.h"

#include <SDL_syswm.h>

namespace port::os {

namespace {

// `rect` (window coordinates) cut to what the window's display shows of it. An X server refuses
// pointer barriers at negative screen coordinates, where a window past the screen's top or left
// edge would put them. Elsewhere the window system does not say where the window is, and fitting
// the confinement is its own business.
SDL_Rect OnScreen(SDL_Window* window, const SDL_Rect& rect) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return rect;
    SDL_Rect screen{};
    if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &screen) != 0) return rect;
    int x = 0, y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    screen.x -= x;
    screen.y -= y;
    SDL_Rect shown{};
    if (!SDL_IntersectRect(&rect, &screen, &shown)) return SDL_Rect{};
    return shown;
}

} // namespace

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
        const SDL_Rect rect = OnScreen(
            window,
            shown.InWindow({margin, margin, shown.width - 2 * margin, shown.height - 2 * margin}));
        SDL_SetWindowMouseRect(window, rect.w > 0 && rect.h > 0 ? &rect : nullptr);
    });
    return inside;
}

void FreePointer(SDL_Window* window) {
    if (window) RunOnMainThread([window] { SDL_SetWindowMouseRect(window, nullptr); });
}

} // namespace port::os
