/*
 * Feeds a ribbon from the controller's world transform and draws it in place of the layers.
 * SetKeyFrame supplies the texture, colour and blend mode through layer, SetWorldTransform
 * supplies the size and points, and Render needs both. Because points are added only in
 * SetWorldTransform, a script's new width or length reaches the ribbon at the next transform, not
 * at the next draw.
 */
#include "engine/anim/AnimationControllerTrail.h"

#include "engine/anim/AnimationKeyFrame.h"
#include "engine/anim/SpriteLayerData.h"
#include "engine/system/ISystem.h"
#include "platform/gfx/IGraphicsContext.h"

#include <algorithm>

namespace Tarn {

namespace {

// Scripts write width and length directly, so the range is enforced at each use and the fields
// keep the raw value.
std::int32_t Clamped(std::int32_t value) {
    return std::clamp<std::int32_t>(value, 0, VL4::Trail::kMaxLength);
}

} // namespace

AnimationControllerTrail::AnimationControllerTrail(HSQUIRRELVM vm) : AnimationController2D(vm) {
    Dress();
}

AnimationControllerTrail::AnimationControllerTrail(HSQUIRRELVM vm, void* ownerObject,
                                                   std::shared_ptr<AnimationSet2D> played)
    : AnimationController2D(vm, ownerObject, std::move(played)) {
    Dress();
}

AnimationControllerTrail::AnimationControllerTrail(ISystem* owningSystem, void* ownerObject,
                                                   std::shared_ptr<AnimationSet2D> played)
    : AnimationController2D(owningSystem, ownerObject, std::move(played)) {
    Dress();
}

AnimationControllerTrail::~AnimationControllerTrail() {
    trail.SetLength(0);
    trail.ClearPoints();
}

// Runs once, from each constructor. When the System has no graphics at that moment, the trail is
// left without these shaders.
void AnimationControllerTrail::Dress() {
    ISystem* live = Services();
    if (!live || !live->GetGraphics()) return;
    if (VL4::IGraphicsContext* context = live->GetGraphicsContext())
        trail.SetVertexShader(context->GetBuiltinVertexShader(1));
    trail.SetPixelShader(live->GetPixelShader(0));
}

bool AnimationControllerTrail::SetKeyFrame(std::int32_t index) {
    if (!AnimationController2D::SetKeyFrame(index)) return false;
    const AnimationKeyFrame* frame = GetKeyFrame();
    IAnimationLayer* first =
        frame && frame->layerCount > 0 && frame->layers ? frame->layers[0] : nullptr;
    if (!first || first->GetType() != IAnimationLayer::Sprite) {
        // The old pointer must not outlive the key frame it came from; null also makes Render
        // return at once.
        layer = nullptr;
        return false;
    }
    layer = static_cast<SpriteLayerData*>(first);
    trail.SetTexture(layer->drawable.GetTexture());
    trail.SetColor(layer->drawable.GetColor());
    return true;
}

void AnimationControllerTrail::SetWorldTransform(const float* matrix) {
    AnimationController2D::SetWorldTransform(matrix);
    // The trail wants the distance from the centre line to an edge: a width of 9 gives 4.5, and a
    // negative width gives 0.
    trail.halfWidth = float(Clamped(width)) * 0.5f;
    const std::int32_t used = Clamped(length);
    // SetLength is called only to grow; a shorter length just limits how many points are used.
    if (used > trail.GetLength())
        trail.SetLength(used);
    else
        trail.SetUsedLength(used);
    const VL4::Trail::Point p = {matrix[12], matrix[13], matrix[14], matrix[15]};
    // An actor standing still adds no point, so repeated calls do not fill the ribbon with copies
    // of one position. The comparison is exact, so the smallest movement counts, and the fourth
    // component is left out of it.
    const auto& points = trail.Points();
    if (points.empty() || points.front()[0] != p[0] || points.front()[1] != p[1] ||
        points.front()[2] != p[2])
        trail.PushPoint(p);
}

void AnimationControllerTrail::Render() {
    // Both sizes start at 0, so nothing is drawn until they are set above 0.
    if (!layer || Clamped(width) == 0 || Clamped(length) == 0) return;
    ISystem* live = Services();
    VL4::IGraphicsContext* context = live ? live->GetGraphicsContext() : nullptr;
    if (!context) return;
    context->SetTextureFilter(filter, 0);
    context->SetPixelColor(1, color.data());
    context->SetBlendMode(layer->blend);
    // The points are world positions already.
    trail.Render(*context);
}

} // namespace Tarn
