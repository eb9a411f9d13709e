// The main thread and the game thread around a real window, device and System: Alt+Enter's
// script half, focus changes, and the locks both threads take.

#include "app/AppFunctions.h"
#include "app/AppState.h"
#include "app/Boot.h"
#include "app/MainWindow.h"
#include "engine/script/ScriptHost.h"
#include "engine/system/System.h"
#include "mise/script/ScriptAPI.h"
#include "platform/gfx/D3D9Device.h"
#include "platform/gfx/Graphics.h"
#include "port/input/InputHub.h"
#include "port/os/Desktop.h"
#include "port/os/MessageQueue.h"
#include "port/os/Window.h"
#include "sqrat/Table.h"
#include "tests/app/AppStateKeeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Ends the test program when the main thread is stuck for good, instead of hanging the run.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              auto end = std::chrono::steady_clock::now() + limit;
              while (!done_) {
                  if (std::chrono::steady_clock::now() > end) {
                      std::fprintf(stderr, "deadlock: the main thread never came back\n");
                      std::_Exit(3);
                  }
                  std::this_thread::sleep_for(10ms);
              }
          }) {}
    ~Watchdog() {
        done_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class ShellThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateMainWindow(1280, 720, "kst_trial", "kst")) << SDL_GetError();
        AppState& app = GetAppState();
        app.quit = false;
        app.screenWidth = 1280;
        app.screenHeight = 720;
        app.offsetX = app.offsetY = 0;
        graphics_ = std::make_shared<VL4::Graphics>();
        ASSERT_TRUE(graphics_->Create(app.window->Handle(), 1280, 720, false));
        vm_ = Tarn::CreateVM();
        app.vm = vm_;
        RegisterAppFunctions(vm_);
        system_ = Tarn::System::Create();
        Tarn::ISystem::SetInstance(system_);
        app.system = system_.get();
        system_->SetGraphics(graphics_);
        system_->BindScriptTable(Sqrat::Table(vm_));
    }
    void TearDown() override {
        AppState& app = GetAppState();
        if (system_) system_->Shutdown();
        if (vm_) sq_close(vm_);
        app.vm = nullptr;
        Tarn::ISystem::SetInstance(nullptr);
        app.system = nullptr;
        system_.reset();
        graphics_.reset();
        app.window.reset();
        port::os::Shutdown();
    }

    void Run(const std::string& source) {
        SQInteger top = sq_gettop(vm_);
        ASSERT_TRUE(SQ_SUCCEEDED(
            sq_compilebuffer(vm_, source.c_str(), SQInteger(source.size()), "test", SQTrue)));
        sq_pushroottable(vm_);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm_, 1, SQFalse, SQTrue)));
        sq_settop(vm_, top);
    }

    int Int(const std::string& expression) {
        Run("::__result <- (" + expression + ");");
        SQInteger top = sq_gettop(vm_);
        sq_pushroottable(vm_);
        sq_pushstring(vm_, "__result", -1);
        SQInteger value = -999;
        if (SQ_SUCCEEDED(sq_get(vm_, -2))) {
            if (sq_gettype(vm_, -1) == OT_BOOL) {
                SQBool b;
                sq_getbool(vm_, -1, &b);
                value = b;
            } else if (sq_gettype(vm_, -1) == OT_INTEGER) {
                sq_getinteger(vm_, -1, &value);
            }
        }
        sq_settop(vm_, top);
        return int(value);
    }

    static SDL_Event Focus(Uint8 what) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = what;
        e.window.windowID = GetAppState().window->Id();
        return e;
    }

    AppTest::AppStateKeeper keep_;
    std::shared_ptr<VL4::Graphics> graphics_;
    std::shared_ptr<Tarn::System> system_;
    HSQUIRRELVM vm_ = nullptr;
};

// A display that switches whenever asked.
class SwitchingDisplay final : public WindowModeSwitch::Display {
public:
    bool IsFullScreen() override { return fullScreen; }
    bool IsVSync() override { return false; }
    void SetScreenSize(int, int) override {}
    bool FullScreenSize(int&, int&) override { return true; }
    bool SetDisplayMode(bool full, bool) override {
        fullScreen = full;
        return true;
    }
    bool ToggleFullScreen() override {
        if (refuse) return false;
        fullScreen = !fullScreen;
        return true;
    }
    bool fullScreen = false;
    bool refuse = false;
};

