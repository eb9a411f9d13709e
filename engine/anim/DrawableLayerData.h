#pragma once
// What the sprite, ring and cylinder layers share: one drawable built at load time, the blend
// mode it draws with, and the source record of layers that keep one. Each kind comes from its
// own pool and goes back to it.
#include "engine/anim/AnimationPool.h"
#include "engine/anim/IAnimationLayer.h"
#include "engine/anim/LayerSource.h"

namespace Tarn {

template <class Derived, class Drawable, int LayerKind>
class DrawableLayerData : public IAnimationLayer {
public:
    DrawableLayerData() = default;
    ~DrawableLayerData() override { AnimationPool<LayerSource>::Destroy(source); }
    DrawableLayerData(const DrawableLayerData&) = delete;
    DrawableLayerData& operator=(const DrawableLayerData&) = delete;

    static Derived* Create() { return AnimationPool<Derived>::Make(); }

    int GetType() const override { return LayerKind; }
    void Draw(VL4::IGraphicsContext& context, const float* matrix) override {
        DrawBlended(context, blend, drawable, matrix);
    }
    void ReleaseResource() override { AnimationPool<Derived>::Destroy(static_cast<Derived*>(this)); }

    // Gives the layer a source record (pooled, owned by the layer) unless it has one.
    LayerSource& MakeSource() {
        if (!source) source = AnimationPool<LayerSource>::Make();
        return *source;
    }

    Drawable drawable;
    int blend = VL4::BlendMode_Alpha;
    LayerSource* source = nullptr;
};

} // namespace Tarn
