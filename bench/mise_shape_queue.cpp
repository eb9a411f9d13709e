// CPU time of one frame of a document's scripted blits: queueing N blits as the scripts do,
// then the owner's frame steps (submit, build the sprites, draw them through the document
// graphics, one draw for each run of blits that share texture and blend mode), on a hidden
// OpenGL window. Its anchor, in the same run, is the plain back-end draw of the same N quads:
// each quad's vertices made once beforehand and sent with its blend mode and texture through
// the same graphics calls, one draw a quad, with nothing of the queue. QueueFrameAlternating
// blits from two pictures in turn, so that no two neighbours share a draw. All report the
// time per sprite; presenting is outside the timed part.
#include "mise/graphics/CMiseDX_VLCommon.h"
#include "mise/graphics/ShapeQueue.h"
#include "mise/resource/ImageResource.h"
#include "tests/support/HeadlessDevice.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

namespace {

using namespace port::d3d9;

constexpr int kWidth = 1280, kHeight = 720;

// Where blit i lands, and which 16 x 16 cell of the picture it shows, in both programs.
int BlitX(int i) {
    return (i * 16) % kWidth;
}
int BlitY(int i) {
    return ((i * 16) / kWidth * 16) % kHeight;
}
int CellX(int i) {
    return (i % 4) * 16;
}

void ReportPerSprite(benchmark::State& state, int count) {
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["per_sprite"] = benchmark::Counter(
        double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The document graphics over a hidden window, with one 64 x 64 picture to blit.
struct Setup {
    TestSupport::HeadlessGraphics gfx{kWidth, kHeight};
    std::unique_ptr<Mise::CMiseDX_VLCommon> graphics;
    Mise::ResourcePtr image, other;

    Setup() {
        if (!gfx.Ok()) return;
        graphics = std::make_unique<Mise::CMiseDX_VLCommon>(gfx.Device(), gfx.Graphics().get());
        *Mise::GetGraphicsInstancePtr() = graphics.get();
        image = Picture();
        other = Picture();
        graphics->SetAlphaBlend(true, false);
    }
    ~Setup() {
        image.reset();
        other.reset();
        *Mise::GetGraphicsInstancePtr() = nullptr;
        graphics.reset();
    }
    static Mise::ResourcePtr Picture() {
        auto* picture = new Mise::ImageResource();
        Mise::ResourcePtr held = picture->Self();
        picture->ReleaseSelf();
        picture->info.CreateTexture(64, 64, D3DFMT_A8R8G8B8);
        picture->texture = picture->info.texture;
        return held;
    }
    Mise::ImageResource& Image() { return static_cast<Mise::ImageResource&>(*image); }
    bool Ok() const {
        return graphics && image && static_cast<Mise::ImageResource&>(*image).texture && other &&
               static_cast<Mise::ImageResource&>(*other).texture;
    }
    // Lets the GPU catch up, outside the timed part.
    void Present(benchmark::State& state) {
        state.PauseTiming();
        graphics->Present(nullptr, nullptr, nullptr, nullptr, 0);
        state.ResumeTiming();
    }
};

void QueueFrames(benchmark::State& state, bool alternate) {
    Setup s;
    if (!s.Ok()) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    const int count = int(state.range(0));
    Mise::ShapeQueue queue;
    for (auto _ : state) {
        queue.ClearCommitted();
        queue.ClearPending();
        for (int i = 0; i < count; ++i)
            queue.BitBlt(BlitX(i), BlitY(i), 16, 16, (alternate && i % 2 ? s.other : s.image).get(),
                         CellX(i), 0, 1, 1.0f);
        s.graphics->BeginScene();
        s.graphics->PushStateCache();
        queue.Submit();
        queue.BuildSprites();
        queue.Draw(0, 0);
        s.graphics->PopStateCache();
        s.graphics->EndScene();
        s.Present(state);
    }
    ReportPerSprite(state, count);
}

void QueueFrame(benchmark::State& state) {
    QueueFrames(state, false);
}

void QueueFrameAlternating(benchmark::State& state) {
    QueueFrames(state, true);
}

void AnchorBackendDraw(benchmark::State& state) {
    Setup s;
    if (!s.Ok()) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    const int count = int(state.range(0));
    const Mise::TexturePtr& texture = s.Image().texture;
    const float w = float(texture.width), h = float(texture.height);
    std::vector<std::array<Mise::Sprite::Vertex, 4>> quads(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const float x = float(BlitX(i)) - 0.5f, y = float(BlitY(i)) - 0.5f;
        const float u0 = float(CellX(i)) / w, u1 = float(CellX(i) + 16) / w, v1 = 16.0f / h;
        quads[std::size_t(i)] = {{{x, y, 0, 1, 0xFFFFFFFF, u0, 0},
                                  {x + 16, y, 0, 1, 0xFFFFFFFF, u1, 0},
                                  {x, y + 16, 0, 1, 0xFFFFFFFF, u0, v1},
                                  {x + 16, y + 16, 0, 1, 0xFFFFFFFF, u1, v1}}};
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
    ReportPerSprite(state, count);
}

} // namespace

BENCHMARK(AnchorBackendDraw)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(QueueFrame)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(QueueFrameAlternating)->Arg(1000)->Unit(benchmark::kMicrosecond);
