#include "port/os/DisplayWatch.h"

#include "port/os/Window.h"
#include "port/os/WriteWithoutWaiting.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <wayland-client-core.h>

#include <atomic>
#include <cstring>

namespace port::os {
namespace {

std::atomic<void (*)()> g_onLost{nullptr};
std::atomic<XID> g_window{0};
std::atomic<bool> g_lost{false};
std::atomic<wl_display*> g_wayland{nullptr};

constexpr char kConnectionClosed[] =
    "kst: the display was lost: its connection closed; ending the game\n";

void Lost(const char* line) {
    if (g_lost.exchange(true)) return;
    WriteWithoutWaiting(2, line, std::strlen(line));
    if (void (*onLost)() = g_onLost.load()) onLost();
}

// A refused request. The game's window named as no window (or nothing to draw into) means it is
// gone from the display; any other refusal (a screen configuration that changed under a
// full-screen window, the focus given to a window not yet shown) leaves the game as it was.
int OnProtocolError(::Display*, XErrorEvent* error) {
    const bool noSuchWindow = error->error_code == BadWindow || error->error_code == BadDrawable;
    if (noSuchWindow && error->resourceid != 0 && error->resourceid == g_window.load())
        Lost("kst: the display was lost: the game's window was taken off it; ending the game\n");
    return 0;
}

// The connection is gone; every later call on it does nothing. The library reports it holding
// the display's lock for this thread, kept for an exit() that no longer comes: let go, so that
// the other threads' calls on the display return instead of waiting for ever.
int OnConnectionLost(::Display* d) {
    XUnlockDisplay(d);
    Lost(kConnectionClosed);
    return 0;
}

// The window system answers a Wayland connection that closed (the compositor ended) with a quit
// event, as if the session asked: the connection's own error tells the two apart.
int SDLCALL OnQuitEvent(void*, SDL_Event* event) {
    wl_display* display = g_wayland.load();
    if (event->type == SDL_QUIT && display && wl_display_get_error(display) != 0)
        Lost(kConnectionClosed);
    return 0;
}

// In place of the library's exit(): the game ends in order from here. The window system's second
// connection keeps the library's default; the message loop stops using it once the display is
// lost (see MessageQueue), and should it be used all the same, the exit() meets the program's
// own watch (QuitRequest::GameThreadRuns).
void KeepRunning(::Display*, void*) {}

} // namespace

void JudgeRefusedRequests() {
    XSetErrorHandler(OnProtocolError);
}

bool IsDisplayLost() {
    return g_lost.load();
}

void WatchDisplay(const Window& window, void (*onLost)()) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window.Handle(), &info)) return;
    if (info.subsystem == SDL_SYSWM_WAYLAND) {
        g_onLost = onLost;
        g_wayland = info.info.wl.display;
        SDL_AddEventWatch(OnQuitEvent, nullptr);
        return;
    }
    if (info.subsystem != SDL_SYSWM_X11) return;
    g_onLost = onLost;
    g_window = info.info.x11.window;
    // After the window system's own set-up, which puts a handler of its own in front of the
    // program's (one that would first undo a full screen's display mode).
    XSetErrorHandler(OnProtocolError);
    XSetIOErrorHandler(OnConnectionLost);
    XSetIOErrorExitHandler(info.info.x11.display, KeepRunning, nullptr);
}

} // namespace port::os
