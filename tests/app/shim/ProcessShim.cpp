// Loaded into the built kst with LD_PRELOAD by the shell's process tests, to give the program
// what some machines give it:
// - KST_SHIM_SLOW_START=PATH: a slow start. The libraries' own set-up, which runs before the
//   program's main, writes PATH and then waits until PATH.go is there (at most a minute).
// - KST_SHIM_HOLD_RELEASE=1: a graphics driver that hangs as a thread other than the main thread
//   lets its context go (SDL_GL_MakeCurrent with no context), as the game thread does once its
//   loop has ended.
// - KST_SHIM_HOLD_CONTROLLERS=PATH: a game controller driver that never answers as it is set up
//   (SDL_InitSubSystem with SDL_INIT_GAMECONTROLLER), while the engine is set up; PATH is written
//   first.
// - KST_SHIM_DEAD_DISPLAY=1: a software graphics driver that never comes back from a call made
//   on an X display whose connection the display library has found closed (making a context
//   current or letting it go, a swap), as the real one can take for ever
//   sizing the window from what the dead connection's refused answers leave behind. The call
//   under way as the connection closes comes back, as the real one's does.
// - KST_SHIM_FAIL_CONTROLLERS=1: a game controller driver that cannot start (SDL_InitSubSystem
//   with SDL_INIT_GAMECONTROLLER fails, saying "the test's controller driver refuses to start").
// - KST_SHIM_PADS=N: N game pads plugged in (SDL's virtual game controllers, pads 0..N-1) as the
//   controllers start. KST_SHIM_PAD_INPUT holds commands, separated by ';', applied to them
//   right away; KST_SHIM_PAD_COMMANDS=PATH a file to which the test appends further commands,
//   one a line, applied as they come. A command is "press P B" or "release P B" (button B of
//   pad P, in SDL's order for a virtual controller: 0 A ... 11 to 14 the d-pad up, down, left,
//   right), "axis P A V" (axis A to V, -32768..32767; 0 and 1 the left stick's x and y),
//   "unplug P", or "plug P" (the same pad plugged back in, everything released).
// Every other call goes to SDL.
#include <SDL.h>
#include <SDL_syswm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
// The display library's own record of a connection, last: it defines min and max.
#include <X11/Xlibint.h>

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

