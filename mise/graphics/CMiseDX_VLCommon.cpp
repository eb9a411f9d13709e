/*
 * Forwards drawing, texture and transform calls to a borrowed Direct3D 9 device and keeps the
 * state those calls depend on. The back buffer and its depth surface are fetched at construction,
 * dropped when the device is lost and fetched again after a reset; presenting, back-buffer copies
 * and the return from a texture target rely on them. State writes inside a push/pop bracket pass
 * through a cache that skips redundant ones, so code that writes to the device directly inside a
 * bracket has to be followed by ForgetStateCache. Blend setup depends on the target in use, so the
 * target is bound before the blend mode is chosen.
 */
#include "mise/graphics/CMiseDX_VLCommon.h"

#include "mise/graphics/TextureFile.h"
#include "mise/graphics/WindowMessage.h"

#include "platform/files/FailureReport.h"
#include "platform/gfx/IGraphics.h"
#include "port/d3d9/Formats.h"
#include "port/shader/ShaderAssembler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Mise {

using namespace port::d3d9;

namespace {
// A device query refused: reported with the failed condition and where it was checked.
void ReportFailure(HRESULT hr, int line) {
    // Success codes other than 0, such as S_FALSE (1), are not negative and print nothing.
    if (hr < 0) std::fprintf(stderr, "%s(%d): SUCCEEDED(hr)\n", __FILE__, line);
}
} // namespace

// The surfaces are fetched at once because the reset handler covers later resets, not the present
// state. Without a platform object no handlers are registered, and OnDeviceLost and OnDeviceReset
// have to be called from outside.
CMiseDX_VLCommon::CMiseDX_VLCommon(IDirect3DDevice9* device, VL4::IGraphics* platform)
    : m_device(device), m_platform(platform) {
    FetchSurfaces();
    if (m_platform)
        m_callbacks =
            RegisterDeviceCallbacks([this] { OnDeviceLost(); }, [this] { OnDeviceReset(); });
}

CMiseDX_VLCommon::~CMiseDX_VLCommon() {
    // The registered handlers capture this, so the registration is given up first, before the
    // members they work on are torn down.
    m_callbacks.reset();
    DropSurfaces();
}

// Whatever is bound as target 0 at this moment is taken to be the back buffer, so this must not
// run while a texture target is bound. After a device reset Direct3D has bound the new back buffer
// itself.
void CMiseDX_VLCommon::FetchSurfaces() {
    if (!m_device) return;
    m_device->GetRenderTarget(0, m_backBuffer.Put());
    m_device->GetDepthStencilSurface(m_depthStencil.Put());
}

// Direct3D 9 refuses to reset a device while references to its back buffer or default depth
// surface are held, so both go before the reset.
void CMiseDX_VLCommon::DropSurfaces() {
    m_backBuffer.Reset();
    m_depthStencil.Reset();
}

void CMiseDX_VLCommon::OnDeviceLost() {
    std::fputs("Device Lost\n", stdout);
    DropSurfaces();
}

void CMiseDX_VLCommon::OnDeviceReset() {
    std::fputs("Device Reset\n", stdout);
    FetchSurfaces();
}

HRESULT CMiseDX_VLCommon::BeginScene() {
    return m_device->BeginScene();
}
HRESULT CMiseDX_VLCommon::EndScene() {
    return m_device->EndScene();
}

HRESULT CMiseDX_VLCommon::Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color,
                                float z, DWORD stencil) {
    return m_device->Clear(count, rects, flags, color, z, stencil);
}

// The unnamed last parameter is the flags value; the device's Present has no place for it, so it
// is ignored.
HRESULT CMiseDX_VLCommon::Present(const RECT* source, const RECT* dest, HWND window,
                                  const void* dirtyRegion, DWORD) {
    // Between the lost and the reset handler there is nothing to present to.
    if (!m_backBuffer) return E_FAIL;
    HRESULT hr = m_device->Present(source, dest, window, dirtyRegion);
    // The loss is announced to the window and the error code is still returned, so the caller can
    // react as well.
    if (hr == D3DERR_DEVICELOST) PostWindowMessageOnce(window, DeviceLostMessage);
    return hr;
}

