// One skinned model per frame: the take player's step and curve pass, the mesh player's node
// pass and its draw submission, for a 2,000-triangle block skinned to up to 40 bones, with the
// node count as the argument (take nodes in a chain, as many plain mesh nodes), and the two
// passes without the draw. The anchor: the same block drawn by hand with the same states,
// buffers and bone constants, no nodes: what the device alone costs for this draw.
#include "bench/BenchModels.h"
#include "platform/files/PackageSet.h"
#include "platform/gfx/Graphics.h"
#include "platform/gfx/GraphicsContext.h"
#include "platform/mesh/Mesh.h"
#include "platform/mesh/MeshPlayer.h"
#include "platform/mesh/Take.h"
#include "platform/mesh/TakePlayer.h"
#include "tests/support/HeadlessDevice.h"
#include "tools/lib/EffectBinaryWriter.h"
#include "tools/lib/MeshWriter.h"
#include "tools/lib/TakeWriter.h"
#include "tools/lib/ToolOutput.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace bench;

// A hidden 1280 x 720 device (the offscreen video driver when no display is set) and a
// folder for the model files.
struct Setup {
    bool offscreen = setenv("SDL_VIDEODRIVER", "offscreen", 0) == 0;
    TestSupport::HeadlessGraphics gfx{1280, 720};
    std::shared_ptr<VL4::Graphics> graphics = gfx.Graphics();
    std::shared_ptr<VL4::GraphicsContext> ctx = graphics ? graphics->GetContext() : nullptr;
    std::filesystem::path dir;

    Setup() {
        VL4::PackageSet::ClearCurrent();
        char name[] = "/tmp/kst-mesh-bench-XXXXXX";
        if (mkdtemp(name)) dir = name;
    }
    ~Setup() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    std::string Write(const std::string& file, const std::vector<std::uint8_t>& bytes) {
        const std::string path = (dir / file).string();
        return Tools::WriteBytes(path, bytes) ? path : std::string();
    }
};

void UpdateAndSubmit(benchmark::State& state) {
    Setup s;
    if (!s.ctx) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    const int nodes = int(state.range(0));
    const int bones = nodes < 40 ? nodes : 40;
    auto mesh =
        s.graphics->LoadMesh(s.Write("m.msh", Tools::WriteMesh(Model(nodes, bones))).c_str());
    auto take = s.graphics->LoadTake(s.Write("m.tak", Tools::WriteTake(Sway(nodes))).c_str());
    VL4::TakePlayer takes;
    VL4::MeshPlayer player;
    if (!mesh || !take || !takes.AddTake(take)) {
        state.SkipWithError("the model did not load");
        return;
    }
    takes.Build();
    takes.SetMotion(0);
    player.SetMesh(mesh, &takes);
    const bool draw = state.range(1) != 0;
    // The first frame compiles the programs and uploads the buffers.
    s.ctx->BeginScene();
    player.Render(*s.ctx);
    s.ctx->EndScene();
    s.ctx->Present(0);
    for (auto _ : state) {
        takes.Advance(16);
        takes.UpdateMatrices();
        player.UpdateNodes();
        if (!draw) {
            benchmark::DoNotOptimize(player.GetDrawList()[0]->GetWorld());
            continue;
        }
        s.ctx->BeginScene();
        player.Render(*s.ctx);
        s.ctx->EndScene();
        // Wait for the GPU outside the timed CPU part.
        state.PauseTiming();
        s.ctx->Present(0);
        state.ResumeTiming();
    }
}

// The anchor: the block's buffers, programs, world and 40 bone matrices set by hand and one
// draw, with no take or node work.
void AnchorHandDraw(benchmark::State& state) {
    Setup s;
    if (!s.ctx) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    auto mesh = s.graphics->LoadMesh(s.Write("m.msh", Tools::WriteMesh(Model(40, 40))).c_str());
    if (!mesh) {
        state.SkipWithError("the model did not load");
        return;
    }
    const VL4::MeshVertex& block = *mesh->GetNode(1)->GetVertex();
    const auto& subset = block.GetSubsets()[0];
    std::vector<float> palette(40 * 16, 0.0f);
    for (int b = 0; b < 40; ++b)
        for (int i = 0; i < 4; ++i)
            palette[std::size_t(b * 16 + i * 5)] = 1.0f;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float white[4] = {1, 1, 1, 1};
    auto frame = [&] {
        s.ctx->BeginScene();
        s.ctx->SetPixelColor0(white);
        s.ctx->SetWorldMatrix(identity);
        s.ctx->SetVertexShader(s.ctx->GetBuiltinVertexShader(4));
        s.ctx->SetPixelShader(s.ctx->GetBuiltinPixelShader(1));
        s.ctx->SetInputLayout(s.ctx->GetBuiltinInputLayout(4));
        s.ctx->SetTransformMatrices(palette.data(), 40);
        s.ctx->SetIndexBuffer(block.GetIndexBuffer());
        s.ctx->SetVertexBuffer(block.GetPositionBuffer(), 0);
        s.ctx->SetVertexBuffer(block.GetStream(VL4::MeshVertex::TexCoord, 0), 1);
        s.ctx->SetVertexBuffer(block.GetSkin()->GetWeightBuffer(), 2);
        s.ctx->SetTexture0(nullptr);
        s.ctx->DrawIndexedPrimitive(VL4::PrimitiveType_TriangleList, 0, subset.minVertexIndex,
                                    subset.vertexCount, subset.startIndex, subset.primitiveCount);
        s.ctx->EndScene();
    };
    // The first frame compiles the programs and uploads the buffers.
    frame();
    s.ctx->Present(0);
    for (auto _ : state) {
        frame();
        state.PauseTiming();
        s.ctx->Present(0);
        state.ResumeTiming();
    }
}

BENCHMARK(AnchorHandDraw)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Arguments: node count, and 1 to submit the draw (0: the take and node passes alone).
BENCHMARK(UpdateAndSubmit)
    ->ArgsProduct({{10, 20, 40, 80, 160}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace
