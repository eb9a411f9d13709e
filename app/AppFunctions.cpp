/*
 * Puts the native functions that scripts call into the root table and carries shell state across
 * to them. Each native checks its argument count, then reads or changes AppState, or hands window
 * work to the main thread. StoreWindowMode and StoreActiveWindow go the other way and write slots
 * the scripts read. The helpers at the end take locks on either thread: the game thread takes the
 * mode lock once however deeply calls nest, while the main thread polls and serves the game
 * thread's calls between tries.
 */
#include "app/AppFunctions.h"

#include "app/AppState.h"
#include "app/QuitRequest.h"
#include "app/WindowModeSwitch.h"
#include "engine/system/ISystem.h"
#include "platform/gfx/D3D9Device.h"
#include "platform/gfx/IGraphics.h"
#include "port/os/MessageQueue.h"
#include "port/os/Window.h"
#include "sqrat/Binding.h"

#include <SDL.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Sqrat::detail::WrongCount;

// Arguments convert as the binding library converts them, and a mistyped one raises its type
// error: integers and floats (truncated) pass as integers, any value passes as a bool by its truth
// value.
template <class T> T Arg(HSQUIRRELVM v, SQInteger idx) {
    return Sqrat::Var<T>(v, idx).value;
}

VL4::IGraphics* CurrentGraphics() {
    Tarn::ISystem* system = GetAppState().system;
    return system ? system->GetGraphics() : nullptr;
}

SQInteger ExitGame(HSQUIRRELVM v) {
    if (sq_gettop(v) != 1) return WrongCount(v);
    // Only raises a flag, so the calling script carries on after this returns.
    GetAppState().quit = true;
    return 0;
}

SQInteger SetWindowMode(HSQUIRRELVM v) {
    // The count includes the receiver at index 1: five arguments make 6, and the first is read
    // from index 2.
    if (sq_gettop(v) != 6) return WrongCount(v);
    WindowModeSwitch::Request request;
    request.width = Arg<int>(v, 2);
    request.height = Arg<int>(v, 3);
    request.fullScreen = Arg<bool>(v, 4);
    request.vsync = Arg<bool>(v, 5);
    request.twoStep = Arg<bool>(v, 6);
    AppState& app = GetAppState();
    VL4::IGraphics* graphics = CurrentGraphics();
    if (!graphics) return 0;
    // The game thread holds the render mutex across a display reset that runs on the main
    // thread; the main thread takes this mutex only while serving such calls, so this cannot
    // deadlock.
    ModeLockShared mode(app.modeLock);
    // Taken after the mode lock, the order ToggleWindowMode uses too; opposite orders could leave
    // the two threads waiting for each other.
    std::lock_guard render(app.renderMutex);
    WindowModeSwitch::GraphicsDisplay display(*graphics);
    WindowModeSwitch::SetMode(app, display, request);
    return 0;
}

SQInteger SetWindowText(HSQUIRRELVM v) {
    if (sq_gettop(v) != 2) return WrongCount(v);
    std::string title = Arg<std::string>(v, 2);
    std::shared_ptr<port::os::Window> window = GetAppState().window;
    if (!window) return 0;
    port::os::RunOnMainThread([&] {
        // Tested on the main thread, just before use; the shared_ptr copy keeps the object alive
        // until then.
        if (!window->IsDestroyed()) window->SetTitle(title);
    });
    return 0;
}

SQInteger GetFPS(HSQUIRRELVM v) {
    if (sq_gettop(v) != 1) return WrongCount(v);
    sq_pushinteger(v, GetAppState().fps);
    return 1;
}

SQInteger GetCount(HSQUIRRELVM v) {
    if (sq_gettop(v) != 1) return WrongCount(v);
    sq_pushinteger(v, GetAppState().updateCount);
    return 1;
}

SQInteger SleepNative(HSQUIRRELVM v) {
    if (sq_gettop(v) != 2) return WrongCount(v);
    const int ms = Arg<int>(v, 2);
    // A request to end the program cuts the sleep short.
    QuitRequest::Sleep(std::chrono::milliseconds(ms));
    return 0;
}

