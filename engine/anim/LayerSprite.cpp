/*
 * Turns borrowed parts, an own colour and a stored cut into one quad draw. Render is
 * RenderTransformed without a parent matrix, and RenderTransformed has Vertices work out the
 * corners anew at each call.
 */
#include "engine/anim/LayerSprite.h"

#include "platform/gfx/DrawableParts.h"

#include <cstring>

namespace Tarn {

constinit const float LayerSprite::kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constinit const LayerTexture LayerSprite::kNoTexture;
constinit const std::shared_ptr<VL4::D3D9VertexShader> LayerSprite::kNoVertexShader;
constinit const std::shared_ptr<VL4::D3D9PixelShader> LayerSprite::kNoPixelShader;

LayerTexture::LayerTexture(std::shared_ptr<VL4::D3D9Texture> shown) : texture(std::move(shown)) {
    VL4::DrawableParts::TextureSize(texture, &width, &height);
}

float* LayerSprite::GetMatrix(float* out) const {
    // The size is taken from the array kIdentity (16 floats); matrix_ is a pointer, whose sizeof
    // would copy too little.
    std::memcpy(out, matrix_, sizeof kIdentity);
    return out;
}

void LayerSprite::SetColorARGB(std::uint32_t argb) {
    VL4::DrawableParts::ColourOfARGB(argb, colour_);
}

LayerSprite::Corners LayerSprite::Vertices() const {
    Corners corners{};
    // Without a cut the corners stay zero. After SetTexture with an empty texture, cutFrom_ still
    // names the earlier one, so the quad keeps its shape.
    if (cutFrom_)
        VL4::DrawableParts::CutQuad(cutFrom_->width, cutFrom_->height, cut_.sx, cut_.sy, cut_.sw,
                                    cut_.sh, cut_.shearX, cut_.shearY, cut_.ox, cut_.oy,
                                    corners.data());
    return corners;
}

void LayerSprite::Render(VL4::IGraphicsContext& context) {
    RenderTransformed(context, nullptr);
}

void LayerSprite::RenderTransformed(VL4::IGraphicsContext& context, const float* parent) {
    const Corners corners = Vertices();
    VL4::DrawableParts::DrawQuad(context, *vertexShader_, *pixelShader_, texture_->texture, matrix_,
                                 parent, colour_, corners.data());
}

} // namespace Tarn
