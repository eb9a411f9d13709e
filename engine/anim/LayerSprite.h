#pragma once
// The quad of a sprite layer. It draws exactly as a VL4::Sprite does, but borrows its texture
// and programs instead of sharing them: a set holds each of them once for all its layers (see
// AnimationStore), so that making and dropping thousands of layers changes no reference count.
// Whatever a LayerSprite borrows must outlive it.
#include "platform/gfx/D3D9PixelShader.h"
#include "platform/gfx/D3D9VertexShader.h"
#include "platform/gfx/IRender.h"
#include "platform/gfx/Sprite.h"
#include "platform/gfx/TD3D9Texture.h"

#include <cstdint>
#include <memory>

namespace Tarn {

// A texture with its level-0 size (1 by 1 without one), measured once for every cut from it.
struct LayerTexture {
    LayerTexture() = default;
    explicit LayerTexture(std::shared_ptr<VL4::D3D9Texture> shown);

    std::shared_ptr<VL4::D3D9Texture> texture;
    float width = 1.0f;
    float height = 1.0f;
};

class LayerSprite : public VL4::IRender {
public:
    using Vertex = VL4::Sprite::Vertex;

    // Identity matrix, white, no texture, empty programs.
    LayerSprite();
    LayerSprite(const LayerSprite&) = delete;
    LayerSprite& operator=(const LayerSprite&) = delete;

    // Borrows texture and cuts the quad from it as VL4::Sprite::SetTextureSkewed does (matrix
    // := identity, colour := white); an empty texture only clears the texture.
    void SetTexture(const LayerTexture& texture, float sx, float sy, float sw, float sh,
                    float shearX, float shearY, float ox, float oy);
    // Borrows both programs.
    void SetPrograms(const std::shared_ptr<VL4::D3D9VertexShader>& vertexShader,
                     const std::shared_ptr<VL4::D3D9PixelShader>& pixelShader);

    void SetMatrix(const float* matrix);
    float* GetMatrix(float* out) const;
    void SetColorARGB(std::uint32_t argb);
    float* GetColor() { return colour_; }
    const float* GetColor() const { return colour_; }
    const std::shared_ptr<VL4::D3D9Texture>& GetTexture() const { return texture_->texture; }
    const Vertex* Vertices() const { return vertices_; }

    void Render(VL4::IGraphicsContext& context) override;
    void RenderTransformed(VL4::IGraphicsContext& context, const float* parent) override;

private:
    alignas(16) float matrix_[16];
    float colour_[4];
    Vertex vertices_[4] = {};
    const LayerTexture* texture_;
    const std::shared_ptr<VL4::D3D9VertexShader>* vertexShader_;
    const std::shared_ptr<VL4::D3D9PixelShader>* pixelShader_;
};

} // namespace Tarn
