#pragma once
// A flat annulus in the XY plane as one triangle strip: the source rectangle's width runs once
// around the circle, its height across the band from radius0 to radius1.
#include "platform/gfx/ColorVertex.h"
#include "platform/gfx/Drawable.h"
#include "platform/gfx/IGraphicsContext.h"

#include <vector>

namespace VL4 {

class Ring : public Drawable {
public:
    // Segment counts are kept between 1 and this.
    static constexpr int kMaxSegments = 4096;

    Ring();
    ~Ring();

    // Nothing changes when the texture is empty.
    void Create(const std::shared_ptr<D3D9Texture>& texture, float sx, float sy, float sw, float sh,
                float radius0, float radius1, int segments);

    void Render(IGraphicsContext& context) override;
    void RenderTransformed(IGraphicsContext& context, const float* parent) override;

    int Segments() const { return segments_; }
    const std::vector<ColorVertex>& Vertices() const { return vertices_; }

private:
    void RenderWith(IGraphicsContext& context, const float* parent);

    float matrixData_[16];
    float colourData_[4];
    int segments_ = 0;
    std::vector<ColorVertex> vertices_;
};

// Builds the 2 x segments + 2 vertices of a ring (cylinder false) or a cylinder side; shared by
// Ring and Cylinder. Answers the segment count used.
int BuildBand(std::vector<ColorVertex>& out, const std::shared_ptr<D3D9Texture>& texture, float sx,
              float sy, float sw, float sh, float radius0, float radius1, float height,
              int segments, bool cylinder);

} // namespace VL4
