// The 3D controller's update over a 40-node take and a 40-node mesh (a 2,000-triangle block
// skinned to the 40 take nodes, and 39 plain nodes): the take clock, the curve pass and the mesh's node pass, per
// node. The anchor, in the same run: the same three passes called on bare take and mesh players,
// which is what the controller must do at the least. The goal is under 300 ns a node.
#include "bench/BenchFolder.h"
#include "bench/BenchModels.h"
#include "engine/anim/AnimationController3D.h"
#include "engine/anim/AnimationSet3D.h"
#include "platform/files/PackageSet.h"
#include "platform/gfx/Graphics.h"
#include "platform/mesh/Mesh.h"
#include "tests/support/HeadlessDevice.h"
#include "tools/lib/EffectBinaryWriter.h"
#include "tools/lib/ToolOutput.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int kNodes = 40;

struct Fixture : BenchFolder {
    bool offscreen = setenv("SDL_VIDEODRIVER", "offscreen", 0) == 0;
    TestSupport::HeadlessGraphics gfx{64, 64};
    std::shared_ptr<Tarn::AnimationSet3D> set = std::make_shared<Tarn::AnimationSet3D>();
    bool ok = false;

    Fixture() {
        VL4::PackageSet::ClearCurrent();
        if (folder.empty() || !gfx.Ok()) return;
        const std::string mesh = folder + "/m.msh", take = folder + "/m.tak";
        if (!Tools::WriteBytes(mesh, Tools::WriteMesh(bench::Model(kNodes - 1, kNodes))) ||
            !Tools::WriteBytes(take, Tools::WriteTake(bench::Sway(kNodes))))
            return;
        Tarn::AnimationSet3D::Entry& e = set->entries[1];
        e.mesh = gfx->LoadMesh(mesh.c_str());
        e.take = gfx->LoadTake(take.c_str());
        ok = e.mesh && e.take && e.mesh->GetNodeCount() == kNodes + 1;
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void PerNode(benchmark::State& state) {
    state.counters["per_node"] = benchmark::Counter(double(state.iterations()) * kNodes,
                                                    benchmark::Counter::kIsRate |
                                                        benchmark::Counter::kInvert);
}

// The anchor: the bare players' three passes.
void BM_AnchorBarePlayers(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no model");
        return;
    }
    const Tarn::AnimationSet3D::Entry& e = f.set->entries[1];
    VL4::TakePlayer takes;
    VL4::MeshPlayer mesh;
    takes.AddTake(e.take);
    takes.Build();
    takes.SetMotion(0);
    mesh.SetMesh(e.mesh, &takes);
    for (auto _ : state) {
        takes.Advance(16);
        takes.UpdateMatrices();
        mesh.UpdateNodes();
        benchmark::DoNotOptimize(mesh.GetNode(kNodes)->GetWorld());
    }
    PerNode(state);
}
BENCHMARK(BM_AnchorBarePlayers);

void BM_Controller3DUpdate(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no model");
        return;
    }
    auto c = std::make_shared<Tarn::AnimationController3D>(static_cast<Tarn::ISystem*>(nullptr),
                                                           nullptr, f.set);
    if (!c->SetMotion(1, 0)) state.SkipWithError("no motion");
    for (auto _ : state) {
        c->Update();
        benchmark::DoNotOptimize(c->meshPlayer.GetNode(kNodes)->GetWorld());
    }
    PerNode(state);
}
BENCHMARK(BM_Controller3DUpdate);

} // namespace
