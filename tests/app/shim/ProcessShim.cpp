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
// Every other call goes to SDL.
#include <SDL.h>
#include <SDL_syswm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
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
    return sdl ? sdl(flags) : -1;
}
