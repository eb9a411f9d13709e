// Movement of an actor: the move step with its children, the sweep that stops and slides the
// first body box along what it hits, the upkeep of the world boxes in the collision world, and
// the contact test of the probe boxes.
#include "engine/actor/Actor2D.h"
#include "engine/actor/Actor2DGroup.h"
#include "engine/actor/ActorContactCollector.h"
#include "engine/actor/ActorLink.h"
#include "engine/anim/ActorCollisionData.h"
#include "engine/anim/AnimationControllerBase.h"
#include "engine/world/World2D.h"

#include <cmath>

namespace Tarn {

namespace {

// The sweep's collector: the closest hit, leaving out the sweeping actor's own boxes and faces
// that look mostly along z.
struct SweepCollector : btCollisionWorld::ClosestConvexResultCallback {
    SweepCollector(const btVector3& from, const btVector3& to, const btCollisionObject* sweeping)
        : ClosestConvexResultCallback(from, to), me(sweeping) {}

    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result,
                             bool normalInWorldSpace) override {
        const btCollisionObject* hit = result.m_hitCollisionObject;
        const auto* mine = static_cast<const CollisionUserRecord*>(me->getUserPointer());
        const auto* theirs = static_cast<const CollisionUserRecord*>(hit->getUserPointer());
        // Returning the fraction without calling the base leaves the closest hit as it was, so the
        // actor's own boxes do not stop it. An object without a user record still counts as a hit.
        if (mine && theirs && mine->owner == theirs->owner) return m_closestHitFraction;
        // Bullet may report the normal in the hit object's space. Only the rotation is applied, as
        // a direction has no position.
        const btVector3 normal = normalInWorldSpace
                                     ? result.m_hitNormalLocal
                                     : hit->getWorldTransform().getBasis() * result.m_hitNormalLocal;
        // For a unit normal, a z of 0.5 means leaning 30 degrees out of the xy plane.
        if (std::fabs(normal.z()) > 0.5f) return m_closestHitFraction;
        return ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
    }

    const btCollisionObject* me;
};

// Takes the object out of world when the world holds it.
void LeaveWorld(ActorCollisionData& data, World2D& world) {
    world.RemoveCollisionObject(&data.object);
    // The record is cleared only if it names this world; membership noted for another world stays.
    if (data.world.lock().get() == &world) data.world.reset();
}

} // namespace

void Actor2D::Move() {
    if (!updateResult) return;
    hitLeft = hitTop = hitRight = hitBottom = 0;
    // A linked child is placed by its parent's MoveChildren; moving it here as well would apply
    // its velocity twice.
    if (link && link->parent) return;
    MoveBy(vx, vy);
    if (link) MoveChildren();
}

void Actor2D::MoveBy(float dx, float dy) {
    // The sweep shortens or bends dx and dy in place, so it has to run before they are added to
    // the position.
    if (collisionMask != 0 && world) SweepTestSlide(dx, dy);
    x += dx;
    y += dy;
    // The boxes follow the new position, and the next sweep starts from the body's transform set
    // here.
    UpdateCollision();
    UpdateWorldMatrix();
}

void Actor2D::MoveByVelocity() {
    // Unlike Move, this leaves the hit fields as they are, moves a linked child too and does not
    // place children.
    if (!updateResult) return;
    MoveBy(vx, vy);
}

void Actor2D::MoveChildren() {
    if (!link) return;
    // SetParent refuses cycles, so this walk ends.
    for (ActorLink* child = link->firstChild; child; child = child->nextSibling) {
        Actor2D& c = *child->self;
        // The velocity builds up in the offset, not the position. With offset 5, vx 2 and the
        // parent at 100, the offset becomes 7 and the child stands at 107. Children are not swept.
        child->offsetX += c.vx;
        child->offsetY += c.vy;
        c.x = x + child->offsetX;
        c.y = y + child->offsetY;
        c.UpdateCollision();
        c.UpdateWorldMatrix();
        c.MoveChildren();
    }
}

