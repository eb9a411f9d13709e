#include "app/Boot.h"

#include "app/AppFunctions.h"
#include "app/AppState.h"
#include "app/GameLoop.h"
#include "app/QuitRequest.h"
#include "app/WindowModeSwitch.h"
#include "engine/effect/BM.h"
#include "engine/script/ScriptErrorReport.h"
#include "engine/script/ScriptHost.h"
#include "engine/system/System.h"
#include "game/GameLayouts.h"
#include "mise/graphics/Backend.h"
#include "mise/script/ScriptAPI.h"
#include "mise/script/ScriptExtendPlugin.h"
#include "platform/files/FailureReport.h"
#include "platform/files/GameFolder.h"
#include "platform/files/PackageFileReader.h"
#include "platform/files/PackageKey.h"
#include "platform/gfx/D3D9Device.h"
#include "platform/gfx/Graphics.h"
#include "platform/input/Input.h"
#include "platform/sound/ISound.h"
#include "port/input/InputHub.h"
#include "port/os/Desktop.h"
#include "port/os/Executable.h"
#include "port/os/MessageQueue.h"
#include "port/os/ThreadStart.h"
#include "port/os/Window.h"
#include "sqrat/Table.h"

#include <SDL.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace {

const char kBootScript[] = "data/script/boot.nut";

std::function<void()>& BeforeGameThread() {
    static std::function<void()> hook;
    return hook;
}

// Set by the game thread as its last act, so Shutdown can wait for it while serving its calls.
std::atomic<bool> g_gameThreadDone{false};

int RefreshRateOf(const port::os::Window& window) {
    SDL_DisplayMode mode{};
    int display = SDL_GetWindowDisplayIndex(window.Handle());
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
    return mode.refresh_rate;
}

// Frame tasks run on the game thread, where the VM lives; the main thread hands work over this
// way. Before Boot made the System there is nothing to hand over to.
void RunOnGameThread(std::function<void()> task) {
    Tarn::ISystem* system = GetAppState().system;
    if (!system) return;
    Tarn::ConnectOneShotTask(system->GetUpdateSignal(), std::move(task));
}

// What runs the game is not the scripts' to change: the executable, the archives, the key file
// and the folders plug-ins load from. A script that could write them could replace the program
// or load code of its own.
void ProtectProgramParts(const std::vector<std::string>& pluginFolders) {
    std::vector<std::string> files = {port::os::ExecutablePath(), VL4::PackageKeyFileName};
    for (const std::string& archive : PackageArchiveNames())
        files.push_back(archive);
    std::vector<std::string> folders;
    for (const std::string& folder : pluginFolders)
        folders.push_back(Mise::ScriptExtendPlugin::FolderPath(folder));
    VL4::SetProgramParts(files, folders);
}

} // namespace

const std::vector<std::string>& PackageArchiveNames() {
    static const std::vector<std::string> names = {"kst.pak", "kstb.pak"};
    return names;
}

void InstallScriptShellHooks() {
    Mise::ScriptShellHooks& shell = Mise::GetScriptShellHooks();
    shell.exitApp = [] { GetAppState().quit = true; };
    shell.sleep = [](int ms) { QuitRequest::Sleep(std::chrono::milliseconds(ms)); };
    shell.minimiseWindow = [] {
        std::shared_ptr<port::os::Window> window = GetAppState().window;
        if (!window) return;
        port::os::RunOnMainThread([&] {
            if (!window->IsDestroyed()) window->Minimize();
        });
    };
    shell.keyDown = [](int virtualKey) {
        return port::input::InputHub::Global()->IsVirtualKeyDown(virtualKey);
    };
    shell.setCursor = [](int id) {
        port::os::RunOnMainThread([id] {
            if (id != 0)
                port::os::ShowPointer(port::os::PointerShapeOfCursorId(id));
            else
                port::os::HidePointer();
        });
    };
}

void SetBeforeGameThreadHook(std::function<void()> hook) {
    BeforeGameThread() = std::move(hook);
}

bool Boot() {
    return BootEngine() && StartGameThread();
}

bool BootEngine() {
    // Without its boot script the game has nothing to run: a window that shows nothing, or a
    // headless process, would wait for ever.
    return BootSystem() && RunBootScript();
}

