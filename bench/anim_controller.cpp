// The 2D controller's per-frame cost, each beside its anchor in the same run:
// - Update of 1,000 controllers inside a long key frame (no key-frame change), beside a virtual
//   call per controller that does the same integer work on a bare record;
// - a key-frame change that rebuilds 8 boxes (3 body, 3 world, 2 probe) and places them, beside
//   sizing and placing 8 Bullet boxes by hand.
#include "bench/BenchFolder.h"
#include "engine/anim/ActorCollisionData.h"
#include "engine/anim/AnimationController2D.h"
#include "engine/anim/AnimationSet2D.h"
#include "tools/lib/AnimationDataWriter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kControllers = 1000;
// Nothing here draws or makes effects.
Tarn::ISystem* const kNoSystem = nullptr;

Tools::AnimBox Box(int x, int y, int size) {
    Tools::AnimBox b;
    b.left = x;
    b.top = y;
    b.right = x + size - 1;
    b.bottom = y + size - 1;
    return b;
}

// Motion 1: one key frame that lasts for ever. Motion 2: two key frames of one frame each, eight
// boxes apiece, looping, so every update changes the key frame.
Tools::AnimationDataWriter AnimationFile() {
    Tools::AnimationDataWriter w;
    Tools::AnimTake still;
    still.id = 1;
    still.loop = 1;
    Tools::AnimKeyFrame longFrame;
    longFrame.duration = 32767;
    still.keyFrames = {longFrame};
    Tools::AnimTake busy;
    busy.id = 2;
    busy.loop = 1;
    for (int f = 0; f < 2; ++f) {
        Tools::AnimKeyFrame k;
        k.duration = 1;
        k.boxes[0] = {Box(-8, -30, 16 + f), Box(-6, -20, 8), Box(0, -10, 4)};
        k.boxes[1] = {Box(-6, -28, 12), Box(-4, -40, 8 + f), Box(2, -12, 6)};
        k.boxes[2] = {Box(0, -20, 20), Box(10, -25, 10 - f)};
        busy.keyFrames.push_back(k);
    }
    w.takes = {still, busy};
    return w;
}

struct Fixture : BenchFolder {
    std::shared_ptr<Tarn::AnimationSet2D> set = std::make_shared<Tarn::AnimationSet2D>();
    bool ok = false;

    Fixture() {
        if (folder.empty()) return;
        const std::string path = folder + "/bench.anm";
        ok = AnimationFile().WriteFile(path) && set->LoadFromFile(path.c_str(), nullptr);
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// The anchor of Update: what it must do at the least, behind the same kind of virtual call.
struct BareClock {
    virtual ~BareClock() = default;
    virtual void Update() {
        time += speed;
        takeTime += speed;
        if (takeTime >= *end) Wrap();
    }
    void Wrap() { takeTime = 0; }
    std::int32_t time = 0, takeTime = 0, speed = 100;
    const std::int32_t* end = nullptr;
};

void BM_BareClockUpdate(benchmark::State& state) {
    static const std::int32_t kEnd = 3276700;
    std::vector<std::unique_ptr<BareClock>> clocks;
    for (int i = 0; i < kControllers; ++i) {
        clocks.push_back(std::make_unique<BareClock>());
        clocks.back()->end = &kEnd;
    }
    for (auto _ : state) {
        for (auto& c : clocks)
            c->Update();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kControllers);
}
BENCHMARK(BM_BareClockUpdate);

void BM_ControllerUpdate(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no fixture");
        return;
    }
    std::vector<std::shared_ptr<Tarn::AnimationControllerBase>> controllers;
    for (int i = 0; i < kControllers; ++i) {
        auto c = std::make_shared<Tarn::AnimationController2D>(kNoSystem, nullptr, f.set);
        if (!c->SetMotion(1, 0)) state.SkipWithError("no motion");
        controllers.push_back(std::move(c));
    }
    for (auto _ : state) {
        for (auto& c : controllers)
            c->Update();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kControllers);
}
BENCHMARK(BM_ControllerUpdate);

// The anchor of a key-frame change: the same eight boxes sized and placed by hand.
void BM_BareBoxes(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no fixture");
        return;
    }
    const Tarn::Actor2DTakeData* take = f.set->FindMotion(2);
    std::vector<std::unique_ptr<Tarn::ActorCollisionData>> boxes;
    btTransform parent = btTransform::getIdentity();
    for (int i = 0; i < 8; ++i)
        boxes.push_back(std::make_unique<Tarn::ActorCollisionData>(nullptr, 0, &parent));
    int frame = 0;
    for (auto _ : state) {
        const Tarn::AnimationKeyFrame& k = take->keyFrames[frame];
        frame ^= 1;
        for (int i = 0; i < 8; ++i) {
            const Tarn::CollisionBox& b = k.boxes[i];
            Tarn::ActorCollisionData& d = *boxes[std::size_t(i)];
            d.local = b.transform;
            d.shape.setLocalScaling(b.halfExtents);
            d.object.setWorldTransform(parent * d.local);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareBoxes);

void BM_KeyFrameChange(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no fixture");
        return;
    }
    auto c = std::make_shared<Tarn::AnimationController2D>(kNoSystem, nullptr, f.set);
    if (!c->SetMotion(2, 0)) state.SkipWithError("no motion");
    for (auto _ : state) {
        c->Update();
        benchmark::ClobberMemory();
    }
    if (c->bodyCount + c->worldCount + c->probeCount != 8) state.SkipWithError("not 8 boxes");
}
BENCHMARK(BM_KeyFrameChange);

} // namespace
