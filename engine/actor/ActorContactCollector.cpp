/*
 * Collects what Bullet reports during one actor's contact test and afterwards passes it to the
 * group's script closures. Begin resets the collector, probe must then name the box under test,
 * addSingleResult files each contact point under the box it touched, and Dispatch walks the
 * entries once the test is done.
 */
#include "engine/actor/ActorContactCollector.h"

#include "engine/actor/Actor2D.h"
#include "engine/actor/Actor2DGroup.h"

#include <memory>

namespace Tarn {

namespace {

// Collectors not in use; game thread only.
std::vector<std::unique_ptr<ActorContactCollector>>& FreeCollectors() {
    static std::vector<std::unique_ptr<ActorContactCollector>> free;
    return free;
}

} // namespace

ActorContactCollector::Lease::Lease() {
    auto& free = FreeCollectors();
    if (free.empty()) {
        collector_ = new ActorContactCollector();
        return;
    }
    collector_ = free.back().release();
    free.pop_back();
}

ActorContactCollector::Lease::~Lease() {
    FreeCollectors().emplace_back(collector_);
}

void ActorContactCollector::Begin(const Actor2D* tester, std::int32_t callbackMask) {
    // Only the count is reset, so the entries keep their contact buffers; a stale entry is
    // overwritten when it is claimed again.
    used = 0;
    owner = tester;
    probe = nullptr;
    // A group of -1 has every bit set, so the other box's mask passes unless it is 0. The tester's
    // own mask keeps its low 16 bits: 0x12345 becomes 0x2345.
    m_collisionFilterGroup = -1;
    m_collisionFilterMask = callbackMask & 0xFFFF;
}

btScalar ActorContactCollector::addSingleResult(btManifoldPoint& point,
                                                const btCollisionObjectWrapper* wrap0, int, int,
                                                const btCollisionObjectWrapper* wrap1, int, int) {
    // Bullet may offer the pair either way round: the probe tells which side is which.
    const bool probeFirst = wrap0->getCollisionObject() == probe;
    const btCollisionObject* other =
        probeFirst ? wrap1->getCollisionObject() : wrap0->getCollisionObject();
    const auto* record = static_cast<const CollisionUserRecord*>(other->getUserPointer());
    // Objects without a record and the tester's own boxes are passed over, so an actor never hits
    // itself.
    if (!record || record->owner == owner) return 0;
    Entry* entry = nullptr;
    for (std::uint32_t i = 0; i < used; ++i)
        if (entries[i].other == record) {
            entry = &entries[i];
            break;
        }
    if (!entry) {
        // Full storage grows from 16 entries to 33; the pointer is taken after the resize, which
        // may move the entries.
        if (used == entries.size()) entries.resize(2 * std::size_t(used) + 1);
        entry = &entries[used++];
        entry->other = record;
        entry->kind = record->kind;
        entry->owner = record->owner;
        const Actor2D* actor = record->kind == CollisionUserRecord::ActorBox
                                   ? Actor2D::FromOwner(record->owner)
                                   : nullptr;
        entry->ownerSerial = actor ? actor->Serial() : 0;
        entry->count = 0;
        entry->contacts.clear();
    }
    // Side A belongs to wrap0 and side B to wrap1, so this is the point on the other box.
    const btVector3& at = probeFirst ? point.getPositionWorldOnB() : point.getPositionWorldOnA();
    entry->contacts.push_back({at.x(), at.y(), at.z(), std::int32_t(record->index)});
    ++entry->count;
    return 0;
}

void ActorContactCollector::Dispatch(Actor2D& actor, Actor2DGroup& group) {
    if (used == 0) return;
    ContactPoints points;
    for (std::uint32_t i = 0; i < used; ++i) {
        // The reference stays valid across the calls below, as a test started by a callback leases
        // another collector.
        const Entry& entry = entries[i];
        ContactReport report{&actor, nullptr, {}};
        if (entry.kind == CollisionUserRecord::ActorBox) {
            const ScriptFunction& hit = group.OnHitActor();
            report.second = Actor2D::FromOwner(entry.owner);
            if (!hit.IsSet() || !report.second || report.second->Serial() != entry.ownerSerial)
                continue;
            if (!points.Fill(hit.GetVM(), entry.contacts.data(), entry.count)) continue;
            report.points = points.Handle();
            hit.Call(3, &ContactReport::Push, &report);
        } else if (entry.kind == CollisionUserRecord::TileBox) {
            const ScriptFunction& hit = group.OnHitCollision();
            if (!hit.IsSet()) continue;
            if (!points.Fill(hit.GetVM(), entry.contacts.data(), entry.count)) continue;
            report.points = points.Handle();
            hit.Call(2, &ContactReport::Push, &report);
        }
    }
}

} // namespace Tarn
