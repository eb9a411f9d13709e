#include "port/os/FullScreenCover.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace port::os {

namespace {

// The window a running window manager names as its own on the root window, or 0. A manager
// that ended leaves its root property naming a window that no longer says so itself.
::Window ManagerCheckWindow(::Display* display, ::Window window) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return 0;
    ::Window named = 0;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                           &after, &data) == Success &&
        type == XA_WINDOW && format == 32 && items == 1)
        named = ::Window(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return named;
}

bool WindowManagerRuns(::Display* display) {
    const ::Window root = DefaultRootWindow(display);
    const ::Window named = ManagerCheckWindow(display, root);
    // Asking a window that is gone is refused; the error handler in place survives that.
    return named != 0 && ManagerCheckWindow(display, named) == named;
}

} // namespace

void CoverDisplayWhereNoWindowManagerDoes(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    ::Display* display = info.info.x11.display;
    if (WindowManagerRuns(display)) return;
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &bounds) != 0) return;
    XMoveResizeWindow(display, info.info.x11.window, bounds.x, bounds.y, unsigned(bounds.w),
                      unsigned(bounds.h));
    XRaiseWindow(display, info.info.x11.window);
    XFlush(display);
}

} // namespace port::os
