#pragma once
#include "port/d3d9/Device.h"

namespace VL4 {

// A depth-stencil surface; re-created behind the same wrapper after a device reset.
struct D3D9DepthStencil {
    port::d3d9::ComPtr<port::d3d9::IDirect3DSurface9> surface;
};

} // namespace VL4
