// The group's frame-local contact cache: which member's probe boxes touched which other
// member's boxes, and where. Everything lives in the frame arena and goes with its next rewind;
// the cache remembers the update it was made in, so a later update never reads it.
#include "engine/actor/Actor2D.h"
#include "engine/actor/Actor2DGroup.h"
#include "engine/actor/ContactPoints.h"
#include "engine/anim/ActorCollisionData.h"
#include "engine/anim/AnimationControllerBase.h"
#include "engine/system/FrameArena.h"
#include "engine/system/ISystem.h"
#include "engine/world/World2D.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace Tarn {

namespace {

// The other actor's points under its index in the group's order at cache time.
struct CacheEntry {
    // Entries of a record are kept sorted by this key, which Find relies on for its binary search.
    std::uint32_t key;
    Actor2D* other;
    // Compared with the actor's own serial before a report, since an address alone could by then
    // belong to another actor.
    std::uint64_t serial;
    ContactPoint* points;
    std::uint32_t count;
    std::uint32_t capacity;
    // Set when the pair is reported; the entry itself stays in place until Compact removes it.
    bool consumed;
};

void ReportArenaFull() {
    std::fprintf(stderr,
                 "kst: contact cache: the frame arena is full; no more contacts are recorded in "
                 "this update\n");
}

} // namespace

// Heads a linked list of records, one for each tested member that touched something, in the
// group's update order.
struct Actor2DGroup::ContactCache {
    // The arena ran out: nothing more is recorded in this update, which the console hears once.
    void MarkFull() {
        if (full) return;
        full = true;
        ReportArenaFull();
    }

    ContactResultActor* first = nullptr;
    ContactResultActor* last = nullptr;
    bool full = false;
};

// Collects the contacts of one tested member. CacheContactTest sets tested and probe, the world's
// test calls addSingleResult for each contact point, and the points are gathered by other actor,
// so one entry holds everything touched on that actor by all of the member's probes.
class Actor2DGroup::ContactResultActor : public btCollisionWorld::ContactResultCallback {
public:
    ContactResultActor(Actor2DGroup& owner, ContactCache& into) : group(owner), cache(into) {
        m_collisionFilterGroup = 1;
        m_collisionFilterMask = -1;
    }

    btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* wrap0, int,
                             int, const btCollisionObjectWrapper* wrap1, int, int) override {
        if (cache.full) return 0;
        // Bullet may offer the pair either way round: the probe tells which side is which.
        const bool probeFirst = wrap0->getCollisionObject() == probe;
        const btCollisionObject* otherBox =
            probeFirst ? wrap1->getCollisionObject() : wrap0->getCollisionObject();
        const auto* record = static_cast<const CollisionUserRecord*>(otherBox->getUserPointer());
        // Boxes without a record, of another kind or belonging to the tested actor itself are no
        // contacts.
        if (!record || record->kind != CollisionUserRecord::ActorBox || record->owner == tested)
            return 0;
        // Only members of this group are named by their index here.
        auto found = group.index_.find(record->owner);
        if (found == group.index_.end()) return 0;
        Actor2D* other = group.order_[found->second];
        // The touched side is flagged too, so its contactTestFunction runs even if it has no
        // probes of its own.
        other->contactFlag = 1;
        CacheEntry* entry = Find(found->second, other);
        if (!entry) return 0;
        // Capacity goes 0, 1, 3, 7, 15. The outgrown block is simply left in the arena until the
        // rewind.
        if (entry->count == entry->capacity) {
            const std::uint32_t grown = entry->capacity * 2 + 1;
            auto* points = Allocate<ContactPoint>(grown);
            if (!points) return 0;
            if (entry->count) std::memcpy(points, entry->points, entry->count * sizeof *points);
            entry->points = points;
            entry->capacity = grown;
        }
        // Takes the point on the other actor's box, whichever side Bullet put it on.
        const btVector3& at = probeFirst ? point.getPositionWorldOnB() : point.getPositionWorldOnA();
        entry->points[entry->count++] = {at.x(), at.y(), at.z(), std::int32_t(record->index)};
        return 1;
    }

    // Returns raw storage without constructing anything, so T has to be a type that may be filled
    // by assignment and moved by memcpy. A failure marks the cache full, which also ends the loop
    // over members in CacheContactTest.
    template <class T> T* Allocate(std::uint32_t count) {
        void* memory = FrameArena::Instance().Allocate(sizeof(T) * count, alignof(T));
        if (!memory) cache.MarkFull();
        return static_cast<T*>(memory);
    }

    // The entry under key, made in key order when there is none; null when the arena is full.
    CacheEntry* Find(std::uint32_t key, Actor2D* other) {
        CacheEntry* end = entries + count;
        CacheEntry* at = std::lower_bound(entries, end, key, [](const CacheEntry& e, std::uint32_t k) {
            return e.key < k;
        });
        if (at != end && at->key == key) return at;
        // Remembered as an offset because the entries may move to a bigger block below.
        const std::ptrdiff_t position = at - entries;
        if (count == capacity) {
            const std::uint32_t grown = capacity * 2 + 1;
            auto* bigger = Allocate<CacheEntry>(grown);
            if (!bigger) return nullptr;
            if (count) std::memcpy(bigger, entries, count * sizeof *bigger);
            entries = bigger;
            capacity = grown;
        }
        at = entries + position;
        // Opens a gap at the insertion point: with keys 2, 5, 9 and a new key 6, position is 2 and
        // the one entry with key 9 moves up. The ranges overlap, hence memmove. Pointers returned
        // by earlier calls may now name a different entry.
        std::memmove(at + 1, at, (count - std::uint32_t(position)) * sizeof *at);
        ++count;
        *at = {key, other, other->Serial(), nullptr, 0, 0, false};
        return at;
    }

    Actor2DGroup& group;
    ContactCache& cache;
    Actor2D* tested = nullptr;
    std::uint64_t testedSerial = 0;
    const btCollisionObject* probe = nullptr;
    CacheEntry* entries = nullptr;
    std::uint32_t count = 0;
    std::uint32_t capacity = 0;
    ContactResultActor* next = nullptr;
};

