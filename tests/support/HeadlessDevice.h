#pragma once
// A hidden window with a device over it, for pixel tests (SDL_VIDEODRIVER=offscreen gives an
// OpenGL context without a display). The calling thread is the render thread.
#include "platform/gfx/Graphics.h"
#include "port/d3d9/Device.h"

#include <cstdint>
#include <memory>
#include <vector>

struct SDL_Window;

namespace TestSupport {

// A hidden OpenGL window of that client size; null (with the reason on stderr) when the video
// subsystem cannot make one.
SDL_Window* CreateHiddenWindow(int width, int height);

class HeadlessDevice {
public:
    explicit HeadlessDevice(int width = 64, int height = 64);
    ~HeadlessDevice();
    HeadlessDevice(const HeadlessDevice&) = delete;
    HeadlessDevice& operator=(const HeadlessDevice&) = delete;

    bool Ok() const { return device_ != nullptr; }
    SDL_Window* Window() const { return window_; }
    port::d3d9::IDirect3D9* D3D() const { return d3d_.Get(); }
    port::d3d9::IDirect3DDevice9* Device() const { return device_.Get(); }
    port::d3d9::IDirect3DDevice9* operator->() const { return device_.Get(); }

    // Pixels of a render target (the current render target 0 when null) as 0xAARRGGBB, top
    // row first; empty when it cannot be read.
    std::vector<std::uint32_t> ReadPixels(port::d3d9::IDirect3DSurface9* target = nullptr);
    std::vector<std::uint32_t> ReadTexture(port::d3d9::IDirect3DTexture9* renderTarget);

private:
    SDL_Window* window_ = nullptr;
    port::d3d9::ComPtr<port::d3d9::IDirect3D9> d3d_;
    port::d3d9::ComPtr<port::d3d9::IDirect3DDevice9> device_;
};

// A graphics object over a hidden window, made on the calling thread (the window and render
// thread of the tests).
class HeadlessGraphics {
public:
    explicit HeadlessGraphics(int width = 64, int height = 64);
    ~HeadlessGraphics();
    HeadlessGraphics(const HeadlessGraphics&) = delete;
    HeadlessGraphics& operator=(const HeadlessGraphics&) = delete;

    bool Ok() const { return graphics_ != nullptr; }
    SDL_Window* Window() const { return window_; }
    const std::shared_ptr<VL4::Graphics>& Graphics() const { return graphics_; }
    VL4::Graphics* operator->() const { return graphics_.get(); }
    port::d3d9::IDirect3DDevice9* Device() const;
    // Pixels of a render target (the device's current target 0 when null), as ReadPixels.
    std::vector<std::uint32_t> ReadPixels(port::d3d9::IDirect3DSurface9* target = nullptr);

private:
    SDL_Window* window_ = nullptr;
    std::shared_ptr<VL4::Graphics> graphics_;
};

// Pixels of a render target of the device as 0xAARRGGBB, top row first.
std::vector<std::uint32_t> ReadTargetPixels(port::d3d9::IDirect3DDevice9* device,
                                            port::d3d9::IDirect3DSurface9* target);

// Pre-transformed vertex with colour and one texture coordinate (FVF XYZRHW|DIFFUSE|TEX1).
struct ScreenVertex {
    float x, y, z, rhw;
    std::uint32_t color;
    float u, v;
};
constexpr std::uint32_t kScreenVertexFVF = 0x004 | 0x040 | 0x100;

// Draws the rectangle [x0, x1) x [y0, y1) in pixels with the colour and texture coordinates
// 0..1, as a triangle strip through the fixed-function path.
void DrawScreenRect(port::d3d9::IDirect3DDevice9* device, float x0, float y0, float x1, float y1,
                    std::uint32_t color = 0xFFFFFFFF);

} // namespace TestSupport
