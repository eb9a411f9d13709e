#pragma once
// An X server of the test's own (Xvfb, virtual: nothing is shown), and a small client of the
// test's own on it, to do to a program's window what other clients and the user do.

#include <string>
#include <sys/types.h>

namespace TestSupport {

class XServer {
public:
    // Starts Xvfb with one screen of `screen` (WIDTHxHEIGHTxDEPTH) on a display number free now,
    // and waits until it takes clients.
    explicit XServer(const std::string& screen);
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

private:
    std::string why_;
    std::string name_;
    pid_t pid_ = -1;
};

} // namespace TestSupport
