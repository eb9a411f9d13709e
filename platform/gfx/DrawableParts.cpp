/*
 * Turns a sprite's source rectangle, matrix and colour into the vertices and device state of one
 * textured quad. CutQuad prepares the corners, and DrawQuad later binds programs, texture and
 * constants before drawing them as a strip.
 */
#include "platform/gfx/DrawableParts.h"

#include "platform/gfx/Matrix4.h"

#include <cstring>

namespace VL4 {

void DrawableParts::TextureSize(const std::shared_ptr<D3D9Texture>& texture, float* w, float* h) {
    *w = 1.0f;
    *h = 1.0f;
    port::d3d9::D3DSURFACE_DESC desc;
    // A failed size query also keeps the 1 by 1 default, so CutQuad's divisions stay finite.
    if (texture && texture->texture && texture->texture->GetLevelDesc(0, &desc) >= 0) {
        *w = float(desc.Width);
        *h = float(desc.Height);
    }
}

// Example: 0xFF8000FF gives red about 0.502, green 0, blue 1 and alpha 1.
void DrawableParts::ColourOfARGB(std::uint32_t argb, float* rgba) {
    const float k = 0.003921569f; // 1 / 255
    rgba[0] = float((argb >> 16) & 0xFF) * k;
    rgba[1] = float((argb >> 8) & 0xFF) * k;
    rgba[2] = float(argb & 0xFF) * k;
    rgba[3] = float(argb >> 24) * k;
}

void DrawableParts::WorldFor(const float* matrix, const float* parent, float* transposed) {
    float w[16];
    if (parent)
        Matrix4::Multiply(matrix, parent, w);
    else
        std::memcpy(w, matrix, sizeof w);
    Matrix4::Transpose(w, transposed);
}

void DrawableParts::CutQuad(float textureWidth, float textureHeight, float sx, float sy, float sw,
                            float sh, float shearX, float shearY, float ox, float oy,
                            Vertex* out) {
    // Example: source (64, 32, 32, 16) in a 256 x 128 texture with origin (16, 8) and no shear
    // spans x -16 to 16, y -8 to 8, and both u and v 0.25 to 0.375.
    const float iw = 1.0f / textureWidth, ih = 1.0f / textureHeight;
    // Half the shear goes to either side: shearX 4 moves the top edge by -2 and the bottom by +2.
    const float a = shearX / 2.0f, b = shearY / 2.0f;
    const float u0 = sx * iw, u1 = (sx + sw) * iw;
    const float v0 = sy * ih, v1 = (sy + sh) * ih;
    out[0] = {-ox - a, -oy - b, 0.0f, u0, v0};
    out[1] = {sw - ox - a, -oy + b, 0.0f, u1, v0};
    out[2] = {-ox + a, sh - oy - b, 0.0f, u0, v1};
    out[3] = {sw - ox + a, sh - oy + b, 0.0f, u1, v1};
}

void DrawableParts::DrawQuadVertices(IGraphicsContext& context, const Vertex* vertices) {
    context.SetInputLayout(context.GetBuiltinInputLayout(0));
    // Two strip triangles use the four corners in CutQuad's order.
    context.DrawPrimitiveUP(PrimitiveType_TriangleStrip, 2, vertices, sizeof(Vertex));
}

void DrawableParts::DrawQuad(IGraphicsContext& context,
                             const std::shared_ptr<D3D9VertexShader>& vertexShader,
                             const std::shared_ptr<D3D9PixelShader>& pixelShader,
                             const std::shared_ptr<D3D9Texture>& texture, const float* matrix,
                             const float* parent, const float* colour, const Vertex* vertices) {
    context.SetVertexShader(vertexShader);
    context.SetPixelShader(pixelShader);
    context.SetTexture0(texture);
    float world[16];
    WorldFor(matrix, parent, world);
    context.SetWorldMatrix(world);
    context.SetPixelColor0(colour);
    DrawQuadVertices(context, vertices);
}

} // namespace VL4
