// CPU time of one frame of the demo scene: the update (the demo's update function and the frame
// tasks) and the render submission (the render script, its slots and sprites, present), on a
// hidden OpenGL window (the offscreen video driver when no display is set).
#include "app/AppState.h"
#include "app/Boot.h"
#include "app/GameLoop.h"
#include "app/MainWindow.h"
#include "port/os/MessageQueue.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

// The demo's scripts read as plain files from the source tree.
bool StartDemo() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    std::error_code error;
    std::filesystem::current_path(KST_DEMO_DIR, error);
    if (error) return false;
    if (!CreateMainWindow(1280, 720, "kst_trial", "kst bench") || !BootEngine()) return false;
    // The first frames compile the programs they draw with; they are not what is measured.
    for (int i = 0; i < 3; ++i) {
        UpdateFrame();
        RenderFrame();
    }
    return true;
}

void BM_DemoFrame(benchmark::State& state) {
    static const bool started = StartDemo();
    if (!started) {
        state.SkipWithError("no window or device");
        return;
    }
    for (auto _ : state) {
        UpdateFrame();
        benchmark::DoNotOptimize(RenderFrame());
    }
    state.counters["updates"] = GetAppState().updateCount;
}
BENCHMARK(BM_DemoFrame)->Unit(benchmark::kMicrosecond);

} // namespace

// The shell goes down in order before the process ends, as after the message loop.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Shutdown();
    GetAppState().window.reset();
    port::os::Shutdown();
    return 0;
}
