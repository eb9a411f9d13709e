// CPU time of one frame of a staged document of N sprite layers: the player's update, its
// draw preparation (draw list, every layout's sprite) and its draw through the document
// graphics, on a hidden OpenGL window. Its anchor, in the same run, is the plain back-end draw
// of the same N quads: each quad's vertices made once beforehand and sent with its blend mode
// and texture through the same graphics calls, with nothing of the player. Both report the time
// per layer; presenting is outside the timed part.
#include "bench/DocumentBenchGraphics.h"
#include "mise/graphics/CMiseDX_VLCommon.h"
#include "mise/layout/LayoutBinders.h"
#include "mise/model/ModelBinders.h"
#include "mise/player/MiseController.h"
#include "mise/player/Player.h"
#include "mise/resource/ImageResource.h"
#include "sqrat/sqrat.h"
#include "tests/support/HeadlessDevice.h"
#include "tools/lib/MiseDocumentWriter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace port::d3d9;

constexpr int kWidth = 1280, kHeight = 720;

// Where layer i stands, in both programs.
int LayerX(int i) {
    return (i * 16) % kWidth;
}
int LayerY(int i) {
    return ((i * 16) / kWidth * 16) % kHeight;
}

void ReportPerLayer(benchmark::State& state, int count) {
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["per_layer"] = benchmark::Counter(
        double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The document graphics over a hidden window, blending.
struct Setup : DocumentBenchGraphics {
    Setup() : DocumentBenchGraphics(kWidth, kHeight) {
        if (Ok()) graphics->SetAlphaBlend(true, false);
    }
};

// A 16 x 16 picture in video memory for an image resource.
void GivePicture(Mise::ImageResource& image) {
    image.info.CreateTexture(16, 16, D3DFMT_A8R8G8B8);
    image.texture = image.info.texture;
    image.image_width = image.image_height = 16;
    image.src_width = image.src_height = 16;
}

void PlayerFrame(benchmark::State& state) {
    Setup s;
    if (!s.Ok()) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    Mise::RegisterModelBinders();
    Mise::RegisterLayoutBinders();
    const int count = int(state.range(0));
    std::string text = "document stName=bench\nresource ImageResource resourceID=1 stName=pic\n";
    for (int i = 0; i < count; ++i)
        text += "layer stName=l" + std::to_string(i) + " resourceID=1\nkey activeLength=100000 " +
                "layerX=" + std::to_string(LayerX(i)) + " layerY=" + std::to_string(LayerY(i)) +
                "\nlayout SpriteLayout\n";
    std::string error;
    std::unique_ptr<Mise::MiseData> doc = Tools::BuildMiseDocument(text, error);
    if (!doc) {
        state.SkipWithError(error.c_str());
        return;
    }
    GivePicture(static_cast<Mise::ImageResource&>(*doc->resources[0]));
    HSQUIRRELVM vm = sq_open(1024);
    {
        Mise::MiseController controller(doc.get());
        Mise::Player player(&controller);
        const Sqrat::Table env(vm);
        if (player.AttachScriptEnv(env, false) != 0 || player.BeginStage(0) != 0) {
            state.SkipWithError("the document does not stage");
        } else {
            for (auto _ : state) {
                player.Update();
                player.PrepareDraw();
                s.graphics->BeginScene();
                player.Draw(0, 0);
                s.graphics->EndScene();
                s.Present(state);
            }
            ReportPerLayer(state, count);
        }
    }
    doc.reset();
    sq_close(vm);
}

void AnchorBackendDraw(benchmark::State& state) {
    Setup s;
    if (!s.Ok()) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    const int count = int(state.range(0));
    auto* picture = new Mise::ImageResource();
    Mise::ResourcePtr image = picture->Self();
    picture->ReleaseSelf();
    GivePicture(*picture);
    const Mise::TexturePtr& texture = picture->texture;
    std::vector<std::array<Mise::Sprite::Vertex, 4>> quads(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const float x = float(LayerX(i)) - 0.5f, y = float(LayerY(i)) - 0.5f;
        quads[std::size_t(i)] = {{{x, y, 0, 1, 0xFFFFFFFF, 0, 0},
                                  {x + 16, y, 0, 1, 0xFFFFFFFF, 1, 0},
                                  {x, y + 16, 0, 1, 0xFFFFFFFF, 0, 1},
                                  {x + 16, y + 16, 0, 1, 0xFFFFFFFF, 1, 1}}};
    }
    const Mise::TexturePtr none;
    for (auto _ : state) {
        s.graphics->BeginScene();
        s.graphics->PushStateCache();
        for (const auto& quad : quads) {
            s.graphics->SetBlendMode(1);
            s.graphics->SetTexture(texture, 0);
            s.graphics->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad.data(),
                                        sizeof(Mise::Sprite::Vertex), Mise::Sprite::VertexFormat);
            s.graphics->SetTexture(none, 0);
        }
        s.graphics->PopStateCache();
        s.graphics->EndScene();
        s.Present(state);
    }
    ReportPerLayer(state, count);
}

} // namespace

BENCHMARK(AnchorBackendDraw)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlayerFrame)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);
