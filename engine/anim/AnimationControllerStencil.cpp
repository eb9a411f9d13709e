/*
 * Wraps the 2D controller's drawing in stencil state, as a writer or a reader depending on isWrite
 * at each draw. A writer stores the value it used in stencilValue, and a reader fetches it from
 * there through its weak stencilSource. The writer therefore has to draw before its readers in a
 * frame, or they test the value of its previous draw.
 */
#include "engine/anim/AnimationControllerStencil.h"

#include "engine/system/ISystem.h"
#include "platform/gfx/IGraphicsContext.h"

namespace Tarn {

namespace {

// The context's stencil operations.
enum StencilOp : int { Enable = 0, WriteValue = 2, TestValue = 3, Compare = 4 };

} // namespace

AnimationControllerStencil::AnimationControllerStencil(HSQUIRRELVM vm)
    : AnimationController2D(vm) {}

AnimationControllerStencil::AnimationControllerStencil(HSQUIRRELVM vm, void* ownerObject,
                                                       std::shared_ptr<AnimationSet2D> played)
    : AnimationController2D(vm, ownerObject, std::move(played)) {}

AnimationControllerStencil::AnimationControllerStencil(ISystem* owningSystem, void* ownerObject,
                                                       std::shared_ptr<AnimationSet2D> played)
    : AnimationController2D(owningSystem, ownerObject, std::move(played)) {}

AnimationControllerStencil::~AnimationControllerStencil() {
    stencilSource.reset();
}

void AnimationControllerStencil::Render() {
    ISystem* live = Services();
    VL4::IGraphicsContext* context = live ? live->GetGraphicsContext() : nullptr;
    if (!context) return;
    if (isWrite)
        RenderWriter(*context);
    else
        RenderReader(*context);
}

void AnimationControllerStencil::RenderWriter(VL4::IGraphicsContext& context) {
    // Kept after the draw for readers. No writing draw uses 0, the field's initial value, so a
    // source that has not written yet does not share a writer's value.
    stencilValue = counter_;
    const bool alphaTestWasOn = context.GetAlphaTest();
    context.SetStencil(Enable, 1);
    context.SetStencil(WriteValue, std::uint8_t(stencilValue));
    // Transparent texels must not claim the stencil.
    if (!alphaTestWasOn) context.SetAlphaTest(true);
    AnimationController2D::Render();
    // Switched off only if this draw switched it on, so a caller's own setting survives.
    if (!alphaTestWasOn) context.SetAlphaTest(false);
    context.SetStencil(Enable, 0);
    // After 250 comes 1, so values repeat once a frame has more than 250 writing draws.
    counter_ = counter_ >= kLastStencilValue ? 1 : std::uint8_t(counter_ + 1);
    // The stencil operations bypass the state cache.
    context.ResetStateCache();
}

void AnimationControllerStencil::RenderReader(VL4::IGraphicsContext& context) {
    // Held for the whole draw: a layer's draw may run script work that drops the source.
    const std::shared_ptr<AnimationController2D> source = stencilSource.lock();
    // With no source, or one already destroyed, the reader draws everywhere like a plain 2D
    // controller.
    if (!source) {
        AnimationController2D::Render();
        return;
    }
    context.SetStencil(Enable, 1);
    context.SetStencil(Compare, isEqual ? 0 : 1);
    context.SetStencil(TestValue, std::uint8_t(source->stencilValue & 0xFF));
    AnimationController2D::Render();
    context.SetStencil(Enable, 0);
}

} // namespace Tarn
