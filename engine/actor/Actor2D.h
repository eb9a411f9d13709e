#pragma once
// The scripted object of a fight: a transform record (position, velocity, pivot offset, scale,
// rotation, facing) that owns one animation controller, keeps the controller's key-frame boxes
// in its group's collision world, runs an update function and a list of tasks every frame, and
// is moved, swept and contact-tested by its group. Game thread only.
#include "engine/actor/ScriptFunction.h"
#include "engine/system/Object.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

namespace Tarn {

class Actor2DGroup;
class Actor2DManager;
class AnimationControllerBase;
class World2D;
struct ActorLink;

namespace Renderer {
class CommandSlot;
}

class Actor2D : public Object, public std::enable_shared_from_this<Actor2D> {
public:
    using Task = std::function<bool()>;

    Actor2D();
    explicit Actor2D(HSQUIRRELVM vm);
    ~Actor2D() override;
    Actor2D(const Actor2D&) = delete;
    Actor2D& operator=(const Actor2D&) = delete;

    // Once, after the controller exists and the actor joined its group: position and facing,
    // the initialiser (a closure of one parameter, called with the instance as `this`), the
    // controller's collision hook, then collision and world matrix.
    void Setup(float x, float y, float direction, const HSQOBJECT& initialiser,
               const HSQOBJECT& argument);
    // The per-frame step: update function, tasks, controller advance. Started again from inside
    // itself (a task, hook or callback), it runs no task.
    void Update();
    void UpdateWorldMatrix();
    // Attaches to parent (null or any other value detaches, keeping the offsets). Refused, with
    // the link as it was, when parent is this actor or one of its descendants. False then.
    bool SetParent(Actor2D* parent, float offsetX, float offsetY);
    void Release();
    void SetPriority(std::int32_t value);
    void Warp(float x, float y);
    void Warp(float x, float y, float z);
    // Replaces the controller's drawer connection with this actor's drawer; anything but a slot
    // only disconnects.
    void ConnectRenderSlot(Renderer::CommandSlot* slot, int order);

    // Movement and collision.
    void Move();
    void MoveBy(float dx, float dy);
    void MoveByVelocity();
    void MoveChildren();
    void UpdateCollision();
    void RemoveCollision();
    void SweepTestSlide(float& dx, float& dy);
    void ContactTest();

    // The instance the actor's calls use as `this`, while it lives. Written once by the
    // creating native; not counted (the group counts it while the actor is a member).
    void SetInstance(HSQUIRRELVM vm, const HSQOBJECT& handle);
    // Pushes the instance; false (nothing pushed) once it has gone.
    bool PushInstance(HSQUIRRELVM vm) const;
    const HSQOBJECT& Instance() const { return instance; }
    HSQUIRRELVM GetVM() const { return vm_; }

    // The live actor that owns collision boxes under `owner`, or null when owner is anything
    // else (collision records name their owner without a type).
    static Actor2D* FromOwner(const void* owner);

    // The group, while it exists.
    std::shared_ptr<Actor2DGroup> OwnerGroup() const { return ownerGroup.lock(); }
    ActorLink* Link() const { return link; }
    std::uint64_t Serial() const { return serial_; }

    bool released = false;
    bool isVisible = true;
    bool isActive = true;
    HSQOBJECT instance = NullHandle();
    ScriptFunction updateFunction;
    ScriptFunction contactTestFunction;
    std::list<Task> tasks;
    std::weak_ptr<Actor2DGroup> ownerGroup;
    // The manager that made this actor, while it exists; the actor's own creation methods go
    // through it.
    std::weak_ptr<Actor2DManager> manager;
    std::shared_ptr<World2D> world;
    std::shared_ptr<AnimationControllerBase> controller;
    float ox = 0, oy = 0;
    float sx = 1.0f, sy = 1.0f;
    float rx = 0, ry = 0, rz = 0;
    bool updateResult = true;
    std::uint32_t groupIndex = 0;
    std::int32_t priority = 0;
    std::int32_t group = -1;
    float x = 0, y = 0, z = 0;
    float left = 0, top = 0, right = 0, bottom = 0;
    float vx = 0, vy = 0;
    float direction = 1.0f;
    std::int32_t collisionGroup = 0;
    std::int32_t collisionMask = 0;
    std::int32_t callbackGroup = 0;
    std::int32_t callbackMask = 0;
    std::int32_t hitLeft = 0, hitTop = 0, hitRight = 0, hitBottom = 0;
    std::int32_t contactFlag = 0;
    std::uint32_t worldBoxCount = 0;
    ActorLink* link = nullptr;

private:
    friend class Actor2DGroup;
    static HSQOBJECT NullHandle() {
        HSQOBJECT o;
        sq_resetobject(&o);
        return o;
    }
    // The System to release script handles with: the one this actor was made for, while it
    // exists.
    std::shared_ptr<ISystem> ReleasingSystem() const;
    void Unlink();

    HSQUIRRELVM vm_ = nullptr;
    // Weak reference to the instance, so calls never push one that has gone.
    HSQOBJECT instanceWeak_ = NullHandle();
    // The group's member-list node, valid while ownerGroup is this actor's group.
    std::list<std::shared_ptr<Actor2D>>::iterator groupNode_;
    bool inGroup_ = false;
    // Whether the group holds a count on the instance.
    bool countedByGroup_ = false;
    // Tells this actor from a later one made at the same address.
    std::uint64_t serial_ = 0;
    // An update of this actor is running (one started inside it runs no task).
    bool updating_ = false;
};

} // namespace Tarn