// The count is of primitives, not vertices: two triangles in a strip are count 2 with four
// vertices. The vertex format set here stays on the device after the draw.
HRESULT CMiseDX_VLCommon::DrawPrimitiveUP(D3DPRIMITIVETYPE type, unsigned count,
                                          const void* vertices, unsigned stride, DWORD fvf) {
    m_device->SetFVF(fvf);
    m_device->DrawPrimitiveUP(type, count, vertices, stride);
    return 0;
}

void CMiseDX_VLCommon::SetRenderTarget(const TexturePtr& target, DWORD index) {
    IUnknown* object = target.get();
    // An empty handle for target 0 means back to the screen: colour and depth surfaces are
    // restored together, so the depth surface of a texture target does not stay bound.
    if (!object && index == 0) {
        m_device->SetRenderTarget(0, m_backBuffer.Get());
        m_device->SetDepthStencilSurface(m_depthStencil.Get());
        m_intoTexture = false;
        return;
    }
    ComPtr<IDirect3DSurface9> surface;
    // A handle may hold a texture, whose level 0 becomes the target, or a bare surface, which is
    // shared so that the local pointer has a reference of its own to release.
    if (auto* texture = dynamic_cast<IDirect3DTexture9*>(object))
        texture->GetSurfaceLevel(0, surface.Put());
    else if (auto* s = dynamic_cast<IDirect3DSurface9*>(object))
        surface = ComPtr<IDirect3DSurface9>::Share(s);
    if (surface) {
        m_device->SetRenderTarget(index, surface.Get());
        m_intoTexture = true;
    }
    // A target without its own depth surface leaves the bound depth surface as it is.
    if (auto* depth = dynamic_cast<IDirect3DSurface9*>(target.depthSurface.get()))
        m_device->SetDepthStencilSurface(depth);
    // With nothing usable in the handle, target 0 falls back to the back buffer, and a higher
    // index is unbound with null.
    if (!surface) m_device->SetRenderTarget(index, index == 0 ? m_backBuffer.Get() : nullptr);
}

// The device adds a reference to the surface it hands out, and the returned handle takes that
// reference over, so there is no AddRef here.
TexturePtr CMiseDX_VLCommon::GetRenderTarget(DWORD index) {
    IDirect3DSurface9* surface = nullptr;
    m_device->GetRenderTarget(index, &surface);
    return TexturePtr(surface);
}

// The mutex is not recursive: a thread that still holds the result must not call this again, and
// the last copy has to be released on the thread that locked.
std::shared_ptr<void> CMiseDX_VLCommon::Lock() {
    std::shared_ptr<std::mutex> lock = m_lock;
    lock->lock();
    // The deleter only unlocks. It carries its own share of the mutex, so the mutex is still there
    // if this object is destroyed while the lock is held.
    return std::shared_ptr<void>(lock.get(), [lock](void*) { lock->unlock(); });
}

// The registration lasts as long as the returned handle, so the caller keeps it. Without a
// platform object the handle is empty and the functions are dropped.
std::shared_ptr<void> CMiseDX_VLCommon::RegisterDeviceCallbacks(std::function<void()> onLost,
                                                                std::function<void()> onReset) {
    if (!m_platform) return {};
    return m_platform->CreateRestoreCallback(std::move(onLost), std::move(onReset));
}

// Brackets nest, and just the outermost push empties the caches. With depth going 0, 1, 2, the
// second push keeps what the first bracket has learned.
bool CMiseDX_VLCommon::PushStateCache() {
    // Other code may have changed the device since the outermost bracket closed.
    if (m_cacheDepth == 0) {
        m_renderStates = StateCache{};
        m_samplerStates = StateCache{};
    }
    ++m_cacheDepth;
    return m_cacheDepth > 0;
}

// Answers whether an outer bracket is still open. The cached values are left in place at depth 0,
// where Caches refuses them until the next outermost push clears them.
bool CMiseDX_VLCommon::PopStateCache() {
    // A pop without its push must not leave the next bracket switched off.
    if (m_cacheDepth > 0) --m_cacheDepth;
    return m_cacheDepth > 0;
}

// The depth is untouched, so the open bracket goes on caching; the next read of a state asks the
// device again.
void CMiseDX_VLCommon::ForgetStateCache() {
    m_renderStates = StateCache{};
    m_samplerStates = StateCache{};
}

