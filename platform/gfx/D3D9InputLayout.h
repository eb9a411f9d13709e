#pragma once
#include "port/d3d9/Device.h"

namespace VL4 {

// A vertex declaration.
struct D3D9InputLayout {
    port::d3d9::ComPtr<port::d3d9::IDirect3DVertexDeclaration9> declaration;
};

} // namespace VL4
