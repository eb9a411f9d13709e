#include "platform/gfx/Sprite.h"

#include "platform/gfx/Matrix4.h"
#include "platform/gfx/RunPool.h"

namespace VL4 {

namespace {

// Each sprite's matrix and colour (80 bytes), 16-byte aligned.
struct MatrixBlock;
using MatrixBlocks = RunPool<MatrixBlock, 80, 1>;

} // namespace

Sprite::Sprite() : Drawable(nullptr, nullptr), vertices_{} {
    matrix_ = static_cast<float*>(MatrixBlocks::Take(1));
    colour_ = matrix_ + 16;
}

Sprite::~Sprite() {
    MatrixBlocks::Give(matrix_, 1);
}

void Sprite::Cut(float sx, float sy, float sw, float sh, float shearX, float shearY, float ox,
                 float oy) {
    float w, h;
    TextureSize(texture_, &w, &h);
    CutQuad(w, h, sx, sy, sw, sh, shearX, shearY, ox, oy, vertices_);
}

void Sprite::CutQuad(float textureWidth, float textureHeight, float sx, float sy, float sw,
                     float sh, float shearX, float shearY, float ox, float oy, Vertex* out) {
    const float iw = 1.0f / textureWidth, ih = 1.0f / textureHeight;
    const float a = shearX / 2.0f, b = shearY / 2.0f;
    const float u0 = sx * iw, u1 = (sx + sw) * iw;
    const float v0 = sy * ih, v1 = (sy + sh) * ih;
    out[0] = {-ox - a, -oy - b, 0.0f, u0, v0};
    out[1] = {sw - ox - a, -oy + b, 0.0f, u1, v0};
    out[2] = {-ox + a, sh - oy - b, 0.0f, u0, v1};
    out[3] = {sw - ox + a, sh - oy + b, 0.0f, u1, v1};
}

void Sprite::SetTexture(const std::shared_ptr<D3D9Texture>& texture, float sx, float sy, float sw,
                        float sh, float ox, float oy) {
    texture_ = texture;
    if (!texture_) return;
    Cut(sx, sy, sw, sh, 0.0f, 0.0f, ox, oy);
    Matrix4::Identity(matrix_);
    colour_[0] = colour_[1] = colour_[2] = colour_[3] = 1.0f;
}

void Sprite::SetTextureInt(const std::shared_ptr<D3D9Texture>& texture, int sx, int sy, int sw,
                           int sh, float ox, float oy) {
    SetTexture(texture, float(sx), float(sy), float(sw), float(sh), ox, oy);
}

void Sprite::SetRect(float sx, float sy, float sw, float sh, float ox, float oy) {
    if (texture_) Cut(sx, sy, sw, sh, 0.0f, 0.0f, ox, oy);
}

void Sprite::SetRectInt(int sx, int sy, int sw, int sh, float ox, float oy) {
    SetRect(float(sx), float(sy), float(sw), float(sh), ox, oy);
}

void Sprite::SetTextureSkewed(const std::shared_ptr<D3D9Texture>& texture, float sx, float sy,
                              float sw, float sh, float shearX, float shearY, float ox, float oy) {
    texture_ = texture;
    if (!texture_) return;
    Cut(sx, sy, sw, sh, shearX, shearY, ox, oy);
    Matrix4::Identity(matrix_);
    colour_[0] = colour_[1] = colour_[2] = colour_[3] = 1.0f;
}

void Sprite::Draw(IGraphicsContext& context) {
    DrawVertices(context, vertices_);
}

void Sprite::DrawVertices(IGraphicsContext& context, const Vertex* vertices) {
    context.SetInputLayout(context.GetBuiltinInputLayout(0));
    context.DrawPrimitiveUP(PrimitiveType_TriangleStrip, 2, vertices, sizeof(Vertex));
}

void Sprite::RenderWith(IGraphicsContext& context, const float* parent) {
    context.SetVertexShader(vertexShader_);
    context.SetPixelShader(pixelShader_);
    context.SetTexture0(texture_);
    float world[16];
    WorldFor(parent, world);
    context.SetWorldMatrix(world);
    context.SetPixelColor0(colour_);
    Draw(context);
}

void Sprite::DrawQuad(IGraphicsContext& context, const std::shared_ptr<D3D9VertexShader>& vs,
                      const std::shared_ptr<D3D9PixelShader>& ps,
                      const std::shared_ptr<D3D9Texture>& texture, const float* matrix,
                      const float* parent, const float* colour, const Vertex* vertices) {
    context.SetVertexShader(vs);
    context.SetPixelShader(ps);
    context.SetTexture0(texture);
    float world[16];
    WorldFor(matrix, parent, world);
    context.SetWorldMatrix(world);
    context.SetPixelColor0(colour);
    DrawVertices(context, vertices);
}

void Sprite::Render(IGraphicsContext& context) {
    RenderWith(context, nullptr);
}

void Sprite::RenderTransformed(IGraphicsContext& context, const float* parent) {
    RenderWith(context, parent);
}

} // namespace VL4