SQInteger SkipRender(HSQUIRRELVM v) {
    if (sq_gettop(v) != 1) return WrongCount(v);
    // DrawStep clears the flag, so two calls before the same draw still skip only one frame.
    GetAppState().skipRender = true;
    return 0;
}

// The display modes of the monitor that shows the window (the first one when it is on none).
std::vector<std::pair<int, int>> DisplayModesOfWidth(int width) {
    std::vector<std::pair<int, int>> modes;
    std::shared_ptr<port::os::Window> window = GetAppState().window;
    port::os::RunOnMainThread([&] {
        int display = 0;
        if (window && !window->IsDestroyed()) display = SDL_GetWindowDisplayIndex(window->Handle());
        if (display < 0) display = 0;
        // A negative count, SDL's error answer, runs the loop zero times and leaves the list
        // empty.
        int count = SDL_GetNumDisplayModes(display);
        for (int i = 0; i < count; ++i) {
            SDL_DisplayMode mode{};
            if (SDL_GetDisplayMode(display, i, &mode) != 0) break;
            // SDL lists a size once per refresh rate or pixel format, so 1920 x 1080 at 60 and 144
            // Hz adds the same pair twice.
            if (mode.w == width) modes.emplace_back(mode.w, mode.h);
        }
    });
    return modes;
}

SQInteger GetResolution(HSQUIRRELVM v) {
    if (sq_gettop(v) != 3) return WrongCount(v);
    const int width = Arg<int>(v, 2);
    // Unlike a wrong argument count, a second argument that is no array raises no error; the call
    // just returns null.
    if (sq_gettype(v, 3) != OT_ARRAY) return 0;
    for (const auto& [w, h] : DisplayModesOfWidth(width)) {
        sq_newarray(v, 0);
        sq_pushinteger(v, w);
        sq_arrayappend(v, -2);
        sq_pushinteger(v, h);
        sq_arrayappend(v, -2);
        // Each append pops what it adds: the two numbers go into the new array at -2, then that
        // array goes into the caller's list at 3, so every turn ends with the stack back at three
        // slots.
        sq_arrayappend(v, 3);
    }
    return 0;
}

SQInteger IsFullScreen(HSQUIRRELVM v) {
    if (sq_gettop(v) != 1) return WrongCount(v);
    VL4::IGraphics* graphics = CurrentGraphics();
    sq_pushbool(v, graphics && graphics->IsFullScreen() ? SQTrue : SQFalse);
    return 1;
}

// Binds root[name] = function; the root table is on top of the stack.
void Bind(HSQUIRRELVM v, const char* name, SQFUNCTION function, const char* text) {
    HSQOBJECT root;
    sq_getstackobj(v, -1, &root);
    Sqrat::Describe(root, name, text);
    sq_pushstring(v, name, -1);
    Sqrat::NewGuardedNative(v, function, 0, name);
    // With name and closure pushed, the root table is at -3; this pops both and leaves the table
    // on top for the next Bind.
    sq_newslot(v, -3, SQFalse);
}

// Sets root[name] = the value on top of the stack (popped).
void SetRootSlot(HSQUIRRELVM vm, const char* name, bool value) {
    SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, name, -1);
    sq_pushbool(vm, value ? SQTrue : SQFalse);
    // Creates the slot or overwrites an existing one, so the first registration and later updates
    // share this path.
    sq_newslot(vm, -3, SQFalse);
    sq_settop(vm, top);
}

// The mode lock this thread holds through a ModeLockShared, or null. Locks taken by
// LockSharedServingCalls are not recorded here.
thread_local std::shared_mutex* t_heldModeLock = nullptr;

} // namespace