__attribute__((constructor)) void SlowStart() {
    const char* path = std::getenv("KST_SHIM_SLOW_START");
    if (!path || !*path) return;
    if (FILE* mark = std::fopen(path, "w")) std::fclose(mark);
    const std::string go = std::string(path) + ".go";
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!Exists(go) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

[[noreturn]] void Hang() {
    for (;;)
        pause();
}

// The dead display's driver, for a call on `window`.
void HangOnADeadDisplay(SDL_Window* window) {
    const char* dead = std::getenv("KST_SHIM_DEAD_DISPLAY");
    if (!window || !dead || *dead != '1') return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    if (reinterpret_cast<_XDisplay*>(info.info.x11.display)->flags & XlibDisplayIOError) Hang();
}

// SDL's own `name`.
template <typename Function> Function Sdl(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The virtual pads: SDL's own devices, driven from the test's commands. The shim keeps a handle
// on each plugged pad (SDL shares it with the game's), through which it sets the pad's inputs.
struct Pad {
    SDL_JoystickID id = -1;
    SDL_Joystick* handle = nullptr;
};

std::mutex padLock;
std::vector<Pad> pads;

// The device index SDL gives the pad now; -1 when it is not plugged in.
int DeviceIndex(const Pad& pad) {
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == pad.id) return i;
    return -1;
}

void Plug(Pad& pad) {
    if (pad.handle) return;
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    if (index < 0) return;
    pad.id = SDL_JoystickGetDeviceInstanceID(index);
    pad.handle = SDL_JoystickOpen(index);
}

void Unplug(Pad& pad) {
    if (!pad.handle) return;
    const int index = DeviceIndex(pad);
    if (index >= 0) SDL_JoystickDetachVirtual(index);
    SDL_JoystickClose(pad.handle);
    pad.handle = nullptr;
}

void Apply(const std::string& command) {
    std::istringstream words(command);
    std::string verb;
    std::size_t which = 0;
    int what = 0, value = 0;
    if (!(words >> verb >> which)) return;
    std::lock_guard hold(padLock);
    if (which >= pads.size()) return;
    Pad& pad = pads[which];
    if (verb == "unplug") return Unplug(pad);
    if (verb == "plug") return Plug(pad);
    if (!pad.handle || !(words >> what)) return;
    if (verb == "press" || verb == "release")
        SDL_JoystickSetVirtualButton(pad.handle, what, verb == "press" ? 1 : 0);
    else if (verb == "axis" && words >> value)
        SDL_JoystickSetVirtualAxis(pad.handle, what, static_cast<Sint16>(value));
}

// Applies every line appended to `path`, as long as the process lives.
void FollowCommands(std::string path) {
    std::streamoff done = 0;
    std::string partial;
    for (;;) {
        std::ifstream file(path, std::ios::binary);
        file.seekg(done);
        char c;
        while (file.get(c)) {
            ++done;
            if (c != '\n') {
                partial += c;
                continue;
            }
            Apply(partial);
            partial.clear();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void PlugPads() {
    const char* count = std::getenv("KST_SHIM_PADS");
    static bool plugged = false;
    if (!count || !*count || plugged) return;
    plugged = true;
    {
        std::lock_guard hold(padLock);
        pads.resize(static_cast<std::size_t>(std::atoi(count)));
        for (Pad& pad : pads)
            Plug(pad);
    }
    if (const char* input = std::getenv("KST_SHIM_PAD_INPUT")) {
        std::istringstream commands(input);
        std::string command;
        while (std::getline(commands, command, ';'))
            Apply(command);
    }
    if (const char* path = std::getenv("KST_SHIM_PAD_COMMANDS"); path && *path)
        std::thread(FollowCommands, std::string(path)).detach();
}

} // namespace

extern "C" __attribute__((visibility("default"))) int SDL_GL_MakeCurrent(SDL_Window* window,
                                                                        SDL_GLContext context) {
    static const auto sdl = Sdl<int (*)(SDL_Window*, SDL_GLContext)>("SDL_GL_MakeCurrent");
    const char* hold = std::getenv("KST_SHIM_HOLD_RELEASE");
    if (!context && hold && *hold == '1' && gettid() != getpid()) Hang();
    HangOnADeadDisplay(window);
    return sdl ? sdl(window, context) : -1;
}

extern "C" __attribute__((visibility("default"))) void SDL_GL_SwapWindow(SDL_Window* window) {
    static const auto sdl = Sdl<void (*)(SDL_Window*)>("SDL_GL_SwapWindow");
    HangOnADeadDisplay(window);
    if (sdl) sdl(window);
}

extern "C" __attribute__((visibility("default"))) int SDL_InitSubSystem(Uint32 flags) {
    static const auto sdl = Sdl<int (*)(Uint32)>("SDL_InitSubSystem");
    const char* hold = std::getenv("KST_SHIM_HOLD_CONTROLLERS");
    if ((flags & SDL_INIT_GAMECONTROLLER) && hold && *hold) {
        if (FILE* mark = std::fopen(hold, "w")) std::fclose(mark);
        Hang();
    }
    const char* fail = std::getenv("KST_SHIM_FAIL_CONTROLLERS");
    if ((flags & SDL_INIT_GAMECONTROLLER) && fail && *fail == '1')
        return SDL_SetError("the test's controller driver refuses to start");
    // SDL holds back joystick input from a program whose window lacks the keyboard focus, which
    // a headless window never has.
    if ((flags & SDL_INIT_GAMECONTROLLER) && std::getenv("KST_SHIM_PADS"))
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    const int result = sdl ? sdl(flags) : -1;
    if (result == 0 && (flags & SDL_INIT_GAMECONTROLLER)) PlugPads();
    return result;
}
