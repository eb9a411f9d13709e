#pragma once
// What a ring and a cylinder side share: a band of 2 x segments + 2 vertices cut from one
// rectangle of a texture, drawn as one triangle strip with its own matrix and colour.
#include "platform/gfx/ColorVertex.h"
#include "platform/gfx/Drawable.h"
#include "platform/gfx/IGraphicsContext.h"

#include <vector>

namespace VL4 {

class Band : public Drawable {
public:
    // Segment counts are kept between 1 and this.
    static constexpr int kMaxSegments = 4096;

    void Render(IGraphicsContext& context) override;
    void RenderTransformed(IGraphicsContext& context, const float* parent) override;

    int Segments() const { return segments_; }
    const std::shared_ptr<D3D9Texture>& GetTexture() const { return texture_; }
    const std::vector<ColorVertex>& Vertices() const { return vertices_; }

protected:
    Band();
    ~Band();

    // The source rectangle's width runs once around the circle, its height across the band
    // from radius0 to radius1: in the XY plane for a ring, around the Y axis rising by height
    // for a cylinder. Nothing changes when the texture is empty.
    void Build(const std::shared_ptr<D3D9Texture>& texture, float sx, float sy, float sw, float sh,
               float radius0, float radius1, float height, int segments, bool cylinder);
    // Build again over the vertices there are (same texture, same segment count), without
    // allocating: the first vertex of every pair (the radius0 side) gets colour0, the second
    // colour1 (ARGB). Nothing happens before a Build.
    void BuildInPlace(float sx, float sy, float sw, float sh, float radius0, float radius1,
                      float height, std::uint32_t colour0, std::uint32_t colour1, bool cylinder);
    // Called with the world matrix, colour, texture, programs and input layout set.
    virtual void DrawStrip(IGraphicsContext& context);

private:
    void Fill(float sx, float sy, float sw, float sh, float radius0, float radius1, float height,
              std::uint32_t colour0, std::uint32_t colour1, bool cylinder);
    void RenderWith(IGraphicsContext& context, const float* parent);

    float matrixData_[16];
    float colourData_[4];
    int segments_ = 0;
    std::vector<ColorVertex> vertices_;
};

} // namespace VL4
