#pragma once
// The side of a cylinder or cone frustum around the Y axis as one triangle strip, drawn with
// both windings so it shows from inside and outside whatever the cull mode.
#include "platform/gfx/Ring.h"

namespace VL4 {

class Cylinder : public Drawable {
public:
    Cylinder();
    ~Cylinder();

    // Nothing changes when the texture is empty; segments are kept between 1 and
    // Ring::kMaxSegments.
    void Create(const std::shared_ptr<D3D9Texture>& texture, float sx, float sy, float sw, float sh,
                float radius0, float radius1, float height, int segments);

    void Render(IGraphicsContext& context) override;
    void RenderTransformed(IGraphicsContext& context, const float* parent) override;

    int Segments() const { return segments_; }
    const std::vector<ColorVertex>& Vertices() const { return vertices_; }

private:
    void RenderWith(IGraphicsContext& context, const float* parent);

    float matrixData_[16];
    float colourData_[4];
    std::vector<ColorVertex> vertices_;
    int segments_ = 0;
};

} // namespace VL4
