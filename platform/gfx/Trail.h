#pragma once
// A ribbon that follows the recent positions of a moving point: two vertices a point, pushed
// sideways by half the width across the direction of travel.
#include "platform/gfx/Drawable.h"
#include "platform/gfx/IGraphicsContext.h"
#include "platform/gfx/Sprite.h"

#include <array>
#include <deque>
#include <vector>

namespace VL4 {

class Trail : public Drawable {
public:
    using Point = std::array<float, 4>;
    // History lengths are kept between 0 and this.
    static constexpr int kMaxLength = 4096;

    Trail();
    ~Trail();

    // The history keeps the newest n points; new point slots get u = 0 and 1 on their two
    // vertices.
    void SetLength(int n);
    int GetLength() const { return length_; }
    // The owner's way to use fewer points than the store holds: n is kept between 0 and the
    // store's size, which does not change.
    void SetUsedLength(int n);
    int GetCapacity() const { return capacity_; }
    // The owner's feed: the newest point goes in front, dropping the oldest when the store is
    // full.
    void PushPoint(const Point& p);
    void ClearPoints() { points_.clear(); }
    const std::deque<Point>& Points() const { return points_; }

    void SetTexture(const std::shared_ptr<D3D9Texture>& texture) { texture_ = texture; }
    void Render(IGraphicsContext& context) override;
    void RenderTransformed(IGraphicsContext& context, const float* parent) override;

    // Runs at the start of every render: side offsets and positions from the history, and v
    // along the strip whenever the number of points changed.
    void Rebuild();
    const std::vector<Sprite::Vertex>& Vertices() const { return vertices_; }
    int StripVertexCount() const { return stripVertexCount_; }

    float vStart = 1.0f; // v at the newest point
    float vRange = 1.0f; // decrease of v from the newest to the oldest point
    float halfWidth = 0.0f;

private:
    void RenderWith(IGraphicsContext& context, const float* parent);

    float matrixData_[16];
    float colourData_[4];
    int length_ = 0;
    int capacity_ = 0;
    int stripVertexCount_ = 0;
    std::deque<Point> points_;
    std::vector<Point> offsets_;
    std::vector<Sprite::Vertex> vertices_;
};

} // namespace VL4
