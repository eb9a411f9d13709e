/*
 * Holds the four vertices of a textured quad and, in one pooled block, its matrix and colour, and
 * passes them to a graphics context. Setting a texture that is not empty cuts the vertices and
 * resets matrix and colour, while setting a rectangle only cuts again. Both render entries meet in
 * RenderWith, which sets the drawing state before it calls Draw.
 */
#include "platform/gfx/Sprite.h"

#include "platform/gfx/DrawableParts.h"
#include "platform/gfx/Matrix4.h"
#include "platform/gfx/RunPool.h"

namespace VL4 {

namespace {

// Each sprite's matrix and colour (80 bytes), 16-byte aligned.
struct MatrixBlock;
using MatrixBlocks = RunPool<MatrixBlock, 80, 1>;

} // namespace

// The base starts with null pointers because the block is taken only in the body.
Sprite::Sprite() : Drawable(nullptr, nullptr), vertices_{} {
    matrix_ = static_cast<float*>(MatrixBlocks::Take(1));
    // The 80-byte block holds 16 matrix floats (64 bytes), then 4 colour floats (16 bytes).
    colour_ = matrix_ + 16;
}

Sprite::~Sprite() {
    // colour_ points into the same block, so this returns both; the length must match the one
    // taken, because free lists are kept by length.
    MatrixBlocks::Give(matrix_, 1);
}

void Sprite::Cut(float sx, float sy, float sw, float sh, float shearX, float shearY, float ox,
                 float oy) {
    float w, h;
    TextureSize(texture_, &w, &h);
    DrawableParts::CutQuad(w, h, sx, sy, sw, sh, shearX, shearY, ox, oy, vertices_);
}

void Sprite::SetTexture(const std::shared_ptr<D3D9Texture>& texture, float sx, float sy, float sw,
                        float sh, float ox, float oy) {
    texture_ = texture;
    // Vertices, matrix and colour keep their earlier values here.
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
    DrawableParts::DrawQuadVertices(context, vertices_);
}

void Sprite::RenderWith(IGraphicsContext& context, const float* parent) {
    context.SetVertexShader(vertexShader_);
    context.SetPixelShader(pixelShader_);
    context.SetTexture0(texture_);
    float world[16];
    WorldFor(parent, world);
    context.SetWorldMatrix(world);
    context.SetPixelColor0(colour_);
    // Draw is virtual, so a derived class can replace the geometry and keep the state set above.
    Draw(context);
}

void Sprite::Render(IGraphicsContext& context) {
    RenderWith(context, nullptr);
}

void Sprite::RenderTransformed(IGraphicsContext& context, const float* parent) {
    RenderWith(context, parent);
}

} // namespace VL4
