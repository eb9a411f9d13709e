#pragma once
// The device: Direct3D 9's semantics over an OpenGL 3.3 core context.
//
// Every OpenGL call happens on the render thread: the thread that created the device, or the
// last one that called MakeCurrent. Resource calls work on any thread; draws, clears,
// read-backs and Present answer D3DERR_INVALIDCALL elsewhere. The back buffer is an
// off-screen framebuffer kept in Direct3D's row order (row 0 on top), flipped once when
// presented, so render targets, read-backs and screenshots all agree.
#include "port/d3d9/Direct3D9.h"
#include "port/d3d9/Resources.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace port::d3d9 {

struct GLProgram;

class IDirect3DDevice9 : public Unknown {
public:
    // --- device state, loss and presentation
    HRESULT TestCooperativeLevel();
    // Applies new present parameters (window mode, back-buffer size, interval). Fails while any
    // default-pool resource, or a reference to the back buffer or the automatic depth
    // surface, is still held; the device then stays lost until a Reset succeeds. Render,
    // sampler and stage states return to their defaults.
    HRESULT Reset(D3DPRESENT_PARAMETERS* params);
    HRESULT Present(const RECT* source, const RECT* dest, HWND overrideWindow,
                    const void* dirtyRegion);
    HRESULT GetDeviceCaps(D3DCAPS9* caps);
    HRESULT GetDirect3D(IDirect3D9** d3d);
    HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode);
    HRESULT BeginScene();
    HRESULT EndScene();

    // --- render thread (ours)
    // Makes the OpenGL context current on the calling thread, which becomes the render thread.
    // The previous render thread must have called ReleaseCurrent first.
    HRESULT MakeCurrent();
    HRESULT ReleaseCurrent();
    bool IsRenderThread() const;
    // Test trigger: the device is lost from now on. TestCooperativeLevel answers
    // D3DERR_DEVICELOST for the next `pollsWhileLost` calls, then D3DERR_DEVICENOTRESET until
    // a Reset succeeds; Present answers D3DERR_DEVICELOST meanwhile.
    void SimulateDeviceLoss(UINT pollsWhileLost = 0);
    // Whether a present with an interval of one waits for the retrace (the default). Off, it
    // presents at once: for a caller that paces itself where the swap waits far too long.
    void SetPresentWaits(bool waits) { presentWaits_ = waits; }
    // For comparisons: with caching off, every draw emits all of its state and every constant
    // register again, as if nothing were bound; the picture must be the same either way.
    void SetStateCaching(bool on);
    // For comparisons: from now on only what OpenGL 3.3 core guarantees, not the newer features
    // and extensions the device prefers where the context has them (call it before making the
    // resources to compare).
    void LimitToGL33Core();
    // For comparisons: the OpenGL draw calls made so far, one for each run of draws sent
    // together, and whether draws that differ in their first constant registers can share one.
    std::uint64_t DrawCallsMade() const;
    bool StreamsDrawConstants() const;

    // --- surfaces and targets
    HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                          IDirect3DSurface9** surface);
    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface);
    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface);
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface);
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface);
    HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z,
                  DWORD stencil);
    HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                        const RECT* destRect, D3DTEXTUREFILTERTYPE filter);
    // Copies a render target (or the back buffer) into a system-memory plain surface or level
    // of a system-memory texture of the same size and format, top row first.
    HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest);
    // Copies a system-memory texture into a default-pool one, render targets included.
    HRESULT UpdateTexture(IDirect3DTexture9* source, IDirect3DTexture9* dest);

    // --- creation
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                          D3DPOOL pool, IDirect3DTexture9** texture);
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                      D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL discard,
                                      IDirect3DSurface9** surface);
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface);
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer9** buffer);
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer9** buffer);
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                    IDirect3DVertexDeclaration9** declaration);
    // Shader objects from GLSL under the register contract (ShaderContract.h). On the render
    // thread a program that does not compile is refused here; elsewhere it is refused when
    // first drawn with (the draw is skipped).
    HRESULT CreateVertexShaderFromGLSL(const char* source, IDirect3DVertexShader9** shader);
    HRESULT CreatePixelShaderFromGLSL(const char* source, IDirect3DPixelShader9** shader);

    // --- states
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value);
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
    HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value);
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value);
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix);
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix);
    HRESULT SetViewport(const D3DVIEWPORT9* viewport);
    HRESULT GetViewport(D3DVIEWPORT9* viewport);
    HRESULT SetScissorRect(const RECT* rect);
    HRESULT GetScissorRect(RECT* rect);
    HRESULT SetTexture(DWORD stage, IDirect3DTexture9* texture);
    HRESULT GetTexture(DWORD stage, IDirect3DTexture9** texture);

    HRESULT SetVertexShader(IDirect3DVertexShader9* shader);
    HRESULT GetVertexShader(IDirect3DVertexShader9** shader);
    HRESULT SetPixelShader(IDirect3DPixelShader9* shader);
    HRESULT GetPixelShader(IDirect3DPixelShader9** shader);
    HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count);
    HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count);
    HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count);
    HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count);
    // Integer registers i0..i15 (four values each) and boolean registers b0..b15 of either
    // kind of program: the counts and conditions of static flow control.
    HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count);
    HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count);
    HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count);
    HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count);
    HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count);
    HRESULT GetPixelShaderConstantI(UINT start, int* data, UINT count);
    HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count);
    HRESULT GetPixelShaderConstantB(UINT start, BOOL* data, UINT count);

    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration);
    HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration);
    HRESULT SetFVF(DWORD fvf);
    HRESULT GetFVF(DWORD* fvf);
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride);
    HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset,
                            UINT* stride);
    HRESULT SetIndices(IDirect3DIndexBuffer9* buffer);
    HRESULT GetIndices(IDirect3DIndexBuffer9** buffer);

    // --- drawing
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount);
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minIndex,
                                 UINT numVertices, UINT startIndex, UINT primitiveCount);
    // Draws from user memory through stream 0; afterwards stream 0 and the indices are unset.
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices,
                            UINT stride);
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                   UINT primitiveCount, const void* indices, D3DFORMAT indexFormat,
                                   const void* vertices, UINT stride);

    // What the resources share with the device (and may outlive it by).
    const std::shared_ptr<DeviceCore>& Core() const { return core_; }

