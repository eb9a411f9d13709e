#pragma once
// A textured quad with a stack of transforms: what sprite, text and tile-map layouts and the
// shape queues draw with. Corners 0 to 3 are top left, top right, bottom left, bottom right.
#include "mise/graphics/IGraphics.h"
#include "mise/graphics/IRenderable.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Mise {

class Sprite final : public IRenderable {
public:
    // Pre-transformed, with one colour and one texture coordinate.
    struct Vertex {
        float x, y, z, rhw;
        std::uint32_t color;
        float u, v;
    };
    static constexpr DWORD VertexFormat = 0x144; // XYZRHW | DIFFUSE | TEX1

    // Corners moved by every transform in push order and by (ox, oy, oz), less half a pixel
    // so that texels land on pixels.
    void Update(float ox, float oy, float oz) override;
    // The built vertices moved by (x, y, z), drawn with the texture on stage 0; the stage is
    // left empty after.
    HRESULT Draw(float x, float y, float z) override;
    void ClearTransforms() override { m_transforms.clear(); }
    // Scales 1, 1, 1 push nothing.
    void Scale(float sx, float sy, float sz, float cx, float cy, float cz) override;
    // Degrees about x (pitch), y (yaw) and z (roll); 0, 0, 0 pushes nothing.
    void Rotate(float x, float y, float z, float cx, float cy, float cz) override;
    void Translate(float x, float y, float z) override;
    void SetColor(std::uint32_t argb) override { m_colors = {argb, argb, argb, argb}; }
    void SetColors(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3) {
        m_colors = {c0, c1, c2, c3};
    }

    // Shares the texture's cell and spans the quad over the source rectangle (in texels of the
    // texture's recorded size), offset by (ox, oy); the transforms are cleared. False, with the
    // texture taken but the quad unchanged, when the texture is empty or has no positive size.
    bool SetTexture(const TexturePtr& texture, float srcX, float srcY, float srcW, float srcH,
                    float ox, float oy);
    // The same from a texture object of that size, to which the sprite adds its own reference.
    // False for null, changing nothing.
    bool InitFromTexture(IUnknown* texture, const int size[2], float srcX, float srcY, float srcW,
                         float srcH, float ox, float oy);
    // Draw with every vertex in one colour.
    HRESULT DrawColored(float x, float y, float z, std::uint32_t argb);

    // The built quad moved by (x, y, z) as the two triangles that Draw's strip makes, with the
    // same winding, appended to a list: quads that share a texture and blend mode go to the
    // device together through DrawTriangles, which costs one draw instead of one a quad.
    void AppendTriangles(std::vector<Vertex>& list, float x, float y, float z) const;
    // A triangle list drawn with the texture on stage 0; the stage is left empty after.
    static HRESULT DrawTriangles(const TexturePtr& texture, const std::vector<Vertex>& list);
    // Quads one DrawTriangles list should hold at most, well inside what one draw may send.
    static constexpr std::size_t MaxBatchQuads = 4096;

    const std::array<Vertex, 4>& Vertices() const { return m_vertices; }
    const TexturePtr& Texture() const { return m_texture; }

private:
    using Matrix = std::array<float, 16>;
    HRESULT DrawVertices(std::array<Vertex, 4> vertices, float x, float y, float z);
    void PushAround(const Matrix& m, float cx, float cy, float cz);

    std::array<std::array<float, 3>, 4> m_corners{};
    std::array<std::array<float, 2>, 4> m_uv{};
    TexturePtr m_texture;
    std::vector<Matrix> m_transforms;
    std::array<std::uint32_t, 4> m_colors{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    std::array<Vertex, 4> m_vertices{};
};

// One empty texture handle for unbinding a stage, so that drawing makes no handle each time.
// Only for passing on: a copy kept and reset would fill every holder's empty handle.
const TexturePtr& NoTexture();

} // namespace Mise
