/*
 * Checks how WindowModeSwitch moves between window and full screen, using a fake display that logs
 * the calls made on it. A test seeds an AppState and the fake, calls SetMode or Toggle, then
 * compares the return value, the logged calls and the values left in the state. The order of the
 * log matters: the screen size has to be set before the mode is changed or toggled. The picture is
 * 1280x720 throughout, so a larger full screen shows up as offsets that centre it, and a window
 * has none.
 */
#include "app/WindowModeSwitch.h"
#include "app/AppState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The graphics object as the switch sees it, with a log of what was asked of it.
class FakeDisplay final : public WindowModeSwitch::Display {
public:
    bool fullScreen = false;
    // What the display really has, kept apart from AppState::vsync so that a test can make the two
    // differ and see which one wins.
    bool vsync = false;
    bool refusesVSync = false;
    bool toggleFails = false;
    // A display that offers no mode of the size asked: full screen at the desktop's size, or,
    // without one (0), none at all.
    bool offersEveryMode = true;
    // Read only when offersEveryMode is false. A zero width alone means that there is no desktop
    // mode; the height is not looked at.
    int desktopWidth = 0, desktopHeight = 0;
    std::vector<std::string> log;

    bool IsFullScreen() override { return fullScreen; }
    bool IsVSync() override { return vsync; }
    void SetScreenSize(int w, int h) override {
        log.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
    }
    bool SetDisplayMode(bool full, bool sync) override {
        // The log holds what was asked, not what was granted: with refusesVSync set, a call can
        // log "mode full vsync" and still leave vsync false.
        log.push_back(std::string("mode ") + (full ? "full" : "window") + (sync ? " vsync" : ""));
        fullScreen = full;
        vsync = sync && !refusesVSync;
        return true;
    }
    // The size comes in through w and h and goes out the same way. It is left alone when the mode
    // exists, and overwritten with the desktop's when it does not: 1280x720 asked on a 1920x1080
    // desktop comes back as 1920x1080.
    bool FullScreenSize(int& w, int& h) override {
        if (offersEveryMode) return true;
        if (desktopWidth == 0) return false;
        w = desktopWidth;
        h = desktopHeight;
        return true;
    }
    bool ToggleFullScreen() override {
        // Logged before the failure check, so a toggle that fails still leaves its entry and a
        // test can see what was done after it.
        log.push_back("toggle");
        if (toggleFails) return false;
        fullScreen = !fullScreen;
        return true;
    }
};

// The situation before the call. The vsync value goes into both the state and the display, so the
// two agree at the start, while fullScreen goes into the display alone.
struct Start {
    // Matters for a window only: with false here, the windowed row loses its vertical sync and the
    // full screen row keeps it.
    bool refreshInRange;
    bool fullScreen;
    bool vsync;
    bool twoStep;
    int screenWidth, screenHeight;
};

struct Expect {
    std::vector<std::string> log; // empty: nothing was done
    bool vsync;
    bool twoStep;
    // Half of what the screen has beyond the picture: (1920 - 1280) / 2 = 320 and (1080 - 720) / 2
    // = 180. In a window both are 0.
    float offsetX, offsetY;
    // The size as requested, even when the window is given another: the 1920x1080 windowed row
    // logs "size 1280x720" and still expects 1920x1080 here.
    int screenWidth, screenHeight;
};