void CMiseDX_VLCommon::SetAlphaBlend(bool blend, bool test) {
    SetRenderState(D3DRS_ALPHABLENDENABLE, blend ? 1 : 0);
    SetRenderState(D3DRS_ALPHATESTENABLE, test ? 1 : 0);
    // Stage 0 alpha becomes the product of its two arguments. Texture stage states have no cache
    // here, so this write goes straight to the device.
    m_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
}

// The result is the earlier depth-write value. The earlier depth-test value is not returned, so a
// caller who wants to restore it reads it beforehand.
DWORD CMiseDX_VLCommon::SetZState(bool test, bool write) {
    SetRenderState(D3DRS_ZENABLE, test ? 1 : 0);
    return SetRenderState(D3DRS_ZWRITEENABLE, write ? 1 : 0);
}

namespace {

// A write that the open cache bracket shows to be redundant is skipped; answers the value the
// state had before.
template <class Cache, class Read, class Write>
DWORD WriteThrough(Cache& cache, bool caching, DWORD key, DWORD value, Read read, Write write) {
    // The caching flag is tested first because the key indexes fixed arrays and may be out of
    // range when caching is off. On a hit the old value equals the new one, so returning it is
    // still right.
    if (caching && cache.Holds(key, value)) return value;
    // The old value has to be read before the write, as callers use it to restore the state. If 1
    // is cached and 0 is asked for, this reads 1 from the cache, writes 0, remembers 0 and returns
    // 1.
    DWORD previous = read();
    write();
    if (caching) cache.Remember(key, value);
    return previous;
}

// A refused query reads as 0 (and is reported); while the bracket is open the value read is
// remembered.
template <class Cache, class Query>
DWORD ReadThrough(Cache& cache, bool caching, DWORD key, Query query) {
    // A known entry answers without a device call; the flag also guards the array index, as in
    // WriteThrough.
    if (caching && cache.known[key]) return cache.value[key];
    DWORD value = 0;
    HRESULT hr = query(&value);
    ReportFailure(hr, __LINE__);
    // A refused query may have left something in the variable, so it is zeroed again before being
    // remembered and returned.
    if (hr < 0) value = 0;
    if (caching) cache.Remember(key, value);
    return value;
}

} // namespace

// The old value comes from GetRenderState, so inside a bracket it costs a device query just the
// first time a state is touched.
DWORD CMiseDX_VLCommon::SetRenderState(DWORD state, DWORD value) {
    return WriteThrough(
        m_renderStates, Caches(state), state, value, [&] { return GetRenderState(state); },
        [&] { m_device->SetRenderState(D3DRENDERSTATETYPE(state), value); });
}

DWORD CMiseDX_VLCommon::GetRenderState(DWORD state) {
    return ReadThrough(m_renderStates, Caches(state), state, [&](DWORD* value) {
        return m_device->GetRenderState(D3DRENDERSTATETYPE(state), value);
    });
}

// Only sampler 0's states are cached.
DWORD CMiseDX_VLCommon::SetSamplerState(DWORD sampler, DWORD type, DWORD value) {
    // The cache key is the state type without the sampler number, so caching a second sampler
    // would mix its values with those of sampler 0. Other samplers go to the device each time.
    return WriteThrough(
        m_samplerStates, sampler == 0 && Caches(type), type, value,
        [&] { return GetSamplerState(sampler, type); },
        [&] { m_device->SetSamplerState(sampler, D3DSAMPLERSTATETYPE(type), value); });
}

DWORD CMiseDX_VLCommon::GetSamplerState(DWORD sampler, DWORD type) {
    return ReadThrough(m_samplerStates, sampler == 0 && Caches(type), type, [&](DWORD* value) {
        return m_device->GetSamplerState(sampler, D3DSAMPLERSTATETYPE(type), value);
    });
}

