#pragma once
// A Wayland compositor of the test's own (weston, shown in a window of a virtual X server: its
// headless back end has no seat, and the window system's Wayland code cannot do without one),
// with its socket in a runtime folder of its own, so that compositors of tests run side by side
// never meet.

#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <string>
#include <sys/types.h>

namespace TestSupport {

class WaylandServer {
public:
    // Starts weston on the X server `x` and waits until it takes clients. Its output is
    // `width` x `height` where given (a window of that size at the X screen's top-left corner),
    // weston's own default size otherwise.
    explicit WaylandServer(const XServer& x, int width = 0, int height = 0);
    // Ends the compositor if it still runs.
    ~WaylandServer();
    WaylandServer(const WaylandServer&) = delete;
    WaylandServer& operator=(const WaylandServer&) = delete;

    // Empty once the compositor runs; else why it does not (no weston installed, it failed).
    const std::string& Why() const { return why_; }
    // The display's socket by its full path, as WAYLAND_DISPLAY takes it.
    const std::string& Name() const { return name_; }

    // Ends the compositor, as logging out of the session does.
    void End();

private:
    TempDir runtime_;
    std::string why_;
    std::string name_;
    pid_t pid_ = -1;
};

} // namespace TestSupport
