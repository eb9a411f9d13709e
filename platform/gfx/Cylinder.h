#pragma once
// The side of a cylinder or cone frustum around the Y axis as one triangle strip, drawn with
// both windings so it shows from inside and outside whatever the cull mode.
#include "platform/gfx/Band.h"

namespace VL4 {

class Cylinder : public Band {
public:
    Cylinder();
    ~Cylinder();

    // Nothing changes when the texture is empty; segments are kept between 1 and
    // kMaxSegments.
    void Create(const std::shared_ptr<D3D9Texture>& texture, float sx, float sy, float sw, float sh,
                float radius0, float radius1, float height, int segments);
    // Build again with the segment count and texture of the last Create, allocating nothing;
    // the radius0 side's vertices take colour0, the radius1 side's colour1 (ARGB).
    void Rebuild(float sx, float sy, float sw, float sh, float radius0, float radius1, float height,
                 std::uint32_t colour0, std::uint32_t colour1);

protected:
    void DrawStrip(IGraphicsContext& context) override;
};

} // namespace VL4
