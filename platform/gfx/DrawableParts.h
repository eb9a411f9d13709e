#pragma once
// What drawables share beyond their class: the texture's size, colours from their bytes, the
// world matrix handed to the programs, and the corners and draw of a sprite's quad. VL4::Sprite
// keeps its own texture, programs, matrix and colour; drawables that borrow them from elsewhere
// cut and draw their quads through the same steps.
#include "platform/gfx/D3D9PixelShader.h"
#include "platform/gfx/D3D9VertexShader.h"
#include "platform/gfx/IGraphicsContext.h"
#include "platform/gfx/Sprite.h"
#include "platform/gfx/TD3D9Texture.h"

#include <cstdint>
#include <memory>

namespace VL4 {

struct DrawableParts {
    using Vertex = Sprite::Vertex;

    // Level-0 size of the texture; 1 by 1 without one.
    static void TextureSize(const std::shared_ptr<D3D9Texture>& texture, float* w, float* h);
    // An 0xAARRGGBB colour as red, green, blue, alpha from 0 to 1.
    static void ColourOfARGB(std::uint32_t argb, float* rgba);
    // world = matrix, or matrix x parent, transposed for the shaders' row dot products.
    static void WorldFor(const float* matrix, const float* parent, float* transposed);

    // The corners of the quad (sx, sy, sw, sh) of a texture of textureWidth x textureHeight
    // texels with the source point (sx + ox, sy + oy) at the origin, the bottom edge shifted
    // shearX right of the top edge and the right edge shearY below the left edge.
    static void CutQuad(float textureWidth, float textureHeight, float sx, float sy, float sw,
                        float sh, float shearX, float shearY, float ox, float oy, Vertex* out);
    // The quad's input layout and draw call.
    static void DrawQuadVertices(IGraphicsContext& context, const Vertex* vertices);
    // A whole sprite draw: programs, texture, world matrix (matrix under parent when not null),
    // colour, then the quad.
    static void DrawQuad(IGraphicsContext& context,
                         const std::shared_ptr<D3D9VertexShader>& vertexShader,
                         const std::shared_ptr<D3D9PixelShader>& pixelShader,
                         const std::shared_ptr<D3D9Texture>& texture, const float* matrix,
                         const float* parent, const float* colour, const Vertex* vertices);
};

} // namespace VL4