TEST_F(ShellThreadsTest, AltEnterRecordsTheModeForTheScriptsInTheNextUpdate) {
    Run("::config_data <- {window_mode = 7}; ::saves <- 0;"
        "::SaveSystemConfig <- function() { ::saves++; };");
    SwitchingDisplay display;
    ToggleWindowMode(display);
    // The main thread leaves the VM alone: nothing has changed for the scripts yet.
    EXPECT_EQ(Int("::config_data.window_mode"), 7);
    EXPECT_EQ(Int("::saves"), 0);
    system_->Update();
    EXPECT_EQ(Int("::config_data.window_mode"), 1);
    EXPECT_EQ(Int("::saves"), 1);
    // Back to the window; the task ran once, later updates save nothing more.
    ToggleWindowMode(display);
    system_->Update();
    system_->Update();
    EXPECT_EQ(Int("::config_data.window_mode"), 0);
    EXPECT_EQ(Int("::saves"), 2);
    // A display that cannot switch records nothing.
    display.refuse = true;
    ToggleWindowMode(display);
    system_->Update();
    EXPECT_EQ(Int("::config_data.window_mode"), 0);
    EXPECT_EQ(Int("::saves"), 2);
}

TEST_F(ShellThreadsTest, FocusChangesReachIsActiveWindowInTheNextUpdate) {
    EXPECT_EQ(Int("isActiveWindow"), 0);
    MainWndProc(Focus(SDL_WINDOWEVENT_FOCUS_GAINED));
    EXPECT_EQ(Int("isActiveWindow"), 0);
    system_->Update();
    EXPECT_EQ(Int("isActiveWindow"), 1);
    MainWndProc(Focus(SDL_WINDOWEVENT_FOCUS_LOST));
    MainWndProc(Focus(SDL_WINDOWEVENT_FOCUS_GAINED));
    MainWndProc(Focus(SDL_WINDOWEVENT_FOCUS_LOST));
    system_->Update();
    EXPECT_EQ(Int("isActiveWindow"), 0); // the last change wins
}

// The game thread holds the render mutex and the mode lock while it waits for the main thread
// (a window call, a device call); the main thread meanwhile switches the display, which takes
// both. Neither may wait for the other for ever.
TEST_F(ShellThreadsTest, MainThreadServesTheGameThreadWhileWaitingForTheRenderMutex) {
    AppState& app = GetAppState();
    std::atomic<bool> holding{false}, windowCallRan{false}, deviceAnswered{false};
    Watchdog watchdog(60s);
    std::thread game([&] {
        ModeLockShared mode(app.modeLock);
        std::lock_guard render(app.renderMutex);
        holding = true;
        std::this_thread::sleep_for(50ms); // the main thread is inside the switch by now
        windowCallRan = port::os::RunOnMainThread([] {});
        deviceAnswered = graphics_->GetD3D9Device()->TestDevice();
    });
    while (!holding)
        std::this_thread::sleep_for(1ms);
    ToggleWindowMode();
    game.join();
    EXPECT_TRUE(windowCallRan);
    EXPECT_TRUE(deviceAnswered);
}

// SetWindowMode from a script on another thread resets the display through the main thread
// while holding the render mutex.
TEST_F(ShellThreadsTest, SetWindowModeFromTheGameThreadAppliesTheMode) {
    AppState& app = GetAppState();
    app.refreshInRange = false;
    app.vsync = false;
    Watchdog watchdog(60s);
    std::atomic<bool> done{false};
    std::thread game([&] {
        ModeLockShared mode(app.modeLock);
        Run("SetWindowMode(1920, 1080, true, false, false);");
        done = true;
    });
    WaitServingCalls([&] { return done.load(); });
    game.join();
    // Full screen at that size, or centred on the desktop where the display offers no such
    // mode; a desktop smaller than the screen asked (the headless driver's) has none, and the
    // window stays.
    int shownWidth = 1920, shownHeight = 1080;
    const bool full = graphics_->FullScreenSize(shownWidth, shownHeight) && shownWidth >= 1920 &&
                      shownHeight >= 1080;
    EXPECT_EQ(graphics_->IsFullScreen(), full);
    shownWidth = full ? 1920 : 1280;
    shownHeight = full ? 1080 : 720;
    EXPECT_EQ(app.offsetX, float(shownWidth - 1280) / 2);
    EXPECT_EQ(app.offsetY, float(shownHeight - 720) / 2);
    int w = 0, h = 0;
    graphics_->GetScreenSize(&w, &h);
    EXPECT_EQ(w, shownWidth);
    EXPECT_EQ(h, shownHeight);
}