// Chooses the factors but does not switch blending on; that is SetAlphaBlend's part. Mode 3
// subtracts the source, scaled by its alpha, from what is already in the target.
void CMiseDX_VLCommon::SetBlendMode(int mode) {
    struct Blend {
        DWORD op, src, dest;
    };
    static constexpr Blend Table[6] = {
        {D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ZERO},
        {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
        {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
        {D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
        {D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
        {D3DBLENDOP_ADD, D3DBLEND_DESTCOLOR, D3DBLEND_ONE},
    };
    // A mode outside 1 to 5 uses entry 0, so 7 or -1 makes the source replace the target instead
    // of reading past the table.
    const Blend& b = Table[mode >= 1 && mode <= 5 ? mode : 0];
    // Through the cache: a state written behind it would make later restores through the
    // cache look redundant and be skipped, leaking the blend out of the draw.
    SetRenderState(D3DRS_BLENDOP, b.op);
    SetRenderState(D3DRS_SRCBLEND, b.src);
    SetRenderState(D3DRS_DESTBLEND, b.dest);
    // The flag is read now, so a later change of target does not adjust the alpha factors until
    // this is called again. With both factors at one and an additive alpha operation, alphas of
    // 0.5 and 0.25 give 0.75.
    if (m_intoTexture) {
        // The alpha channel of a texture target accumulates.
        SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, 1);
        SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ONE);
        SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_ONE);
    } else {
        SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, 0);
    }
}

// The device's current target is asked first, and the kept back buffer answers if that fails. A
// failure of both gives -1 for each size, which callers have to check before dividing or
// allocating.
void CMiseDX_VLCommon::GetRenderTargetSize(int* width, int* height) {
    ComPtr<IDirect3DSurface9> target;
    D3DSURFACE_DESC desc{};
    if ((m_device->GetRenderTarget(0, target.Put()) >= 0 && target &&
         target->GetDesc(&desc) >= 0) ||
        (m_backBuffer && m_backBuffer->GetDesc(&desc) >= 0)) {
        *width = int(desc.Width);
        *height = int(desc.Height);
        return;
    }
    *width = -1;
    *height = -1;
}

namespace {
// The pointer is borrowed from the handle and lives no longer than the handle's reference. It is
// null for an empty handle and for one that holds a bare surface.
IDirect3DTexture9* AsTexture(const TexturePtr& handle) {
    return dynamic_cast<IDirect3DTexture9*>(handle.get());
}
} // namespace

void CMiseDX_VLCommon::SetTexture(const TexturePtr& texture, DWORD stage) {
    m_device->SetTexture(stage, AsTexture(texture));
}

// A size of zero or less is refused before the unsigned casts could turn it into a huge one.
// Negative level counts become 0, which asks Direct3D for the full mip chain.
TexturePtr CMiseDX_VLCommon::CreateTexture(int width, int height, D3DFORMAT format, D3DPOOL pool,
                                           DWORD usage, int levels) {
    IDirect3DTexture9* texture = nullptr;
    if (width <= 0 || height <= 0 ||
        m_device->CreateTexture(UINT(width), UINT(height), UINT(std::max(levels, 0)), usage, format,
                                pool, &texture) < 0)
        texture = nullptr;
    TexturePtr handle(texture);
    // Both sizes start as the requested one. The image size keeps it, while the texture size is
    // replaced below by what the device really made.
    handle.width = handle.imageWidth = texture ? width : 0;
    handle.height = handle.imageHeight = texture ? height : 0;
    handle.format = format;
    if (!texture) return handle;
    // A render target gets a depth surface of its own size, which SetRenderTarget binds along with
    // it. If that cannot be created the failure is reported and the texture is returned without
    // one.
    if (usage & D3DUSAGE_RENDERTARGET) {
        IDirect3DSurface9* depth = nullptr;
        HRESULT hr = m_device->CreateDepthStencilSurface(UINT(width), UINT(height), D3DFMT_D24S8,
                                                         D3DMULTISAMPLE_NONE, 0, 0, &depth);
        ReportFailure(hr, __LINE__);
        if (hr >= 0) handle.depthSurface = unknown_ptr(depth);
    }
    D3DSURFACE_DESC desc{};
    if (texture->GetLevelDesc(0, &desc) >= 0) {
        handle.width = int(desc.Width);
        handle.height = int(desc.Height);
        handle.format = desc.Format;
    }
    return handle;
}

void CMiseDX_VLCommon::GetTextureSize(const TexturePtr& texture, int* width, int* height) {
    D3DSURFACE_DESC desc{};
    IDirect3DTexture9* t = AsTexture(texture);
    if (t && t->GetLevelDesc(0, &desc) >= 0) {
        *width = int(desc.Width);
        *height = int(desc.Height);
        return;
    }
    *width = -1;
    *height = -1;
}

