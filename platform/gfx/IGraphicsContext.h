/*
 * Describes drawing as a state machine: shaders, layout, buffers, textures, constants and render
 * states are set first, and a draw uses whatever is set at that moment. A frame runs from
 * BeginScene through the draws to EndScene and then to a present call. Modes and states are passed
 * as small integers of this interface's own, so callers need no Direct3D constants for them.
 */
#pragma once
// The drawing interface of the platform layer: scenes, presenting, clears, targets, shaders,
// buffers and textures, a few render states behind a cache, the fixed constant registers the
// built-in programs read, and draws.
#include "platform/gfx/D3D9DepthStencil.h"
#include "platform/gfx/D3D9IndexBuffer.h"
#include "platform/gfx/D3D9InputLayout.h"
#include "platform/gfx/D3D9PixelShader.h"
#include "platform/gfx/D3D9RenderTarget.h"
#include "platform/gfx/D3D9VertexBuffer.h"
#include "platform/gfx/D3D9VertexShader.h"
#include "platform/gfx/TD3D9Texture.h"

#include <cstdint>
#include <memory>

namespace VL4 {

// Primitive types taken by the draws.
enum PrimitiveType : int {
    // These are not Direct3D 9's own numbers, where list, strip and fan are 4, 5 and 6, so a value
    // must be translated before it reaches the device. For n triangles a strip or fan uses n + 2
    // vertices and a list uses 3n.
    PrimitiveType_TriangleStrip = 0,
    PrimitiveType_TriangleList = 1,
    PrimitiveType_TriangleFan = 2,
};

// Blend modes 0 to 5: opaque copy, alpha blend, additive, subtractive (destination minus
// source), multiply, colour kept.
enum BlendMode : int {
    // At full source alpha, a destination of 0.75 and a source of 0.25 give 1.0 when added, 0.5
    // when subtracted and 0.1875 when multiplied. The operand order matters for subtraction: the
    // other way round would give -0.5.
    BlendMode_Copy = 0,
    BlendMode_Alpha = 1,
    BlendMode_Add = 2,
    BlendMode_Subtract = 3,
    BlendMode_Multiply = 4,
    BlendMode_Keep = 5,
};

class IGraphicsContext {
public:
    virtual std::shared_ptr<IGraphicsContext> GetShared() = 0;
    virtual ~IGraphicsContext() = default;

