#pragma once
// A flat annulus in the XY plane as one triangle strip: the source rectangle's width runs once
// around the circle, its height across the band from radius0 to radius1.
#include "platform/gfx/Band.h"

namespace VL4 {

class Ring : public Band {
public:
    Ring();
    ~Ring();

    // Nothing changes when the texture is empty.
    void Create(const std::shared_ptr<D3D9Texture>& texture, float sx, float sy, float sw, float sh,
                float radius0, float radius1, int segments);
    // Build again with the segment count and texture of the last Create, allocating nothing;
    // the radius0 side's vertices take colour0, the radius1 side's colour1 (ARGB).
    void Rebuild(float sx, float sy, float sw, float sh, float radius0, float radius1,
                 std::uint32_t colour0, std::uint32_t colour1);
};

} // namespace VL4
