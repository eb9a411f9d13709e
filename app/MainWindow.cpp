#include "app/MainWindow.h"

#include "app/AppState.h"
#include "app/Boot.h"
#include "app/PointerAutoHide.h"
#include "platform/gfx/D3D9Device.h"
#include "port/ime/TextEntry.h"
#include "port/input/InputHub.h"
#include "port/os/Desktop.h"
#include "port/os/MessageQueue.h"
#include "port/os/Window.h"

#include <cstdint>
#include <string>

namespace {

bool IsDisplayFullScreen() {
    const AppState& app = GetAppState();
    return app.window && app.window->IsFullScreen();
}

class DesktopPointer final : public PointerAutoHide::Host {
public:
    void ShowPointer() override { port::os::ShowPointer(); }
    void HidePointer() override { port::os::HidePointer(); }
    void StartTimer() override {
        port::os::SetTimer(PointerAutoHide::kTimerId, PointerAutoHide::kTickMs);
    }
    void StopTimer() override { port::os::KillTimer(PointerAutoHide::kTimerId); }
    void PointerPosition(int& x, int& y) override {
        x = y = 0;
        if (const auto& window = GetAppState().window) window->PointerPosition(x, y);
    }
    bool IsFullScreen() override { return IsDisplayFullScreen(); }
};

// Leaving full screen when another window takes the focus, so the desktop is usable.
void OnDeactivate() {
    const AppState& app = GetAppState();
    if (!app.window || app.window->IsMinimized()) return;
    if (IsDisplayFullScreen()) ToggleWindowMode();
}

// Alt with a key. Alt+Enter switches the display mode, Alt+F4 closes; every other Alt
// combination is swallowed.
void OnSystemKey(const SDL_KeyboardEvent& key) {
    if (key.keysym.sym == SDLK_RETURN || key.keysym.sym == SDLK_KP_ENTER) {
        if (key.repeat) return; // holding the keys must not flip the display back and forth
        ToggleWindowMode();
        if (const auto& window = GetAppState().window) window->Activate();
    } else if (key.keysym.sym == SDLK_F4) {
        DestroyMainWindow();
    }
}

void OnWindowEvent(const SDL_WindowEvent& event) {
    switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE:
        DestroyMainWindow();
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        // Screen saver and display power saving stay off while the game is in front.
        port::os::InhibitScreenSaver(true);
        NoteWindowFocus(true);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        port::os::InhibitScreenSaver(false);
        NoteWindowFocus(false);
        OnDeactivate();
        break;
    default:
        break;
    }
}

} // namespace

bool StartDesktopSession(const char* className, std::string* whyNot) {
    SDL_SetHint(SDL_HINT_APP_NAME, className);
    return port::os::Init(whyNot);
}

bool CreateMainWindow(int width, int height, const char* className, const char* titleCp932,
                      std::string* whyNot) {
    AppState& app = GetAppState();
    app.windowWidth = width;
    app.windowHeight = height;
    if (!port::os::IsMainThread() && !StartDesktopSession(className, whyNot)) return false;
    std::string title(titleCp932);
    if (title.size() > 259) title.resize(259);
    app.window = port::os::Window::Create(title, width, height);
    if (!app.window) {
        if (whyNot) *whyNot = SDL_GetError();
        return false;
    }
    app.window->CloseInputMethod();
    return true;
}

void MainWndProc(const SDL_Event& event) {
    AppState& app = GetAppState();
    switch (event.type) {
    case SDL_QUIT: // the session asks the program to end (signal, logout)
        DestroyMainWindow();
        break;
    case SDL_WINDOWEVENT:
        OnWindowEvent(event.window);
        break;
    case SDL_KEYDOWN:
        if ((event.key.keysym.mod & KMOD_ALT) && !(event.key.keysym.mod & KMOD_CTRL))
            OnSystemKey(event.key);
        break;
    case SDL_MOUSEMOTION: {
        DesktopPointer pointer;
        PointerAutoHide::OnMouseMove(app, pointer, static_cast<std::int16_t>(event.motion.x),
                                     static_cast<std::int16_t>(event.motion.y));
        break;
    }
    default:
        if (event.type == port::os::TimerEventType() &&
            event.user.code == PointerAutoHide::kTimerId) {
            DesktopPointer pointer;
            PointerAutoHide::OnTimer(app, pointer);
        }
        break;
    }
}

int PumpMessages() {
    SDL_Event event;
    while (port::os::GetMessage(event)) {
        // Device calls of the game thread (display resets) run here, on the window's thread.
        if (VL4::D3D9Device::DispatchWindowEvent(event)) continue;
        // Every event of the session passes through here, in order: the input devices see it
        // all, then the window procedure.
        port::input::HandleEvent(event);
        // Keys and text that a running text entry takes never reach the window.
        if (port::ime::FilterEvent(event)) continue;
        MainWndProc(event);
    }
    return 0;
}

void DestroyMainWindow() {
    AppState& app = GetAppState();
    if (!app.window || app.window->IsDestroyed()) return;
    app.window->Destroy();
    port::os::KillTimer(PointerAutoHide::kTimerId);
    port::os::PostQuitMessage();
}
