/*
 * Turns the picture linked to the owner layer into one textured quad. SetLayer or Update takes the
 * resource's texture, Update then rebuilds the sprite from the source rectangle, the stored values
 * and the layer's world position, and Draw sends that sprite to the device with the render states
 * it changes saved around it. Both compare the held texture with the resource's: Update follows a
 * change, while Draw refuses until an Update has done so. The centres are set to the middle of the
 * picture once, unless they were loaded or cloned.
 */
#include "mise/layout/SpriteLayout.h"

#include "mise/graphics/IGraphics.h"
#include "mise/layout/LayoutAlpha.h"
#include "mise/model/ClassNames.h"
#include "mise/model/Layer.h"
#include "mise/resource/ImageResource.h"

#include <algorithm>
#include <cmath>

namespace Mise {
namespace {

using namespace port::d3d9;

// These are the stored names, which use a dot for roll and scale but an underscore for the
// centres. The script names in RegisterClass use underscores throughout, so the two lists have to
// be kept in step by hand.
void RegisterSpriteValues(TMemBinder<SpriteLayout>& t) {
    t.AddValue("roll.x", &SpriteLayout::roll_x);
    t.AddValue("roll.y", &SpriteLayout::roll_y);
    t.AddValue("roll.z", &SpriteLayout::roll_z);
    t.AddValue("cor_x", &SpriteLayout::cor_x);
    t.AddValue("cor_y", &SpriteLayout::cor_y);
    t.AddValue("cor_z", &SpriteLayout::cor_z);
    t.AddValue("scale.x", &SpriteLayout::scale_x);
    t.AddValue("scale.y", &SpriteLayout::scale_y);
    t.AddValue("scale.z", &SpriteLayout::scale_z);
    t.AddValue("cos_x", &SpriteLayout::cos_x);
    t.AddValue("cos_y", &SpriteLayout::cos_y);
    t.AddValue("cos_z", &SpriteLayout::cos_z);
    t.AddValue("alpha", &SpriteLayout::alpha);
    t.AddValue("blend", &SpriteLayout::blend);
    t.AddValue("textureFilter", &SpriteLayout::textureFilter);
    t.AddValue("colorR", &SpriteLayout::colorR);
    t.AddValue("colorG", &SpriteLayout::colorG);
    t.AddValue("colorB", &SpriteLayout::colorB);
}


} // namespace

Binder<SpriteLayout>& SpriteLayout::StaticBinder() {
    static Binder<SpriteLayout> binder(std::string(Names::SpriteLayout.name),
                                       Names::SpriteLayout.Alias(), &RegisterSpriteValues);
    return binder;
}

bool SpriteLayout::Load(IFileIO* io, int version) {
    if (!LayoutBase::Load(io, version)) return false;
    // Marks the centres as set; otherwise the first RefreshTexture would overwrite the loaded ones
    // with the middle of the picture.
    m_centred = true;
    return true;
}

LayoutPtr SpriteLayout::Clone() {
    auto* copy = new (std::nothrow) SpriteLayout();
    if (!copy) return nullptr;
    copy->m_sprite = m_sprite;
    copy->roll_x = roll_x, copy->roll_y = roll_y, copy->roll_z = roll_z;
    copy->cor_x = cor_x, copy->cor_y = cor_y, copy->cor_z = cor_z;
    copy->scale_x = scale_x, copy->scale_y = scale_y, copy->scale_z = scale_z;
    copy->cos_x = cos_x, copy->cos_y = cos_y, copy->cos_z = cos_z;
    copy->alpha = alpha;
    copy->blend = blend;
    copy->textureFilter = textureFilter;
    copy->colorR = colorR, copy->colorG = colorG, copy->colorB = colorB;
    // Calls the base version on purpose: this class's SetLayer would refresh the texture while the
    // copy has none and is not yet marked as centred, and so overwrite the centres just copied.
    if (std::shared_ptr<Layer> owner = GetLayer()) copy->LayerLayout::SetLayer(owner);
    copy->m_texture = m_texture;
    copy->m_centred = m_centred;
    return AdoptLayout(copy);
}

HRESULT SpriteLayout::SetLayer(const std::shared_ptr<Layer>& layer) {
    if (LayerLayout::SetLayer(layer) < 0) return E_FAIL;
    // A missing picture is no failure here, so the result is ignored; Update tries again each
    // frame.
    if (!m_texture) RefreshTexture();
    return 0;
}

ImageResource* SpriteLayout::PictureOf(const Layer& layer) {
    void* image = nullptr;
    // Render targets and nested documents answer as image resources.
    if (!layer.resource || !layer.resource->QueryInterface(typeid(ImageResource), &image))
        return nullptr;
    return static_cast<ImageResource*>(image);
}

// Reports the image's full size, not the source rectangle that is drawn, and leaves the scale out
// of it.
void SpriteLayout::GetLayerSize(float& width, float& height) {
    std::shared_ptr<Layer> owner = GetLayer();
    const ImageResource* image = owner ? PictureOf(*owner) : nullptr;
    width = image ? float(image->image_width) : 0.0f;
    height = image ? float(image->image_height) : 0.0f;
}

HRESULT SpriteLayout::RefreshTexture() {
    std::shared_ptr<Layer> owner = GetLayer();
    ImageResource* image = owner ? PictureOf(*owner) : nullptr;
    if (!image || !image->texture) return E_FAIL;
    // A source rectangle of 200 by 100 gives centres of 100 and 50. The flag keeps later texture
    // changes from undoing centres that a script or an alias has set since.
    if (!m_centred) {
        cor_x = cos_x = image->src_width * 0.5f;
        cor_y = cos_y = image->src_height * 0.5f;
        m_centred = true;
    }
    m_texture = image->texture;
    return 0;
}

HRESULT SpriteLayout::Update() {
    std::shared_ptr<Layer> owner = GetLayer();
    if (!owner) return E_FAIL;
    if (!owner->visible) return 0;
    ImageResource* image = PictureOf(*owner);
    if (!image) return E_FAIL;
    // Sharing a cell means both holders refer to the same texture slot, so a picture that has not
    // been replaced costs no refresh.
    if (!m_texture || !m_texture.SharesCellWith(image->texture)) {
        if (!image->texture) {
            // The resource has let its texture go: the old one is dropped too, so that Draw cannot
            // show it.
            m_texture = TexturePtr();
            return E_FAIL;
        }
        if (RefreshTexture() < 0 || !m_texture) return E_FAIL;
    }
    // The source rectangle is read anew each update, so a resource that moves it shows another
    // part of the same texture without a refresh.
    m_sprite.SetTexture(m_texture, image->src_x, image->src_y, image->src_width,
                        image->src_height, 0.0f, 0.0f);
    // Scaling comes before turning, so unequal scales stretch the picture along its own axes and
    // not along the screen's.
    m_sprite.Scale(scale_x, scale_y, scale_z, cos_x, cos_y, cos_z);
    m_sprite.Rotate(roll_x, roll_y, roll_z, cor_x, cor_y, cor_z);
    float x = 0.0f, y = 0.0f, z = 0.0f;
    owner->GetWorldPosition(&x, &y, &z);
    m_sprite.Translate(x, y, z);
    // Stored colours are drawn by their low byte; scripts can only store 0..255.
    m_sprite.SetColor(D3DCOLOR_ARGB(AlphaByte(alpha), std::uint32_t(colorR) & 0xFF,
                                    std::uint32_t(colorG) & 0xFF, std::uint32_t(colorB) & 0xFF));
    // The offset is zero because Translate has already added the world position; passing it here
    // as well would move the picture twice.
    m_sprite.Update(0.0f, 0.0f, 0.0f);
    return 0;
}

HRESULT SpriteLayout::Draw(float x, float y) {
    std::shared_ptr<Layer> owner = GetLayer();
    if (!owner) return E_FAIL;
    if (!owner->visible) return 0;
    ImageResource* image = PictureOf(*owner);
    // The sprite was built from the texture Update saw. If the resource has changed its texture
    // since, drawing fails until the next Update.
    if (!image || !m_texture || !m_texture.SharesCellWith(image->texture)) return E_FAIL;
    IGraphics* graphics = *GetGraphicsInstancePtr();
    if (!graphics) return E_FAIL;

    graphics->SetZState(false, false);
    // Read before SetAlphaBlend and SetBlendMode, which can change them; reading later would save
    // this layout's own values.
    const DWORD srcBlend = graphics->GetRenderState(D3DRS_SRCBLEND);
    const DWORD destBlend = graphics->GetRenderState(D3DRS_DESTBLEND);
    const DWORD blendOp = graphics->GetRenderState(D3DRS_BLENDOP);
    const DWORD alphaBlend = graphics->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    constexpr D3DSAMPLERSTATETYPE Filters[] = {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER,
                                               D3DSAMP_MIPFILTER};
    // The layer's filter decides; the layout's own value is only stored.
    const DWORD filter = owner->sampling_filter == 1 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    DWORD kept[3];
    // The setter returns the previous value, which is kept for putting the sampler back after the
    // draw.
    for (int i = 0; i < 3; ++i) kept[i] = graphics->SetSamplerState(0, Filters[i], filter);
    graphics->SetAlphaBlend(true, false);
    graphics->SetBlendMode(blend);
    graphics->SetTexture(m_texture, 0);
    m_sprite.Draw(x, y, 0.0f);
    // Stage 0 is emptied so that a later draw does not pick up this picture.
    graphics->SetTexture(NoTexture(), 0);
    graphics->SetRenderState(D3DRS_SRCBLEND, srcBlend);
    graphics->SetRenderState(D3DRS_DESTBLEND, destBlend);
    graphics->SetRenderState(D3DRS_BLENDOP, blendOp);
    graphics->SetRenderState(D3DRS_ALPHABLENDENABLE, alphaBlend);
    for (int i = 0; i < 3; ++i) graphics->SetSamplerState(0, Filters[i], kept[i]);
    return 0;
}

void SpriteLayout::SetColorR(std::int32_t v) {
    // A script's 300 is stored as 255 and its -5 as 0. The property table and the owner's alias
    // reach the field directly and skip this clamp, which is why Update masks the colours as well.
    colorR = std::clamp(v, 0, 255);
}
void SpriteLayout::SetColorG(std::int32_t v) {
    colorG = std::clamp(v, 0, 255);
}
void SpriteLayout::SetColorB(std::int32_t v) {
    colorB = std::clamp(v, 0, 255);
}

HRESULT SpriteLayout::RegisterClass(HSQUIRRELVM vm) {
    return RegisterLayoutClass<SpriteLayout>(vm, "Mise::SpriteLayout", [](auto& c) {
        c.Doc("shows the picture of its layer's resource, cut to the resource's source "
              "rectangle, scaled, turned, tinted and blended; a layer's layout member");
        c.Var("roll_x", &SpriteLayout::roll_x, "the rotation about x, in degrees")
            .Var("roll_y", &SpriteLayout::roll_y, "the rotation about y, in degrees")
            .Var("roll_z", &SpriteLayout::roll_z, "the rotation about z, in degrees")
            .Var("cor_x", &SpriteLayout::cor_x, "the centre of rotation, x")
            .Var("cor_y", &SpriteLayout::cor_y, "the centre of rotation, y")
            .Var("cor_z", &SpriteLayout::cor_z, "the centre of rotation, z")
            .Var("scale_x", &SpriteLayout::scale_x, "the scale x")
            .Var("scale_y", &SpriteLayout::scale_y, "the scale y")
            .Var("scale_z", &SpriteLayout::scale_z, "the scale z")
            .Var("cos_x", &SpriteLayout::cos_x, "the centre of scaling, x")
            .Var("cos_y", &SpriteLayout::cos_y, "the centre of scaling, y")
            .Var("cos_z", &SpriteLayout::cos_z, "the centre of scaling, z")
            .Var("alpha", &SpriteLayout::alpha, "the opacity, 0 to 1")
            .Var("blend", &SpriteLayout::blend,
                 "the blend mode (BLEND_NORMAL, BLEND_ALPHA, BLEND_ADD, ...)")
            .Var("textureFilter", &SpriteLayout::textureFilter, "the texture filter");
        // The colours are properties, not plain variables, so that script writes pass through the
        // clamping setters.
        c.Prop("colorR", &SpriteLayout::GetColorR, &SpriteLayout::SetColorR,
               "the red tint, 0 to 255")
            .Prop("colorG", &SpriteLayout::GetColorG, &SpriteLayout::SetColorG,
                  "the green tint, 0 to 255")
            .Prop("colorB", &SpriteLayout::GetColorB, &SpriteLayout::SetColorB,
                  "the blue tint, 0 to 255");
    });
}

HRESULT SpriteLayout::BindOwner(Layer& owner) {
    // The aliases are raw pointers into this object: they are good for as long as the layout
    // lives, and a write through one changes the stored value that the next Update reads.
    AliasPtr& alias = AliasOwner(owner, alpha);
    alias.roll_x = &roll_x, alias.roll_y = &roll_y, alias.roll_z = &roll_z;
    alias.cor_x = &cor_x, alias.cor_y = &cor_y, alias.cor_z = &cor_z;
    alias.scale_x = &scale_x, alias.scale_y = &scale_y, alias.scale_z = &scale_z;
    alias.cos_x = &cos_x, alias.cos_y = &cos_y, alias.cos_z = &cos_z;
    alias.blend = &blend;
    alias.colorR = &colorR, alias.colorG = &colorG, alias.colorB = &colorB;
    return 0;
}

} // namespace Mise
