#include "platform/gfx/Cylinder.h"

#include "platform/gfx/Matrix4.h"

namespace VL4 {

Cylinder::Cylinder() : Drawable(matrixData_, colourData_), colourData_{1.0f, 1.0f, 1.0f, 1.0f} {
    Matrix4::Identity(matrixData_);
}

Cylinder::~Cylinder() = default;

void Cylinder::Create(const std::shared_ptr<D3D9Texture>& texture, float sx, float sy, float sw,
                      float sh, float radius0, float radius1, float height, int segments) {
    if (!texture) return;
    texture_ = texture;
    segments_ =
        BuildBand(vertices_, texture_, sx, sy, sw, sh, radius0, radius1, height, segments, true);
}

void Cylinder::RenderWith(IGraphicsContext& context, const float* parent) {
    if (vertices_.size() < 4) return;
    float world[16];
    WorldFor(parent, world);
    context.SetWorldMatrix(world);
    context.SetPixelColor0(colour_);
    context.SetTexture0(texture_);
    context.SetVertexShader(vertexShader_);
    context.SetPixelShader(pixelShader_);
    context.SetInputLayout(context.GetBuiltinInputLayout(1));
    context.SetVertexBuffer(nullptr, 0);
    const int cull = context.GetCullMode();
    const auto primitives = std::uint32_t(vertices_.size() - 2);
    context.SetCullMode(1);
    context.DrawPrimitiveUP(PrimitiveType_TriangleStrip, primitives, vertices_.data(),
                            sizeof(ColorVertex));
    context.SetCullMode(2);
    context.DrawPrimitiveUP(PrimitiveType_TriangleStrip, primitives, vertices_.data(),
                            sizeof(ColorVertex));
    context.SetCullMode(cull);
}

void Cylinder::Render(IGraphicsContext& context) {
    RenderWith(context, nullptr);
}

void Cylinder::RenderTransformed(IGraphicsContext& context, const float* parent) {
    RenderWith(context, parent);
}

} // namespace VL4
