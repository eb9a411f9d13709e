#pragma once
// A glow around a 2D-animated actor: the controller's current key frame drawn again several
// times, each copy scaled up around the actor's origin and tinted, the larger copies fainter; a
// phase that moves every update makes the copies pulse. Draws through a command slot.
#include "engine/system/Object.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>

namespace Tarn {

class AnimationController2D;
class AnimationSet2D;

namespace Renderer {
class CommandSlot;
}

class Aura : public Object, public std::enable_shared_from_this<Aura> {
public:
    explicit Aura(HSQUIRRELVM vm);
    ~Aura() override;
    Aura(const Aura&) = delete;
    Aura& operator=(const Aura&) = delete;

    // A step of 0 or below becomes 1. A null target leaves the aura as it was.
    void Init(const std::shared_ptr<AnimationController2D>& target, std::int32_t copies,
              std::int32_t stepBy, std::int32_t shiftBy);
    // phase -= shift, brought back into 0..step-1 by one correction.
    void Update();
    // Replaces the drawer connection; a null slot only disconnects. The drawer holds the aura
    // weakly.
    void ConnectRenderSlot(Renderer::CommandSlot* slot, int order);
    void Draw();

    std::shared_ptr<AnimationSet2D> animationSet;
    boost::signals2::connection renderConnection;
    std::weak_ptr<AnimationController2D> controller;
    std::int32_t step = 1;
    std::int32_t count = 0;
    std::int32_t shift = 0;
    std::int32_t blend = 2;
    float red = 1.0f, green = 1.0f, blue = 1.0f, alpha = 1.0f;
    float scale = 1.0f;
    std::int32_t phase = 0;
};

} // namespace Tarn