bool BootSystem() {
    AppState& app = GetAppState();
    port::os::Window& window = *app.window;
    SDL_Window* handle = window.Handle();

    // Without a desktop reporting its rate (the offscreen driver reports none) the loop paces
    // itself.
    int rate = RefreshRateOf(window);
    app.refreshInRange = rate >= 59 && rate <= 61;
    app.vsync = app.refreshInRange && !app.twoStep;
    // Vertical sync is what the game starts with; a display at another rate only keeps it from
    // being given.
    app.vsyncAsked = true;
    app.screenWidth = app.windowWidth;
    app.screenHeight = app.windowHeight;

    auto graphics = std::make_shared<VL4::Graphics>();
    if (!graphics->Create(handle, app.windowWidth, app.windowHeight, app.vsync)) {
        // Nothing can be drawn, and the frame update needs the document library's device.
        // The device is made through the video library, which keeps the system's reason.
        const char* why = SDL_GetError();
        std::fprintf(stderr, "kst: the graphics device could not be created%s%s%s\n",
                     *why ? " (" : "", why, *why ? ")" : "");
        return false;
    }
    // Made before anything a failed start would have to let go of: without its threads no
    // input is polled and no asynchronous task ever completes.
    std::string whyNot;
    std::shared_ptr<Tarn::System> system = Tarn::System::Create(Tarn::TickClock::Steady(), &whyNot);
    if (!system) {
        port::os::SayThreadRefused("the engine's threads", whyNot);
        return false;
    }
    std::shared_ptr<VL4::IInput> input = VL4::CreateInput();
    input->Init(handle, nullptr);
    std::shared_ptr<VL4::ISound> sound = VL4::CreateSound();
    sound->Init(handle);

    HSQUIRRELVM vm = Tarn::CreateVM();
    app.vm = vm;
    // The scripts' print goes nowhere; a failing script still says where it failed.
    Tarn::ReportScriptErrors(vm);
    Sqrat::DefaultVM::Set(nullptr);
    RegisterAppFunctions(vm);
    Mise::AttachBackend(graphics->GetDevice(), graphics.get());
    Sqrat::Table libmise(vm);
    Sqrat::RootTable(vm).Bind("libmise", libmise,
                              "the document library: loads, plays and steers scene documents");
    Mise::ScriptAPI& documents = Mise::ScriptAPI::Instance();
    documents.Bind(libmise);
    Heron::RegisterGameLayouts();
    documents.pluginFolders.push_back("data/plugin");
    ProtectProgramParts(documents.pluginFolders);
    InstallScriptShellHooks();

    std::shared_ptr<Tarn::BM> bm = Tarn::BM::Create();
    bm->Init(graphics, true);

    Sqrat::RootTable root(vm);
    Sqrat::Table tarn(vm);
    root.Bind("tarn", tarn, "the engine: its functions and script classes");

    Tarn::ISystem::SetInstance(system);
    app.system = system.get();
    system->SetGraphics(graphics);
    system->SetInput(input);
    system->SetSound(sound);
    system->BindScriptTable(tarn);
    system->SetBM(std::move(bm));
    system->CreateIME(handle);
    system->CreateRenderer(tarn, graphics);
    system->SetWindowHandle(handle);
    return true;
}

bool RunBootScript() {
    AppState& app = GetAppState();
    HSQUIRRELVM vm = app.vm;
    // Asked to end while the engine was set up, the game would never see an update: the grace
    // time goes to letting go of it instead.
    if (QuitRequest::IsRequested()) return true;
    {
        VL4::PackageFileReader boot;
        if (!boot.Open(kBootScript)) {
            VL4::ReportFailure(kBootScript, VL4::OpenFailure("cannot be opened", errno));
            return false;
        }
    }
    Sqrat::RootTable root(vm);
    QuitRequest::ScriptsStart();
    Tarn::CompileScriptFile(vm, kBootScript, root.GetObject(), Tarn::IfMissing::Report);
    // A suspend() outside any coroutine stops the VM itself, and nothing wakes it: the boot
    // script ended there, and the game goes on with what it set up before.
    if (sq_getvmstate(vm) == SQ_VMSTATE_SUSPENDED) Tarn::ReportSuspendedCall(vm, "the boot script");
    // A boot script that ended the game: the game thread may never get as far as the end.
    QuitRequest::GameAsked();

    // From here on the window's focus reaches the scripts as it changes.
    RunOnGameThread([vm, active = app.window->HasFocus()] { StoreActiveWindow(vm, active); });
    return true;
}