TEST(WindowModeSwitch, SetWindowModeTable) {
    struct Case {
        const char* what;
        Start start;
        // The braces in the rows give width, height, full screen, vertical sync and two-step, in
        // that order.
        WindowModeSwitch::Request request;
        Expect expect;
        // Last and with a default, so that a row names it only when the display is to refuse.
        bool refusesVSync = false;
    } cases[] = {
        {"75 Hz windowed drops vertical sync",
         {false, true, true, false, 1280, 720},
         {1280, 720, false, true, false},
         {{"size 1280x720", "mode window"}, false, false, 0, 0, 1280, 720}},
        {"75 Hz full screen keeps it",
         {false, false, false, false, 1280, 720},
         {1280, 720, true, true, false},
         {{"size 1280x720", "mode full vsync"}, true, false, 0, 0, 1280, 720}},
        {"60 Hz windowed keeps it",
         {true, false, false, false, 1280, 720},
         {1280, 720, false, true, false},
         {{"size 1280x720", "mode window vsync"}, true, false, 0, 0, 1280, 720}},
        {"double-update mode drops it",
         {true, false, true, false, 1280, 720},
         {1280, 720, true, true, true},
         {{"size 1280x720", "mode full"}, false, true, 0, 0, 1280, 720}},
        {"1920x1080 full screen letterboxes the picture",
         {true, false, false, false, 1280, 720},
         {1920, 1080, true, false, false},
         {{"size 1920x1080", "mode full"}, false, false, 320, 180, 1920, 1080}},
        {"windowed at another size keeps the window's frame",
         {true, true, false, false, 1920, 1080},
         {1920, 1080, false, false, false},
         {{"size 1280x720", "mode window"}, false, false, 0, 0, 1920, 1080}},
        {"unchanged arguments do nothing",
         {true, true, true, false, 1920, 1080},
         {1920, 1080, true, true, false},
         {{}, true, false, 0, 0, 1920, 1080}},
        {"a repeat of a call whose vsync was dropped does nothing",
         {false, false, false, false, 1280, 720},
         {1280, 720, false, true, false},
         {{}, false, false, 0, 0, 1280, 720}},
        {"vertical sync the display refuses is not recorded",
         {true, false, false, false, 1280, 720},
         {1280, 720, true, true, false},
         {{"size 1280x720", "mode full vsync"}, false, false, 0, 0, 1280, 720},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppState state;
        state.refreshInRange = c.start.refreshInRange;
        state.vsync = c.start.vsync;
        state.twoStep = c.start.twoStep;
        state.screenWidth = c.start.screenWidth;
        state.screenHeight = c.start.screenHeight;
        FakeDisplay display;
        display.fullScreen = c.start.fullScreen;
        display.vsync = c.start.vsync;
        display.refusesVSync = c.refusesVSync;

        bool applied = WindowModeSwitch::SetMode(state, display, c.request);
        // The return value has to agree with the log: true when the display was called, false when
        // the request matched what was already set.
        EXPECT_EQ(applied, !c.expect.log.empty());
        EXPECT_EQ(display.log, c.expect.log);
        EXPECT_EQ(state.vsync, c.expect.vsync);
        EXPECT_EQ(state.twoStep, c.expect.twoStep);
        // The offsets are not seeded from the row, so one that does nothing expects them as
        // AppState starts them. That is why the unchanged 1920x1080 full screen row has 0 and not
        // 320.
        EXPECT_EQ(state.offsetX, c.expect.offsetX);
        EXPECT_EQ(state.offsetY, c.expect.offsetY);
        EXPECT_EQ(state.screenWidth, c.expect.screenWidth);
        EXPECT_EQ(state.screenHeight, c.expect.screenHeight);

        // Whatever was applied, the same call again changes nothing.
        display.log.clear();
        // After a refusal the state records no vertical sync while the request still asks for it,
        // so the two go on differing and a repeat is not expected to be idle.
        if (!c.refusesVSync) {
            EXPECT_FALSE(WindowModeSwitch::SetMode(state, display, c.request));
            EXPECT_TRUE(display.log.empty());
        }
    }
}

// On a display at another rate a window gets no vertical sync: asked for, the loop paces in the
// display's place at 60 a second; turned off by the script, the game keeps its 16 ms passes,
// though the display is set as it was.
TEST(WindowModeSwitch, WhatTheScriptAsksOfVerticalSyncIsKeptForThePacing) {
    AppState state;
    state.screenWidth = 1280;
    state.screenHeight = 720;
    state.vsyncAsked = true; // as the game starts
    FakeDisplay display;
    WindowModeSwitch::Request request;
    request.width = 1280;
    request.height = 720;
    request.vsync = false;
    // False means only that the display was not touched. The wish in vsyncAsked has to be stored
    // even on this path, or the next check would still see the true set above.
    EXPECT_FALSE(WindowModeSwitch::SetMode(state, display, request)) << "nothing to change";
    EXPECT_FALSE(state.vsyncAsked);
    request.vsync = true;
    EXPECT_FALSE(WindowModeSwitch::SetMode(state, display, request)) << "vsync is dropped";
    EXPECT_TRUE(state.vsyncAsked);
    // The wish and the result part here: vsyncAsked is true, but vsync stays false because the
    // window does not get it.
    EXPECT_FALSE(state.vsync);
}

TEST(WindowModeSwitch, AltEnterTogglesAtTheScreenSize) {
    AppState state;
    state.screenWidth = 1920;
    state.screenHeight = 1080;
    FakeDisplay display;
    display.vsync = true;

    EXPECT_TRUE(WindowModeSwitch::Toggle(state, display));
    EXPECT_TRUE(display.fullScreen);
    EXPECT_EQ(display.log, (std::vector<std::string>{"size 1920x1080", "toggle"}));
    EXPECT_EQ(state.offsetX, 320);
    EXPECT_EQ(state.offsetY, 180);
    EXPECT_TRUE(state.vsync) << "read back from the display";

    display.log.clear();
    // Changed behind the switch's back, so the second toggle has to read the display again; a
    // value remembered from the first would leave state.vsync true.
    display.vsync = false;
    EXPECT_TRUE(WindowModeSwitch::Toggle(state, display));
    EXPECT_FALSE(display.fullScreen);
    EXPECT_EQ(display.log, (std::vector<std::string>{"size 1280x720", "toggle"}));
    EXPECT_EQ(state.offsetX, 0);
    EXPECT_EQ(state.offsetY, 0);
    EXPECT_FALSE(state.vsync);
}

TEST(WindowModeSwitch, FailedToggleKeepsTheFrameOfTheModeThatStays) {
    AppState state;
    state.screenWidth = 1920;
    state.screenHeight = 1080;
    state.vsync = true;
    FakeDisplay display;
    display.toggleFails = true;
    EXPECT_FALSE(WindowModeSwitch::Toggle(state, display));
    EXPECT_FALSE(display.fullScreen);
    // The full screen size is set before the toggle is tried, so a failure needs a third call that
    // puts the window's 1280x720 back.
    EXPECT_EQ(display.log, (std::vector<std::string>{"size 1920x1080", "toggle", "size 1280x720"}));
    EXPECT_EQ(state.offsetX, 0) << "a windowed picture is not offset";
    EXPECT_EQ(state.offsetY, 0);
    // The fake's own vsync is false here, so reading it back after the failed toggle would have
    // cleared this.
    EXPECT_TRUE(state.vsync) << "untouched";
}

// A screen that offers no mode of the picture's size (one mode only, or none to change to):
// full screen keeps the screen size asked, which the device shows centred on the desktop, and
// stays so when the same is asked again; without any full screen the window stays.
TEST(WindowModeSwitch, FullScreenWithoutTheModeKeepsTheScreenAsked) {
    AppState state;
    state.screenWidth = 1280;
    state.screenHeight = 720;
    FakeDisplay display;
    // From here the fake answers with the 1920x1080 desktop for any size. The switch must not take
    // that as the new screen size: the offsets would become 320 and 180 instead of 0.
    display.offersEveryMode = false;
    display.desktopWidth = 1920;
    display.desktopHeight = 1080;

    EXPECT_TRUE(WindowModeSwitch::Toggle(state, display));
    EXPECT_TRUE(display.fullScreen);
    EXPECT_EQ(display.log, (std::vector<std::string>{"size 1280x720", "toggle"}));
    EXPECT_EQ(state.offsetX, 0) << "the whole picture moves as one when it is presented";
    EXPECT_EQ(state.offsetY, 0);
    EXPECT_EQ(state.screenWidth, 1280);
    EXPECT_EQ(state.screenHeight, 720);

    display.log.clear();
    EXPECT_TRUE(WindowModeSwitch::Toggle(state, display));
    EXPECT_FALSE(display.fullScreen);
    EXPECT_EQ(state.offsetX, 0);

    // The scripts' SetWindowMode the same way, and its repeat does nothing; a screen larger
    // than the picture keeps its own bars inside it.
    struct Case {
        int width, height;
        float offsetX, offsetY;
    } cases[] = {{1280, 720, 0, 0}, {1600, 900, 160, 90}};
    for (const Case& c : cases) {
        AppState scripted;
        scripted.screenWidth = 1280;
        scripted.screenHeight = 720;
        // The display is shared by the cases, and the one before leaves it in full screen; each
        // has to start from a window.
        display.fullScreen = false;
        display.log.clear();
        const WindowModeSwitch::Request request{c.width, c.height, true, false, false};
        EXPECT_TRUE(WindowModeSwitch::SetMode(scripted, display, request));
        EXPECT_EQ(display.log, (std::vector<std::string>{"size " + std::to_string(c.width) + "x" +
                                                             std::to_string(c.height),
                                                         "mode full"}));
        EXPECT_EQ(scripted.offsetX, c.offsetX);
        EXPECT_EQ(scripted.offsetY, c.offsetY);
        display.log.clear();
        EXPECT_FALSE(WindowModeSwitch::SetMode(scripted, display, request));
        EXPECT_TRUE(display.log.empty());
    }
}

TEST(WindowModeSwitch, WithoutAnyFullScreenTheWindowStays) {
    // Two ways to have no usable full screen: with 0 the fake reports none, and with 1024 it
    // offers 1024x768, which is tall enough for the picture but narrower than its 1280.
    for (int desktopWidth : {0, 1024}) {
        SCOPED_TRACE(desktopWidth ? "a desktop smaller than the picture" : "no desktop mode");
        AppState state;
        state.screenWidth = 1280;
        state.screenHeight = 720;
        FakeDisplay display;
        display.offersEveryMode = false;
        display.desktopWidth = desktopWidth;
        display.desktopHeight = 768;
        // Capture has to begin before the toggle, and GetCapturedStderr ends it, so each pass of
        // the loop makes its own pair. The whole text is compared, so any further output would
        // fail the test.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(WindowModeSwitch::Toggle(state, display));
        EXPECT_EQ(
            testing::internal::GetCapturedStderr(),
            "kst: full screen is not available on this display; the game stays in a window\n");
        EXPECT_FALSE(display.fullScreen);
        // The refusal comes before any size or toggle call, so unlike a failed toggle there is
        // nothing to put back.
        EXPECT_TRUE(display.log.empty());
        EXPECT_EQ(state.screenWidth, 1280);
        EXPECT_EQ(state.offsetX, 0);
    }
}

} // namespace