std::shared_ptr<void> CMiseDX_VLCommon::LockTexture(const TexturePtr& texture, unsigned level,
                                                    const RECT* rect, DWORD flags, int* pitch) {
    IDirect3DTexture9* t = AsTexture(texture);
    if (!t) return {};
    // The texture is kept alive by the lock itself, so the caller may let go of the handle before
    // the bits.
    ComPtr<IDirect3DTexture9> held = ComPtr<IDirect3DTexture9>::Share(t);
    // A render target lives on the device: its level is read into a system-memory copy, which
    // is what the caller locks, and written back when the lock ends unless it was read-only.
    ComPtr<IDirect3DTexture9> copy;
    if (t->IsRenderTarget()) {
        D3DSURFACE_DESC desc{};
        ComPtr<IDirect3DSurface9> from, to;
        // GetRenderTargetData needs a system-memory surface of the same size and format, so the
        // copy is made from the level's own description. A failure at any step gives an empty
        // result.
        if (t->GetLevelDesc(level, &desc) < 0 ||
            m_device->CreateTexture(desc.Width, desc.Height, 1, 0, desc.Format, D3DPOOL_SYSTEMMEM,
                                    copy.Put()) < 0 ||
            t->GetSurfaceLevel(level, from.Put()) < 0 || copy->GetSurfaceLevel(0, to.Put()) < 0 ||
            m_device->GetRenderTargetData(from.Get(), to.Get()) < 0)
            return {};
    }
    IDirect3DTexture9* locked = copy ? copy.Get() : t;
    // The copy has a single level, so level 2 of a render target, for example, is locked as level
    // 0 of the copy.
    unsigned lockedLevel = copy ? 0 : level;
    D3DLOCKED_RECT bits{};
    if (locked->LockRect(lockedLevel, &bits, rect, flags) < 0) return {};
    if (pitch) *pitch = bits.Pitch;
    // The lock may be let go of after the back end is gone; the write-back keeps its device.
    ComPtr<IDirect3DDevice9> device;
    if (copy) device = ComPtr<IDirect3DDevice9>::Share(m_device);
    bool writeBack = copy && !(flags & D3DLOCK_READONLY);
    // The returned pointer does not own the bits; its deleter ends the lock. With a rectangle
    // given, the pointer addresses that rectangle's top left corner, and rows are a pitch apart.
    return std::shared_ptr<void>(bits.pBits, [held, copy, lockedLevel, device, writeBack](void*) {
        if (copy) {
            // The copy is unlocked before the write-back, because Direct3D cannot update from a
            // texture that is still locked.
            copy->UnlockRect(0);
            if (writeBack) device->UpdateTexture(copy.Get(), held.Get());
        } else {
            held->UnlockRect(lockedLevel);
        }
    });
}

namespace {
// Level 0 as B, G, R, A bytes, top row first, whatever the texture's format.
bool ReadPicture(CMiseDX_VLCommon& graphics, const TexturePtr& handle, D3DFORMAT format,
                 TexturePicture& out) {
    int pitch = 0;
    graphics.GetTextureSize(handle, &out.width, &out.height);
    // GetTextureSize answers -1 on failure, which must not reach the unsigned size computation
    // below.
    if (out.width <= 0 || out.height <= 0) return false;
    auto bits = graphics.LockTexture(handle, 0, nullptr, D3DLOCK_READONLY, &pitch);
    if (!bits || pitch <= 0) return false;
    // Four bytes per pixel with no row padding: 64 by 32 needs 8192 bytes. The source rows may be
    // padded, which is why their pitch is passed on separately.
    out.bgra.resize(std::size_t(out.width) * std::size_t(out.height) * 4);
    return ConvertToBGRA8(format, static_cast<const BYTE*>(bits.get()), UINT(pitch),
                          UINT(out.width), UINT(out.height), out.bgra.data());
}
} // namespace

HRESULT CMiseDX_VLCommon::SaveTexture(const char* path, const TexturePtr& handle, int fileFormat) {
    // A missing path or handle is the caller's mistake and gets E_INVALIDARG; later failures,
    // including a handle without a texture, give E_FAIL.
    if (!path || !*path || !handle) return E_INVALIDARG;
    IDirect3DTexture9* texture = AsTexture(handle);
    if (!texture) return E_FAIL;
    D3DSURFACE_DESC desc{};
    // A failed read-back or lock is a failed save: nothing is written.
    TexturePicture picture;
    if (texture->GetLevelDesc(0, &desc) < 0 || !ReadPicture(*this, handle, desc.Format, picture)) {
        VL4::ReportFailure(path, "cannot be saved: the picture could not be read back");
        return E_FAIL;
    }
    bool ok = false;
    switch (fileFormat) {
    case D3DXIFF_BMP:
        ok = WriteBmpFile(path, picture);
        break;
    case D3DXIFF_JPG:
        ok = WriteJpegFile(path, picture, 90);
        break;
    case D3DXIFF_PNG:
        ok = WritePngFile(path, picture);
        break;
    default:
        return E_FAIL;
    }
    return ok ? 0 : E_FAIL;
}

