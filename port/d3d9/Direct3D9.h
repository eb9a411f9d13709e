#pragma once
// The adapter object: display modes, capabilities and device creation.
#include "port/d3d9/Unknown.h"

#include <optional>
#include <vector>

namespace port::d3d9 {

class IDirect3DDevice9;

class IDirect3D9 : public Unknown {
public:
    UINT GetAdapterCount() const { return 1; }
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode);
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format);
    HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT index, D3DDISPLAYMODE* mode);
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps);
    // Creates the device over the window (which must be an OpenGL window): makes its OpenGL
    // context, current on the calling thread, which becomes the render thread.
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND window, DWORD flags,
                         D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device);

    // Headless displays report no usable modes and every driver lifts the texture-size
    // restrictions of old hardware; these let tests stand in for such displays and devices.
    void OverrideAdapterModes(std::vector<D3DDISPLAYMODE> modes);
    void OverrideTextureCaps(DWORD textureCaps);

private:
    friend IDirect3D9* Direct3DCreate9(UINT sdkVersion);
    IDirect3D9() = default;
    std::vector<D3DDISPLAYMODE> Modes();
    std::optional<std::vector<D3DDISPLAYMODE>> modes_;
    std::optional<DWORD> textureCaps_;
};

// The adapter object with one reference, or null for a different SDK version or when the
// video subsystem cannot start.
IDirect3D9* Direct3DCreate9(UINT sdkVersion);

} // namespace port::d3d9