Actor2DGroup::ContactCache* Actor2DGroup::CurrentCache() const {
    // The generation is compared before the pointer is followed, since the memory behind it
    // belongs to the arena.
    if (!contactCache_ || cacheGeneration_ != FrameArena::Instance().Generation()) return nullptr;
    return contactCache_;
}

void Actor2DGroup::CacheContactTest() {
    if (!world_) return;
    const std::shared_ptr<Actor2DGroup> keep = weak_from_this().lock();
    for (std::uint32_t i = 0; i < size_; ++i) order_[i]->contactFlag = 0;
    FrameArena& arena = FrameArena::Instance();
    // Reset together with the generation before allocating, so a failed allocation leaves the
    // group with no cache rather than the previous one.
    contactCache_ = nullptr;
    cacheGeneration_ = arena.Generation();
    void* memory = arena.Allocate(sizeof(ContactCache), alignof(ContactCache));
    if (!memory) {
        ReportArenaFull();
    } else {
        ContactCache& cache = *::new (memory) ContactCache();
        contactCache_ = &cache;
        auto makeRecord = [&]() -> ContactResultActor* {
            void* at = arena.Allocate(sizeof(ContactResultActor), alignof(ContactResultActor));
            if (!at) {
                cache.MarkFull();
                return nullptr;
            }
            return ::new (at) ContactResultActor(*this, cache);
        };
        // One spare record is always at hand: a member that touches nothing leaves it empty for
        // the next member, and only a filled one is linked and replaced.
        ContactResultActor* record = makeRecord();
        const std::uint32_t n = size_;
        for (std::uint32_t i = 0; i < n && record && !cache.full; ++i) {
            Actor2D& member = *order_[i];
            if (!Passes(member) || !member.controller) continue;
            record->tested = &member;
            record->testedSerial = member.Serial();
            record->m_collisionFilterGroup = -1;
            // Keeps the low 16 bits, so a callbackMask of -1 becomes 65535. Together with the
            // group of -1 this leaves the choice of boxes to the member's mask and to the boxes'
            // own masks.
            record->m_collisionFilterMask = member.callbackMask & 0xFFFF;
            AnimationControllerBase& controller = *member.controller;
            // The smaller of the declared count and the actual size, so the index below stays
            // inside probeObjects.
            const std::int32_t probes =
                std::min(controller.probeCount, std::int32_t(controller.probeObjects.size()));
            for (std::int32_t p = 0; p < probes; ++p) {
                btCollisionObject& probe = controller.probeObjects[std::size_t(p)]->object;
                record->probe = &probe;
                world_->ContactTest(&probe, *record);
            }
            if (record->count == 0) continue;
            member.contactFlag = 1;
            if (cache.last)
                cache.last->next = record;
            else
                cache.first = record;
            // A record that filled up the arena halfway is linked as well; the contacts it got
            // before that are still reported.
            cache.last = record;
            record = makeRecord();
        }
    }
    // Callbacks may change the group: nothing moves while they run.
    ++passes_;
    const std::uint32_t n = size_;
    for (std::uint32_t i = 0; i < n; ++i) {
        Actor2D& member = *order_[i];
        if (member.contactFlag != 0 && member.contactTestFunction.IsSet())
            member.contactTestFunction.Call();
    }
    // No Refresh follows, so what the callbacks changed stays marked until the next one.
    --passes_;
}

