/*
 * Lays out a band as vertex pairs, one vertex on each edge, and draws it as a triangle strip.
 * Build sets the texture, segment count and vertex storage; BuildInPlace only refills that
 * storage, and both end in Fill. The two public render calls meet in RenderWith, which sets the
 * context's state before it calls the virtual DrawStrip.
 */
#include "platform/gfx/Band.h"

#include "platform/gfx/Matrix4.h"

#include <algorithm>
#include <cmath>

namespace VL4 {

// The base class is constructed first, so it receives these arrays before they hold values; white
// and the identity matrix follow.
Band::Band() : Drawable(matrixData_, colourData_), colourData_{1.0f, 1.0f, 1.0f, 1.0f} {
    Matrix4::Identity(matrixData_);
}

Band::~Band() = default;

void Band::Build(const std::shared_ptr<D3D9Texture>& texture, float sx, float sy, float sw,
                 float sh, float radius0, float radius1, float height, int segments,
                 bool cylinder) {
    if (!texture) return;
    texture_ = texture;
    segments_ = std::clamp(segments, 1, kMaxSegments);
    vertices_.assign(std::size_t(segments_) * 2 + 2, ColorVertex{});
    Fill(sx, sy, sw, sh, radius0, radius1, height, 0xFFFFFFFFu, 0xFFFFFFFFu, cylinder);
}

void Band::BuildInPlace(float sx, float sy, float sw, float sh, float radius0, float radius1,
                        float height, std::uint32_t colour0, std::uint32_t colour1, bool cylinder) {
    if (vertices_.size() != std::size_t(segments_) * 2 + 2 || segments_ < 1) return;
    Fill(sx, sy, sw, sh, radius0, radius1, height, colour0, colour1, cylinder);
}

void Band::Fill(float sx, float sy, float sw, float sh, float radius0, float radius1, float height,
                std::uint32_t colour0, std::uint32_t colour1, bool cylinder) {
    float w, h;
    TextureSize(texture_, &w, &h);
    const float v0 = sy / h, v1 = (sy + sh) / h;
    // The loop runs once past the last segment: the closing pair comes back to the first position
    // but carries the rectangle's right edge in u, which a shared pair could not. With 4 segments
    // that is 5 pairs, 10 vertices, and t = 1 gives u = (sx + sw) / w.
    for (int i = 0; i <= segments_; ++i) {
        const float t = float(i) / float(segments_);
        const float angle = t * 6.283184f;
        const float c = std::cos(angle), s = std::sin(angle);
        const float u = (sx + t * sw) / w;
        ColorVertex& a = vertices_[std::size_t(i) * 2];
        ColorVertex& b = vertices_[std::size_t(i) * 2 + 1];
        if (cylinder) {
            a = {c * radius0, 0.0f, s * radius0, colour0, u, v0};
            b = {c * radius1, height, s * radius1, colour1, u, v1};
        } else {
            a = {c * radius0, s * radius0, 0.0f, colour0, u, v0};
            b = {c * radius1, s * radius1, 0.0f, colour1, u, v1};
        }
    }
}

void Band::DrawStrip(IGraphicsContext& context) {
    // A strip of n vertices holds n - 2 triangles: 4 segments give 10 vertices and 8 triangles.
    context.DrawPrimitiveUP(PrimitiveType_TriangleStrip, std::uint32_t(vertices_.size() - 2),
                            vertices_.data(), sizeof(ColorVertex));
}

void Band::RenderWith(IGraphicsContext& context, const float* parent) {
    // Without a Build there is nothing to draw, and size() - 2 in DrawStrip would wrap around on
    // an empty vector.
    if (vertices_.size() < 4) return;
    float world[16];
    WorldFor(parent, world);
    context.SetWorldMatrix(world);
    context.SetPixelColor0(colour_);
    context.SetTexture0(texture_);
    context.SetVertexShader(vertexShader_);
    context.SetPixelShader(pixelShader_);
    context.SetInputLayout(context.GetBuiltinInputLayout(1));
    DrawStrip(context);
}

void Band::Render(IGraphicsContext& context) {
    RenderWith(context, nullptr);
}

void Band::RenderTransformed(IGraphicsContext& context, const float* parent) {
    RenderWith(context, parent);
}

} // namespace VL4
