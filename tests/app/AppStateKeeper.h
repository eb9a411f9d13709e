// The shell's process-wide state put back as a test found it.
#pragma once

namespace AppTest {

// While it lives the test may change the plain fields of AppState (sizes, offsets, flags,
// counters, the pointer's hide timer) and ask the program to end; its end puts the fields back
// and, when no request was pending at its start, forgets the request. The window, System and VM
// slots are left to whoever made them.
class AppStateKeeper {
public:
    AppStateKeeper();
    ~AppStateKeeper();
    AppStateKeeper(const AppStateKeeper&) = delete;
    AppStateKeeper& operator=(const AppStateKeeper&) = delete;

private:
    int windowWidth, windowHeight, screenWidth, screenHeight;
    float offsetX, offsetY;
    bool refreshInRange, vsync, vsyncAsked, twoStep, skipRender, quit;
    int renderedFrames, fps, updateCount;
    int cursorCountdown, lastCursorX, lastCursorY, printScreenFrames;
    bool requested;
};

} // namespace AppTest
