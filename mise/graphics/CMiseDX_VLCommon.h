/*
 * Declares one object that serves four drawing interfaces over a single Direct3D 9 device, so they
 * share its surfaces, caches and transforms. Callers bracket their drawing with a cache push and
 * pop, set states in between, and get old values back from the state setters to restore them. The
 * mutex is not taken by the drawing methods themselves: a caller that needs exclusion holds the
 * result of Lock around its calls. Device loss and reset come in through the two handlers, which
 * must run in that order around a reset.
 */
#pragma once
// The document library's graphics over the application's Direct3D 9 device. One per process,
// made by AttachBackend (Backend.h).
#include "mise/graphics/IGraphics.h"
#include "mise/graphics/IGraphics3D.h"
#include "mise/graphics/IGraphicsShader.h"
#include "mise/graphics/IGraphicsShape.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace VL4 {
class IGraphics;
}

namespace Mise {

class CMiseDX_VLCommon : public IGraphics,
                         public IGraphics3D,
                         public IGraphicsShape,
                         public IGraphicsShader {
public:
    // The device is borrowed; the platform graphics object (may be null) tells device resets.
    CMiseDX_VLCommon(IDirect3DDevice9* device, VL4::IGraphics* platform);
    ~CMiseDX_VLCommon() override;
    // A copy would share the callback registration, whose handlers point at the first object, so
    // copying is ruled out.
    CMiseDX_VLCommon(const CMiseDX_VLCommon&) = delete;
    CMiseDX_VLCommon& operator=(const CMiseDX_VLCommon&) = delete;

    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z,
                  DWORD stencil) override;
    HRESULT Present(const RECT* source, const RECT* dest, HWND window, const void* dirtyRegion,
                    DWORD flags) override;
    HRESULT DrawPrimitiveUP(port::d3d9::D3DPRIMITIVETYPE type, unsigned count, const void* vertices,
                            unsigned stride, DWORD fvf) override;
    void SetRenderTarget(const TexturePtr& target, DWORD index) override;
    TexturePtr GetRenderTarget(DWORD index) override;
    std::shared_ptr<void> Lock() override;
    std::shared_ptr<void> RegisterDeviceCallbacks(std::function<void()> onLost,
                                                  std::function<void()> onReset) override;
    bool PushStateCache() override;
    bool PopStateCache() override;
    void ForgetStateCache() override;
    void SetAlphaBlend(bool blend, bool test) override;
    DWORD SetZState(bool test, bool write) override;
    DWORD SetRenderState(DWORD state, DWORD value) override;
    DWORD SetSamplerState(DWORD sampler, DWORD type, DWORD value) override;
    DWORD GetRenderState(DWORD state) override;
    DWORD GetSamplerState(DWORD sampler, DWORD type) override;
    void SetBlendMode(int mode) override;
    void SetTexture(const TexturePtr& texture, DWORD stage) override;
    TexturePtr CreateTexture(int width, int height, port::d3d9::D3DFORMAT format,
                             port::d3d9::D3DPOOL pool, DWORD usage, int levels) override;
    HRESULT SaveTexture(const char* path, const TexturePtr& texture, int fileFormat) override;
    TexturePtr LoadTexture(const char* path) override;
    HRESULT UpdateTexture(const TexturePtr& source, const TexturePtr& dest) override;
    void GetRenderTargetSize(int* width, int* height) override;
    void GetTextureSize(const TexturePtr& texture, int* width, int* height) override;
    HRESULT GetRenderTargetData(const TexturePtr& renderTarget,
                                const TexturePtr& systemMemory) override;
    bool CopyBackBuffer(TexturePtr texture) override;
    std::shared_ptr<void> LockTexture(const TexturePtr& texture, unsigned level, const RECT* rect,
                                      DWORD flags, int* pitch) override;

    void SetProjection(const D3DMATRIX& matrix) override;
    void GetProjection(D3DMATRIX* matrix) override;
    void SetView(const D3DMATRIX& matrix) override;
    void GetView(D3DMATRIX* matrix) override;
    void SetWorld(const D3DMATRIX& matrix) override;
    void GetWorld(D3DMATRIX* matrix) override;
    void SetProjectionOffset(float x, float y) override;
    void GetProjectionOffset(float* x, float* y) override;

    void DrawLine(float x0, float y0, float x1, float y1, std::uint32_t color) override;
    void DrawRect(float left, float top, float right, float bottom, std::uint32_t color) override;
    void FillRect(float left, float top, float right, float bottom, std::uint32_t color) override;

    void SetPixelShader(const pixel_shader_ptr& shader) override;
    pixel_shader_ptr CreatePixelShader(const char* assembly) override;

    // Device-reset handlers: drop, then fetch again, what the device reset replaces.
    void OnDeviceLost();
    void OnDeviceReset();

private:
    // These two are a pair: fetching fills both surface members from the device, dropping empties
    // them, and dropping twice does no harm.
    void FetchSurfaces();
    void DropSurfaces();

    // Room for the Direct3D 9 state numbers: the highest render state, D3DRS_BLENDOPALPHA, is 209.
    // Larger numbers still work but bypass the cache.
    static constexpr DWORD CacheSize = 512;
    // State numbers come from plug-ins too, so any 32-bit value may arrive here.
    bool Caches(DWORD state) const { return m_cacheDepth != 0 && state < CacheSize; }
    // A value counts only where its known flag is set; this tells a remembered 0 from a state not
    // yet read. A new StateCache knows nothing, so assigning one empties the cache.
    struct StateCache {
        std::array<DWORD, CacheSize> value{};
        std::array<bool, CacheSize> known{};
        bool Holds(DWORD state, DWORD v) const { return known[state] && value[state] == v; }
        void Remember(DWORD state, DWORD v) {
            value[state] = v;
            known[state] = true;
        }
    };

    // Not reference counted here: the device has to outlive this object. A LockTexture result that
    // must write back takes its own reference.
    IDirect3DDevice9* m_device;
    // These two are empty between device loss and reset, so their users check for that or accept a
    // null surface.
    port::d3d9::ComPtr<IDirect3DSurface9> m_backBuffer;
    port::d3d9::ComPtr<IDirect3DSurface9> m_depthStencil;
    // Shared so that an outstanding Lock result can keep the mutex alive beyond this object.
    std::shared_ptr<std::mutex> m_lock = std::make_shared<std::mutex>();
    // May be null; then textures cannot be loaded from a path and no reset handlers are
    // registered.
    VL4::IGraphics* m_platform;
    std::shared_ptr<void> m_callbacks;
    // Screen pixels; with both at 0, SetProjection passes its matrix on unchanged.
    float m_offsetX = 0, m_offsetY = 0;
    D3DMATRIX m_projection{};
    // Set when a texture or surface handle becomes a target and cleared on return to the back
    // buffer; SetBlendMode uses it to choose the alpha factors.
    bool m_intoTexture = false;
    StateCache m_renderStates;
    // Holds sampler 0 alone, indexed by state type.
    StateCache m_samplerStates;
    // Number of open push/pop brackets; it does not go below 0, and 0 switches caching off.
    int m_cacheDepth = 0;
};

} // namespace Mise
