#include "engine/anim/LayerSprite.h"

#include "platform/gfx/DrawableParts.h"
#include "platform/gfx/Matrix4.h"

#include <cstring>

namespace Tarn {

namespace {

// What a sprite borrows before it is given anything: constant-initialised, so they exist before
// any sprite and outlive every one.
const LayerTexture kUnsetLayerTexture;
const std::shared_ptr<VL4::D3D9VertexShader> kUnsetLayerVertexShader;
const std::shared_ptr<VL4::D3D9PixelShader> kUnsetLayerPixelShader;

} // namespace

LayerTexture::LayerTexture(std::shared_ptr<VL4::D3D9Texture> shown) : texture(std::move(shown)) {
    VL4::DrawableParts::TextureSize(texture, &width, &height);
}

LayerSprite::LayerSprite()
    : colour_{1.0f, 1.0f, 1.0f, 1.0f}, texture_(&kUnsetLayerTexture), vertexShader_(&kUnsetLayerVertexShader),
      pixelShader_(&kUnsetLayerPixelShader) {
    VL4::Matrix4::Identity(matrix_);
}

void LayerSprite::SetTexture(const LayerTexture& texture, float sx, float sy, float sw, float sh,
                             float shearX, float shearY, float ox, float oy) {
    texture_ = &texture;
    if (!texture.texture) return;
    VL4::DrawableParts::CutQuad(texture.width, texture.height, sx, sy, sw, sh, shearX, shearY, ox, oy,
                         vertices_);
    VL4::Matrix4::Identity(matrix_);
    colour_[0] = colour_[1] = colour_[2] = colour_[3] = 1.0f;
}

void LayerSprite::SetPrograms(const std::shared_ptr<VL4::D3D9VertexShader>& vertexShader,
                              const std::shared_ptr<VL4::D3D9PixelShader>& pixelShader) {
    vertexShader_ = &vertexShader;
    pixelShader_ = &pixelShader;
}

void LayerSprite::SetMatrix(const float* matrix) {
    std::memcpy(matrix_, matrix, sizeof matrix_);
}

float* LayerSprite::GetMatrix(float* out) const {
    std::memcpy(out, matrix_, sizeof matrix_);
    return out;
}

void LayerSprite::SetColorARGB(std::uint32_t argb) {
    VL4::DrawableParts::ColourOfARGB(argb, colour_);
}

void LayerSprite::Render(VL4::IGraphicsContext& context) {
    RenderTransformed(context, nullptr);
}

void LayerSprite::RenderTransformed(VL4::IGraphicsContext& context, const float* parent) {
    VL4::DrawableParts::DrawQuad(context, *vertexShader_, *pixelShader_, texture_->texture, matrix_,
                          parent, colour_, vertices_);
}

} // namespace Tarn
