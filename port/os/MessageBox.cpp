/*
 * Tries an SDL box when a display seems present and falls back to stderr when there is none or SDL
 * fails.
 */
#include "port/os/MessageBox.h"

#include "port/os/MessageQueue.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace port::os {

namespace {

std::mutex g_boxLock;

bool HasDisplay() {
    // Before video starts the current driver is null, which does not count as headless, so the
    // hint and the environment are asked too.
    if (IsHeadlessVideoDriver(SDL_GetCurrentVideoDriver())) return false;
    if (IsHeadlessVideoDriver(SDL_GetHint(SDL_HINT_VIDEODRIVER))) return false;
    if (IsHeadlessVideoDriver(std::getenv("SDL_VIDEODRIVER"))) return false;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

Uint32 FlagsFor(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Error:
        return SDL_MESSAGEBOX_ERROR;
    case MessageIcon::Warning:
        return SDL_MESSAGEBOX_WARNING;
    case MessageIcon::None:
        break;
    }
    return SDL_MESSAGEBOX_INFORMATION;
}

} // namespace

void ShowMessageBox(std::string_view caption, std::string_view text, MessageIcon icon) {
    // Copied because a string_view need not end in the zero that the C calls expect.
    std::string c(caption), t(text);
    std::lock_guard<std::mutex> hold(g_boxLock);
    if (HasDisplay() &&
        SDL_ShowSimpleMessageBox(FlagsFor(icon), c.c_str(), t.c_str(), nullptr) == 0)
        return;
    std::fprintf(stderr, "%s: %s\n", c.c_str(), t.c_str());
    std::fflush(stderr);
}

} // namespace port::os