TEST_F(ShellThreadsTest, LibmiseWindowFunctionsReachTheShellFromTheGameThread) {
    InstallScriptShellHooks();
    Mise::ScriptAPI documents;
    Sqrat::Table libmise(vm_);
    Sqrat::RootTable(vm_).Bind("libmise", libmise);
    documents.Bind(libmise);
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.state = SDL_PRESSED;
    key.key.keysym.scancode = SDL_SCANCODE_A;
    port::input::InputHub::Global()->HandleEvent(key);

    // The Windows system cursor ids scripts pass, and the shape each one shows.
    using port::os::PointerShape;
    struct Cursor {
        const char* id;
        PointerShape shape;
    } const cursors[] = {
        {"32512", PointerShape::Arrow},     {"32513", PointerShape::IBeam},
        {"32514", PointerShape::Wait},      {"32515", PointerShape::Crosshair},
        {"32642", PointerShape::SizeNWSE},  {"32643", PointerShape::SizeNESW},
        {"32644", PointerShape::SizeWE},    {"32645", PointerShape::SizeNS},
        {"32646", PointerShape::SizeAll},   {"32648", PointerShape::No},
        {"32649", PointerShape::Hand},      {"32650", PointerShape::WaitArrow},
        {"32649.0", PointerShape::Hand},
        // Shapes the desktop does not have, and ids that are no cursor: the arrow.
        {"32516", PointerShape::Arrow},     {"32651", PointerShape::Arrow},
        {"1", PointerShape::Arrow},         {"-32513", PointerShape::Arrow},
    };
    struct Seen {
        bool shown = false;
        PointerShape shape = PointerShape::Arrow;
    };
    std::vector<Seen> seen(std::size(cursors));

    Watchdog watchdog(60s);
    std::atomic<bool> done{false};
    int aDown = 0, bDown = -1;
    bool hidden = false, shown = false;
    std::thread game([&] {
        aDown = Int("libmise.GetAsyncKeyState(0x41)");
        bDown = Int("libmise.GetAsyncKeyState(0x42)");
        Run("libmise.SetCursor(0);");
        port::os::RunOnMainThread([&] { hidden = !port::os::IsPointerShown(); });
        Run("libmise.SetCursor(32512); libmise.CloseAppWindow();");
        port::os::RunOnMainThread([&] { shown = port::os::IsPointerShown(); });
        for (std::size_t i = 0; i < std::size(cursors); ++i) {
            // Hidden, and in another shape, before each.
            Run(cursors[i].shape == PointerShape::Hand ? "libmise.SetCursor(32513);"
                                                       : "libmise.SetCursor(32649);");
            Run("libmise.SetCursor(0); libmise.SetCursor(" + std::string(cursors[i].id) + ");");
            port::os::RunOnMainThread([&] {
                seen[i].shown = port::os::IsPointerShown();
                seen[i].shape = port::os::CurrentPointerShape();
            });
        }
        done = true;
    });
    WaitServingCalls([&] { return done.load(); });
    game.join();
    EXPECT_EQ(aDown, -32768);
    EXPECT_EQ(bDown, 0);
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(shown);
    for (std::size_t i = 0; i < std::size(cursors); ++i) {
        SCOPED_TRACE(cursors[i].id);
        EXPECT_TRUE(seen[i].shown);
        EXPECT_EQ(seen[i].shape, cursors[i].shape);
    }
    port::os::ShowPointer();

    key.type = SDL_KEYUP;
    key.key.state = SDL_RELEASED;
    port::input::InputHub::Global()->HandleEvent(key);
    documents.Release();
    Mise::GetScriptShellHooks() = {};
}

} // namespace
