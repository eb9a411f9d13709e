// CPU time of the demo fight's update alone (the demo's update function, the match played from
// a long replay, the frame tasks, the documents' update), the part of the frame that comes
// before drawing; each frame is still drawn, outside the timing, so the update sees what it
// sees in play. bench_frame measures the whole frame against its plain-OpenGL anchor; this one
// tells how much of it is the game's own work.
#include "app/AppState.h"
#include "bench/DemoPackage.h"

#include <benchmark/benchmark.h>

namespace {

void BM_DemoUpdate(benchmark::State& state) {
    if (!DemoPackage::Start()) {
        state.SkipWithError("no window or device");
        return;
    }
    for (auto _ : state) {
        UpdateFrame();
        state.PauseTiming();
        benchmark::DoNotOptimize(RenderFrame());
        state.ResumeTiming();
    }
    state.counters["updates"] = GetAppState().updateCount;
}
// Each timed update costs a drawn frame besides, some fifty times its own time: a fixed count
// keeps a run to seconds.
BENCHMARK(BM_DemoUpdate)->Unit(benchmark::kMicrosecond)->Iterations(1000);

// The whole frame in the same run, for the update's share of it.
void BM_DemoUpdateAndDraw(benchmark::State& state) {
    if (!DemoPackage::Start()) {
        state.SkipWithError("no window or device");
        return;
    }
    for (auto _ : state) {
        UpdateFrame();
        benchmark::DoNotOptimize(RenderFrame());
    }
}
BENCHMARK(BM_DemoUpdateAndDraw)->Unit(benchmark::kMicrosecond);

}  // namespace
