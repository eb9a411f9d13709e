#pragma once
// One collision box of a controller's current key frame as a Bullet object: the user record
// first (so a query's user pointer names the owner, the box and its kind), a unit 2D box sized
// by local scaling, the object, and where it sits relative to the controller's transform. It
// remembers the collision world it entered and leaves it before it goes, so no world ever keeps
// a freed object.
#include "engine/world/CollisionUserRecord.h"

#include <BulletCollision/CollisionDispatch/btCollisionObject.h>
#include <BulletCollision/CollisionShapes/btBox2dShape.h>
#include <LinearMath/btTransform.h>

#include <memory>

namespace Tarn {

class World2D;

struct ActorCollisionData {
    // Made for an owner: index is the box's position within its own range.
    ActorCollisionData(void* owner, std::uint16_t index, const btTransform* parent);
    ~ActorCollisionData();
    ActorCollisionData(const ActorCollisionData&) = delete;
    ActorCollisionData& operator=(const ActorCollisionData&) = delete;

    // Adds the object to the world (group and mask as World2D takes them) and remembers it.
    bool EnterWorld(const std::shared_ptr<World2D>& target, int group, int mask);
    // Refreshes the object where the world holds it, enters it where not.
    bool RefreshInWorld(const std::shared_ptr<World2D>& target, int group, int mask);
    // Leaves the remembered world when it still holds the object.
    void LeaveWorld();

    // The box's size: half extents times scaling, each at least kMinHalfExtent (Bullet divides
    // by the previous scaling when it is changed, so a zero must never reach it).
    void SetScaledSize(float halfWidth, float halfHeight, const btVector3& scaling);
    // World transform := parent x local, through the setter that advances the update revision.
    void Place() { object.setWorldTransform(*parent * local); }

    static constexpr float kMinHalfExtent = 1.0e-3f;

    CollisionUserRecord record;
    btBox2dShape shape;
    btCollisionObject object;
    const btTransform* parent;
    btTransform local = btTransform::getIdentity();
    std::weak_ptr<World2D> world;
};

} // namespace Tarn
