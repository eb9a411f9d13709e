/*
 * Holds one ComPtr reference to a Direct3D 9 vertex shader.
 */
#pragma once
#include "port/d3d9/Device.h"

namespace VL4 {

struct D3D9VertexShader {
    port::d3d9::ComPtr<port::d3d9::IDirect3DVertexShader9> shader;
};

} // namespace VL4