TexturePtr CMiseDX_VLCommon::LoadTexture(const char* path) {
    if (!m_platform || !path) return TexturePtr();
    std::uint32_t tw = 0, th = 0, iw = 0, ih = 0;
    auto loaded = m_platform->LoadTexture(path, nullptr, &tw, &th, &iw, &ih);
    IDirect3DTexture9* texture = loaded ? loaded->texture.Get() : nullptr;
    D3DSURFACE_DESC desc{};
    if (!texture || texture->GetLevelDesc(0, &desc) < 0) return TexturePtr();
    // The loaded object keeps its own reference and releases it on return, while the handle
    // releases another one later.
    texture->AddRef(); // the handle's own reference
    TexturePtr handle(texture);
    // The texture size is read from level 0, and the image size is the one the loader reported;
    // the two can differ when a picture does not fill its texture.
    handle.width = int(desc.Width);
    handle.height = int(desc.Height);
    handle.imageWidth = int(iw);
    handle.imageHeight = int(ih);
    handle.format = desc.Format;
    return handle;
}

HRESULT CMiseDX_VLCommon::UpdateTexture(const TexturePtr& source, const TexturePtr& dest) {
    IDirect3DTexture9* from = AsTexture(source);
    IDirect3DTexture9* to = AsTexture(dest);
    if (!from || !to) return E_FAIL;
    // The device copies just the dirty parts of the source, so without this, changes not marked
    // dirty would stay behind.
    from->AddDirtyRect(nullptr);
    return m_device->UpdateTexture(from, to);
}

// The device copies between surfaces, not textures, so level 0 is taken from both; the temporary
// references are released on return.
HRESULT CMiseDX_VLCommon::GetRenderTargetData(const TexturePtr& renderTarget,
                                              const TexturePtr& systemMemory) {
    IDirect3DTexture9* from = AsTexture(renderTarget);
    IDirect3DTexture9* to = AsTexture(systemMemory);
    ComPtr<IDirect3DSurface9> source, dest;
    if (!from || !to || from->GetSurfaceLevel(0, source.Put()) < 0 ||
        to->GetSurfaceLevel(0, dest.Put()) < 0)
        return E_FAIL;
    return m_device->GetRenderTargetData(source.Get(), dest.Get());
}

bool CMiseDX_VLCommon::CopyBackBuffer(TexturePtr handle) {
    IDirect3DTexture9* texture = AsTexture(handle);
    if (!texture || !m_backBuffer) return false;
    ComPtr<IDirect3DSurface9> level;
    D3DSURFACE_DESC back{}, dest{};
    if (texture->GetSurfaceLevel(0, level.Put()) < 0 || level->GetDesc(&dest) < 0 ||
        m_backBuffer->GetDesc(&back) < 0)
        return false;
    // The same rectangle serves as source and destination, so nothing is scaled. A 1280 by 720
    // back buffer and a 1024 by 1024 texture share 1024 by 720.
    RECT r{0, 0, LONG(std::min(back.Width, dest.Width)), LONG(std::min(back.Height, dest.Height))};
    return m_device->StretchRect(m_backBuffer.Get(), &r, level.Get(), &r, D3DTEXF_NONE) >= 0;
}

void CMiseDX_VLCommon::SetProjection(const D3DMATRIX& matrix) {
    // The matrix is stored before any shift, so changing the offset later starts from the original
    // and shifts do not add up.
    m_projection = matrix;
    if (m_offsetX == 0 && m_offsetY == 0) {
        m_device->SetTransform(D3DTS_PROJECTION, &matrix);
        return;
    }
    int w = 0, h = 0;
    GetRenderTargetSize(&w, &h);
    // The third row is added after the perspective divide, so it moves the picture by pixels.
    D3DMATRIX shifted = matrix;
    // Clip space is two units wide, so a pixel is 2 / width. At width 800, an offset of 40 gives
    // 40 / 400 = 0.1. The signs move the picture right and down for a right-handed projection,
    // where w is -z.
    shifted.m[2][0] = shifted.m[2][0] - m_offsetX / (float(w) * 0.5f);
    shifted.m[2][1] = shifted.m[2][1] + m_offsetY / (float(h) * 0.5f);
    m_device->SetTransform(D3DTS_PROJECTION, &shifted);
}

