/*
 * Declares the owner side of the graphics layer: a device is taken over with Attach or made for a
 * window with Create, and the factories then hand out resources as shared pointers. Drawing itself
 * goes through the object returned by GetContext. Code that must drop and rebuild resources around
 * a device reset registers a pair of handlers with CreateRestoreCallback.
 */
#pragma once
// The graphics object as the engine sees it: the device, window modes, and the factory of
// every device resource.
#include "platform/gfx/D3D9DepthStencil.h"
#include "platform/gfx/D3D9IndexBuffer.h"
#include "platform/gfx/D3D9InputLayout.h"
#include "platform/gfx/D3D9PixelShader.h"
#include "platform/gfx/D3D9RenderTarget.h"
#include "platform/gfx/D3D9VertexBuffer.h"
#include "platform/gfx/D3D9VertexShader.h"
#include "platform/gfx/RestoreCallback.h"
#include "platform/gfx/TD3D9Texture.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace VL4 {

// These types appear here only behind shared_ptr, pointers and references, so declarations are
// enough. A file that uses their members must include their headers itself.
class D3D9Device;
class GraphicsContext;
class Image;
class Palette;
class _Mesh;
class _Take;

// Format index of CreateTexture, CreateRenderTarget and CreateDepthStencil.
enum TextureFormat : int {
    // The create calls take the format as a plain int, so the compiler does not stop a number
    // outside this list. A8R8G8B8 takes 4 bytes a pixel and A1R5G5B5 takes 2 with a single alpha
    // bit: 64 x 64 pixels are 16384 or 8192 bytes. D24S8 carries the 8 stencil bits that stencil
    // drawing needs.
    TextureFormat_A8R8G8B8 = 0,
    TextureFormat_A1R5G5B5 = 1,
    TextureFormat_D24S8 = 2,
};

class IGraphics {
public:
    virtual std::shared_ptr<IGraphics> GetShared() = 0;
    virtual ~IGraphics() = default;
    virtual bool Attach(port::d3d9::IDirect3DDevice9* device) = 0;
    virtual bool Create(port::d3d9::HWND window, int width, int height, bool vsync) = 0;
    virtual void Release() = 0;
    virtual port::d3d9::IDirect3DDevice9* GetDevice() = 0;
    virtual std::shared_ptr<D3D9Device> GetD3D9Device() = 0;
    // A reference to the held pointer, not a copy: assigning to it replaces the context for
    // everyone who asks later.
    virtual std::shared_ptr<GraphicsContext>& GetContext() = 0;
    // Direct3D 9 cannot reset a device while default-pool resources are alive, so onLost is the
    // place to release them and onReset the place to make them again. Whatever the handlers
    // capture by pointer or reference must live as long as they can be called.
    virtual std::shared_ptr<RestoreCallback>
    CreateRestoreCallback(std::function<void()> onLost, std::function<void()> onReset) = 0;
    virtual bool SetDisplayMode(bool fullScreen, bool vsync) = 0;
    virtual bool ToggleFullScreen() = 0;
    virtual bool IsFullScreen() = 0;
    // The size full screen takes for a screen of width x height (see D3D9Device).
    virtual bool FullScreenSize(int& width, int& height) = 0;
    virtual bool IsVSync() = 0;
    virtual void SetScreenSize(int width, int height) = 0;
    virtual void GetScreenSize(int* width, int* height) = 0;
    virtual void GetBackBufferSize(int* width, int* height) = 0;
    virtual std::shared_ptr<D3D9Texture> CreateTextureFromImage(const Image& image,
                                                                const Palette* palette,
                                                                std::uint32_t* texWidth,
                                                                std::uint32_t* texHeight) = 0;
    // Texture size and image size are reported separately because texture coordinates are
    // fractions of the texture. If a 100 x 60 image sits in a 128 x 64 texture, it ends at u = 100
    // / 128 = 0.78125 and v = 60 / 64 = 0.9375.
    virtual std::shared_ptr<D3D9Texture> LoadTexture(const char* path, const Palette* palette,
                                                     std::uint32_t* texWidth,
                                                     std::uint32_t* texHeight,
                                                     std::uint32_t* imageWidth,
                                                     std::uint32_t* imageHeight) = 0;
    virtual std::shared_ptr<D3D9Texture> CreateTexture(std::uint32_t width, std::uint32_t height,
                                                       int format) = 0;
    virtual std::shared_ptr<D3D9RenderTarget>
    CreateRenderTarget(std::uint32_t width, std::uint32_t height, int format) = 0;
    virtual std::shared_ptr<D3D9DepthStencil>
    CreateDepthStencil(std::uint32_t width, std::uint32_t height, int format) = 0;
    // The size is in bytes, not vertices: four vertices with a stride of 24 need 96.
    virtual std::shared_ptr<D3D9VertexBuffer> CreateVertexBuffer(std::uint32_t bytes,
                                                                 std::uint32_t stride) = 0;
    virtual std::shared_ptr<D3D9IndexBuffer> CreateIndexBuffer(std::uint32_t bytes) = 0;
    virtual std::shared_ptr<D3D9VertexShader> CreateVertexShader(const void* tokens,
                                                                 std::uint32_t size) = 0;
    virtual std::shared_ptr<D3D9VertexShader> LoadVertexShader(const char* path) = 0;
    virtual std::shared_ptr<D3D9PixelShader> CreatePixelShader(const void* tokens,
                                                               std::uint32_t size) = 0;
    virtual std::shared_ptr<D3D9PixelShader> LoadPixelShader(const char* path) = 0;
    // No count is passed, so the array must finish with the D3DDECL_END element that marks the end
    // of a Direct3D 9 declaration.
    virtual std::shared_ptr<D3D9InputLayout>
    CreateInputLayout(const port::d3d9::D3DVERTEXELEMENT9* elements) = 0;
    virtual std::shared_ptr<_Mesh> LoadMesh(const char* path) = 0;
    virtual std::shared_ptr<_Take> LoadTake(const char* path) = 0;
};

} // namespace VL4