private:
    friend class IDirect3D9;
    struct GL;
    IDirect3DDevice9(IDirect3D9* d3d, HWND window, const D3DPRESENT_PARAMETERS& params);
    ~IDirect3DDevice9() override;
    HRESULT Init();
    void SetDefaultStates();
    HRESULT MakeImplicitSurfaces();
    void ApplyWindowMode(const D3DPRESENT_PARAMETERS& params);
    void FlushDeletions();
    HRESULT PrepareDraw();
    HRESULT BindTargets();
    HRESULT Draw(D3DPRIMITIVETYPE type, UINT primitiveCount, INT baseVertex, bool indexed,
                 UINT startIndex, const void* userVertices, UINT userStride,
                 const void* userIndices, D3DFORMAT userIndexFormat, UINT userVertexCount);
    GLProgram* BindProgram(bool preTransformed);
    void UploadConstants(GLProgram& p);
    void SubmitStreamed(GLProgram& p, unsigned mode, unsigned indexType, int first, int count,
                        std::size_t indexOffset);
    void SetFixedFunctionTransform(GLProgram& p, bool preTransformed, bool known);
    void SetFixedFunctionStage(GLProgram& p, bool known);
    void ApplyStates();
    void ApplyTextures(const GLProgram& p);
    void BindVertexInput(bool userVertices, UINT userStride);
    void BindElementBuffer(unsigned name);
    void CheckBoundNames();
    // Clears: kept back when they cover whole surfaces; done before a draw that writes or
    // samples a surface they cover (in that draw's own pass where the surface is bound whole),
    // or all of them before anything else reads surfaces.
    bool DeferClear(DWORD flags, D3DCOLOR color, float z, DWORD stencil);
    // What a clear reaches: the viewport, cut to the scissor rectangle when that test is on.
    RECT ClearArea() const;
    void ResolvePendingClears(const GLProgram& p);
    void ApplyPendingClears();
    // The OpenGL state clearing had to change (groups, and colour buffers whose mask it
    // opened), so that only that is put back.
    struct ClearChanges {
        std::uint32_t groups = 0, colorBuffers = 0;
    };
    void ClearNow(std::size_t index, int drawBuffer, ClearChanges& changed);
    void RestoreAfterClears(const ClearChanges& changed);
    IDirect3DSurface9* AttachedDepth() const;
    void TargetSize(UINT* width, UINT* height);
    bool BindReadSurface(IDirect3DSurface9* surface, unsigned fbo);

    mutable std::recursive_mutex mu_;
    ComPtr<IDirect3D9> d3d_;
    HWND window_;
    D3DPRESENT_PARAMETERS params_;
    D3DCAPS9 caps_{};
    void* context_ = nullptr; // SDL_GLContext
    std::shared_ptr<DeviceCore> core_;
    std::unique_ptr<GL> gl_;

    enum class LossState { Ok, Lost, NotReset };
    LossState loss_ = LossState::Ok;
    UINT lostPolls_ = 0;
    bool inScene_ = false;
    std::atomic<bool> presentWaits_{true};

    ComPtr<IDirect3DTexture9> backBuffer_;
    ComPtr<IDirect3DSurface9> autoDepth_;
    std::array<ComPtr<IDirect3DSurface9>, 4> targets_;
    ComPtr<IDirect3DSurface9> depth_;

    std::array<DWORD, D3DRS_COUNT> rs_{};
    std::array<std::array<DWORD, D3DSAMP_COUNT>, kMaxSamplers> ss_{};
    std::array<std::array<DWORD, D3DTSS_COUNT>, kMaxTextureStages> tss_{};
    std::vector<std::pair<DWORD, D3DMATRIX>> transforms_;
    D3DVIEWPORT9 viewport_{};
    RECT scissor_{};
    std::array<ComPtr<IDirect3DTexture9>, kMaxSamplers> textures_;
    ComPtr<IDirect3DVertexShader9> vs_;
    ComPtr<IDirect3DPixelShader9> ps_;
    std::array<float, 256 * 4> vc_{};
    std::array<float, 32 * 4> pc_{};
    std::array<int, 16 * 4> vi_{}, pi_{};
    std::array<BOOL, 16> vb_{}, pb_{};
    ComPtr<IDirect3DVertexDeclaration9> decl_;
    DWORD fvf_ = 0;
    struct Stream {
        ComPtr<IDirect3DVertexBuffer9> buffer;
        UINT offset = 0, stride = 0;
    };
    std::array<Stream, kMaxStreams> streams_;
    ComPtr<IDirect3DIndexBuffer9> indices_;
};

} // namespace port::d3d9
