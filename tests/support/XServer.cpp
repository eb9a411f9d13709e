/*
 * Starts Xvfb or Xorg as a child process and acts on its windows as a separate X client. Both
 * constructors check what they need and go through Start, which learns the display number from a
 * pipe and stores it in name_. Each window operation opens a connection of its own to name_, looks
 * the window up by process id, acts and closes again, so no Xlib state is kept between calls. The
 * child's id is in pid_, which ending or killing the server resets to -1.
 */
#include "tests/support/XServer.h"

#include "tests/support/TempDir.h"
#include "tests/support/ToolCommand.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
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
    // True asks only for an atom that already exists. If there is none, no client has named the
    // property and no window can carry it.
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None) return 0;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    ::Window found = 0;
    // Only direct children of the root are looked at, so a window that a window manager has put
    // inside a frame would not be found.
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Xlib hands over format 32 items as unsigned long, even where that has 64 bits, hence the
        // cast below. Type, format and count are checked before data is read.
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
    // The handler holds for the whole process and stays set afterwards. Xlib's default one would
    // exit the test on the first error.
    XSetErrorHandler(IgnoreError);
    const ::Window window = WindowOf(display, pid);
    if (window) act(display, window);
    // Waits until the server has handled the requests, so their effect is there when the caller
    // goes on. The result says only that the window was found, not that the action succeeded.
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
    // The event is sent to the window itself, so it does not depend on the keyboard focus; the
    // program can tell it from real input by its send_event flag.
    XSendEvent(display, window, True, press ? KeyPressMask : KeyReleaseMask, &event);
}

// The monitor section of one mode of the usual blanking, whose sync ranges admit that mode
// alone: the server's own default modes would offer the game sizes a monitor may lack.
std::string MonitorOf(const DummyScreen& m) {
    // For 1920x1080 at 60 Hz the totals are 2200 and 1125, which gives a pixel clock of 148.5 MHz
    // and a line rate of 67.5 kHz. The ranges then become 67.450-67.550 kHz and 59.90-60.10 Hz.
    const int hTotal = m.width + 280, vTotal = m.height + 45;
    const double pixelMHz = double(hTotal) * vTotal * m.hz / 1e6;
    const double lineKHz = pixelMHz * 1000 / hTotal;
    char text[512];
    std::snprintf(text, sizeof text,
                  "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync %.3f-%.3f\n"
                  "  VertRefresh %.2f-%.2f\n"
                  "  Modeline \"screen\" %.3f %d %d %d %d %d %d %d %d +hsync +vsync\n"
                  "EndSection\n",
                  lineKHz - 0.05, lineKHz + 0.05, m.hz - 0.1, m.hz + 0.1, pixelMHz, m.width,
                  m.width + 88, m.width + 132, hTotal, m.height, m.height + 4, m.height + 9,
                  vTotal);
    return text;
}

} // namespace

XServer::XServer(const std::string& screen) {
    if (!IsOnPath("Xvfb")) {
        why_ = "Xvfb is not installed (scripts/install-deps.sh installs it)";
        return;
    }
    Start("Xvfb", {"-screen", "0", screen, "-nolisten", "tcp"});
}

