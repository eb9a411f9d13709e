/*
 * Wraps one actor box as a Bullet collision object and tracks which world it is in. The
 * constructor wires shape and user record into the object, SetScaledSize sizes it, and the enter,
 * refresh and leave methods keep the weak world reference in step with actual membership.
 */
#include "engine/anim/ActorCollisionData.h"

#include "engine/world/World2D.h"

#include <cmath>

namespace Tarn {

namespace {

// A negative extent keeps its size (Bullet sizes by the magnitude); zero, tiny and non-finite
// extents get the minimum.
float SafeExtent(float value) {
    const float size = std::fabs(value);
    return std::isfinite(size) && size >= ActorCollisionData::kMinHalfExtent
               ? size
               : ActorCollisionData::kMinHalfExtent;
}

} // namespace

ActorCollisionData::ActorCollisionData(void* owner, std::uint16_t index,
                                       const btTransform* parentTransform)
    : shape(btVector3(1, 1, 1)), parent(parentTransform) {
    record.owner = owner;
    record.index = index;
    record.kind = CollisionUserRecord::ActorBox;
    shape.setMargin(0);
    object.setCollisionShape(&shape);
    // Bullet keeps bare pointers to the shape and the record, both members here, so this object
    // must stay at one address.
    object.setUserPointer(&record);
}

ActorCollisionData::~ActorCollisionData() {
    // Runs before the members are destroyed, so a living world is not left pointing at a dead
    // object.
    LeaveWorld();
}

bool ActorCollisionData::EnterWorld(const std::shared_ptr<World2D>& target, int group, int mask) {
    // The world is remembered only after it accepts the object; a refusal leaves the earlier
    // reference unchanged.
    if (!target || !target->AddCollisionObject(&object, group, mask)) return false;
    world = target;
    return true;
}

bool ActorCollisionData::RefreshInWorld(const std::shared_ptr<World2D>& target, int group,
                                        int mask) {
    if (!target || !target->RefreshCollisionObject(&object, group, mask)) return false;
    world = target;
    return true;
}

void ActorCollisionData::LeaveWorld() {
    if (std::shared_ptr<World2D> held = world.lock()) held->RemoveCollisionObject(&object);
    world.reset();
}

void ActorCollisionData::SetScaledSize(float halfWidth, float halfHeight,
                                       const btVector3& scaling) {
    // The shape is built with extents of 1, so the scaling is itself the half extent: halfWidth 20
    // with x scaling -1.5 gives 30.
    shape.setLocalScaling(btVector3(SafeExtent(halfWidth * scaling.x()),
                                    SafeExtent(halfHeight * scaling.y()),
                                    SafeExtent(1.0f * scaling.z())));
}

} // namespace Tarn
