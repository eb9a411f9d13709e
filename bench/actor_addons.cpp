// The actor add-ons' per-frame costs, each beside its anchor in the same run:
// - an aura of 8 copies of a 3-layer key frame, beside the controller drawing that key frame
//   once (goal: at most 9 times the anchor). The copies of a scale-2 aura are 2, 1.875, ...,
//   1.125 times the key frame's size: they cover 20.2 times its pixels, which a software
//   rasteriser pays for; the same aura at scale 1 (8 copies at the actor's size, 8 times the
//   pixels) shows what the copies cost apart from their size. The draw with the controller's
//   colour changed at every draw shows what a change of the tint register costs (each copy
//   changes it once);
// - Sensor::Update with 100 probes in range, beside the same per-probe arithmetic (the square
//   root, atan2 and asin) done by hand over the same positions (goal: under 200 ns a probe);
// - a dynamic ring of 64 segments rebuilt from its values and drawn, beside drawing the
//   prebuilt ring layer it came from (goal: at most 1.5 times the anchor).
#include "bench/BenchFolder.h"
#include "engine/actor/Actor2D.h"
#include "engine/actor/Aura.h"
#include "engine/actor/Sensor.h"
#include "engine/anim/AnimationController2D.h"
#include "engine/anim/AnimationControllerDynamic.h"
#include "engine/anim/AnimationKeyFrame.h"
#include "engine/anim/AnimationSet2D.h"
#include "engine/anim/IAnimationLayer.h"
#include "engine/system/System.h"
#include "sqrat/SharedPoolAllocator.h"
#include "sqrat/sqrat.h"
#include "tests/support/HeadlessDevice.h"
#include "tools/lib/AnimationDataWriter.h"
#include "tools/lib/VLBMWriter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kCopies = 8;
constexpr int kProbes = 100;

Tools::AnimLayer Layer(std::int16_t size) {
    Tools::AnimLayer l;
    l.w = l.h = size;
    return l;
}

// Motion 1: three sprite layers. Motion 2: a ring of 64 segments that keeps its source.
Tools::AnimationDataWriter AnimationFile() {
    Tools::AnimationDataWriter w;
    Tools::AnimTexture t;
    t.type = Tools::AnimTexture::Embedded;
    std::vector<std::uint8_t> pixels(16 * 16 * 4, 0xFF);
    t.bytes = Tools::WriteVLBM(32, 16, 16, 16, pixels);
    w.textures = {t};
    Tools::AnimTake sprites;
    sprites.id = 1;
    Tools::AnimKeyFrame k;
    k.duration = 1000;
    k.layers = {Layer(16), Layer(12), Layer(8)};
    sprites.keyFrames = {k};
    Tools::AnimTake ring;
    ring.id = 2;
    Tools::AnimLayer band = Layer(16);
    band.shape = 1;
    band.params = {8, 24, 64, 0};
    band.keep = 1;
    Tools::AnimKeyFrame r;
    r.duration = 1000;
    r.layers = {band};
    ring.keyFrames = {r};
    w.takes = {sprites, ring};
    return w;
}

struct Fixture : BenchFolder {
    bool offscreen = setenv("SDL_VIDEODRIVER", "offscreen", 0) == 0;
    TestSupport::HeadlessGraphics gfx{64, 64};
    HSQUIRRELVM vm = sq_open(1024);
    std::shared_ptr<Tarn::System> system;
    std::shared_ptr<Tarn::AnimationSet2D> set;
    VL4::IGraphicsContext* context = nullptr;
    bool ok = false;

    Fixture() {
        if (folder.empty() || !gfx.Ok()) return;
        system = Tarn::System::Create();
        Sqrat::Table tarn(vm);
        Sqrat::RootTable(vm).Bind("tarn", tarn);
        system->BindScriptTable(tarn);
        system->SetGraphics(gfx.Graphics());
        context = system->GetGraphicsContext();
        set = std::make_shared<Tarn::AnimationSet2D>(system.get());
        const std::string path = folder + "/bench.anm";
        ok = context && AnimationFile().WriteFile(path) &&
             set->LoadFromFile(path.c_str(), nullptr) && context->BeginScene();
    }
    ~Fixture() {
        if (ok) context->EndScene();
        set.reset();
        if (system) system->Shutdown();
        sq_close(vm);
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

std::shared_ptr<Tarn::AnimationController2D> Playing(Fixture& f, std::int32_t motion) {
    auto c = Sqrat::SharedPoolAllocator<Tarn::AnimationController2D>::Make(f.vm, nullptr, f.set);
    c->SetMotion(motion, 0);
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 32, 32, 0, 1};
    c->SetWorldTransform(m);
    return c;
}

void BM_AnchorKeyFrameDraw(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ok) return state.SkipWithError("no fixture");
    auto c = Playing(f, 1);
    for (auto _ : state)
        c->Render();
}
BENCHMARK(BM_AnchorKeyFrameDraw);

