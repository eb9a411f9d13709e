#include "platform/gfx/Ring.h"

#include "platform/gfx/Matrix4.h"

#include <algorithm>
#include <cmath>

namespace VL4 {

namespace {

struct TextureSizeProbe : Drawable {
    static void Of(const std::shared_ptr<D3D9Texture>& t, float* w, float* h) {
        TextureSize(t, w, h);
    }
};

} // namespace

int BuildBand(std::vector<ColorVertex>& out, const std::shared_ptr<D3D9Texture>& texture, float sx,
              float sy, float sw, float sh, float radius0, float radius1, float height,
              int segments, bool cylinder) {
    segments = std::clamp(segments, 1, Ring::kMaxSegments);
    float w, h;
    TextureSizeProbe::Of(texture, &w, &h);
    out.assign(std::size_t(segments) * 2 + 2, ColorVertex{});
    const float v0 = sy / h, v1 = (sy + sh) / h;
    for (int i = 0; i <= segments; ++i) {
        const float t = float(i) / float(segments);
        const float angle = t * 6.283184f;
        const float c = std::cos(angle), s = std::sin(angle);
        const float u = (sx + t * sw) / w;
        ColorVertex& a = out[std::size_t(i) * 2];
        ColorVertex& b = out[std::size_t(i) * 2 + 1];
        if (cylinder) {
            a = {c * radius0, 0.0f, s * radius0, 0xFFFFFFFFu, u, v0};
            b = {c * radius1, height, s * radius1, 0xFFFFFFFFu, u, v1};
        } else {
            a = {c * radius0, s * radius0, 0.0f, 0xFFFFFFFFu, u, v0};
            b = {c * radius1, s * radius1, 0.0f, 0xFFFFFFFFu, u, v1};
        }
    }
    return segments;
}

Ring::Ring() : Drawable(matrixData_, colourData_), colourData_{1.0f, 1.0f, 1.0f, 1.0f} {
    Matrix4::Identity(matrixData_);
}

Ring::~Ring() = default;

void Ring::Create(const std::shared_ptr<D3D9Texture>& texture, float sx, float sy, float sw,
                  float sh, float radius0, float radius1, int segments) {
    if (!texture) return;
    texture_ = texture;
    segments_ =
        BuildBand(vertices_, texture_, sx, sy, sw, sh, radius0, radius1, 0.0f, segments, false);
}

void Ring::RenderWith(IGraphicsContext& context, const float* parent) {
    if (vertices_.size() < 4) return;
    float world[16];
    WorldFor(parent, world);
    context.SetWorldMatrix(world);
    context.SetPixelColor0(colour_);
    context.SetTexture0(texture_);
    context.SetVertexShader(vertexShader_);
    context.SetPixelShader(pixelShader_);
    context.SetInputLayout(context.GetBuiltinInputLayout(1));
    context.DrawPrimitiveUP(PrimitiveType_TriangleStrip, std::uint32_t(vertices_.size() - 2),
                            vertices_.data(), sizeof(ColorVertex));
}

void Ring::Render(IGraphicsContext& context) {
    RenderWith(context, nullptr);
}

void Ring::RenderTransformed(IGraphicsContext& context, const float* parent) {
    RenderWith(context, parent);
}

} // namespace VL4
