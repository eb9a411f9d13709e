#pragma once
// A 2D controller whose drawing either writes a stencil value where its layers cover the screen
// (a writer) or shows only where, or only where not, another controller wrote its value this
// frame (a reader). Writers take their values from one process-wide counter, so every writing
// draw in a frame has its own value and readers of different writers do not mix.
#include "engine/anim/AnimationController2D.h"
#include "platform/gfx/IGraphicsContext.h"

namespace Tarn {

class AnimationControllerStencil : public AnimationController2D {
public:
    // Writers draw with 1, 2, ... 250, then 1 again.
    static constexpr std::uint8_t kLastStencilValue = 250;

    explicit AnimationControllerStencil(HSQUIRRELVM vm);
    AnimationControllerStencil(HSQUIRRELVM vm, void* ownerObject,
                               std::shared_ptr<AnimationSet2D> played);
    AnimationControllerStencil(ISystem* owningSystem, void* ownerObject,
                               std::shared_ptr<AnimationSet2D> played);
    ~AnimationControllerStencil() override;

    void Render() override;

    // The value the next writing draw takes. Game thread only.
    static std::uint8_t NextStencilValue() { return counter_; }
    static void SetNextStencilValue(std::uint8_t value) {
        counter_ = value >= 1 && value <= kLastStencilValue ? value : 1;
    }

    std::weak_ptr<AnimationController2D> stencilSource;
    bool isWrite = false;
    bool isEqual = false;

private:
    void RenderWriter(VL4::IGraphicsContext& context);
    void RenderReader(VL4::IGraphicsContext& context);

    static inline std::uint8_t counter_ = 1;
};

} // namespace Tarn
