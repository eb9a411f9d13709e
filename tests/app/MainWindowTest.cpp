/*
 * Tests the main window against the real SDL event queue: how it opens, which events close it, how
 * the pointer hides and how other threads reach it. Small builders make SDL events, which a test
 * either queues for PumpMessages to drain or hands straight to MainWndProc. The fixture opens a
 * window before each test and releases it afterwards, and the window and pointer state are read
 * back through the shared GetAppState().
 */
#include "app/MainWindow.h"
#include "app/AppState.h"
#include "port/os/Desktop.h"
#include "port/os/MessageQueue.h"
#include "port/os/Window.h"
#include "tests/app/AppStateKeeper.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

SDL_Event KeyDown(SDL_Keycode key, Uint16 mod) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    // The scancode is looked up from the keycode, so both fields name the same key whichever of
    // them the handler reads.
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event WindowEvent(Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    // The id is read when the event is built; with no window it is 0, which SDL gives to no
    // window.
    e.window.windowID = GetAppState().window ? GetAppState().window->Id() : 0;
    return e;
}

SDL_Event MouseMotion(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

SDL_Event Quit() {
    SDL_Event e{};
    e.type = SDL_QUIT;
    return e;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateMainWindow(1280, 720, "kst_trial", "Kestrel \x91\xcc\x8c\xb1\x94\xc5"))
            << SDL_GetError();
    }
    void TearDown() override {
        // The window goes before the shutdown, so its destruction still has the platform layer
        // under it.
        GetAppState().window.reset();
        port::os::Shutdown();
    }

    // True when the message loop would go on: a marker event comes back instead of the quit.
    static bool LoopGoesOn() {
        // Being static, the event type is registered once per process, however often the helper
        // runs.
        static const Uint32 marker = SDL_RegisterEvents(1);
        SDL_Event e{};
        e.type = marker;
        SDL_PushEvent(&e);
        SDL_Event got;
        // Events come out in order, so a quit queued earlier ends the loop before the marker is
        // reached; other events met on the way are dropped.
        while (port::os::GetMessage(got))
            if (got.type == marker) return true;
        return false;
    }

    // As a member it is built before SetUp and destroyed after TearDown, so it spans the window's
    // whole life.
    AppTest::AppStateKeeper keep_;
};

TEST_F(MainWindowTest, WindowOpensAtTheRequestedClientSize) {
    const AppState& app = GetAppState();
    ASSERT_TRUE(app.window);
    EXPECT_EQ(app.windowWidth, 1280);
    EXPECT_EQ(app.windowHeight, 720);
    int w = 0, h = 0;
    SDL_GetWindowSize(app.window->Handle(), &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_FALSE(SDL_GetWindowFlags(app.window->Handle()) & SDL_WINDOW_RESIZABLE);
    EXPECT_STREQ(SDL_GetWindowTitle(app.window->Handle()), "Kestrel 体験版");
    EXPECT_FALSE(SDL_IsTextInputActive()); // the input method starts closed
}

TEST_F(MainWindowTest, EachWayOfClosingEndsTheLoopAfterEarlierEvents) {
    const SDL_Event closers[] = {Quit(), WindowEvent(SDL_WINDOWEVENT_CLOSE),
                                 KeyDown(SDLK_F4, KMOD_LALT), KeyDown(SDLK_F4, KMOD_RALT)};
    for (const SDL_Event& closer : closers) {
        // A closer leaves its window destroyed, so the fixture's steps are rerun to give each one
        // a live window.
        TearDown();
        SetUp();
        // A few ordinary passes first, then the closing event.
        for (int i = 0; i < 3; ++i) {
            SDL_Event move = MouseMotion(10 * i, 10);
            SDL_PushEvent(&move);
        }
        // SDL_PushEvent takes a non-const pointer, hence the copy.
        SDL_Event e = closer;
        SDL_PushEvent(&e);
        EXPECT_EQ(PumpMessages(), 0) << closer.type;
        EXPECT_TRUE(GetAppState().window->IsDestroyed()) << closer.type;
    }
}

TEST_F(MainWindowTest, OtherKeysLeaveTheWindowOpen) {
    const SDL_Event keys[] = {
        KeyDown(SDLK_F4, KMOD_NONE),              // F4 without Alt
        KeyDown(SDLK_F4, KMOD_LALT | KMOD_LCTRL), // Ctrl+Alt is not the system key
        KeyDown(SDLK_F10, KMOD_NONE),
        KeyDown(SDLK_SPACE, KMOD_LALT), // would open a system menu elsewhere
        KeyDown(SDLK_RETURN, KMOD_LALT),
        KeyDown(SDLK_ESCAPE, KMOD_NONE),
    };
    for (const SDL_Event& key : keys) {
        MainWndProc(key);
        EXPECT_FALSE(GetAppState().window->IsDestroyed()) << key.key.keysym.sym;
        // The window standing is not enough: a handler could still have queued a quit, which this
        // would meet before its marker.
        EXPECT_TRUE(LoopGoesOn()) << key.key.keysym.sym;
    }
    MainWndProc(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
    MainWndProc(WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED));
    EXPECT_TRUE(LoopGoesOn());
}

TEST_F(MainWindowTest, MouseMoveShowsThePointerAndStartsTheHideTimer) {
    port::os::HidePointer();
    AppState& app = GetAppState();
    app.cursorCountdown = 0;
    // Places the last known position away from the event's (640, 360), so the event counts as a
    // real move.
    app.lastCursorX = app.lastCursorY = -90;
    MainWndProc(MouseMotion(640, 360));
    EXPECT_TRUE(port::os::IsPointerShown());
    EXPECT_EQ(app.cursorCountdown, 10);
    // Timer ticks through the loop until the pointer hides again.
    app.cursorCountdown = 2; // shorten the second to two ticks
    SDL_Event e;
    int ticks = 0;
    // Visibility is tested first, so no further message is awaited once the pointer hides. From 2,
    // the first tick leaves it shown and the second hides it.
    while (port::os::IsPointerShown() && port::os::GetMessage(e)) {
        if (e.type == port::os::TimerEventType()) ++ticks;
        MainWndProc(e);
    }
    EXPECT_EQ(ticks, 2);
    EXPECT_FALSE(port::os::IsPointerShown());
}

TEST_F(MainWindowTest, LoopServesOtherThreadsUntilOneOfThemClosesTheWindow) {
    bool served = false;
    std::thread game([&] {
        EXPECT_TRUE(port::os::RunOnMainThread([&] { served = true; }));
        // As the frame loop ends: the window is destroyed on its own thread.
        EXPECT_TRUE(port::os::RunOnMainThread([] { DestroyMainWindow(); }));
    });
    // The main thread must pump here, as the game thread's requests are run from this loop;
    // joining first would leave both waiting.
    EXPECT_EQ(PumpMessages(), 0);
    game.join();
    // Read only after the join, so the write to it has finished.
    EXPECT_TRUE(served);
    EXPECT_TRUE(GetAppState().window->IsDestroyed());
    // Once the loop is over, a late request is refused rather than left hanging.
    std::thread late([] { EXPECT_FALSE(port::os::RunOnMainThread([] {})); });
    late.join();
}

} // namespace
