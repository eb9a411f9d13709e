#pragma once
// One textured quad cut from a texture, with its own world matrix, colour and programs. The
// matrix and colour live together in a 16-byte-aligned block from a process-wide pool, so
// making and dropping sprites costs no general heap allocation.
#include "platform/gfx/Drawable.h"
#include "platform/gfx/IGraphicsContext.h"

namespace VL4 {

class Sprite : public Drawable {
public:
    struct Vertex {
        float x, y, z, u, v;
    };

    Sprite();
    ~Sprite();

    // Cuts the quad (sx, sy, sw, sh) in texels so that the source point (sx + ox, sy + oy)
    // lies at the origin; matrix := identity, colour := white. An empty texture only clears
    // the texture.
    virtual void SetTexture(const std::shared_ptr<D3D9Texture>& texture, float sx, float sy,
                            float sw, float sh, float ox, float oy);
    virtual void SetTextureInt(const std::shared_ptr<D3D9Texture>& texture, int sx, int sy, int sw,
                               int sh, float ox, float oy);
    // Re-cuts the quad from the current texture, keeping matrix and colour.
    virtual void SetRect(float sx, float sy, float sw, float sh, float ox, float oy);
    virtual void SetRectInt(int sx, int sy, int sw, int sh, float ox, float oy);
    // As SetTexture, the bottom edge shifted shearX right of the top edge and the right edge
    // shearY below the left edge.
    virtual void SetTextureSkewed(const std::shared_ptr<D3D9Texture>& texture, float sx, float sy,
                                  float sw, float sh, float shearX, float shearY, float ox,
                                  float oy);
    virtual std::shared_ptr<D3D9Texture>& GetTexture() { return texture_; }
    virtual void Draw(IGraphicsContext& context);

    void Render(IGraphicsContext& context) override;
    void RenderTransformed(IGraphicsContext& context, const float* parent) override;

    const Vertex* Vertices() const { return vertices_; }

private:
    void Cut(float sx, float sy, float sw, float sh, float shearX, float shearY, float ox,
             float oy);
    void RenderWith(IGraphicsContext& context, const float* parent);

    Vertex vertices_[4];
};

} // namespace VL4