void RegisterAppFunctions(HSQUIRRELVM vm) {
    SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    Bind(vm, "ExitGame", ExitGame, "() ends the program after the current frame");
    Bind(vm, "SetWindowMode", SetWindowMode,
         "(width, height, fullscreen, vsync, twoStep) switches the display mode: full screen at "
         "width x height or a 1280 x 720 window; twoStep runs two updates a frame");
    Bind(vm, "SetWindowText", SetWindowText, "(text) sets the window's title (CP932 text)");
    Bind(vm, "GetFPS", GetFPS, "() -> integer: frames drawn in the last full second");
    Bind(vm, "GetCount", GetCount, "() -> integer: updates run since the start");
    Bind(vm, "Sleep", SleepNative,
         "(milliseconds) blocks the game thread for that long (an end request cuts it short)");
    Bind(vm, "SkipRender", SkipRender, "() the next pass draws nothing and sleeps 8 ms instead");
    Bind(vm, "GetResolution", GetResolution,
         "(width, list) appends [width, height] to the array list for each display mode of the "
         "window's monitor that is width pixels wide");
    Bind(vm, "IsFullScreen", IsFullScreen, "() -> bool: the display is in full screen");
    HSQOBJECT root;
    sq_getstackobj(vm, -1, &root);
    Sqrat::Describe(root, "isActiveWindow",
                    Sqrat::detail::ValueNote<bool>("true while the game window has the focus"));
    sq_settop(vm, top);
    // The boot script sees this false; RunBootScript queues the actual focus state for the game
    // thread afterwards.
    SetRootSlot(vm, "isActiveWindow", false);
}

void CallSaveSystemConfig(HSQUIRRELVM vm) {
    SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, "SaveSystemConfig", -1);
    if (SQ_SUCCEEDED(sq_get(vm, -2))) {
        SQObjectType type = sq_gettype(vm, -1);
        if (type == OT_CLOSURE || type == OT_NATIVECLOSURE) {
            // The root table is the call's only parameter, its `this`, hence the count of 1.
            sq_pushroottable(vm);
            // An error is the script's: its handler has seen it, and the frame goes on.
            sq_call(vm, 1, SQFalse, SQTrue);
        }
    }
    // Covers every path: a failed lookup leaves just the root table, while a call leaves the
    // function on the stack as well.
    sq_settop(vm, top);
}

void StoreWindowMode(HSQUIRRELVM vm, bool fullScreen) {
    SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, "config_data", -1);
    bool store = false;
    if (SQ_SUCCEEDED(sq_get(vm, -2)) && sq_gettype(vm, -1) == OT_TABLE) {
        sq_pushstring(vm, "window_mode", -1);
        if (SQ_SUCCEEDED(sq_get(vm, -2)) && sq_gettype(vm, -1) != OT_NULL) {
            // Drops the old value so that config_data is on top again; the key and new value then
            // put it at -3 for sq_set.
            sq_pop(vm, 1);
            sq_pushstring(vm, "window_mode", -1);
            sq_pushinteger(vm, fullScreen ? 1 : 0);
            store = SQ_SUCCEEDED(sq_set(vm, -3));
        }
    }
    sq_settop(vm, top);
    // Runs once the stack is restored, and only if the new value was stored.
    if (store) CallSaveSystemConfig(vm);
}

void StoreActiveWindow(HSQUIRRELVM vm, bool active) {
    SetRootSlot(vm, "isActiveWindow", active);
}

ModeLockShared::ModeLockShared(std::shared_mutex& lock) {
    // Locking a shared_mutex again on the thread that holds it is undefined behaviour. m_lock
    // stays null here, so the nested object's destructor leaves the outer hold in place.
    if (t_heldModeLock == &lock) return;
    lock.lock_shared();
    m_lock = &lock;
    t_heldModeLock = &lock;
}

ModeLockShared::~ModeLockShared() {
    if (!m_lock) return;
    t_heldModeLock = nullptr;
    m_lock->unlock_shared();
}

// Device calls run before `done` is asked, so a game thread blocked on one can move on and release
// what `done` waits for.
void WaitServingCalls(const std::function<bool()>& done) {
    port::os::ServeCallsUntil([&] {
        // Display resets asked for by the game thread come as device calls of their own.
        VL4::D3D9Device::RunWindowThreadCalls();
        return done();
    });
}

// Returns with the mutex held and no guard around it; the caller must adopt it, as
// ToggleWindowMode does with std::adopt_lock.
void LockServingCalls(std::mutex& mutex) {
    WaitServingCalls([&] { return mutex.try_lock(); });
}

void LockSharedServingCalls(std::shared_mutex& mutex) {
    WaitServingCalls([&] { return mutex.try_lock_shared(); });
}
