#pragma once
// What the sprite, ring and cylinder layers share: one drawable built at load time, the blend
// mode it draws with, and the source record of layers that keep one. Layers and their sources
// are made in the store of their load and go with it.
#include "engine/anim/AnimationStore.h"
#include "engine/anim/IAnimationLayer.h"
#include "engine/anim/LayerSource.h"

namespace Tarn {

template <class Derived, class Drawable, int LayerKind>
class DrawableLayerData : public IAnimationLayer {
public:
    DrawableLayerData() = default;
    DrawableLayerData(const DrawableLayerData&) = delete;
    DrawableLayerData& operator=(const DrawableLayerData&) = delete;

    static Derived* Create(AnimationStore& store) { return store.Make<Derived>(); }

    int GetType() const override { return LayerKind; }
    void Draw(VL4::IGraphicsContext& context, const float* matrix) override {
        DrawBlended(context, blend, drawable, matrix);
    }

    // Gives the layer a source record, made in the layer's store, unless it has one.
    LayerSource& MakeSource(AnimationStore& store) {
        if (!source) source = store.Make<LayerSource>();
        return *source;
    }

    Drawable drawable;
    int blend = VL4::BlendMode_Alpha;
    LayerSource* source = nullptr; // the store's
};

} // namespace Tarn
