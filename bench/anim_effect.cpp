// The effect controller's work per frame: Update and UpdateLayers (time, colour and target time
// handed to the instance), followed by the adapter's own step of the instance to that target.
// The anchor, in the same run: the adapter's step alone, its target moved by hand. The goal is
// under 100 ns beyond the anchor, with no allocation by the controller after SetMotion (the
// counter allocs_per_frame counts what the controller's two calls allocate).
#include "bench/BenchFolder.h"
#include "engine/anim/AnimationControllerBM.h"
#include "engine/anim/AnimationSetBM.h"
#include "engine/effect/BM.h"
#include "engine/effect/IBMEffect.h"
#include "engine/system/System.h"
#include "tests/support/HeadlessDevice.h"
#include "tools/lib/EffectBinaryWriter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace {
std::atomic<std::int64_t> g_allocations{0};
} // namespace

// Every allocation of the program is counted. GCC pairs the inlined default new with these
// frees and warns, though both sides are ours.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// A System with the hidden device and an adapter without its worker (the benchmark steps the
// instance itself), and a long-lived effect of one emitter.
struct Fixture : BenchFolder {
    bool offscreen = setenv("SDL_VIDEODRIVER", "offscreen", 0) == 0;
    TestSupport::HeadlessGraphics gfx{64, 64};
    std::shared_ptr<Tarn::System> system;
    std::shared_ptr<Tarn::BM> bm;
    std::shared_ptr<Tarn::AnimationSetBM> set;
    bool ok = false;

    Fixture() {
        if (folder.empty() || !gfx.Ok()) return;
        system = Tarn::System::Create();
        system->SetGraphics(gfx.Graphics());
        bm = Tarn::BM::Create();
        bm->Init(gfx.Graphics(), false);
        system->SetBM(bm);
        Tools::EffectBinaryWriter w;
        auto e = Tools::EffectBinaryWriter::DefaultEmitter();
        e.life = 1u << 30;
        w.AddEmitter(e);
        w.SetLife(1u << 30);
        const std::string path = folder + "/fx.bmb";
        set = std::make_shared<Tarn::AnimationSetBM>(system.get());
        ok = w.WriteFile(path) && set->Load(1, path);
    }
    ~Fixture() {
        set.reset();
        if (bm) bm->Shutdown();
        if (system) system->Shutdown();
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void BM_AnchorAdapterStep(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no effect");
        return;
    }
    std::shared_ptr<Tarn::IBMEffect> effect = f.bm->CreateEffect(f.set->Find(1)->binary);
    float target = 0;
    for (auto _ : state) {
        target += 1.0f;
        effect->SetTargetTime(target);
        effect->Update();
    }
}
BENCHMARK(BM_AnchorAdapterStep);

void BM_ControllerFrameAndStep(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no effect");
        return;
    }
    auto c = std::make_shared<Tarn::AnimationControllerBM>(f.system.get(), nullptr, f.set);
    if (!c->SetMotion(1, 0)) {
        state.SkipWithError("no motion");
        return;
    }
    Tarn::IBMEffect& effect = *c->effect;
    std::int64_t allocations = 0;
    for (auto _ : state) {
        const std::int64_t before = g_allocations.load(std::memory_order_relaxed);
        c->Update();
        c->UpdateLayers();
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
        effect.Update();
    }
    state.counters["allocs_per_frame"] =
        benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ControllerFrameAndStep);

} // namespace
