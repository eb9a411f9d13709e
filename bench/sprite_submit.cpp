// CPU time to submit 10 000 sprites in one frame through the graphics context, on a hidden
// OpenGL window (the offscreen video driver when no display is set).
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

struct Setup {
    SDL_Window* window = nullptr;
    ComPtr<IDirect3D9> d3d;
    ComPtr<IDirect3DDevice9> device;
    std::shared_ptr<VL4::GraphicsContext> ctx;

    Setup() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
        window = SDL_CreateWindow("bench", 0, 0, 1280, 720, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window) return;
        d3d = ComPtr<IDirect3D9>::Adopt(Direct3DCreate9(D3D_SDK_VERSION));
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 1280;
        pp.BackBufferHeight = 720;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = window;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (!d3d ||
            FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                     &pp, device.Put())))
            return;
        ctx = std::make_shared<VL4::GraphicsContext>();
        ctx->Init(device.Get(), 1280, 720);
    }
    ~Setup() {
        ctx.reset();
        device.Reset();
        d3d.Reset();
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
    s.device->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, tex->texture.Put());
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
