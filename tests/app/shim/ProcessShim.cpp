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
// Every other call goes to SDL.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

} // namespace

extern "C" __attribute__((visibility("default"))) int SDL_GL_MakeCurrent(SDL_Window* window,
                                                                        SDL_GLContext context) {
    using MakeCurrent = int (*)(SDL_Window*, SDL_GLContext);
    static const auto sdl = reinterpret_cast<MakeCurrent>(dlsym(RTLD_NEXT, "SDL_GL_MakeCurrent"));
    const char* hold = std::getenv("KST_SHIM_HOLD_RELEASE");
    if (!context && hold && *hold == '1' && gettid() != getpid())
        for (;;)
            pause();
    return sdl ? sdl(window, context) : -1;
}

extern "C" __attribute__((visibility("default"))) int SDL_InitSubSystem(Uint32 flags) {
    using InitSubSystem = int (*)(Uint32);
    static const auto sdl = reinterpret_cast<InitSubSystem>(dlsym(RTLD_NEXT, "SDL_InitSubSystem"));
    const char* hold = std::getenv("KST_SHIM_HOLD_CONTROLLERS");
    if ((flags & SDL_INIT_GAMECONTROLLER) && hold && *hold) {
        if (FILE* mark = std::fopen(hold, "w")) std::fclose(mark);
        for (;;)
            pause();
    }
    return sdl ? sdl(flags) : -1;
}
