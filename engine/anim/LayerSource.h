#pragma once
// What a drawable layer was built from, kept for the layers that are rebuilt or sampled later
// (dynamic controllers, mask sources).
#include "platform/gfx/TD3D9Texture.h"

#include <cstdint>
#include <memory>

namespace Tarn {

struct LayerSource {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // The point of the image that lands on the key frame's origin.
    float anchorX = 0.0f;
    float anchorY = 0.0f;
    // Ring radii in p0, p1; cylinder sizes in p0, p1, p2.
    float p0 = 0.0f;
    float p1 = 0.0f;
    float p2 = 0.0f;
    std::shared_ptr<VL4::D3D9Texture> texture;
};

} // namespace Tarn
