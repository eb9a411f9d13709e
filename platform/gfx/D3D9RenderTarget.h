#pragma once
#include "port/d3d9/Device.h"

namespace VL4 {

// A render target: a texture and its level 0, or a device surface with no texture. Members
// go in reverse order, so the surface is released before the texture. After a device reset
// the same wrapper holds the re-created objects.
struct D3D9RenderTarget {
    port::d3d9::ComPtr<port::d3d9::IDirect3DTexture9> texture;
    port::d3d9::ComPtr<port::d3d9::IDirect3DSurface9> surface;
};

} // namespace VL4