XServer::XServer(const DummyScreen& screen) {
    if (!IsOnPath("Xorg") || access("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) != 0) {
        why_ = "Xorg with the dummy video driver is not installed (scripts/install-deps.sh "
               "installs xserver-xorg-video-dummy)";
        return;
    }
    // Xorg reads a configuration from anywhere only for root.
    if (geteuid() != 0) {
        why_ = "Xorg takes a configuration of the test's own only when the test runs as root";
        return;
    }
    folder_ = std::make_unique<TempDir>();
    std::ofstream config(folder_->File("xorg.conf"));
    config << "Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\n"
              "  Option \"AutoAddGPU\" \"false\"\n  Option \"DontVTSwitch\" \"true\"\n"
              "EndSection\n"
              "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n"
              "  VideoRam 131072\nEndSection\n"
           << MonitorOf(screen)
           << "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n"
              "  Monitor \"monitor\"\n  DefaultDepth 24\n  SubSection \"Display\"\n"
              "    Depth 24\n    Modes \"screen\"\n    Virtual "
           << screen.width << " " << screen.height << "\n  EndSubSection\nEndSection\n";
    // Closing flushes the text, so a failed write shows in the stream's state below, and Xorg
    // finds the file complete.
    config.close();
    if (!config) {
        why_ = "the Xorg configuration could not be written";
        return;
    }
    // The folder stays empty, so that the directory given with -configdir adds nothing to the
    // configuration above.
    mkdir(folder_->File("conf.d").c_str(), 0700);
    Start("Xorg",
          {"-config", folder_->File("xorg.conf"), "-configdir", folder_->File("conf.d"), "-logfile",
           folder_->File("xorg.log"), "-nolisten", "tcp", "-noreset", "-novtswitch"});
}

bool XServer::Start(const std::string& program, std::vector<std::string> args) {
    int ready[2];
    // Both ends close by themselves in the server; only the copy made as descriptor 3 survives
    // there.
    if (pipe2(ready, O_CLOEXEC) != 0) {
        why_ = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    // The server picks a free display number itself and writes it to the descriptor once it
    // takes clients.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy is made before the standard descriptors are opened: if the test runs with one of
    // those closed, the pipe may have taken its number, and the open would replace it.
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    args.insert(args.begin(), {program, "-displayfd", "3"});
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this end still open here, the read below would never see the end of the pipe when the
    // server dies early.
    close(ready[1]);
    if (rc != 0) {
        pid_ = -1;
        close(ready[0]);
        why_ = program + " could not be started: " + std::strerror(rc);
        return false;
    }
    std::string number;
    // Reads up to the newline, the pipe's end or a minute without a byte. "17" and a newline make
    // the name ":17".
    for (;;) {
        pollfd p{ready[0], POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) break;
        char c = 0;
        if (read(ready[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(ready[0]);
    // No digits means that the server ended or stayed silent; End covers both, since it reaps a
    // dead child as well as a running one.
    if (number.empty()) {
        why_ = program + " did not start";
        End();
        return false;
    }
    name_ = ":" + number;
    return true;
}

XServer::~XServer() {
    End();
}

bool XServer::End() {
    // Resets pid_, so End, Kill and the destructor may follow one another in any order.
    EndChild(pid_);
    return true;
}

void XServer::Stop() {
    // pid_ is kept, since the server still has to be reaped. A stopped process does not act on
    // SIGTERM, so End after this waits its full half minute before SIGKILL, while Kill works at
    // once.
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
        // The state field holds the modifiers as they were just before the event: none when Alt
        // goes down, Alt for the rest, its own release included.
        SendKey(display, window, XK_Alt_L, true, 0);
        SendKey(display, window, XK_Return, true, Mod1Mask);
        SendKey(display, window, XK_Return, false, Mod1Mask);
        SendKey(display, window, XK_Alt_L, false, Mod1Mask);
    });
}

bool XServer::PlaceOf(pid_t pid, WindowPlace& place, std::string* why) const {
    return OnWindowOf(name_, pid, why, [&](Display* display, ::Window window) {
        XWindowAttributes attributes{};
        ::Window child = 0;
        if (!XGetWindowAttributes(display, window, &attributes)) return;
        // The attributes give a position relative to the parent window, so the window's own corner
        // (0, 0) is translated to the root's coordinates instead.
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &place.x, &place.y,
                              &child);
        place.width = attributes.width;
        place.height = attributes.height;
    });
}

bool XServer::PlaceWindowOf(pid_t pid, const WindowPlace& place, std::string* why) const {
    return OnWindowOf(name_, pid, why, [&](Display* display, ::Window window) {
        // Width and height must be above zero: X answers a zero with an error, which IgnoreError
        // swallows.
        XMoveResizeWindow(display, window, place.x, place.y, unsigned(place.width),
                          unsigned(place.height));
    });
}

bool XServer::FocusOn(pid_t pid, std::string* why) const {
    return OnWindowOf(name_, pid, why, [](Display* display, ::Window window) {
        // If the window later goes away, the focus reverts to the window under the pointer rather
        // than to none.
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    });
}

bool XServer::MovePointerTo(int x, int y, std::string* why) const {
    Display* display = XOpenDisplay(name_.c_str());
    if (!display) {
        if (why) *why = "the display " + name_ + " could not be opened";
        return false;
    }
    // With None as the source window the move is unconditional and the four zeros have no effect;
    // x and y count from the root's top-left corner.
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

bool XServer::Picture(ScreenPicture& picture, std::string* why) const {
    Display* display = XOpenDisplay(name_.c_str());
    if (!display) {
        if (why) *why = "the display " + name_ + " could not be opened";
        return false;
    }
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, unsigned(width),
                              unsigned(height), AllPlanes, ZPixmap);
    if (image) {
        picture.width = width;
        picture.height = height;
        // Rows follow one another without padding, the layout ScreenPicture::At relies on: in a
        // picture 100 wide, pixel (5, 2) is at index 205.
        picture.pixels.resize(std::size_t(width) * std::size_t(height));
        // XGetPixel copes with the image's byte order and row padding. The mask drops what lies
        // above the 24 colour bits, so 0xFF102030 and 0x00102030 compare equal.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
                    std::uint32_t(XGetPixel(image, x, y)) & 0xFFFFFFu;
        XDestroyImage(image);
    } else if (why) {
        *why = "the screen's picture could not be read";
    }
    XCloseDisplay(display);
    // The image is already freed here; the pointer is only compared with null, not followed.
    return image != nullptr;
}

} // namespace TestSupport
