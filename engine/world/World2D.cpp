#include "engine/world/World2D.h"

#include <BulletCollision/BroadphaseCollision/btAxisSweep3.h>
#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btDefaultCollisionConfiguration.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletCollision/CollisionShapes/btCollisionShape.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>
#include <BulletDynamics/ConstraintSolver/btSequentialImpulseConstraintSolver.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>

#include <cstdio>
#include <new>

namespace Tarn {

namespace {

// Groups and masks are 16 bits everywhere; an all-bits mask keeps its meaning as 0xFFFF.
constexpr int Low16(int value) {
    return value & 0xFFFF;
}

template <class T> void DeleteField(T*& field) {
    delete field;
    field = nullptr;
}

// The box Bullet's single-object refresh files for a plain collision object: the shape's box at
// the world transform, widened by the contact threshold on every side.
void RefreshedBox(const btCollisionObject& object, btVector3& low, btVector3& high) {
    object.getCollisionShape()->getAabb(object.getWorldTransform(), low, high);
    const btVector3 widen(gContactBreakingThreshold, gContactBreakingThreshold,
                          gContactBreakingThreshold);
    low -= widen;
    high += widen;
}

bool SameBox(const btVector3& low, const btVector3& high, const btBroadphaseProxy& filed) {
    return low.x() == filed.m_aabbMin.x() && low.y() == filed.m_aabbMin.y() &&
           low.z() == filed.m_aabbMin.z() && high.x() == filed.m_aabbMax.x() &&
           high.y() == filed.m_aabbMax.y() && high.z() == filed.m_aabbMax.z();
}

} // namespace

World2D::World2D(HSQUIRRELVM vm) : Object(vm) {}

World2D::~World2D() {
    Release();
}

void World2D::Init(float x0, float y0, float, float x1, float y1, float) {
    Release();
    gContactProcessedCallback = nullptr;
    try {
        btDefaultCollisionConstructionInfo info;
        info.m_persistentManifoldPool = nullptr;
        info.m_collisionAlgorithmPool = nullptr;
        info.m_defaultMaxPersistentManifoldPoolSize = 4096;
        info.m_defaultMaxCollisionAlgorithmPoolSize = 4096;
        info.m_customCollisionAlgorithmMaxElementSize = 0;
        info.m_useEpaPenetrationAlgorithm = true;
        configuration_ = new btDefaultCollisionConfiguration(info);
        dispatcher_ = new btCollisionDispatcher(configuration_);
        broadphase_ = new btAxisSweep3(btVector3(x0 - 1000.0f, y0 - 1000.0f, -100.0f),
                                       btVector3(x1 + 1000.0f, y1 + 1000.0f, 100.0f),
                                       static_cast<unsigned short>(kMaxObjects), nullptr, false);
        ghostPairCallback_ = new btGhostPairCallback();
        broadphase_->getOverlappingPairCache()->setInternalGhostPairCallback(ghostPairCallback_);
        solver_ = new btSequentialImpulseConstraintSolver();
        world_ = new btDiscreteDynamicsWorld(dispatcher_, broadphase_, solver_, configuration_);
        world_->setGravity(btVector3(0, 0, 0));
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "World2D: out of memory building the collision world\n");
        Release();
    }
}

void World2D::Release() {
    Clear();
    if (world_) {
        // Owners still holding objects find them gone: their removes become no-ops and their
        // next refresh enters them into whatever world is built next.
        btCollisionObjectArray& objects = world_->getCollisionObjectArray();
        for (int i = objects.size() - 1; i >= 0; --i)
            world_->removeCollisionObject(objects[i]);
    }
    DeleteField(world_);
    DeleteField(solver_);
    DeleteField(broadphase_);
    DeleteField(ghostPairCallback_);
    DeleteField(dispatcher_);
    DeleteField(configuration_);
    fullReported_ = false;
}

bool World2D::Update() {
    if (!world_) return false;
    world_->stepSimulation(1.0f, 1, 1.0f / 60.0f);
    return true;
}

bool World2D::RayTest(const btVector3& from, const btVector3& to, int mask, btVector3* hit) {
    btCollisionWorld::ClosestRayResultCallback result(from, to);
    result.m_closestHitFraction = 1.0f;
    result.m_collisionFilterGroup = -1;
    result.m_collisionFilterMask = Low16(mask);
    result.m_flags = 0;
    if (!RayTest(from, to, result) || !result.hasHit()) return false;
    if (hit) *hit = result.m_hitPointWorld;
    return true;
}

