#pragma once
// Shows the picture of its layer: the texture of the resource linked to the owner layer (an
// image resource, a render target, a snapshot, a nested document's target) cut to the
// resource's source rectangle, scaled and rotated around centres of its own, placed at the
// layer's world position, tinted and blended.
#include "mise/com/com_ptr.h"
#include "mise/graphics/Sprite.h"
#include "mise/layout/LayoutBase.h"
#include "sqrat/Object.h"

#include <cstdint>

namespace Mise {

class ImageResource;

class SpriteLayout final : public LayoutBase<SpriteLayout> {
public:
    static Binder<SpriteLayout>& StaticBinder();
    // A layout read from a document keeps its stored centres.
    bool Load(IFileIO* io, int version) override;
    // The sprite, every stored value, the owner, the texture and whether the centres are set.
    LayoutPtr Clone() override;
    // Also takes the resource's texture when the layout has none yet.
    HRESULT SetLayer(const std::shared_ptr<Layer>& layer) override;
    HRESULT Update() override;
    HRESULT Draw(float x, float y) override;
    // The size of the picture the owner layer links; none without one.
    void GetLayerSize(float& width, float& height) override;

    // Shares the linked resource's texture; the first time, the centres become the middle of
    // its source rectangle. E_FAIL without an owner, a resource that shows a picture, or a
    // texture.
    HRESULT RefreshTexture();

    // Registers the script class "Mise::SpriteLayout" in vm once.
    static HRESULT RegisterClass(HSQUIRRELVM vm);

    // Stored values, in the order of the property table.
    float roll_x = 0.0f, roll_y = 0.0f, roll_z = 0.0f;
    float cor_x = 0.0f, cor_y = 0.0f, cor_z = 0.0f;
    float scale_x = 1.0f, scale_y = 1.0f, scale_z = 1.0f;
    float cos_x = 0.0f, cos_y = 0.0f, cos_z = 0.0f;
    float alpha = 1.0f;
    std::int32_t blend = 1;
    std::int32_t textureFilter = 0;
    std::int32_t colorR = 255, colorG = 255, colorB = 255;

    const Sprite& GetSprite() const { return m_sprite; }
    const TexturePtr& GetTexture() const { return m_texture; }
    bool IsCentred() const { return m_centred; }

private:
    // Points every alias property of the owner at the stored values.
    HRESULT BindOwner(Layer& owner) override;
    // The owner's resource as an image resource; null when it shows no picture.
    static ImageResource* PictureOf(const Layer& layer);
    // The script setters hold the colour to a byte.
    std::int32_t GetColorR() const { return colorR; }
    std::int32_t GetColorG() const { return colorG; }
    std::int32_t GetColorB() const { return colorB; }
    void SetColorR(std::int32_t v);
    void SetColorG(std::int32_t v);
    void SetColorB(std::int32_t v);

    Sprite m_sprite;
    TexturePtr m_texture;
    bool m_centred = false;
};

} // namespace Mise
