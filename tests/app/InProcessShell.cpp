#include "tests/app/InProcessShell.h"

#include "app/AppState.h"
#include "app/Boot.h"
#include "app/MainWindow.h"
#include "engine/system/ISystem.h"
#include "platform/files/PackageKey.h"
#include "platform/files/PackageSet.h"
#include "port/os/MessageQueue.h"
#include "port/os/Window.h"
#include "tests/app/AppStateKeeper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <utility>

namespace AppTest {

namespace {

// Undoes, in reverse, what a run in this process sets up, whichever assertion ended it.
class ShellRunScope {
public:
    ShellRunScope() : m_previous(std::filesystem::current_path()) {}
    ~ShellRunScope() {
        SetBeforeGameThreadHook(nullptr);
        GetAppState().window.reset();
        port::os::Shutdown();
        std::filesystem::current_path(m_previous);
    }
    ShellRunScope(const ShellRunScope&) = delete;
    ShellRunScope& operator=(const ShellRunScope&) = delete;

private:
    AppStateKeeper m_state; // the boot's sizes and flags, and its quit request
    std::filesystem::path m_previous;
};

} // namespace

void RunShellInProcess(const std::string& folder, std::function<void(int update)> eachUpdate,
                       std::function<void()> afterBootScript) {
    // Closed, and no longer current, once the scope has undone the rest.
    VL4::PackageSet packages;
    ShellRunScope scope;
    std::filesystem::current_path(folder);
    ASSERT_TRUE(packages.Mount("kst.pak", VL4::BuildPackageKey()));
    packages.SetCurrent();
    ASSERT_TRUE(CreateMainWindow(1280, 720, "kst_trial", "kst")) << SDL_GetError();
    auto updates = std::make_shared<int>(0);
    SetBeforeGameThreadHook([updates, eachUpdate = std::move(eachUpdate),
                             afterBootScript = std::move(afterBootScript)] {
        if (afterBootScript) afterBootScript();
        Tarn::ConnectFrameTask(GetAppState().system->GetUpdateSignal(), [updates, eachUpdate] {
            const int n = ++*updates;
            if (eachUpdate) eachUpdate(n);
        });
    });
    // Boot fails only before it made anything that Shutdown would let go of.
    ASSERT_TRUE(Boot());
    PumpMessages();
    Shutdown();
}

SDL_Event KeyEvent(SDL_Scancode code, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    return e;
}

SDL_Event PrintScreenKey(bool down) {
    SDL_Event e = KeyEvent(SDL_SCANCODE_PRINTSCREEN, down);
    e.key.keysym.sym = SDLK_PRINTSCREEN;
    return e;
}

} // namespace AppTest
