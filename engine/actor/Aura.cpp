#include "engine/actor/Aura.h"

#include "engine/actor/AddOnDrawer.h"
#include "engine/anim/AnimationController2D.h"
#include "engine/anim/AnimationKeyFrame.h"
#include "engine/anim/AnimationSet2D.h"
#include "engine/anim/MaskSpriteLayerData.h"
#include "engine/system/ISystem.h"
#include "platform/gfx/IGraphicsContext.h"
#include "platform/gfx/Matrix4.h"

#include <limits>

namespace Tarn {

namespace {

// A key frame counts its layers in a signed byte.
constexpr int kMostLayers = std::numeric_limits<std::int8_t>::max();

// The phase wraps as the 32-bit arithmetic scripts were written against.
std::int32_t WrapSub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

} // namespace

Aura::Aura(HSQUIRRELVM vm) : Object(vm) {}

Aura::~Aura() {
    renderConnection.disconnect();
}

void Aura::Init(const std::shared_ptr<AnimationController2D>& target, std::int32_t copies,
                std::int32_t stepBy, std::int32_t shiftBy) {
    if (!target) return;
    controller = target;
    animationSet = target->set;
    count = copies;
    step = stepBy > 0 ? stepBy : 1;
    shift = shiftBy;
}

void Aura::Update() {
    phase = WrapSub(phase, shift);
    if (phase < 0)
        phase = WrapAdd(phase, step);
    else if (phase >= step)
        phase = WrapSub(phase, step);
}

void Aura::ConnectRenderSlot(Renderer::CommandSlot* slot, int order) {
    ConnectAddOnDrawer(*this, slot, order);
}

void Aura::Draw() {
    if (count < 1) return;
    const std::shared_ptr<AnimationController2D> c = controller.lock();
    if (!c) return;
    AnimationKeyFrame* frame = c->GetKeyFrame();
    if (!frame || frame->layerCount <= 0 || !frame->layers) return;
    ISystem* live = LiveSystem();
    VL4::IGraphicsContext* context = live ? live->GetGraphicsContext() : nullptr;
    if (!context) return;
    float world[16];
    c->GetWorldTransform(world);
    // What every copy draws, found once: the key frame's layers but its effect layers, each mask
    // layer's picture prepared here for all the copies.
    IAnimationLayer* shown[kMostLayers];
    bool prepared[kMostLayers];
    int shownCount = 0;
    for (int j = 0; j < frame->layerCount; ++j) {
        IAnimationLayer* layer = frame->layers[j];
        if (!layer || layer->GetType() == IAnimationLayer::BM) continue;
        const bool mask = layer->GetType() == IAnimationLayer::MaskSprite;
        if (mask) static_cast<MaskSpriteLayerData*>(layer)->PrepareMask(*context);
        shown[shownCount] = layer;
        prepared[shownCount++] = mask;
    }
    context->SetBlendMode(blend);
    // A phase driven below 0 (a shift of step or more) would start the copies that far below 0:
    // those have no alpha to show, so the walk starts at the first copy from 0 on.
    std::int64_t first = phase;
    if (first < 0) first += (-first + step - 1) / step * step;
    for (std::int64_t i = first; i < count; i += step) {
        const float tint[4] = {red, green, blue, alpha * float(i) / float(count)};
        context->SetPixelColor(1, tint);
        const float s = scale - (scale - 1.0f) * float(i) / float(count);
        float scaled[16], placed[16];
        VL4::Matrix4::Scaling(s, s, s, scaled);
        VL4::Matrix4::Multiply(scaled, world, placed);
        for (int j = 0; j < shownCount; ++j) {
            if (prepared[j])
                static_cast<MaskSpriteLayerData*>(shown[j])->DrawPrepared(*context, placed);
            else
                shown[j]->Draw(*context, placed);
        }
    }
}

} // namespace Tarn