// The anchor's draw with the colour register changed every time (as each aura copy changes it).
void BM_KeyFrameDrawRetinted(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ok) return state.SkipWithError("no fixture");
    auto c = Playing(f, 1);
    int frame = 0;
    for (auto _ : state) {
        c->color[3] = (frame++ & 1) ? 0.5f : 1.0f;
        c->Render();
    }
}
BENCHMARK(BM_KeyFrameDrawRetinted);

void BM_Aura8Copies(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ok) return state.SkipWithError("no fixture");
    auto c = Playing(f, 1);
    auto aura = Sqrat::SharedPoolAllocator<Tarn::Aura>::Make(f.vm);
    aura->Init(c, kCopies, 1, 0);
    aura->scale = 2.0f;
    for (auto _ : state)
        aura->Draw();
}
BENCHMARK(BM_Aura8Copies);

void BM_Aura8CopiesActorSize(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ok) return state.SkipWithError("no fixture");
    auto c = Playing(f, 1);
    auto aura = Sqrat::SharedPoolAllocator<Tarn::Aura>::Make(f.vm);
    aura->Init(c, kCopies, 1, 0);
    for (auto _ : state)
        aura->Draw();
}
BENCHMARK(BM_Aura8CopiesActorSize);

// Probes on a circle of radius 100 around the owner, each 10 across: all within range 200.
struct Probes {
    std::vector<std::shared_ptr<Tarn::Actor2D>> actors;
    Probes() {
        for (int i = 0; i < kProbes; ++i) {
            auto a = std::make_shared<Tarn::Actor2D>();
            const float angle = float(i) * 0.0628f;
            a->x = 100.0f * std::cos(angle);
            a->y = 100.0f * std::sin(angle);
            actors.push_back(std::move(a));
        }
    }
};

void PerProbe(benchmark::State& state) {
    state.counters["per_probe"] =
        benchmark::Counter(double(state.iterations()) * kProbes,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_AnchorProbeArithmetic(benchmark::State& state) {
    Probes p;
    for (auto _ : state) {
        float sum = 0;
        for (const auto& a : p.actors) {
            const float t = a->x * a->x + a->y * a->y;
            sum += std::atan2(a->y, a->x) + std::asin(10.0f / std::sqrt(t));
        }
        benchmark::DoNotOptimize(sum);
    }
    PerProbe(state);
}
BENCHMARK(BM_AnchorProbeArithmetic);

void BM_SensorUpdate(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ok) return state.SkipWithError("no fixture");
    Probes p;
    auto owner = std::make_shared<Tarn::Actor2D>();
    auto sensor = Sqrat::SharedPoolAllocator<Tarn::Sensor>::Make(f.vm);
    sensor->Init(owner, 20, 50, 200);
    for (const auto& a : p.actors)
        sensor->Add(a, 0, 0, 10, 1);
    for (auto _ : state) {
        sensor->Update();
        benchmark::DoNotOptimize(sensor->outer);
    }
    PerProbe(state);
}
BENCHMARK(BM_SensorUpdate);

void BM_AnchorPrebuiltRingDraw(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ok) return state.SkipWithError("no fixture");
    auto c = Playing(f, 2);
    for (auto _ : state)
        c->Render();
}
BENCHMARK(BM_AnchorPrebuiltRingDraw);

void BM_DynamicRingDraw(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ok) return state.SkipWithError("no fixture");
    auto c =
        Sqrat::SharedPoolAllocator<Tarn::AnimationControllerDynamic>::Make(f.vm, nullptr, f.set);
    if (!c->SetMotion(2, 0) || c->GetShape() != Tarn::AnimationControllerDynamic::Shape::Ring)
        return state.SkipWithError("no ring");
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 32, 32, 0, 1};
    c->SetWorldTransform(m);
    int frame = 0;
    for (auto _ : state) {
        c->center_y = 24.0f + float(frame++ & 7);
        c->Render();
    }
}
BENCHMARK(BM_DynamicRingDraw);

} // namespace
