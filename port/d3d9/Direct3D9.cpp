/*
 * Answers Direct3D 9 adapter queries from SDL's view of display 0 and creates devices on top of
 * it. Only adapter 0 exists; the methods that take an adapter number refuse others. The mode count
 * and the mode enumeration both draw on one list, built afresh at each call unless an override
 * replaces it, so their indices agree as long as that list stays the same. Device creation reuses
 * the capability query, so an overridden texture capability reaches the device too.
 */
#include "port/d3d9/Direct3D9.h"

#include "port/d3d9/Device.h"

#include <SDL2/SDL.h>

#include <cstring>

namespace port::d3d9 {

namespace {

// Reduces any SDL format to one of two: 16 bits per pixel gives R5G6B5, and everything else,
// unknown included, gives X8R8G8B8.
D3DFORMAT FormatOf(Uint32 sdlFormat) {
    if (sdlFormat != SDL_PIXELFORMAT_UNKNOWN && SDL_BITSPERPIXEL(sdlFormat) == 16)
        return D3DFMT_R5G6B5;
    return D3DFMT_X8R8G8B8;
}

// SDL's sizes and rate are signed; anything below zero becomes 0 here, since the cast to UINT
// would turn -1 into 4294967295.
D3DDISPLAYMODE ModeOf(const SDL_DisplayMode& m) {
    return {UINT(m.w > 0 ? m.w : 0), UINT(m.h > 0 ? m.h : 0),
            UINT(m.refresh_rate > 0 ? m.refresh_rate : 0), FormatOf(m.format)};
}

} // namespace

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
    if (sdkVersion != D3D_SDK_VERSION) return nullptr;
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    return new IDirect3D9();
}

// An empty list is still an override: the adapter then reports no modes at all instead of asking
// SDL.
void IDirect3D9::OverrideAdapterModes(std::vector<D3DDISPLAYMODE> modes) {
    modes_ = std::move(modes);
}

void IDirect3D9::OverrideTextureCaps(DWORD textureCaps) {
    textureCaps_ = textureCaps;
}

std::vector<D3DDISPLAYMODE> IDirect3D9::Modes() {
    if (modes_) return *modes_;
    std::vector<D3DDISPLAYMODE> out;
    // A Wayland compositor changes no mode: the video library lists modes of other sizes there
    // and shows one by having the compositor scale the window to the whole output, whatever the
    // output's shape, which stretches the picture. Only the output's own mode is a mode there;
    // full screen at another size is the desktop's, the picture centred in it.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::strcmp(driver, "wayland") == 0) {
        SDL_DisplayMode m;
        if (SDL_GetDesktopDisplayMode(0, &m) == 0 && m.w > 0 && m.h > 0) out.push_back(ModeOf(m));
        return out;
    }
    int n = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(0, i, &m) == 0 && m.w > 0 && m.h > 0) out.push_back(ModeOf(m));
    }
    return out;
}

HRESULT IDirect3D9::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
    if (adapter != 0 || !mode) return D3DERR_INVALIDCALL;
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(0, &m) != 0) return D3DERR_NOTAVAILABLE;
    *mode = ModeOf(m);
    return D3D_OK;
}

UINT IDirect3D9::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
    if (adapter != 0) return 0;
    UINT n = 0;
    for (const auto& m : Modes())
        if (m.Format == format) ++n;
    return n;
}

HRESULT IDirect3D9::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT index,
                                     D3DDISPLAYMODE* mode) {
    if (adapter != 0 || !mode) return D3DERR_INVALIDCALL;
    for (const auto& m : Modes()) {
        if (m.Format != format) continue;
        // The index counts only modes of the asked format: with X8R8G8B8, R5G6B5, X8R8G8B8 in the
        // list, index 1 for X8R8G8B8 skips the second entry and gives the third.
        if (index-- == 0) {
            *mode = m;
            return D3D_OK;
        }
    }
    return D3DERR_INVALIDCALL;
}

HRESULT IDirect3D9::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
    if (adapter != 0 || !caps) return D3DERR_INVALIDCALL;
    *caps = {};
    caps->DeviceType = type;
    caps->AdapterOrdinal = 0;
    caps->TextureCaps =
        textureCaps_ ? *textureCaps_ : (D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP);
    caps->MaxTextureWidth = 8192;
    caps->MaxTextureHeight = 8192;
    caps->MaxSimultaneousTextures = 8;
    caps->MaxStreams = kMaxStreams;
    caps->MaxStreamStride = 255;
    caps->VertexShaderVersion = D3DVS_VERSION(2, 0);
    caps->MaxVertexShaderConst = 256;
    caps->PixelShaderVersion = D3DPS_VERSION(2, 0);
    caps->NumSimultaneousRTs = 4;
    caps->MaxPrimitiveCount = 0xFFFFF;
    caps->MaxVertexIndex = 0xFFFFFF;
    return D3D_OK;
}

HRESULT IDirect3D9::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND window, DWORD flags,
                                 D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) {
    (void)flags;
    if (adapter != 0 || !params || !device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    HWND win = params->hDeviceWindow ? params->hDeviceWindow : window;
    if (!win) return D3DERR_INVALIDCALL;
    // Work on a copy, so that a failed creation leaves the caller's parameters as they were.
    D3DPRESENT_PARAMETERS p = *params;
    p.hDeviceWindow = win;
    auto* dev = new IDirect3DDevice9(this, win, p);
    // Filled in before Init, so the capabilities are already in place while it runs.
    GetDeviceCaps(0, type, &dev->caps_);
    HRESULT hr = dev->Init();
    if (FAILED(hr)) {
        dev->Release();
        return hr;
    }
    *params = dev->params_;
    *device = dev;
    return D3D_OK;
}

} // namespace port::d3d9
