/*
 * Carries window messages over one SDL user event type, registered on first use and kept for the
 * life of the process.
 */
#include "mise/graphics/WindowMessage.h"

#include <SDL.h>

namespace Mise {

std::uint32_t WindowMessageEventType() {
    static const std::uint32_t type = SDL_RegisterEvents(1);
    return type;
}

void PostWindowMessageOnce(port::d3d9::HWND window, std::uint32_t message) {
    const std::uint32_t type = WindowMessageEventType();
    const std::uint32_t windowId = window ? SDL_GetWindowID(window) : 0;
    SDL_Event queued[64];
    // Peeking leaves the events queued, so the host loses none; on an error n is -1 and the
    // message is simply posted.
    const int n = SDL_PeepEvents(queued, 64, SDL_PEEKEVENT, type, type);
    for (int i = 0; i < n; ++i)
        if (queued[i].user.code == int(message) && queued[i].user.windowID == windowId) return;
    SDL_Event e{};
    e.type = type;
    e.user.code = int(message);
    e.user.windowID = windowId;
    SDL_PushEvent(&e);
}

} // namespace Mise
