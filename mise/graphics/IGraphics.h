#pragma once
// The document library's drawing interface: scene, targets, cached states and blend modes.
#include "mise/com/com_ptr.h"

#include <functional>
#include <memory>

namespace Mise {

using port::d3d9::D3DCOLOR;
using port::d3d9::DWORD;
using port::d3d9::HRESULT;
using port::d3d9::HWND;
using port::d3d9::RECT;

class IGraphics {
public:
    virtual ~IGraphics() = default;
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    virtual HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z,
                          DWORD stencil) = 0;
    virtual HRESULT Present(const RECT* source, const RECT* dest, HWND window,
                            const void* dirtyRegion, DWORD flags) = 0;
    virtual HRESULT DrawPrimitiveUP(port::d3d9::D3DPRIMITIVETYPE type, unsigned count,
                                    const void* vertices, unsigned stride, DWORD fvf) = 0;
    virtual void SetRenderTarget(const TexturePtr& target, DWORD index) = 0;
    virtual TexturePtr GetRenderTarget(DWORD index) = 0;
    // Holds the back end's mutex until the last copy goes.
    virtual std::shared_ptr<void> Lock() = 0;
    virtual std::shared_ptr<void> RegisterDeviceCallbacks(std::function<void()> onLost,
                                                          std::function<void()> onReset) = 0;
    virtual bool PushStateCache() = 0;
    virtual bool PopStateCache() = 0;
    // Code outside the document library changed the device inside a bracket: the cached states
    // are read from the device again.
    virtual void ForgetStateCache() = 0;
    virtual void SetAlphaBlend(bool blend, bool test) = 0;
    virtual DWORD SetZState(bool test, bool write) = 0;
    virtual DWORD SetRenderState(DWORD state, DWORD value) = 0;
    virtual DWORD SetSamplerState(DWORD sampler, DWORD type, DWORD value) = 0;
    virtual DWORD GetRenderState(DWORD state) = 0;
    virtual DWORD GetSamplerState(DWORD sampler, DWORD type) = 0;
    // Modes 0..5 as the document scripts' BLEND_NORMAL to BLEND_INVERT.
    virtual void SetBlendMode(int mode) = 0;
    // Binds the handle's texture, or nothing when it holds none.
    virtual void SetTexture(const TexturePtr& texture, DWORD stage) = 0;
    virtual TexturePtr CreateTexture(int width, int height, port::d3d9::D3DFORMAT format,
                                     port::d3d9::D3DPOOL pool, DWORD usage, int levels) = 0;
    // Through the platform graphics object; empty when nothing was loaded.
    virtual TexturePtr LoadTexture(const char* path) = 0;
    // Marks the whole system-memory source dirty and copies it to the destination.
    virtual HRESULT UpdateTexture(const TexturePtr& source, const TexturePtr& dest) = 0;
    // 0, E_INVALIDARG or E_FAIL. fileFormat is a D3DXIMAGE_FILEFORMAT.
    virtual HRESULT SaveTexture(const char* path, const TexturePtr& texture, int fileFormat) = 0;
    // Width and height of render target 0, (-1, -1) when there is none.
    virtual void GetRenderTargetSize(int* width, int* height) = 0;
    // Level 0's size, (-1, -1) when the handle holds no texture.
    virtual void GetTextureSize(const TexturePtr& texture, int* width, int* height) = 0;
    // Level 0 of a render-target texture into level 0 of a system-memory texture of the same
    // size and format; E_FAIL when either is missing.
    virtual HRESULT GetRenderTargetData(const TexturePtr& renderTarget,
                                        const TexturePtr& systemMemory) = 0;
    // Copies the back buffer into the texture's level 0, as much as both hold.
    virtual bool CopyBackBuffer(TexturePtr texture) = 0;
    // The locked bits of one level, unlocked when the last copy goes; empty when the lock
    // fails (the pitch is then left alone). A render target is read back for the lock (on the
    // render thread only) and, unless locked read-only, written back when unlocked.
    virtual std::shared_ptr<void> LockTexture(const TexturePtr& texture, unsigned level,
                                              const RECT* rect, DWORD flags, int* pitch) = 0;
};

// The process-wide instance, null until the back end is attached.
IGraphics** GetGraphicsInstancePtr();

} // namespace Mise
