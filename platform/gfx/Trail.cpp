/*
 * Turns a history of points, newest first, into a triangle strip and draws it. PushPoint feeds the
 * history, and each render runs Rebuild before it sends the vertices. SetLength must come before
 * the first push, since a store of size zero takes no points.
 */
#include "platform/gfx/Trail.h"

#include "platform/gfx/Matrix4.h"

#include <algorithm>
#include <cmath>

namespace VL4 {

Trail::Trail() : Drawable(matrixData_, colourData_), colourData_{1.0f, 1.0f, 1.0f, 1.0f} {
    Matrix4::Identity(matrixData_);
}

Trail::~Trail() = default;

void Trail::SetLength(int n) {
    n = std::clamp(n, 0, kMaxLength);
    while (int(points_.size()) > n)
        points_.pop_back();
    offsets_.resize(std::size_t(n));
    vertices_.resize(std::size_t(n) * 2, Sprite::Vertex{});
    // Starts at the old capacity because surviving vertices keep their u; when the store shrinks,
    // the loop does not run.
    for (int j = capacity_; j < n; ++j) {
        vertices_[std::size_t(j) * 2].u = 0.0f;
        vertices_[std::size_t(j) * 2 + 1].u = 1.0f;
    }
    // A strip longer than the vertices left would be drawn past their end.
    if (stripVertexCount_ > 2 * n) stripVertexCount_ = 0;
    // Resizing also cancels a shorter length set by SetUsedLength.
    length_ = n;
    capacity_ = n;
}

void Trail::SetUsedLength(int n) {
    length_ = std::clamp(n, 0, capacity_);
}

void Trail::PushPoint(const Point& p) {
    if (capacity_ <= 0) return;
    points_.push_front(p);
    while (int(points_.size()) > capacity_)
        points_.pop_back();
}

void Trail::Rebuild() {
    const int count = std::min(int(points_.size()), length_);
    if (count < 2) return;
    for (int j = 0; j < count; ++j) {
        // Inner points take the neighbours on both sides, end points the end segment. With 5
        // points, j = 2 uses points 1 and 3, j = 0 uses 0 and 1, and j = 4 uses 3 and 4.
        const Point& a = j == 0 ? points_[0]
                                : (j < count - 1 ? points_[std::size_t(j) - 1]
                                                 : points_[std::size_t(count) - 2]);
        const Point& b = j == 0 ? points_[1]
                                : (j < count - 1 ? points_[std::size_t(j) + 1]
                                                 : points_[std::size_t(count) - 1]);
        float dx = a[0] - b[0], dy = a[1] - b[1];
        // A quarter turn of the direction in XY. If a - b is (3, 4) and halfWidth is 10, this is
        // (4, -3), its length 5, and the offset ends as (8, -6).
        Point o = {dy, -dx, 0.0f, 0.0f};
        const float len = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
        // When the two neighbours coincide the offset stays zero, which avoids dividing by zero
        // and puts both vertices on the point.
        if (len > 0.0f) {
            o[0] = o[0] / len * halfWidth;
            o[1] = o[1] / len * halfWidth;
        }
        offsets_[std::size_t(j)] = o;
        const Point& p = points_[std::size_t(j)];
        Sprite::Vertex& v0 = vertices_[std::size_t(j) * 2];
        Sprite::Vertex& v1 = vertices_[std::size_t(j) * 2 + 1];
        v0.x = p[0] + o[0];
        v0.y = p[1] + o[1];
        v0.z = p[2] + o[2];
        v1.x = p[0] - o[0];
        v1.y = p[1] - o[1];
        v1.z = p[2] - o[2];
    }
    // v is rewritten only when the count changes, so new vStart or vRange values show from the
    // next change on.
    if (2 * count != stripVertexCount_) {
        stripVertexCount_ = 2 * count;
        // count is at least 2, so the divisor is never zero. With 5 points and the default range
        // the step is 0.25, and v runs 1, 0.75, 0.5, 0.25, 0.
        const float step = vRange / float(count - 1);
        for (int j = 0; j < count; ++j) {
            const float v = vStart - float(j) * step;
            vertices_[std::size_t(j) * 2].v = v;
            vertices_[std::size_t(j) * 2 + 1].v = v;
        }
    }
}

void Trail::RenderWith(IGraphicsContext& context, const float* parent) {
    Rebuild();
    if (stripVertexCount_ < 4) return;
    context.SetVertexShader(vertexShader_);
    context.SetPixelShader(pixelShader_);
    float world[16];
    WorldFor(parent, world);
    context.SetWorldMatrix(world);
    context.SetPixelColor0(colourData_);
    context.SetTexture0(texture_);
    context.SetInputLayout(context.GetBuiltinInputLayout(0));
    context.SetVertexBuffer(nullptr, 0);
    // A strip has two triangles fewer than vertices: 5 points give 10 vertices and 8 triangles.
    context.DrawPrimitiveUP(PrimitiveType_TriangleStrip, std::uint32_t(stripVertexCount_ - 2),
                            vertices_.data(), sizeof(Sprite::Vertex));
}

void Trail::Render(IGraphicsContext& context) {
    RenderWith(context, nullptr);
}

void Trail::RenderTransformed(IGraphicsContext& context, const float* parent) {
    RenderWith(context, parent);
}

} // namespace VL4
