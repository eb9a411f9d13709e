/*
 * Copies the shell's plain state into members on construction and writes it back on destruction,
 * so a fixture that holds a keeper as a member takes the copy before its SetUp changes anything. A
 * field must be handled in both places, or a test's change to it reaches the next test.
 */
#include "tests/app/AppStateKeeper.h"

#include "app/AppState.h"
#include "app/QuitRequest.h"

namespace AppTest {

// The members have no initializers, so one left unassigned here would be written back as an
// indeterminate value.
AppStateKeeper::AppStateKeeper() {
    const AppState& app = GetAppState();
    windowWidth = app.windowWidth;
    windowHeight = app.windowHeight;
    screenWidth = app.screenWidth;
    screenHeight = app.screenHeight;
    offsetX = app.offsetX;
    offsetY = app.offsetY;
    refreshInRange = app.refreshInRange;
    vsync = app.vsync;
    vsyncAsked = app.vsyncAsked;
    twoStep = app.twoStep;
    skipRender = app.skipRender;
    quit = app.quit;
    renderedFrames = app.renderedFrames;
    fps = app.fps;
    updateCount = app.updateCount;
    cursorCountdown = app.cursorCountdown;
    lastCursorX = app.lastCursorX;
    lastCursorY = app.lastCursorY;
    printScreenFrames = app.printScreenFrames;
    // Kept apart from quit: a request already pending at the start must survive the destructor.
    requested = QuitRequest::IsRequested();
}

AppStateKeeper::~AppStateKeeper() {
    // Forgetting the request clears the quit flag, which is put back after it.
    if (!requested) QuitRequest::Reset();
    AppState& app = GetAppState();
    app.windowWidth = windowWidth;
    app.windowHeight = windowHeight;
    app.screenWidth = screenWidth;
    app.screenHeight = screenHeight;
    app.offsetX = offsetX;
    app.offsetY = offsetY;
    app.refreshInRange = refreshInRange;
    app.vsync = vsync;
    app.vsyncAsked = vsyncAsked;
    app.twoStep = twoStep;
    app.skipRender = skipRender;
    // If quit was true with no request pending, Reset has just made it false and this makes it
    // true again.
    app.quit = quit;
    app.renderedFrames = renderedFrames;
    app.fps = fps;
    app.updateCount = updateCount;
    app.cursorCountdown = cursorCountdown;
    app.lastCursorX = lastCursorX;
    app.lastCursorY = lastCursorY;
    app.printScreenFrames = printScreenFrames;
}

} // namespace AppTest
