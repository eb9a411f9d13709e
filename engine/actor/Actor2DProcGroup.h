#pragma once
// A light collection of actors that scripts build to visit or move several at once. It owns
// nothing: entries are weak, so a destroyed actor simply drops out, and expired entries are
// purged by a frame task every 60 updates, staggered between groups by a process-wide phase.
// Game thread only.
#include "engine/system/Object.h"
#include "engine/system/UpdateSignal.h"

#include <cstdint>
#include <list>
#include <memory>

namespace Tarn {

class Actor2D;

class Actor2DProcGroup : public Object, public std::enable_shared_from_this<Actor2DProcGroup> {
public:
    // Extra values Foreach passes on besides the actor.
    static constexpr SQInteger kMaxExtraValues = 10;

    Actor2DProcGroup() = default;
    explicit Actor2DProcGroup(HSQUIRRELVM vm);
    ~Actor2DProcGroup() override;
    Actor2DProcGroup(const Actor2DProcGroup&) = delete;
    Actor2DProcGroup& operator=(const Actor2DProcGroup&) = delete;

    void Clear();
    // Appends (the same actor may be added again); the first Add starts the purge task.
    void Add(const std::shared_ptr<Actor2D>& actor);
    // Calls the callable at stack index fn once per live actor, newest entry first, with the actor
    // as `this` and the `extras` values that follow fn (at most kMaxExtraValues). The walk covers
    // the entries as they stood at the call; a failing call neither stops it nor is reported.
    void Foreach(HSQUIRRELVM vm, SQInteger fn, SQInteger extras);
    // Moves every live actor by (dx, dy), swept and sliding when its collisionMask is set;
    // removes the entries of actors that have gone.
    void Move(float dx, float dy);
    // Removes every entry whose actor has gone.
    void Purge();

    const std::list<std::weak_ptr<Actor2D>>& Entries() const { return entries_; }
    // The countdown the next group's purge task starts from (0 or -1..-59).
    static std::int32_t NextPurgeCountdown();

private:
    std::list<std::weak_ptr<Actor2D>> entries_;
    FrameTaskConnection purgeConnection_;
};

} // namespace Tarn
