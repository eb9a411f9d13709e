// CPU time to submit 10 000 sprites in one frame through the graphics context, on a hidden
// OpenGL window (the offscreen video driver when no display is set).
#include "platform/gfx/Graphics.h"
#include "platform/gfx/GraphicsContext.h"
#include "platform/gfx/Sprite.h"
#include "port/d3d9/Device.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace port::d3d9;

// The device and context as the shell makes them, through the platform's graphics object.
struct Setup {
    SDL_Window* window = nullptr;
    std::shared_ptr<VL4::Graphics> graphics = std::make_shared<VL4::Graphics>();
    std::shared_ptr<VL4::GraphicsContext> ctx;

    Setup() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
        window = SDL_CreateWindow("bench", 0, 0, 1280, 720, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window && graphics->Create(window, 1280, 720, false)) ctx = graphics->GetContext();
    }
    ~Setup() {
        ctx.reset();
        graphics->Release();
        if (window) SDL_DestroyWindow(window);
    }
};

void SubmitSprites(benchmark::State& state) {
    Setup s;
    if (!s.ctx) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    auto tex = std::make_shared<VL4::D3D9Texture>();
    s.graphics->GetDevice()->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                           tex->texture.Put());
    const int count = int(state.range(0));
    std::vector<std::unique_ptr<VL4::Sprite>> sprites;
    for (int i = 0; i < count; ++i) {
        auto sp = std::make_unique<VL4::Sprite>();
        sp->SetTexture(tex, float(i % 4) * 16, 0, 16, 16, 8, 8);
        sp->SetVertexShader(s.ctx->GetBuiltinVertexShader(1));
        sp->SetPixelShader(s.ctx->GetBuiltinPixelShader(1));
        sp->Rotate(0, 0, float(i) * 0.01f);
        sprites.push_back(std::move(sp));
    }
    for (auto _ : state) {
        s.ctx->BeginScene();
        s.ctx->SetBlendMode(1);
        s.ctx->SetAlphaBlend(true);
        for (int i = 0; i < count; ++i)
            sprites[std::size_t(i)]->RenderAt(*s.ctx, float(i % 1280), float((i / 1280) * 8), 0);
        s.ctx->EndScene();
        // Wait for the GPU outside the timed CPU part.
        state.PauseTiming();
        s.ctx->Present(0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(SubmitSprites)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
