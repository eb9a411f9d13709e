#include "platform/gfx/Band.h"

#include "platform/gfx/Matrix4.h"

#include <algorithm>
#include <cmath>

namespace VL4 {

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
    float w, h;
    TextureSize(texture_, &w, &h);
    vertices_.assign(std::size_t(segments_) * 2 + 2, ColorVertex{});
    const float v0 = sy / h, v1 = (sy + sh) / h;
    for (int i = 0; i <= segments_; ++i) {
        const float t = float(i) / float(segments_);
        const float angle = t * 6.283184f;
        const float c = std::cos(angle), s = std::sin(angle);
        const float u = (sx + t * sw) / w;
        ColorVertex& a = vertices_[std::size_t(i) * 2];
        ColorVertex& b = vertices_[std::size_t(i) * 2 + 1];
        if (cylinder) {
            a = {c * radius0, 0.0f, s * radius0, 0xFFFFFFFFu, u, v0};
            b = {c * radius1, height, s * radius1, 0xFFFFFFFFu, u, v1};
        } else {
            a = {c * radius0, s * radius0, 0.0f, 0xFFFFFFFFu, u, v0};
            b = {c * radius1, s * radius1, 0.0f, 0xFFFFFFFFu, u, v1};
        }
    }
}

void Band::DrawStrip(IGraphicsContext& context) {
    context.DrawPrimitiveUP(PrimitiveType_TriangleStrip, std::uint32_t(vertices_.size() - 2),
                            vertices_.data(), sizeof(ColorVertex));
}

void Band::RenderWith(IGraphicsContext& context, const float* parent) {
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
