#pragma once
// The animation player every actor owns and scripts may create: the playback position, the
// hooks that tell the owner about the end of a take or motion and about new collision objects,
// the collision objects of the current key frame, and one drawer connection to a command slot.
// Each controller kind fills the slots below; what the base gives is the answer of a controller
// that has nothing to play.
#include "engine/system/Object.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class btVector3;

namespace Tarn {

struct ActorCollisionData;
class World2D;

namespace Renderer {
class CommandSlot;
}

class AnimationControllerBase : public Object,
                                public std::enable_shared_from_this<AnimationControllerBase> {
public:
    using Hook = std::function<void()>;

    ~AnimationControllerBase() override;
    AnimationControllerBase(const AnimationControllerBase&) = delete;
    AnimationControllerBase& operator=(const AnimationControllerBase&) = delete;

    virtual void SetFilter(int) {}
    virtual int GetFilter() { return 1; }
    virtual void SetTechnique(int) {}
    virtual void SetPass(int) {}
    virtual void SetColor(float, float, float, float) {}
    // Red, green, blue, alpha; null when the controller has no colour.
    virtual const float* GetColor() { return nullptr; }
    virtual void SetRed(float) {}
    virtual void SetGreen(float) {}
    virtual void SetBlue(float) {}
    virtual void SetAlpha(float) {}
    virtual float GetRed() { return 1.0f; }
    virtual float GetGreen() { return 1.0f; }
    virtual float GetBlue() { return 1.0f; }
    virtual float GetAlpha() { return 1.0f; }
    virtual bool SetMotion(std::int32_t id, std::int32_t take) = 0;
    virtual bool SetTake(std::int32_t index) = 0;
    virtual bool SetKeyFrame(std::int32_t index) = 0;
    virtual void SetFrame(std::int32_t) {}
    virtual std::int32_t GetFrame() { return 0; }
    virtual void SetSpeed(std::int32_t) {}
    virtual std::int32_t GetSpeed() { return 100; }
    virtual void BuildCollision() = 0;
    // Frees every collision object (each leaves the world that holds it) and zeroes the counts.
    virtual void ClearCollision();
    // Places the counted body, probe and world objects under their parent transforms.
    virtual void UpdateCollision();
    // Enters the counted world objects into the world; removes them again.
    virtual void AddCollisionToWorld(const std::shared_ptr<World2D>& world, int group, int mask);
    virtual void RemoveCollisionFromWorld(const std::shared_ptr<World2D>& world);
    // origin: four floats; basis: three rows of four floats.
    virtual void SetCollisionTransform(const float*, const float*) {}
    virtual void SetCollisionScaling(float, float, float) {}
    virtual void SetCollisionRotation(float, float, float) {}
    virtual std::int32_t GetTakeValue(std::int32_t index) = 0;
    virtual std::uint32_t GetFrameFlag(std::int32_t index) = 0;
    virtual std::int32_t GetFrameValue(std::int32_t index) = 0;
    virtual std::int32_t GetPointX(std::int32_t index) = 0;
    virtual std::int32_t GetPointY(std::int32_t index) = 0;
    virtual void GetPoint(std::int32_t index, float& x, float& y) = 0;
    virtual void SetWorldTransform(const float* matrix) = 0;
    virtual void Update() = 0;
    virtual void UpdateLayers() = 0;
    virtual void DrawAt(float x, float y) = 0;
    virtual void DrawWithMatrix(const float* matrix) = 0;
    virtual void Render() = 0;
    // Replaces the drawer connection: UpdateLayers then Render whenever the slot executes. The
    // drawer holds the controller weakly, so it does nothing once the controller is going; a
    // controller that no shared pointer owns is never drawn.
    virtual void ConnectRenderSlot(Renderer::CommandSlot* slot, int group);
    virtual void DisconnectRenderSlot();

    std::int32_t motion = 0;
    std::int32_t keyTake = 0;
    std::int32_t keyFrame = 0;
    Hook endTakeHook;
    Hook endMotionHook;
    std::vector<std::shared_ptr<ActorCollisionData>> bodyObjects;
    std::vector<std::shared_ptr<ActorCollisionData>> probeObjects;
    std::vector<std::shared_ptr<ActorCollisionData>> worldObjects;
    std::int32_t bodyCount = 0;
    std::int32_t probeCount = 0;
    std::int32_t worldCount = 0;
    void* owner = nullptr;
    Hook collisionChangedHook;
    std::int32_t stencilValue = 0;
    boost::signals2::connection renderConnection;

protected:
    explicit AnimationControllerBase(HSQUIRRELVM vm, void* ownerObject = nullptr);
    explicit AnimationControllerBase(ISystem* owningSystem, void* ownerObject = nullptr);

    // The System to draw and make effects with: for a controller made from a script, the System
    // while it still serves scripts; for one made by native code, the System it was given, which
    // its owner keeps alive.
    ISystem* Services() const { return scriptMade_ ? LiveSystem() : system; }

    // Calls a copy of the hook (it may replace itself), with the controller held alive through
    // the call (the hook may drop its last owner). False when the hook is empty.
    bool CallHook(const Hook& hook);

private:
    bool scriptMade_ = false;
};

} // namespace Tarn
