/*
 * Keeps a sorted table of motions and moves whole loads into it. Loading has two stages: ReadFile
 * fills a staging part without touching the set, then Commit reserves room, takes over the takes,
 * layers and store, enters the motions, resolves the aliases and finally builds the mask binders.
 * That order matters, because aliases look up motions and binders look up both. Lookups are binary
 * searches, so SetMotion has to keep the ids rising and unique.
 */
#include "engine/anim/AnimationSet2D.h"

#include "engine/anim/IAnimationLayer.h"
#include "engine/anim/SpriteLayerData.h"
#include "engine/system/ISystem.h"
#include "platform/gfx/IGraphicsContext.h"

#include <algorithm>

namespace Tarn {

namespace {

// The layer a mask source binds from: the first layer of the first key frame of the motion's
// first take, when it is a plain sprite layer that kept its source.
const SpriteLayerData* MaskSourceLayer(const Actor2DTakeData* take) {
    if (!take || take->keyFrameCount <= 0 || !take->keyFrames) return nullptr;
    const AnimationKeyFrame& first = take->keyFrames[0];
    if (first.layerCount <= 0 || !first.layers[0]) return nullptr;
    // The cast below is only valid once the type is known to be Sprite.
    if (first.layers[0]->GetType() != IAnimationLayer::Sprite) return nullptr;
    const auto* sprite = static_cast<const SpriteLayerData*>(first.layers[0]);
    return sprite->source ? sprite : nullptr;
}

} // namespace

AnimationStaging2D::~AnimationStaging2D() = default;

AnimationSet2D::AnimationSet2D(HSQUIRRELVM vm) : Object(vm) {}

AnimationSet2D::AnimationSet2D(ISystem* owner) {
    system = owner;
}

AnimationSet2D::~AnimationSet2D() = default;

bool AnimationSet2D::LoadFromFile(const char* path, const char* palette) {
    try {
        AnimationStaging2D part;
        if (!ReadFile(path, palette, part)) return false;
        Commit(part);
        return true;
    } catch (const std::bad_alloc&) {
        // Memory can run out in either stage; the staging part then goes during unwinding with
        // whatever was not committed.
        return false;
    }
}

Actor2DTakeData* AnimationSet2D::FindMotion(std::int32_t id) const {
    // Finds the first id not below the wanted one, which may be a different id. With ids 3, 7 and
    // 9, asking for 8 lands on 9 and gives null.
    auto it = std::lower_bound(motions.begin(), motions.end(), id,
                               [](const Motion& m, std::int32_t key) { return m.id < key; });
    return it != motions.end() && it->id == id ? it->take : nullptr;
}

void AnimationSet2D::SetMotion(std::int32_t id, Actor2DTakeData* take) {
    // Files list their motions in rising order, mostly.
    if (motions.empty() || motions.back().id < id) {
        motions.push_back(Motion{id, take});
        return;
    }
    // With ids 10 and 20 present, 20 replaces the take in place and 15 is inserted between them,
    // so an id never appears twice.
    auto it = std::lower_bound(motions.begin(), motions.end(), id,
                               [](const Motion& m, std::int32_t key) { return m.id < key; });
    if (it != motions.end() && it->id == id)
        it->take = take;
    else
        motions.insert(it, Motion{id, take});
}

void AnimationSet2D::FillMaskBinders(const std::vector<std::int32_t>& ids,
                                     std::vector<MaskBinder>& binders) const {
    // Both callables fit the function's own storage, so filling allocates nothing.
    for (std::size_t k = 0; k < ids.size(); ++k) {
        // A binder that does nothing comes first, so the entry can still be called when the id is
        // -1 or its motion has no usable sprite layer.
        binders[k] = [] {};
        const SpriteLayerData* layer = ids[k] == -1 ? nullptr : MaskSourceLayer(FindMotion(ids[k]));
        if (!layer) continue;
        const LayerSource* s = layer->source;
        ISystem* owner = system;
        binders[k] = [owner, s] {
            VL4::IGraphicsContext* context = owner ? owner->GetGraphicsContext() : nullptr;
            if (!context) return;
            const float white[4] = {1, 1, 1, 1};
            context->SetPixelColor(2, white);
            context->SetTexture(s->texture, 1);
            const float coords[4] = {s->anchorX, s->anchorY, MaskSpriteLayerData::kMaskCoordinateScale,
                                     MaskSpriteLayerData::kMaskCoordinateScale};
            context->SetTexCoordParam(0, coords);
            const float size[4] = {float(s->width), float(s->height), 0, 0};
            context->SetTextureSize(size);
        };
    }
}

void AnimationSet2D::Commit(AnimationStaging2D& part) {
    // Everything that can fail comes first, so a failure leaves the set as it was.
    takes.reserve(takes.size() + part.takes.size());
    stores.reserve(stores.size() + 1);
    layers.reserve(layers.size() + part.layers.size());
    // Each motion or alias adds at most one entry, so this is the upper bound and SetMotion never
    // has to reallocate.
    motions.reserve(motions.size() + part.motions.size() + part.aliases.size());
    std::vector<MaskBinder> binders(part.replacesMasks ? part.maskIds.size() : 0);

    // Staged positions count from the part's first layer, so they shift by the number already in
    // the set: with 40 layers present, position 5 becomes 45. The count has to be taken before
    // AppendTo grows the vector.
    const auto base = static_cast<std::int32_t>(layers.size());
    for (Actor2DTakeData* take : part.takes)
        if (take->effectLayerCount > 0) take->effectLayers += base;
    takes.insert(takes.end(), part.takes.begin(), part.takes.end());
    part.takes.clear();
    part.layers.AppendTo(layers);
    part.layers.clear();
    if (part.store) stores.push_back(std::move(part.store));

    for (const auto& m : part.motions)
        SetMotion(m.id, m.take);
    part.motions.clear();
    // Aliases resolve in order, so one may name a motion already in the set or an alias entered
    // just before it. One whose existing id is unknown is skipped.
    for (const auto& [newId, existingId] : part.aliases)
        if (Actor2DTakeData* take = FindMotion(existingId)) SetMotion(newId, take);
    part.aliases.clear();

    if (part.replacesMasks) {
        FillMaskBinders(part.maskIds, binders);
        maskIds.swap(part.maskIds);
        maskBinders.swap(binders);
    }
    layers.shrink_to_fit();
}

} // namespace Tarn
