#pragma once
#include "port/d3d9/Device.h"

#include <cstdint>

namespace VL4 {

struct D3D9VertexBuffer {
    port::d3d9::ComPtr<port::d3d9::IDirect3DVertexBuffer9> buffer;
    std::uint32_t stride = 0; // bytes from one vertex to the next
};

} // namespace VL4
