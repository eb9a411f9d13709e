#pragma once
// The collision world that actors and tile maps share: one Bullet dynamics world used only for
// queries (no rigid body, no gravity; a step refreshes bounding boxes, pairs and manifolds).
// Owners add and remove their own objects through the checked operations here, which keep the
// books exact: an object is added to one world at most, only objects this world holds are
// removed or refreshed, and the broadphase's handle capacity is never exceeded.
#include "engine/system/Object.h"

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>

#include <memory>

class btDefaultCollisionConfiguration;
class btCollisionDispatcher;
class btSequentialImpulseConstraintSolver;
class btAxisSweep3;
class btGhostPairCallback;
class btDiscreteDynamicsWorld;

namespace Tarn {

class World2D : public Object, public std::enable_shared_from_this<World2D> {
public:
    // How many objects the broadphase can hold at once.
    static constexpr int kMaxObjects = 16384;

    World2D() = default;
    explicit World2D(HSQUIRRELVM vm);
    ~World2D() override;
    World2D(const World2D&) = delete;
    World2D& operator=(const World2D&) = delete;

    // Builds the Bullet objects over the rectangle (x0, y0)..(x1, y1) widened by 1000 on each
    // side; z always spans -100..100. A world already built is released first.
    void Init(float x0, float y0, float z0, float x1, float y1, float z1);
    // Takes every object out of the Bullet world (their owners' later removes are no-ops), then
    // deletes the Bullet objects. A second call does nothing.
    void Release();
    // Leaves the objects as they are: they belong to their owners.
    void Clear() {}
    // One collision step; false when the world is not built.
    bool Update();
    // Closest hit of the ray from..to against objects whose group shares a bit with the low 16
    // bits of mask; the world-space point goes to hit when there is one.
    bool RayTest(const btVector3& from, const btVector3& to, int mask, btVector3* hit);

    bool IsInitialized() const { return world_ != nullptr; }

    // Adds the object with group and mask, each cut to 16 bits. False (and nothing changes) when
    // the world is not built, the object is in a world already, or the world is full.
    bool AddCollisionObject(btCollisionObject* object, int group, int mask);
    // Removes the object when this world holds it; false otherwise.
    bool RemoveCollisionObject(btCollisionObject* object);
    // For an object this world holds: its group becomes the low 16 bits of group and its
    // bounding box is refreshed (Bullet hears of it only when the box differs from the one it
    // holds). An object it does not hold is added with group and mask.
    bool RefreshCollisionObject(btCollisionObject* object, int group, int mask);
    // Whether the object is in this world's Bullet world.
    bool Holds(const btCollisionObject* object) const;
    int ObjectCount() const;

    // The queries of the actors and groups, under the same 16-bit rule as the objects (the
    // collector's group and mask are cut to 16 bits). False when the world is not built.
    bool ContactTest(btCollisionObject* object, btCollisionWorld::ContactResultCallback& result);
    bool ConvexSweepTest(const btConvexShape* shape, const btTransform& from, const btTransform& to,
                         btCollisionWorld::ConvexResultCallback& result,
                         float allowedPenetration = 0.0f);
    bool RayTest(const btVector3& from, const btVector3& to,
                 btCollisionWorld::RayResultCallback& result);

    // The Bullet world, null when not built. Adds and removes go through the operations above.
    btCollisionWorld* GetCollisionWorld() const;
    btAxisSweep3* GetBroadphase() const { return broadphase_; }

private:
    btDefaultCollisionConfiguration* configuration_ = nullptr;
    btCollisionDispatcher* dispatcher_ = nullptr;
    btSequentialImpulseConstraintSolver* solver_ = nullptr;
    btAxisSweep3* broadphase_ = nullptr;
    btGhostPairCallback* ghostPairCallback_ = nullptr;
    btDiscreteDynamicsWorld* world_ = nullptr;
    // The full world says so once per build, not once per refused add.
    bool fullReported_ = false;
};

} // namespace Tarn