bool World2D::Holds(const btCollisionObject* object) const {
    if (!world_ || !object) return false;
    const int index = object->getWorldArrayIndex();
    const btCollisionObjectArray& objects = world_->getCollisionObjectArray();
    return index >= 0 && index < objects.size() && objects[index] == object;
}

int World2D::ObjectCount() const {
    return world_ ? world_->getNumCollisionObjects() : 0;
}

bool World2D::AddCollisionObject(btCollisionObject* object, int group, int mask) {
    if (!world_ || !object) return false;
    // Bullet keeps one broadphase handle and one array index per object: a second world would
    // overwrite both and the first world's removal would then pick another object.
    if (object->getBroadphaseHandle() || object->getWorldArrayIndex() >= 0) return false;
    if (world_->getNumCollisionObjects() >= kMaxObjects) {
        // The sweep's handle list would silently corrupt itself past its capacity.
        if (!fullReported_)
            std::fprintf(stderr, "World2D: the collision world is full (%d objects)\n",
                         kMaxObjects);
        fullReported_ = true;
        return false;
    }
    world_->addCollisionObject(object, Low16(group), Low16(mask));
    // The sweep's handle does not keep the box it was made with (a reused handle still holds its
    // last owner's): record it, so the refresh below compares with what the broadphase holds.
    btBroadphaseProxy* handle = object->getBroadphaseHandle();
    object->getCollisionShape()->getAabb(object->getWorldTransform(), handle->m_aabbMin,
                                         handle->m_aabbMax);
    return true;
}

bool World2D::RemoveCollisionObject(btCollisionObject* object) {
    // Bullet removes by the object's stored index, which may name another object of this world.
    if (!Holds(object)) return false;
    world_->removeCollisionObject(object);
    return true;
}

bool World2D::RefreshCollisionObject(btCollisionObject* object, int group, int mask) {
    if (!Holds(object)) return AddCollisionObject(object, group, mask);
    btBroadphaseProxy& handle = *object->getBroadphaseHandle();
    handle.m_collisionFilterGroup = Low16(group);
    // Bullet re-sorts the sweep's axes and re-files the object in its ray tree even when the box
    // is what it already holds, and actors refresh every box every update, most of them in
    // place. Filing the same box again changes neither the edges nor the tree's leaves (the
    // tree's stage lists serve only its own pair step, which the sweep never runs): skip it.
    if (object->getInternalType() != btCollisionObject::CO_RIGID_BODY) {
        btVector3 low, high;
        RefreshedBox(*object, low, high);
        if (SameBox(low, high, handle)) return true;
    }
    world_->updateSingleAabb(object);
    return true;
}

bool World2D::ContactTest(btCollisionObject* object,
                          btCollisionWorld::ContactResultCallback& result) {
    if (!world_ || !object) return false;
    result.m_collisionFilterGroup = Low16(result.m_collisionFilterGroup);
    result.m_collisionFilterMask = Low16(result.m_collisionFilterMask);
    world_->contactTest(object, result);
    return true;
}

bool World2D::ConvexSweepTest(const btConvexShape* shape, const btTransform& from,
                              const btTransform& to, btCollisionWorld::ConvexResultCallback& result,
                              float allowedPenetration) {
    if (!world_ || !shape) return false;
    result.m_collisionFilterGroup = Low16(result.m_collisionFilterGroup);
    result.m_collisionFilterMask = Low16(result.m_collisionFilterMask);
    world_->convexSweepTest(shape, from, to, result, allowedPenetration);
    return true;
}

bool World2D::RayTest(const btVector3& from, const btVector3& to,
                      btCollisionWorld::RayResultCallback& result) {
    if (!world_) return false;
    result.m_collisionFilterGroup = Low16(result.m_collisionFilterGroup);
    result.m_collisionFilterMask = Low16(result.m_collisionFilterMask);
    world_->rayTest(from, to, result);
    return true;
}

btCollisionWorld* World2D::GetCollisionWorld() const {
    return world_;
}

} // namespace Tarn
