#pragma once
// The quad of a sprite layer. It draws exactly as a VL4::Sprite does, but borrows its texture,
// programs and matrix instead of keeping them: a set holds each of them once for all its layers
// (see AnimationStore), so that making and dropping thousands of layers changes no reference
// count and copies no matrix. It keeps the cut rather than the quad's corners, which every draw
// makes from the cut again (the same corners a Sprite would have kept). Whatever a LayerSprite
// borrows must outlive it.
#include "platform/gfx/D3D9PixelShader.h"
#include "platform/gfx/D3D9VertexShader.h"
#include "platform/gfx/IRender.h"
#include "platform/gfx/Sprite.h"
#include "platform/gfx/TD3D9Texture.h"

#include <array>
#include <cstdint>
#include <cstring>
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
    using Corners = std::array<Vertex, 4>;

    // Identity matrix, white, no texture, empty programs, a quad of zero size.
    LayerSprite()
        : matrix_(kIdentity), texture_(&kNoTexture), vertexShader_(&kNoVertexShader),
          pixelShader_(&kNoPixelShader), colour_{1.0f, 1.0f, 1.0f, 1.0f} {}
    LayerSprite(const LayerSprite&) = delete;
    LayerSprite& operator=(const LayerSprite&) = delete;

    // Borrows texture and cuts the quad from it as VL4::Sprite::SetTextureSkewed does (matrix
    // := identity, colour := white); an empty texture only clears the texture.
    void SetTexture(const LayerTexture& texture, float sx, float sy, float sw, float sh,
                    float shearX, float shearY, float ox, float oy) {
        texture_ = &texture;
        if (!texture.texture) return;
        cutFrom_ = &texture;
        cut_ = {sx, sy, sw, sh, shearX, shearY, ox, oy};
        matrix_ = kIdentity;
        colour_[0] = colour_[1] = colour_[2] = colour_[3] = 1.0f;
    }
    // Borrows both programs.
    void SetPrograms(const std::shared_ptr<VL4::D3D9VertexShader>& vertexShader,
                     const std::shared_ptr<VL4::D3D9PixelShader>& pixelShader) {
        vertexShader_ = &vertexShader;
        pixelShader_ = &pixelShader;
    }

    // Shows what `like` shows: the same borrowed texture, programs and matrix, its colour and
    // its cut.
    void ShowLike(const LayerSprite& like) {
        matrix_ = like.matrix_;
        texture_ = like.texture_;
        cutFrom_ = like.cutFrom_;
        vertexShader_ = like.vertexShader_;
        pixelShader_ = like.pixelShader_;
        std::memcpy(colour_, like.colour_, sizeof colour_);
        if (cutFrom_) cut_ = like.cut_;
    }

    // Borrows the 16 floats of matrix.
    void UseMatrix(const float* matrix) { matrix_ = matrix; }
    float* GetMatrix(float* out) const;
    void SetColorARGB(std::uint32_t argb);
    // Red, green, blue and alpha from 0 to 1.
    void SetColor(const float* rgba) { std::memcpy(colour_, rgba, sizeof colour_); }
    float* GetColor() { return colour_; }
    const float* GetColor() const { return colour_; }
    const std::shared_ptr<VL4::D3D9Texture>& GetTexture() const { return texture_->texture; }
    // The quad's corners, as the draw gives them.
    Corners Vertices() const;

    void Render(VL4::IGraphicsContext& context) override;
    void RenderTransformed(VL4::IGraphicsContext& context, const float* parent) override;

private:
    // What SetTexture was given, for the corners: source rectangle, shears and origin.
    struct Cut {
        float sx, sy, sw, sh, shearX, shearY, ox, oy;
    };

    // What a sprite borrows before it is given anything: constant-initialised, so they exist
    // before any sprite and outlive every one.
    static const float kIdentity[16];
    static const LayerTexture kNoTexture;
    static const std::shared_ptr<VL4::D3D9VertexShader> kNoVertexShader;
    static const std::shared_ptr<VL4::D3D9PixelShader> kNoPixelShader;

    const float* matrix_;
    const LayerTexture* texture_;
    const LayerTexture* cutFrom_ = nullptr; // none before the first cut: no quad
    const std::shared_ptr<VL4::D3D9VertexShader>* vertexShader_;
    const std::shared_ptr<VL4::D3D9PixelShader>* pixelShader_;
    float colour_[4];
    Cut cut_;
};

} // namespace Tarn