void Actor2D::SweepTestSlide(float& dx, float& dy) {
    if (!controller || controller->bodyCount <= 0 || controller->bodyObjects.empty() ||
        collisionMask == 0 || !world)
        return;
    ActorCollisionData& body = *controller->bodyObjects.front();
    const btTransform from = body.object.getWorldTransform();
    const float length = std::sqrt(dx * dx + dy * dy);
    // Leaving here also avoids dividing by zero below.
    if (length == 0.0f) return;
    // The sweep looks one unit further than the move: (3, 4) has length 5 and becomes (3.6, 4.8),
    // of length 6.
    const btVector3 e(dx + dx / length, dy + dy / length, 0);
    btTransform to = from;
    to.setOrigin(from.getOrigin() + e);
    SweepCollector sweep(from.getOrigin(), to.getOrigin(), &body.object);
    sweep.m_collisionFilterGroup = -1;
    sweep.m_collisionFilterMask = collisionMask & 0xFFFF;
    body.shape.setMargin(1.0f);
    world->ConvexSweepTest(&body.shape, from, to, sweep, 0.0f);
    const float f = sweep.m_closestHitFraction;
    // With nothing hit, dx and dy keep their values and the extra unit is not travelled.
    if (f >= 1.0f) return;
    const btVector3 n = sweep.m_hitNormalWorld;
    const btVector3 p = from.getOrigin() + f * e + n;
    const float c = n.y() * e.x() - n.x() * e.y();
    // A head-on hit has nothing to slide along. Moving 10 along x gives a sweep of 11; a hit at
    // 0.5 with normal (-1, 0) leaves 5.5 - 1 = 4.5.
    if (c == 0.0f) {
        dx = f * e.x() + n.x();
        dy = f * e.y() + n.y();
        return;
    }
    // This is the rest of the sweep projected on the surface. For (3.6, 4.8) hitting normal (0,
    // -1) at 0.5, c is -3.6 and s is 1.8, so the slide is (1.8, 0).
    const float s = (1.0f - f) * std::fabs(c);
    const btVector3 slide = c > 0 ? btVector3(n.y() * s, -n.x() * s, 0)
                                  : btVector3(-n.y() * s, n.x() * s, 0);
    btTransform start = from;
    start.setOrigin(p);
    btTransform end = from;
    end.setOrigin(p + slide);
    // The collector is reused, so its fraction must return to 1; otherwise the second sweep would
    // ignore hits beyond the first one's fraction.
    sweep.m_closestHitFraction = 1.0f;
    sweep.m_hitCollisionObject = nullptr;
    sweep.m_convexFromWorld = start.getOrigin();
    sweep.m_convexToWorld = end.getOrigin();
    world->ConvexSweepTest(&body.shape, start, end, sweep, 0.0f);
    const float f2 = sweep.m_closestHitFraction;
    // A second hit ends the slide at nine tenths of the way to it: a slide of 1.8 hit at 0.5
    // covers 0.81.
    const btVector3 stop = f2 < 1.0f ? p + 0.9f * f2 * slide : p + slide;
    dx = stop.x() - from.getOrigin().x();
    dy = stop.y() - from.getOrigin().y();
}

void Actor2D::UpdateCollision() {
    if (!controller) {
        left = right = x;
        top = bottom = y;
        return;
    }
    const float origin[4] = {x, y, 0, 0};
    // Three rows of four, the fourth value being padding. The direction sits on the x axis and
    // mirrors the boxes.
    const float basis[12] = {direction, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    controller->SetCollisionTransform(origin, basis);
    controller->UpdateCollision();
    auto& objects = controller->worldObjects;
    // The controller frees its objects when it is re-initialised (they leave the world then),
    // so no count may reach past what it still has.
    const std::uint32_t held = std::uint32_t(objects.size());
    const std::uint32_t k = std::min(worldBoxCount, held);
    if (world && isActive) {
        // A negative count is raised to 0 before the cast, which would otherwise turn it into a
        // huge unsigned number.
        const std::uint32_t m =
            std::min(std::uint32_t(std::max(controller->worldCount, 0)), held);
        const int boxGroup = callbackGroup & 0xFFFF;
        // Going from k old boxes to m new ones, shared ones are refreshed and the rest enter or
        // leave. From 3 to 5, boxes 0 to 2 refresh and 3 and 4 enter; from 5 to 2, boxes 2 to 4
        // leave.
        for (std::uint32_t i = 0; i < std::min(k, m); ++i)
            objects[i]->RefreshInWorld(world, boxGroup, -1);
        for (std::uint32_t i = k; i < m; ++i) objects[i]->EnterWorld(world, boxGroup, -1);
        for (std::uint32_t i = m; i < k; ++i) LeaveWorld(*objects[i], *world);
        worldBoxCount = m;
    } else {
        if (world)
            for (std::uint32_t i = 0; i < k; ++i) LeaveWorld(*objects[i], *world);
        // A count of 0 makes the next active update enter the boxes afresh.
        worldBoxCount = 0;
    }
    if (controller->bodyCount > 0 && !controller->bodyObjects.empty()) {
        ActorCollisionData& body = *controller->bodyObjects.front();
        btVector3 low, high;
        body.shape.getAabb(body.object.getWorldTransform(), low, high);
        left = low.x();
        top = low.y();
        right = high.x();
        bottom = high.y();
    } else {
        left = right = x;
        top = bottom = y;
    }
}

void Actor2D::RemoveCollision() {
    if (controller && world) {
        auto& objects = controller->worldObjects;
        const std::uint32_t k = std::min(worldBoxCount, std::uint32_t(objects.size()));
        for (std::uint32_t i = 0; i < k; ++i) LeaveWorld(*objects[i], *world);
    }
    worldBoxCount = 0;
}

void Actor2D::ContactTest() {
    if (!updateResult || !world || !controller) return;
    std::shared_ptr<Actor2DGroup> owner = ownerGroup.lock();
    if (!owner) return;
    // Not read again, but it keeps the actor alive if a contact callback drops the last other
    // reference.
    const std::shared_ptr<Actor2D> keep = weak_from_this().lock();
    ActorContactCollector::Lease collector;
    collector->Begin(this, callbackMask);
    const std::int32_t probes =
        std::min(controller->probeCount, std::int32_t(controller->probeObjects.size()));
    for (std::int32_t i = 0; i < probes; ++i) {
        ActorCollisionData& probe = *controller->probeObjects[std::size_t(i)];
        // The collector has to know the current probe before the world reports contacts for it.
        collector->probe = &probe.object;
        world->ContactTest(&probe.object, *collector);
    }
    // Dispatch waits until the loop is done, so callbacks cannot change the world or the probes
    // during the tests.
    collector->Dispatch(*this, *owner);
}

} // namespace Tarn
