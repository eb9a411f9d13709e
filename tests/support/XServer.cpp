#include "tests/support/XServer.h"

#include "tests/support/ToolCommand.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TestSupport {
namespace {

// This client's own errors (a window gone in between) are answers, not the end of the test.
int IgnoreError(Display*, XErrorEvent*) {
    return 0;
}

// The top-level window whose _NET_WM_PID is pid, or 0.
::Window WindowOf(Display* display, pid_t pid) {
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None) return 0;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    ::Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type,
                               &format, &items, &after, &data) == Success &&
            type == XA_CARDINAL && format == 32 && items == 1 &&
            pid_t(*reinterpret_cast<unsigned long*>(data)) == pid)
            found = children[i];
        if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
}

// Opens the display and runs `act` on the window of `pid`.
template <typename Act>
bool OnWindowOf(const std::string& name, pid_t pid, std::string* why, Act act) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) {
        if (why) *why = "the display " + name + " could not be opened";
        return false;
    }
    XSetErrorHandler(IgnoreError);
    const ::Window window = WindowOf(display, pid);
    if (window) act(display, window);
    XSync(display, False);
    XCloseDisplay(display);
    if (!window && why) *why = "no window of process " + std::to_string(pid) + " on " + name;
    return window != 0;
}

void SendKey(Display* display, ::Window window, KeySym symbol, bool press, unsigned state) {
    XKeyEvent key{};
    key.type = press ? KeyPress : KeyRelease;
    key.display = display;
    key.window = window;
    key.root = DefaultRootWindow(display);
    key.subwindow = None;
    key.time = CurrentTime;
    key.same_screen = True;
    key.state = state;
    key.keycode = XKeysymToKeycode(display, symbol);
    XEvent event{};
    event.xkey = key;
    XSendEvent(display, window, True, press ? KeyPressMask : KeyReleaseMask, &event);
}

} // namespace

XServer::XServer(const std::string& screen) {
    if (!IsOnPath("Xvfb")) {
        why_ = "Xvfb is not installed (scripts/install-deps.sh installs it)";
        return;
    }
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        why_ = std::string("no pipe: ") + std::strerror(errno);
        return;
    }
    // Xvfb picks a free display number itself and writes it to the descriptor once it takes
    // clients.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string args[] = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(),
                    args[5].data(), args[6].data(), args[7].data(), nullptr};
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    if (rc != 0) {
        pid_ = -1;
        close(ready[0]);
        why_ = std::string("Xvfb could not be started: ") + std::strerror(rc);
        return;
    }
    std::string number;
    for (;;) {
        pollfd p{ready[0], POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) break;
        char c = 0;
        if (read(ready[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(ready[0]);
    if (number.empty()) {
        why_ = "Xvfb did not start";
        End();
        return;
    }
    name_ = ":" + number;
}

XServer::~XServer() {
    End();
}

bool XServer::End() {
    EndChild(pid_);
    return true;
}

void XServer::Stop() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

void XServer::Kill() {
    KillChild(pid_);
}

bool XServer::DestroyWindowOf(pid_t pid, std::string* why) const {
    return OnWindowOf(name_, pid, why,
                      [](Display* display, ::Window window) { XDestroyWindow(display, window); });
}

bool XServer::TypeAltEnterInto(pid_t pid, std::string* why) const {
    return OnWindowOf(name_, pid, why, [](Display* display, ::Window window) {
        SendKey(display, window, XK_Alt_L, true, 0);
        SendKey(display, window, XK_Return, true, Mod1Mask);
        SendKey(display, window, XK_Return, false, Mod1Mask);
        SendKey(display, window, XK_Alt_L, false, Mod1Mask);
    });
}

} // namespace TestSupport
