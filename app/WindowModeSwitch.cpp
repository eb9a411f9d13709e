#include "app/WindowModeSwitch.h"

#include "app/AppState.h"
#include "platform/gfx/IGraphics.h"

#include <cstdio>

namespace {

// Offsets and the graphics object's screen size of a mode.
void Frame(const AppState& state, bool fullScreen, int screenWidth, int screenHeight,
           WindowModeSwitch::Plan& plan) {
    if (fullScreen) {
        plan.offsetX = float(screenWidth - state.windowWidth) * 0.5f;
        plan.offsetY = float(screenHeight - state.windowHeight) * 0.5f;
        plan.displayWidth = screenWidth;
        plan.displayHeight = screenHeight;
    } else {
        plan.offsetX = 0;
        plan.offsetY = 0;
        plan.displayWidth = state.windowWidth;
        plan.displayHeight = state.windowHeight;
    }
}

// Whether full screen can show a screen of width x height, or false, with one line, where the
// display has none that holds it. A display without a mode of that size shows it centred on
// the desktop at its own size (the device presents it so): the whole picture, the renderer's
// scene with the documents, moves as one, and the game keeps the screen size it asked for.
bool ShownFullScreen(const AppState& state, WindowModeSwitch::Display& display, int width,
                     int height) {
    int shownWidth = width, shownHeight = height;
    if (width >= state.windowWidth && height >= state.windowHeight &&
        display.FullScreenSize(shownWidth, shownHeight) && shownWidth >= width &&
        shownHeight >= height)
        return true;
    std::fputs("kst: full screen is not available on this display; the game stays in a window\n",
               stderr);
    return false;
}

void ApplyFrame(AppState& state, WindowModeSwitch::Display& display,
                const WindowModeSwitch::Plan& plan) {
    state.offsetX = plan.offsetX;
    state.offsetY = plan.offsetY;
    display.SetScreenSize(plan.displayWidth, plan.displayHeight);
}

} // namespace

bool WindowModeSwitch::GraphicsDisplay::IsFullScreen() {
    return m_graphics.IsFullScreen();
}
bool WindowModeSwitch::GraphicsDisplay::IsVSync() {
    return m_graphics.IsVSync();
}
void WindowModeSwitch::GraphicsDisplay::SetScreenSize(int width, int height) {
    m_graphics.SetScreenSize(width, height);
}
bool WindowModeSwitch::GraphicsDisplay::SetDisplayMode(bool fullScreen, bool vsync) {
    return m_graphics.SetDisplayMode(fullScreen, vsync);
}
bool WindowModeSwitch::GraphicsDisplay::ToggleFullScreen() {
    return m_graphics.ToggleFullScreen();
}
bool WindowModeSwitch::GraphicsDisplay::FullScreenSize(int& width, int& height) {
    return m_graphics.FullScreenSize(width, height);
}

WindowModeSwitch::Plan WindowModeSwitch::PlanMode(const AppState& state, bool fullScreenNow,
                                                  const Request& request) {
    Plan plan;
    plan.fullScreen = request.fullScreen;
    plan.twoStep = request.twoStep;
    plan.vsync = request.vsync && !request.twoStep && (request.fullScreen || state.refreshInRange);
    plan.screenWidth = request.width;
    plan.screenHeight = request.height;
    Frame(state, request.fullScreen, request.width, request.height, plan);
    // Compared with the vertical sync the request comes to, not the one asked for: a dropped
    // vsync would otherwise make every repeat of the same call reset the display again.
    plan.change = plan.vsync != state.vsync || plan.twoStep != state.twoStep ||
                  request.width != state.screenWidth || request.height != state.screenHeight ||
                  request.fullScreen != fullScreenNow;
    return plan;
}

bool WindowModeSwitch::SetMode(AppState& state, Display& display, const Request& asked) {
    Request request = asked;
    // What the script wants of the pacing, even where the display stays as it was.
    state.vsyncAsked = asked.vsync;
    if (request.fullScreen && !ShownFullScreen(state, display, request.width, request.height))
        request.fullScreen = false;
    Plan plan = PlanMode(state, display.IsFullScreen(), request);
    if (!plan.change) return false;
    state.vsync = plan.vsync;
    state.screenWidth = plan.screenWidth;
    state.screenHeight = plan.screenHeight;
    ApplyFrame(state, display, plan);
    // A refused mode still leaves the new size and offsets: the scripts asked for them.
    display.SetDisplayMode(plan.fullScreen, plan.vsync);
    state.vsync = display.IsVSync();
    state.twoStep = plan.twoStep;
    return true;
}

bool WindowModeSwitch::Toggle(AppState& state, Display& display) {
    bool fullScreen = display.IsFullScreen();
    if (!fullScreen && !ShownFullScreen(state, display, state.screenWidth, state.screenHeight))
        return false;
    Plan plan;
    Frame(state, !fullScreen, state.screenWidth, state.screenHeight, plan);
    ApplyFrame(state, display, plan);
    if (!display.ToggleFullScreen()) {
        // Still in the old mode: a picture offset for full screen would sit off-centre in the
        // window, so the old mode's frame comes back.
        Frame(state, fullScreen, state.screenWidth, state.screenHeight, plan);
        ApplyFrame(state, display, plan);
        return false;
    }
    state.vsync = display.IsVSync();
    return true;
}
