#pragma once
#include "port/d3d9/Device.h"

#include <cstdint>

namespace VL4 {

// A texture handed out by the graphics object; the last owner's release releases it.
// imageWidth and imageHeight are the source image's size, filled by LoadTexture.
template <class TTexture> struct TD3D9Texture {
    port::d3d9::ComPtr<TTexture> texture;
    std::uint16_t imageWidth = 0;
    std::uint16_t imageHeight = 0;
};

using D3D9Texture = TD3D9Texture<port::d3d9::IDirect3DTexture9>;

} // namespace VL4
