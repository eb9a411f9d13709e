#pragma once
// The collector of an actor's contact test: one entry per other box touched, in the order first
// touched, each with its contact points. Every test takes its own collector from a small pool
// and gives it back, so a test started from inside another test's callback never disturbs it,
// and a warm test allocates no native memory: entries and point lists are kept for reuse.
#include "engine/actor/ContactPoints.h"
#include "engine/world/CollisionUserRecord.h"

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>

#include <cstdint>
#include <vector>

namespace Tarn {

class Actor2D;
class Actor2DGroup;

struct ActorContactCollector : btCollisionWorld::ContactResultCallback {
    struct Entry {
        // Names the box while the test runs; kind and owner are what the dispatch reads, since
        // a callback may free the box.
        const CollisionUserRecord* other = nullptr;
        std::uint16_t kind = 0;
        const void* owner = nullptr;
        // The serial of the actor that owned the box, so that an actor made later at the same
        // address (the owner gone during an earlier report) is not taken for it.
        std::uint64_t ownerSerial = 0;
        std::uint32_t count = 0;
        std::vector<ContactPoint> contacts;
    };

    // A collector from the pool for as long as the lease lives.
    class Lease {
    public:
        Lease();
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ActorContactCollector* operator->() const { return collector_; }
        ActorContactCollector& operator*() const { return *collector_; }

    private:
        ActorContactCollector* collector_;
    };

    // Empties the collector for a test of tester's probes with its callback mask.
    void Begin(const Actor2D* tester, std::int32_t callbackMask);
    btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* wrap0, int,
                             int, const btCollisionObjectWrapper* wrap1, int, int) override;
    // Calls the group's hit closures for every entry, in order: onHitActor(actor, other,
    // points) for actor boxes, onHitCollision(actor, points) for tile boxes. Each point reaches
    // the script as its own IndexVector3 copy.
    void Dispatch(Actor2D& actor, Actor2DGroup& group);

    std::vector<Entry> entries = std::vector<Entry>(16);
    std::uint32_t used = 0;
    // The probe box being tested now.
    const btCollisionObject* probe = nullptr;
    const void* owner = nullptr;
};

} // namespace Tarn
