#include "port/os/Desktop.h"

#include <SDL.h>

namespace port::os {

void ShowPointer() {
    // The desktop's default cursor is its standard arrow.
    if (SDL_Cursor* arrow = SDL_GetDefaultCursor()) SDL_SetCursor(arrow);
    SDL_ShowCursor(SDL_ENABLE);
}

void HidePointer() {
    SDL_ShowCursor(SDL_DISABLE);
}

bool IsPointerShown() {
    return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
}

void InhibitScreenSaver(bool inhibit) {
    if (inhibit)
        SDL_DisableScreenSaver();
    else
        SDL_EnableScreenSaver();
}

} // namespace port::os
