/*
 * A counted reference to a Direct3D index buffer, nothing more.
 */
#pragma once
#include "port/d3d9/Device.h"

namespace VL4 {

struct D3D9IndexBuffer {
    port::d3d9::ComPtr<port::d3d9::IDirect3DIndexBuffer9> buffer;
};

} // namespace VL4