void Actor2DGroup::ContactTest(std::int32_t maskA, std::int32_t maskB, HSQUIRRELVM vm,
                               SQInteger closureIdx) {
    if (!world_ || sq_gettype(vm, closureIdx) != OT_CLOSURE) return;
    // Checked before the cache is looked up, so a closure with the wrong parameter count is
    // reported even in an update without contacts.
    if (!ScriptFunction::TakesArguments(vm, closureIdx, 3)) {
        ScriptFunction::ReportWrongCount(vm);
        return;
    }
    ContactCache* cache = CurrentCache();
    if (!cache) return;
    const std::shared_ptr<Actor2DGroup> keep = weak_from_this().lock();
    std::shared_ptr<ISystem> releasing = ReleasingSystem();
    ScriptFunction closure;
    HSQOBJECT environment;
    sq_resetobject(&environment);
    if (ISystem* live = LiveSystem()) environment = live->GetScriptTable().GetObject();
    closure.SetFromStack(vm, closureIdx, environment, releasing.get());
    ContactPoints points;
    // A member dropped since the cache was made is no longer named by it.
    auto alive = [this](Actor2D* actor, std::uint64_t serial) {
        // The address lookup comes first because it does not touch the actor; the serial is read
        // only once the address is known to be a member's.
        return IsMember(actor) && actor->Serial() == serial;
    };
    // Counts nested walks, since the closure may call ContactTest again on the same cache.
    ++contactWalks_;
    for (ContactResultActor* record = cache->first; record; record = record->next) {
        for (std::uint32_t e = 0; e < record->count; ++e) {
            CacheEntry& entry = record->entries[e];
            if (entry.consumed || !alive(record->tested, record->testedSerial)) continue;
            Actor2D* a = record->tested;
            // The mask concerns the tested actor, so its remaining entries are skipped at once.
            // With callbackGroup 4, maskA 6 lets it through and maskA 3 does not.
            if ((a->callbackGroup & maskA) == 0) break;
            if (!alive(entry.other, entry.serial) || (entry.other->callbackGroup & maskB) == 0)
                continue;
            // A pair whose points cannot be handed over is left unconsumed and may be reported by
            // a later call.
            if (!points.Fill(vm, entry.points, entry.count)) continue;
            ContactReport report{a, entry.other, points.Handle()};
            // Marked before the call, so a nested ContactTest from the closure cannot report the
            // same pair again.
            entry.consumed = true;
            closure.Call(3, &ContactReport::Push, &report);
        }
    }
    // Only the outermost walk compacts, as removing entries would shift them under an outer loop.
    // The cache is compared again because the closure may have made a new one meanwhile.
    if (--contactWalks_ == 0 && CurrentCache() == cache) Compact(*cache);
    closure.Release(releasing.get());
}

// Squeezes each record in place, keeping the order: of four entries with the first and third
// consumed, the second and fourth move to slots 0 and 1 and count becomes 2. Records left with
// nothing are unlinked; their memory stays with the arena.
void Actor2DGroup::Compact(ContactCache& cache) {
    ContactResultActor* kept = nullptr;
    for (ContactResultActor* record = cache.first; record;) {
        ContactResultActor* next = record->next;
        std::uint32_t n = 0;
        for (std::uint32_t e = 0; e < record->count; ++e)
            if (!record->entries[e].consumed) record->entries[n++] = record->entries[e];
        record->count = n;
        if (n == 0) {
            if (kept)
                kept->next = next;
            else
                cache.first = next;
        } else {
            // Trails the loop as the last surviving record, whose next is rewritten when a
            // following one is unlinked.
            kept = record;
        }
        record = next;
    }
    // Null when no record survived, and first is null then too.
    cache.last = kept;
}

} // namespace Tarn
