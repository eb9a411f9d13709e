/*
 * Puts the drawing interface onto a Direct3D 9 device. The device context is made together with
 * the object, but the device itself arrives with Init, so Init has to run before any call that
 * reaches the device. Dev() fetches the device through the device context, which is the link
 * between this class and the hardware. The built-in programs and layouts sit in fixed arrays
 * picked by index. The back buffer and depth buffer are members handed out by reference, so
 * outside code can replace them as well as read them.
 */
#pragma once
// The platform's graphics context over the device: see IGraphicsContext. It owns the built-in
// programs and input layouts (BuiltinShaders.h), made once by Init.
#include "platform/gfx/BuiltinShaders.h"
#include "platform/gfx/D3D9DeviceContext.h"
#include "platform/gfx/IGraphicsContext.h"

#include <array>
#include <functional>

namespace VL4 {

// The enable_shared_from_this base lets a method hand out a pointer that joins the existing
// ownership. That needs an object already owned by a shared_ptr, so make one with std::make_shared
// and not on the stack.
class GraphicsContext : public IGraphicsContext,
                        public std::enable_shared_from_this<GraphicsContext> {
public:
    GraphicsContext() = default;
    ~GraphicsContext() override;

    // Run once by the graphics object: the device context over `device` with the screen
    // projection of that size, then the built-in programs and layouts. A built-in that fails
    // to create stays empty; drawing with it draws nothing.
    void Init(port::d3d9::IDirect3DDevice9* device, int screenWidth, int screenHeight);
    // The reference is to the member itself; copy the pointer to keep the device context alive
    // beyond this object.
    const std::shared_ptr<D3D9DeviceContext>& GetDeviceContext() const { return deviceContext_; }

    std::shared_ptr<IGraphicsContext> GetShared() override;
    bool BeginScene() override;
    void EndScene() override;
    bool PresentRect(const port::d3d9::RECT* source, const port::d3d9::RECT* dest,
                     port::d3d9::HWND window) override;
    bool Present(int unused) override;
    void ResetStateCache() override;
    void Clear(std::uint32_t argb) override;
    void ClearStencil(std::uint8_t value) override;
    void ClearDepth(float depth) override;
    // Assigning through this reference changes which target the context holds. It does not by
    // itself bind the target on the device; SetRenderTarget is the call for that.
    std::shared_ptr<D3D9RenderTarget>& GetBackBuffer() override { return backBuffer_; }
    std::shared_ptr<D3D9DepthStencil>& GetDepthStencilBuffer() override { return depthBuffer_; }
    // The three built-in getters return references, so the empty pointer answered for a bad index
    // has to outlive the call and cannot be a local.
    const std::shared_ptr<D3D9VertexShader>& GetBuiltinVertexShader(int index) override;
    const std::shared_ptr<D3D9PixelShader>& GetBuiltinPixelShader(int index) override;
    const std::shared_ptr<D3D9InputLayout>& GetBuiltinInputLayout(int index) override;
    std::shared_ptr<D3D9RenderTarget> GetRenderTarget(int index) override;
    void SetRenderTarget(const std::shared_ptr<D3D9RenderTarget>& target, int index) override;
    void SetDepthStencil(const std::shared_ptr<D3D9DepthStencil>& depthStencil) override;
    void SetVertexShader(const std::shared_ptr<D3D9VertexShader>& shader) override;
    void SetPixelShader(const std::shared_ptr<D3D9PixelShader>& shader) override;
    void SetInputLayout(const std::shared_ptr<D3D9InputLayout>& layout) override;
    void SetIndexBuffer(const std::shared_ptr<D3D9IndexBuffer>& buffer) override;
    void SetVertexBuffer(const std::shared_ptr<D3D9VertexBuffer>& buffer, int stream) override;
    void SetAlphaTest(bool enable) override;
    void SetAlphaBlend(bool enable) override;
    void SetZEnable(bool enable) override;
    void SetZWrite(bool enable) override;
    void SetBlendMode(int mode) override;
    void SetTextureFilter(int filter, int sampler) override;
    void SetCullMode(int cull) override;
    void SetTextureAddress(int address, int sampler) override;
    bool GetAlphaTest() override;
    bool GetAlphaBlend() override;
    bool GetZEnable() override;
    bool GetZWrite() override;
    int GetCullMode() override;
    int GetBlendMode() override;
    int GetTextureFilter() override;
    int GetTextureAddress(int sampler) override;
    void SetStencil(int operation, std::uint8_t value) override;
    void SetWorldMatrix(const float* matrix) override;
    void SetViewProjectionMatrix(const float* matrix) override;
    void SetVertexMatrixC4(const float* matrix) override;
    void SetTexture(const std::shared_ptr<D3D9Texture>& texture, int stage) override;
    void SetTexture0(const std::shared_ptr<D3D9Texture>& texture) override;
    void SetPixelColor(int reg, const float* color) override;
    void SetPixelColor0(const float* color) override;
    void SetTransformMatrices(const float* matrices, int count) override;
    void SetTexCoordParam(int index, const float* value) override;
    void SetTexCoordParam0(const float* value) override;
    void SetTextureSize(const float* value) override;
    void SetVertexConstants(int reg, const void* data, std::uint32_t bytes) override;
    void SetPixelConstants(int reg, const void* data, std::uint32_t bytes) override;
    void DrawLine(float x0, float y0, float x1, float y1, std::uint32_t argb) override;
    void DrawRect(float x0, float y0, float x1, float y1, std::uint32_t argb, bool filled) override;
    void DrawPrimitive(int type, std::uint32_t startVertex, std::uint32_t primitiveCount) override;
    void DrawIndexedPrimitive(int type, int baseVertexIndex, std::uint32_t minIndex,
                              std::uint32_t vertexCount, std::uint32_t startIndex,
                              std::uint32_t primitiveCount) override;
    // Direct3D 9's own call of this name leaves stream 0 without a vertex buffer, so bind the
    // buffer again before the next draw that reads from it.
    void DrawPrimitiveUP(int type, std::uint32_t primitiveCount, const void* vertices,
                         std::uint32_t stride) override;
    // Adds a start offset into the buffer. This overload is not part of IGraphicsContext, so it
    // can be called only through a GraphicsContext. Both overloads are declared in this class, so
    // neither hides the other.
    virtual void SetVertexBuffer(const std::shared_ptr<D3D9VertexBuffer>& buffer, int stream,
                                 std::uint32_t offset);

private:
    port::d3d9::IDirect3DDevice9* Dev() const { return deviceContext_->Device(); }
    // The size is in bytes, while a Direct3D 9 float register holds four floats, or 16 bytes. A
    // 4x4 matrix of 64 bytes therefore fills four registers, reg to reg + 3.
    void SetConstants(bool pixel, int reg, const void* data, std::uint32_t bytes);

    // Made by the initialiser, so Dev() has an object to ask even before Init has given it a
    // device.
    std::shared_ptr<D3D9DeviceContext> deviceContext_ = std::make_shared<D3D9DeviceContext>();
    // The arrays start out full of empty pointers, so a program not yet made looks the same as one
    // that failed to create.
    std::array<std::shared_ptr<D3D9VertexShader>, kBuiltinVertexShaderCount> builtinVertexShaders_;
    std::array<std::shared_ptr<D3D9PixelShader>, kBuiltinPixelShaderCount> builtinPixelShaders_;
    std::array<std::shared_ptr<D3D9InputLayout>, kBuiltinInputLayoutCount> builtinInputLayouts_;
    std::shared_ptr<D3D9RenderTarget> backBuffer_;
    std::shared_ptr<D3D9DepthStencil> depthBuffer_;
};

} // namespace VL4
