#include "app/GameLoop.h"

#include "app/AppFunctions.h"
#include "app/AppState.h"
#include "app/FramePacer.h"
#include "app/LetterboxBars.h"
#include "app/MainWindow.h"
#include "app/QuitRequest.h"
#include "app/Screenshot.h"
#include "engine/system/ISystem.h"
#include "mise/graphics/IGraphics.h"
#include "mise/script/ScriptAPI.h"
#include "platform/gfx/D3D9Device.h"
#include "platform/gfx/IGraphics.h"
#include "platform/gfx/IGraphicsContext.h"
#include "port/input/DirectInputTypes.h"
#include "port/input/InputHub.h"
#include "port/os/Clock.h"
#include "port/os/MessageQueue.h"

#include <chrono>
#include <cstdint>
#include <thread>

namespace {

// One per game thread: PrintScreen arms it in the update, the next render takes the picture.
Screenshot& TheScreenshot() {
    static Screenshot screenshot;
    return screenshot;
}

bool PrintScreenHeld() {
    std::uint8_t keys[256] = {};
    port::input::InputHub::Global()->ReadKeyboard(keys);
    return (keys[port::input::DIK_SYSRQ] & 0x80) != 0;
}

VL4::D3D9Device* Device() {
    Tarn::ISystem* system = GetAppState().system;
    VL4::IGraphics* graphics = system ? system->GetGraphics() : nullptr;
    return graphics ? graphics->GetD3D9Device().get() : nullptr;
}

} // namespace

void UpdateFrame() {
    AppState& app = GetAppState();
    ModeLockShared mode(app.modeLock);
    if (app.system) app.system->Update();
    Mise::ScriptAPI::Instance().Update();
    ++app.updateCount;
    TheScreenshot().OnUpdate(app, PrintScreenHeld());
}

bool RenderFrame() {
    AppState& app = GetAppState();
    std::lock_guard render(app.renderMutex);
    Mise::ScriptAPI& documents = Mise::ScriptAPI::Instance();
    documents.PrepareDraw();
    VL4::IGraphicsContext* context = app.system ? app.system->GetGraphicsContext() : nullptr;
    if (!context || !context->BeginScene()) {
        // A lost device: without vertical sync pacing the pass, do not spin.
        if (app.vsync) std::this_thread::sleep_for(std::chrono::milliseconds(16));
        return false;
    }
    context->Clear(0);
    app.system->Render();
    documents.Draw(app.offsetX, app.offsetY);
    VL4::IGraphics* graphics = app.system->GetGraphics();
    LetterboxBars::Draw(*context, app, graphics && graphics->IsFullScreen());
    context->EndScene();
    // The back buffer is undefined once presented, so the picture is copied before.
    Screenshot& screenshot = TheScreenshot();
    if (screenshot.Pending()) {
        if (Mise::IGraphics* documents = *Mise::GetGraphicsInstancePtr())
            screenshot.CaptureBeforePresent(*documents);
    }
    const std::int64_t presentStart = port::os::MonotonicNanoseconds();
    const bool presented = context->Present(0);
    app.presentNs = port::os::MonotonicNanoseconds() - presentStart;
    if (!presented && app.vsync) std::this_thread::sleep_for(std::chrono::milliseconds(16));
    return true;
}

void GameLoop(FrameClock* clock) {
    AppState& app = GetAppState();
    VL4::D3D9Device* device = Device();
    if (device) device->MakeCurrent();

    SteadyFrameClock steady;
    FramePacer pacer(clock ? *clock : steady);
    pacer.Start();
    FramePacer::Hooks hooks{UpdateFrame, RenderFrame, [device](bool waits) {
                                if (device && device->GetDevice())
                                    device->GetDevice()->SetPresentWaits(waits);
                            }};
    while (!app.quit)
        pacer.RunPass(app, hooks);
    // The scripts asked for the end (ExitGame, ExitApp) and the frame under way has finished:
    // from here on nothing may keep the program, a driver that never lets the context go included.
    QuitRequest::GameAsked();
    // What is left of the end is the main thread's: it closes the window and waits for us.
    QuitRequest::GameThreadLeaves();

    // The context goes back so the main thread can release the device's resources.
    if (device) device->ReleaseCurrent();
    // Ending the game closes the window, which ends the message loop. Once that loop has ended
    // (Shutdown stopped us) the call is refused at once.
    port::os::RunOnMainThread(DestroyMainWindow);
}
