/*
 * Declares the object through which a program reaches the device, its resources and the drawing
 * context. It is default-constructed empty, brought to life by Attach or Create, and emptied by
 * Release, which the destructor also runs. Creation calls go to the resource maker or the shader
 * assembler, and window and device-state calls go to the device wrapper.
 */
#pragma once
// The platform's graphics object: owns the device, the resource manager and (from the render
// context on) the context; forwards window modes and device state to the device.
#include "platform/gfx/IGraphics.h"

namespace VL4 {

// Named without its definition, which is enough for the shared_ptr member below.
class D3D9Resource;

// Create it with make_shared or hand it to a shared_ptr: GetShared, and through it LoadMesh,
// depend on that ownership.
class Graphics : public IGraphics, public std::enable_shared_from_this<Graphics> {
public:
    Graphics() = default;
    ~Graphics() override;

    std::shared_ptr<IGraphics> GetShared() override;
    // Takes a device that already exists, with no window or mode arguments, and returns true in
    // every case; Create can fail.
    bool Attach(port::d3d9::IDirect3DDevice9* device) override;
    bool Create(port::d3d9::HWND window, int width, int height, bool vsync) override;
    void Release() override;
    // The raw pointer is null without a device and carries no ownership for the caller.
    port::d3d9::IDirect3DDevice9* GetDevice() override;
    std::shared_ptr<D3D9Device> GetD3D9Device() override;
    // A reference to the member, so it follows later changes, including becoming empty.
    std::shared_ptr<GraphicsContext>& GetContext() override;
    std::shared_ptr<RestoreCallback> CreateRestoreCallback(std::function<void()> onLost,
                                                           std::function<void()> onReset) override;
    bool SetDisplayMode(bool fullScreen, bool vsync) override;
    bool ToggleFullScreen() override;
    bool IsFullScreen() override;
    // Writes through its references when there is a device; the result tells whether they can be
    // used.
    bool FullScreenSize(int& width, int& height) override;
    bool IsVSync() override;
    void SetScreenSize(int width, int height) override;
    void GetScreenSize(int* width, int* height) override;
    void GetBackBufferSize(int* width, int* height) override;
    std::shared_ptr<D3D9Texture> CreateTextureFromImage(const Image& image, const Palette* palette,
                                                        std::uint32_t* texWidth,
                                                        std::uint32_t* texHeight) override;
    std::shared_ptr<D3D9Texture> LoadTexture(const char* path, const Palette* palette,
                                             std::uint32_t* texWidth, std::uint32_t* texHeight,
                                             std::uint32_t* imageWidth,
                                             std::uint32_t* imageHeight) override;
    std::shared_ptr<D3D9Texture> CreateTexture(std::uint32_t width, std::uint32_t height,
                                               int format) override;
    std::shared_ptr<D3D9RenderTarget> CreateRenderTarget(std::uint32_t width, std::uint32_t height,
                                                         int format) override;
    std::shared_ptr<D3D9DepthStencil> CreateDepthStencil(std::uint32_t width, std::uint32_t height,
                                                         int format) override;
    // The size is in bytes, not vertices: 100 vertices of 20 bytes need 2000 with a stride of 20.
    std::shared_ptr<D3D9VertexBuffer> CreateVertexBuffer(std::uint32_t bytes,
                                                         std::uint32_t stride) override;
    std::shared_ptr<D3D9IndexBuffer> CreateIndexBuffer(std::uint32_t bytes) override;
    // Size is the upper bound in bytes; a zero byte ends the text sooner.
    std::shared_ptr<D3D9VertexShader> CreateVertexShader(const void* tokens,
                                                         std::uint32_t size) override;
    std::shared_ptr<D3D9VertexShader> LoadVertexShader(const char* path) override;
    std::shared_ptr<D3D9PixelShader> CreatePixelShader(const void* tokens,
                                                       std::uint32_t size) override;
    std::shared_ptr<D3D9PixelShader> LoadPixelShader(const char* path) override;
    std::shared_ptr<D3D9InputLayout>
    CreateInputLayout(const port::d3d9::D3DVERTEXELEMENT9* elements) override;
    std::shared_ptr<_Mesh> LoadMesh(const char* path) override;
    std::shared_ptr<_Take> LoadTake(const char* path) override;

    // Device-state calls forwarded as they are; the two that return bool give false without a
    // device.
    virtual bool TestDevice();
    virtual bool Reset();
    virtual void NotifyLost();
    virtual void NotifyReset();

private:
    // Shared last step of Attach and Create; it uses device_ unchecked.
    void MakeContext();

    // Null before Attach or Create, after a failed Create and after Release; most forwarding calls
    // test it first.
    std::shared_ptr<D3D9Device> device_;
    // Made right after device_ and released before it.
    std::shared_ptr<D3D9Resource> resources_;
    // Watches the device through weak pointers in its hooks, so it does not prolong the wrapper's
    // life.
    std::shared_ptr<GraphicsContext> context_;
};

} // namespace VL4