    // Direct3D 9 expects draws between a successful BeginScene and its EndScene, so check the
    // result before drawing.
    virtual bool BeginScene() = 0;
    virtual void EndScene() = 0;
    virtual bool PresentRect(const port::d3d9::RECT* source, const port::d3d9::RECT* dest,
                             port::d3d9::HWND window) = 0;
    virtual bool Present(int unused) = 0;
    // Remembered states match the device only while every change goes through the context. A
    // Direct3D 9 device reset puts render states back to their defaults, and direct calls on the
    // device also bypass the cache.
    virtual void ResetStateCache() = 0;
    // Alpha is in the top byte, then red, green and blue: 0xFF000000 is opaque black and
    // 0xFFFF0000 opaque red.
    virtual void Clear(std::uint32_t argb) = 0;
    virtual void ClearStencil(std::uint8_t value) = 0;
    // Direct3D 9 depth runs from 0 to 1. With the usual less-or-equal test, clearing to 1 lets
    // everything in range pass.
    virtual void ClearDepth(float depth) = 0;
    virtual std::shared_ptr<D3D9RenderTarget>& GetBackBuffer() = 0;
    virtual std::shared_ptr<D3D9DepthStencil>& GetDepthStencilBuffer() = 0;
    // An index outside the set answers an empty pointer.
    virtual const std::shared_ptr<D3D9VertexShader>& GetBuiltinVertexShader(int index) = 0;
    virtual const std::shared_ptr<D3D9PixelShader>& GetBuiltinPixelShader(int index) = 0;
    virtual const std::shared_ptr<D3D9InputLayout>& GetBuiltinInputLayout(int index) = 0;
    virtual std::shared_ptr<D3D9RenderTarget> GetRenderTarget(int index) = 0;
    virtual void SetRenderTarget(const std::shared_ptr<D3D9RenderTarget>& target, int index) = 0;
    virtual void SetDepthStencil(const std::shared_ptr<D3D9DepthStencil>& depthStencil) = 0;
    virtual void SetVertexShader(const std::shared_ptr<D3D9VertexShader>& shader) = 0;
    virtual void SetPixelShader(const std::shared_ptr<D3D9PixelShader>& shader) = 0;
    virtual void SetInputLayout(const std::shared_ptr<D3D9InputLayout>& layout) = 0;
    virtual void SetIndexBuffer(const std::shared_ptr<D3D9IndexBuffer>& buffer) = 0;
    virtual void SetVertexBuffer(const std::shared_ptr<D3D9VertexBuffer>& buffer, int stream) = 0;
    virtual void SetAlphaTest(bool enable) = 0;
    virtual void SetAlphaBlend(bool enable) = 0;
    virtual void SetZEnable(bool enable) = 0;
    virtual void SetZWrite(bool enable) = 0;
    virtual void SetBlendMode(int mode) = 0;
    // Filter index: 0 none, 1 point, 2 linear.
    virtual void SetTextureFilter(int filter, int sampler) = 0;
    // Cull index: 0 none, 1 clockwise, 2 counter-clockwise.
    virtual void SetCullMode(int cull) = 0;
    // Address index: 0 wrap, 1 mirror, 2 clamp, 3 border, 4 mirror once.
    virtual void SetTextureAddress(int address, int sampler) = 0;
    virtual bool GetAlphaTest() = 0;
    virtual bool GetAlphaBlend() = 0;
    virtual bool GetZEnable() = 0;
    virtual bool GetZWrite() = 0;
    virtual int GetCullMode() = 0;
    virtual int GetBlendMode() = 0;
    // Takes no sampler, unlike SetTextureFilter and GetTextureAddress, so the answer cannot be
    // asked for one sampler at a time.
    virtual int GetTextureFilter() = 0;
    virtual int GetTextureAddress(int sampler) = 0;
    // 0 enable, 1 clear, 2 write the value where drawn, 3 test against the value, 4 equal (0)
    // or not equal (1).
    virtual void SetStencil(int operation, std::uint8_t value) = 0;
    virtual void SetWorldMatrix(const float* matrix) = 0;
    virtual void SetViewProjectionMatrix(const float* matrix) = 0;
    virtual void SetVertexMatrixC4(const float* matrix) = 0;
    virtual void SetTexture(const std::shared_ptr<D3D9Texture>& texture, int stage) = 0;
    virtual void SetTexture0(const std::shared_ptr<D3D9Texture>& texture) = 0;
    virtual void SetPixelColor(int reg, const float* color) = 0;
    virtual void SetPixelColor0(const float* color) = 0;
    virtual void SetTransformMatrices(const float* matrices, int count) = 0;
    virtual void SetTexCoordParam(int index, const float* value) = 0;
    virtual void SetTexCoordParam0(const float* value) = 0;
    virtual void SetTextureSize(const float* value) = 0;
    // reg counts registers of four floats but bytes counts bytes, so 32 bytes at register 8 cover
    // registers 8 and 9.
    virtual void SetVertexConstants(int reg, const void* data, std::uint32_t bytes) = 0;
    virtual void SetPixelConstants(int reg, const void* data, std::uint32_t bytes) = 0;
    virtual void DrawLine(float x0, float y0, float x1, float y1, std::uint32_t argb) = 0;
    virtual void DrawRect(float x0, float y0, float x1, float y1, std::uint32_t argb,
                          bool filled) = 0;
    // The count is of primitives, not vertices. Two triangles from vertex 6 read vertices 6 to 11
    // as a list and 6 to 9 as a strip.
    virtual void DrawPrimitive(int type, std::uint32_t startVertex,
                               std::uint32_t primitiveCount) = 0;
    // baseVertexIndex is added to each index read; minIndex and vertexCount give the range of
    // indices used, before that addition. With a base of 100 and indices 0 to 3, minIndex is 0,
    // vertexCount is 4 and the vertices fetched are 100 to 103. A list of two triangles from
    // startIndex 6 reads index entries 6 to 11.
    virtual void DrawIndexedPrimitive(int type, int baseVertexIndex, std::uint32_t minIndex,
                                      std::uint32_t vertexCount, std::uint32_t startIndex,
                                      std::uint32_t primitiveCount) = 0;
    // Reads vertices from the caller's memory: a strip of two triangles with a stride of 24 needs
    // 4 x 24 = 96 bytes there.
    virtual void DrawPrimitiveUP(int type, std::uint32_t primitiveCount, const void* vertices,
                                 std::uint32_t stride) = 0;
};

} // namespace VL4
