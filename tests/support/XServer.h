#pragma once
// An X server of the test's own (Xvfb, virtual: nothing is shown), and a small client of the
// test's own on it, to do to a program's window what other clients and the user do.

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestSupport {

class TempDir;

// A screen as a desktop user's monitor shows it, for Xorg with the dummy video driver: one mode
// (no other to change to), at its refresh rate.
struct DummyScreen {
    int width = 1920, height = 1080, hz = 60;
};

// A window's place on its screen.
struct WindowPlace {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowPlace&) const = default;
    // "X,Y WIDTHxHEIGHT", for a test's message.
    std::string Text() const {
        return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
               std::to_string(height);
    }
};

// What the screen shows, one 0xRRGGBB value a pixel, rows top first.
struct ScreenPicture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const {
        return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
};

class XServer {
public:
    // Starts Xvfb with one screen of `screen` (WIDTHxHEIGHTxDEPTH) on a display number free now,
    // and waits until it takes clients.
    explicit XServer(const std::string& screen);
    // Starts Xorg with the dummy video driver on `screen`, with no window manager, and waits
    // until it takes clients. Its refresh rate is what the video library reads, while nothing
    // waits for its retrace.
    explicit XServer(const DummyScreen& screen);
    // Ends the server if it still runs.
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Empty once the server runs; else why it does not (no Xvfb installed, it failed).
    const std::string& Why() const { return why_; }
    // The display's name, as DISPLAY takes it (":N").
    const std::string& Name() const { return name_; }

    // Ends the server, as logging out of the session does; true once it has ended.
    bool End();
    // Stops the server where it stands, as a server that hangs: its clients' requests wait.
    void Stop();
    // Kills the server, as a crash does: its connections close at once, whatever it was doing,
    // stopped or not.
    void Kill();

    // The top-level window of process `pid` (by its _NET_WM_PID), destroyed by this client; false,
    // with the reason in *why, when it was not found.
    bool DestroyWindowOf(pid_t pid, std::string* why) const;
    // Alt+Enter typed into the top-level window of process `pid`, given the keyboard first.
    bool TypeAltEnterInto(pid_t pid, std::string* why) const;
    // Where the top-level window of process `pid` is on the screen.
    bool PlaceOf(pid_t pid, WindowPlace& place, std::string* why) const;
    // Whether that window is at `wanted`, with where it is in `place`.
    bool IsAt(pid_t pid, const WindowPlace& wanted, WindowPlace& place, std::string* why) const {
        return PlaceOf(pid, place, why) && place == wanted;
    }
    // What the screen shows now (the root window's picture).
    bool Picture(ScreenPicture& picture, std::string* why) const;
    // The top-level window of process `pid` moved and sized to `place`, as a window manager or
    // the user does with no regard for the size the program asked.
    bool PlaceWindowOf(pid_t pid, const WindowPlace& place, std::string* why) const;
    // The keyboard given to the top-level window of process `pid`, as a click on it does.
    bool FocusOn(pid_t pid, std::string* why) const;
    // The pointer put at (x, y) on the screen, as the user moves the mouse there.
    bool MovePointerTo(int x, int y, std::string* why) const;

private:
    bool Start(const std::string& program, std::vector<std::string> args);

    std::unique_ptr<TempDir> folder_; // Xorg's configuration and log
    std::string why_;
    std::string name_;
    pid_t pid_ = -1;
};

} // namespace TestSupport
