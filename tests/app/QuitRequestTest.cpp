// A request to end the program: Sleep wakes at once, and the window closed while a script never
// returns ends the process with code 0 after the grace time (each such test runs in a child
// process of its own, with the shell booted over a boot script from the game folder).

#include "app/QuitRequest.h"
#include "app/AppState.h"
#include "app/Boot.h"
#include "app/MainWindow.h"
#include "port/os/Window.h"
#include "tests/app/AppStateKeeper.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(QuitRequest, SleepWakesWhenTheProgramIsAskedToEnd) {
    AppTest::AppStateKeeper keep; // the request is forgotten again
    std::promise<void> woke;
    auto done = woke.get_future();
    std::thread sleeper([&] {
        QuitRequest::Sleep(std::chrono::milliseconds(2147483647));
        woke.set_value();
    });
    EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
    EXPECT_FALSE(QuitRequest::IsRequested());
    QuitRequest::Request("test");
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
    sleeper.join();
    EXPECT_TRUE(GetAppState().quit);
    // Once asked, a later Sleep does not wait at all.
    QuitRequest::Sleep(std::chrono::milliseconds(2147483647));
}

SDL_Event CloseEvent() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = GetAppState().window ? GetAppState().window->Id() : 0;
    return e;
}

// The program's own start, in the death test's child: the game folder holds the boot script,
// read from disk as no package set is mounted. Answers the game folder.
std::string StartShell(const std::string& bootScript) {
    static TestSupport::GameFolder game;
    std::filesystem::create_directories(game.File("data/script"));
    TestSupport::WriteText(game.File("data/script/boot.nut"), bootScript);
    QuitRequest::InstallForProcess();
    if (!CreateMainWindow(1280, 720, "kst_trial", "kst")) std::_Exit(2);
    QuitRequest::WatchWindow();
    return game.Path();
}

void CloseWhileTheUpdateNeverReturns() {
    StartShell("tarn.SetGlobalUpdateFunction(function() { while (true) {} });");
    if (!Boot()) std::_Exit(2);
    std::this_thread::sleep_for(200ms);
    SDL_Event close = CloseEvent();
    SDL_PushEvent(&close);
    PumpMessages();
    Shutdown(); // waits for a game thread that never comes back
    std::_Exit(1);
}

void CloseWhileTheBootScriptNeverEnds() {
    // The window is closed once the script runs: closed while the engine is still being set up,
    // the program would run no script at all.
    const std::string running =
        StartShell("file(\"running\", \"w\").close(); while (true) {}") + "/running";
    std::thread closer([running] {
        while (!std::filesystem::exists(running))
            std::this_thread::sleep_for(10ms);
        SDL_Event close = CloseEvent();
        SDL_PushEvent(&close); // nobody reads the queue: the main thread runs the script
    });
    closer.detach();
    Boot();
    std::_Exit(1);
}

// The death test's child ends with _Exit, past every destructor: the folders it makes go into
// one the parent removes (the child inherits TMPDIR).
class ChildScratch {
    TestSupport::TempDir dir_;
    TestSupport::ScopedEnv tmpdir_{"TMPDIR", dir_.Path()};
};

TEST(QuitRequestDeathTest, ClosingTheWindowEndsAnUpdateThatNeverReturns) {
    ChildScratch scratch;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CloseWhileTheUpdateNeverReturns(), ::testing::ExitedWithCode(0),
                "the window was closed, but the game did not stop within 3 s");
}

TEST(QuitRequestDeathTest, ClosingTheWindowEndsABootScriptThatNeverEnds) {
    ChildScratch scratch;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CloseWhileTheBootScriptNeverEnds(), ::testing::ExitedWithCode(0),
                "the window was closed, but the game did not stop within 3 s");
}

} // namespace