void CMiseDX_VLCommon::GetProjection(D3DMATRIX* matrix) {
    *matrix = m_projection;
}
void CMiseDX_VLCommon::SetView(const D3DMATRIX& m) {
    m_device->SetTransform(D3DTS_VIEW, &m);
}
void CMiseDX_VLCommon::GetView(D3DMATRIX* m) {
    m_device->GetTransform(D3DTS_VIEW, m);
}
void CMiseDX_VLCommon::SetWorld(const D3DMATRIX& m) {
    m_device->SetTransform(D3DTS_WORLD, &m);
}
void CMiseDX_VLCommon::GetWorld(D3DMATRIX* m) {
    m_device->GetTransform(D3DTS_WORLD, m);
}

void CMiseDX_VLCommon::SetProjectionOffset(float x, float y) {
    m_offsetX = x;
    m_offsetY = y;
    // SetProjection writes m_projection, so it is given a copy and not a reference to the member
    // it overwrites.
    D3DMATRIX stored = m_projection;
    SetProjection(stored);
}

void CMiseDX_VLCommon::GetProjectionOffset(float* x, float* y) {
    if (x) *x = m_offsetX;
    if (y) *y = m_offsetY;
}

namespace {
// The position is already in screen space, so the world, view and projection transforms, including
// the projection offset, do not move these shapes.
struct ShapeVertex {
    float x, y, z, rhw;
    std::uint32_t color;
};
// The device reads vertices by format and stride: four floats and a 32-bit colour make 16 + 4 = 20
// bytes, and padding would break the match.
static_assert(sizeof(ShapeVertex) == 20);
constexpr DWORD ShapeFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
// Pixel centres sit half a pixel in, so corners move by half a pixel to cover whole pixels.
ShapeVertex At(float x, float y, std::uint32_t color) {
    // A fill from 10 to 20 becomes 9.5 to 19.5 and covers the ten pixels 10 to 19. An rhw of 1
    // means no perspective.
    return {x - 0.5f, y - 0.5f, 0, 1, color};
}
} // namespace

// Texture, pixel shader and blend states are used as the device has them; the shape calls set none
// of these.
void CMiseDX_VLCommon::DrawLine(float x0, float y0, float x1, float y1, std::uint32_t color) {
    ShapeVertex v[2] = {At(x0, y0, color), At(x1, y1, color)};
    DrawPrimitiveUP(D3DPT_LINELIST, 1, v, sizeof(ShapeVertex), ShapeFVF);
}

void CMiseDX_VLCommon::DrawRect(float left, float top, float right, float bottom,
                                std::uint32_t color) {
    DrawLine(left, top, left, bottom, color);
    DrawLine(right, top, right, bottom, color);
    DrawLine(left, top, right, top, color);
    DrawLine(left, bottom, right, bottom, color);
}

void CMiseDX_VLCommon::FillRect(float left, float top, float right, float bottom,
                                std::uint32_t color) {
    // The strip order is top left, top right, bottom left, bottom right, so the two triangles
    // share the diagonal between the middle corners.
    ShapeVertex v[4] = {At(left, top, color), At(right, top, color), At(left, bottom, color),
                        At(right, bottom, color)};
    DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ShapeVertex), ShapeFVF);
}

void CMiseDX_VLCommon::SetPixelShader(const pixel_shader_ptr& shader) {
    m_device->SetPixelShader(shader.get());
}

pixel_shader_ptr CMiseDX_VLCommon::CreatePixelShader(const char* assembly) {
    IDirect3DPixelShader9* shader = nullptr;
    // Null text is stopped before the assembler sees it. On success the new shader's reference
    // passes to the returned handle.
    if (!assembly || port::shader::CreatePixelShaderFromAssembly(m_device, assembly, &shader) < 0)
        return pixel_shader_ptr();
    return pixel_shader_ptr(shader);
}

} // namespace Mise
