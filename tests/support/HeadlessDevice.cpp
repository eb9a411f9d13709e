/*
 * Builds a hidden SDL window and puts either a bare Direct3D 9 device or a whole graphics object
 * on it, then copies rendered pixels back to memory. Construction stops at the first step that
 * fails and leaves the device or graphics object null, so callers must ask Ok() before drawing.
 * Both classes read pixels through ReadTargetPixels, which answers a failure with an empty vector.
 */
#include "tests/support/HeadlessDevice.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

namespace TestSupport {

using namespace port::d3d9;

SDL_Window* CreateHiddenWindow(int width, int height) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "no video: %s\n", SDL_GetError());
        return nullptr;
    }
    // Keeps the OpenGL driver loaded for the whole run: unloaded between tests, its own
    // allocations would show up in the leak report without the library's name.
    static const bool loaded = SDL_GL_LoadLibrary(nullptr) == 0;
    (void)loaded;
    // The OpenGL flag is needed for a context to be created on the window later; the hidden flag
    // keeps it off the screen.
    SDL_Window* w = SDL_CreateWindow("test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!w) std::fprintf(stderr, "no window: %s\n", SDL_GetError());
    return w;
}

HeadlessDevice::HeadlessDevice(int width, int height) {
    window_ = CreateHiddenWindow(width, height);
    if (!window_) return;
    d3d_ = ComPtr<IDirect3D9>::Adopt(Direct3DCreate9(D3D_SDK_VERSION));
    if (!d3d_) return;
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = UINT(width);
    pp.BackBufferHeight = UINT(height);
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window_;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    // Presenting does not wait for the display's refresh, so tests are not slowed to its rate.
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    if (FAILED(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                  &pp, device_.Put())))
        device_.Reset();
}

// The order is fixed: the device goes before the Direct3D object that made it, and the window they
// draw to goes last.
HeadlessDevice::~HeadlessDevice() {
    device_.Reset();
    d3d_.Reset();
    if (window_) SDL_DestroyWindow(window_);
}

std::vector<std::uint32_t> ReadTargetPixels(IDirect3DDevice9* device, IDirect3DSurface9* target) {
    if (!device) return {};
    ComPtr<IDirect3DSurface9> rt = ComPtr<IDirect3DSurface9>::Share(target);
    // With a null target `rt` is still empty here, and the device's current target 0 is fetched
    // instead.
    if (!rt && FAILED(device->GetRenderTarget(0, rt.Put()))) return {};
    D3DSURFACE_DESC desc;
    rt->GetDesc(&desc);
    if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8) return {};
    // GetRenderTargetData copies into a system-memory surface of the same size and format, which
    // can then be locked for reading.
    ComPtr<IDirect3DSurface9> plain;
    if (FAILED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                   D3DPOOL_SYSTEMMEM, plain.Put())))
        return {};
    if (FAILED(device->GetRenderTargetData(rt.Get(), plain.Get()))) return {};
    D3DLOCKED_RECT lr;
    if (FAILED(plain->LockRect(&lr, nullptr, D3DLOCK_READONLY))) return {};
    // The result is tightly packed, but a locked row may be longer than its pixels: 64 pixels take
    // 256 bytes while Pitch may be more. So rows are copied one at a time.
    std::vector<std::uint32_t> out(std::size_t(desc.Width) * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y)
        std::memcpy(out.data() + std::size_t(y) * desc.Width,
                    static_cast<const BYTE*>(lr.pBits) + std::size_t(y) * lr.Pitch,
                    std::size_t(desc.Width) * 4);
    plain->UnlockRect();
    return out;
}

std::vector<std::uint32_t> HeadlessDevice::ReadPixels(IDirect3DSurface9* target) {
    return ReadTargetPixels(device_.Get(), target);
}

std::vector<std::uint32_t> HeadlessDevice::ReadTexture(IDirect3DTexture9* renderTarget) {
    ComPtr<IDirect3DSurface9> s;
    if (!renderTarget || FAILED(renderTarget->GetSurfaceLevel(0, s.Put()))) return {};
    return ReadPixels(s.Get());
}

HeadlessGraphics::HeadlessGraphics(int width, int height) {
    window_ = CreateHiddenWindow(width, height);
    if (!window_) return;
    graphics_ = std::make_shared<VL4::Graphics>();
    if (!graphics_->Create(window_, width, height, false)) graphics_.reset();
}

HeadlessGraphics::~HeadlessGraphics() {
    // This drops just the reference held here. A copy taken from Graphics() must be gone by now,
    // or the graphics object would outlive its window.
    graphics_.reset();
    if (window_) SDL_DestroyWindow(window_);
}

IDirect3DDevice9* HeadlessGraphics::Device() const {
    return graphics_ ? graphics_->GetDevice() : nullptr;
}

std::vector<std::uint32_t> HeadlessGraphics::ReadPixels(IDirect3DSurface9* target) {
    return ReadTargetPixels(Device(), target);
}

void DrawScreenRect(IDirect3DDevice9* device, float x0, float y0, float x1, float y1,
                    std::uint32_t color) {
    // Direct3D's pixel centres are at whole coordinates: the edges go half a pixel out.
    x0 -= 0.5f;
    // A rectangle from 0 to 64 becomes -0.5 to 63.5, which covers the centres 0 to 63 and no
    // others.
    y0 -= 0.5f;
    x1 -= 0.5f;
    y1 -= 0.5f;
    // Top left, top right, bottom left, bottom right: in this order a strip's two triangles share
    // the diagonal and fill the rectangle.
    ScreenVertex v[4] = {{x0, y0, 0, 1, color, 0, 0},
                         {x1, y0, 0, 1, color, 1, 0},
                         {x0, y1, 0, 1, color, 0, 1},
                         {x1, y1, 0, 1, color, 1, 1}};
    // The device is left without shaders and with this vertex format, so a caller that draws with
    // its own must set them again.
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetFVF(kScreenVertexFVF);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex));
}

} // namespace TestSupport