namespace {

// A pad held as the game starts counts from the game's first update, not from whenever the
// window thread first gets round to its events: the controllers found so far are opened (the
// first round) and their state taken (the second), then the devices are read once before the
// game thread runs. Only the input devices' events are taken from the queue; every other event
// waits for the message loop.
void ReadInputBeforeTheFirstUpdate(AppState& app) {
    if (!port::os::IsMainThread()) return;
    for (int round = 0; round < 2; ++round) {
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_JOYAXISMOTION, SDL_FINGERDOWN - 1) == 1)
            port::input::HandleEvent(event);
    }
    if (app.system && app.system->GetInput()) app.system->GetInput()->Update();
}

} // namespace

bool StartGameThread() {
    AppState& app = GetAppState();
    if (BeforeGameThread()) BeforeGameThread()();
    ReadInputBeforeTheFirstUpdate(app);
    // The OpenGL context follows the game thread, which draws every frame.
    if (VL4::IGraphics* graphics = app.system ? app.system->GetGraphics() : nullptr)
        graphics->GetD3D9Device()->ReleaseCurrent();
    g_gameThreadDone = false;
    app.gameThread = port::os::StartThreadOrSay("the game thread", {}, [] {
        QuitRequest::GameThreadStarts();
        GameLoop();
        g_gameThreadDone = true;
    });
    if (!app.gameThread.joinable()) return false;
    QuitRequest::GameThreadRuns(true);
    return true;
}

void Shutdown() {
    AppState& app = GetAppState();
    // A game thread stuck in a script has the grace time to come back.
    QuitRequest::Request(QuitRequest::kAskedToEnd);
    if (app.gameThread.joinable()) {
        // The pass under way may still ask this thread for a device call.
        WaitServingCalls([] { return g_gameThreadDone.load(); });
        app.gameThread.join();
    }
    QuitRequest::GameThreadRuns(false);
    // Letting go of what the game used runs scripts and plug-ins too (the documents' clearing
    // hook, a plug-in's release, release hooks as the VM closes): the grace time covers them.
    Mise::ScriptAPI& documents = Mise::ScriptAPI::Instance();
    documents.Release();
    Tarn::ISystem* system = app.system;
    if (system) {
        // Resources go on this thread now.
        if (VL4::IGraphics* graphics = system->GetGraphics())
            graphics->GetD3D9Device()->MakeCurrent();
        system->Shutdown();
    }
    if (app.vm) {
        sq_close(app.vm);
        app.vm = nullptr;
    }
    Tarn::ISystem::SetInstance(nullptr);
    app.system = nullptr;
    documents.vm = nullptr;
    documents.Close();
    VL4::SetProgramParts({}, {});
    // The device goes with this boot: a later boot in this process attaches to its own.
    Mise::DetachBackend();
}

void ToggleWindowMode() {
    Tarn::ISystem* system = GetAppState().system;
    VL4::IGraphics* graphics = system ? system->GetGraphics() : nullptr;
    if (!graphics) return;
    WindowModeSwitch::GraphicsDisplay display(*graphics);
    ToggleWindowMode(display);
}

void ToggleWindowMode(WindowModeSwitch::Display& display) {
    AppState& app = GetAppState();
    bool fullScreen = false;
    {
        // The game thread may hold either lock while it waits for this thread.
        LockSharedServingCalls(app.modeLock);
        std::shared_lock mode(app.modeLock, std::adopt_lock);
        LockServingCalls(app.renderMutex);
        std::lock_guard render(app.renderMutex, std::adopt_lock);
        if (!WindowModeSwitch::Toggle(app, display)) return;
        fullScreen = display.IsFullScreen();
    }
    // The VM belongs to the game thread: the choice is recorded there, between two updates.
    HSQUIRRELVM vm = app.vm;
    RunOnGameThread([vm, fullScreen] { StoreWindowMode(vm, fullScreen); });
}

void NoteWindowFocus(bool active) {
    HSQUIRRELVM vm = GetAppState().vm;
    RunOnGameThread([vm, active] { StoreActiveWindow(vm, active); });
}
