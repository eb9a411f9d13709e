#pragma once
// The unit in which scripts run actors each frame: members in priority order, three update
// routines over them, the collision world new members receive, an optional camera, and a
// frame-local cache of actor-to-actor contacts reported pair by pair. Game thread only.
//
// Passes walk a plain array of the members; while one runs, nothing frees or moves its entries:
// a Refresh only marks, a Clear only releases, and the routine's closing Refresh applies them.
#include "engine/actor/ScriptFunction.h"
#include "engine/system/Object.h"

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Tarn {

class Actor2D;
class Camera2D;
class World2D;

class Actor2DGroup : public Object, public std::enable_shared_from_this<Actor2DGroup> {
public:
    enum UpdateType { Default = 0, Type1 = 1, Type2 = 2 };

    Actor2DGroup() = default;
    explicit Actor2DGroup(HSQUIRRELVM vm);
    ~Actor2DGroup() override;
    Actor2DGroup(const Actor2DGroup&) = delete;
    Actor2DGroup& operator=(const Actor2DGroup&) = delete;

    // A new member: its instance is counted while it is one, it receives the group and the
    // world. False for an actor that is a member of a group already.
    bool Add(const std::shared_ptr<Actor2D>& actor);
    // Moves the actor behind every other member and marks the group changed.
    void Touch(Actor2D& actor);
    void MarkChanged() { changed_ = true; }
    bool IsChanged() const { return changed_; }

    void Update();
    void Refresh();
    std::uint32_t GetSize() const { return size_; }
    void Clear(std::int32_t mask);
    void ClearAll() { Clear(-1); }
    void CacheContactTest();
    // Reports the cached pairs whose tested actor's callbackGroup meets maskA and whose other
    // actor's meets maskB to closure(a, b, points) and removes them from the cache. The closure
    // is the value at stack index closureIdx of vm.
    void ContactTest(std::int32_t maskA, std::int32_t maskB, HSQUIRRELVM vm, SQInteger closureIdx);
    void Move(float dx, float dy);
    void LoopVertical(float height);

    void SetWorld(std::shared_ptr<World2D> value);
    const std::shared_ptr<World2D>& GetWorld() const { return world_; }
    void SetCamera(std::shared_ptr<Camera2D> value);
    Camera2D* GetCamera() const { return camera_.get(); }
    void SetUpdateType(std::int32_t type);
    void SetUpdateMask(std::int32_t mask) { updateMask_ = mask; }
    // Each takes a closure from the stack (anything else empties it); `this` of the calls is
    // the System's script table.
    void SetMoveCallbackFunction(HSQUIRRELVM vm, SQInteger idx);
    void SetOnHitActorCallbackFunction(HSQUIRRELVM vm, SQInteger idx);
    void SetOnHitCollisionCallbackFunction(HSQUIRRELVM vm, SQInteger idx);

    const ScriptFunction& OnHitActor() const { return onHitActor_; }
    const ScriptFunction& OnHitCollision() const { return onHitCollision_; }

    // The members in update order as of the last applied Refresh (tests and diagnostics).
    Actor2D* At(std::uint32_t index) const { return index < size_ ? order_[index] : nullptr; }

    struct ContactCache;
    class ContactResultActor;

private:
    bool Passes(const Actor2D& actor) const;
    void RunType1();
    void RunType2();
    void RunDefault();
    // Whether actor is a member as of the last applied Refresh.
    bool IsMember(const Actor2D* actor) const;
    // The cache of this update, or null when none was made in it.
    ContactCache* CurrentCache() const;
    // Drops the consumed pairs and the records left without any.
    static void Compact(ContactCache& cache);
    void SetClosure(ScriptFunction& target, HSQUIRRELVM vm, SQInteger idx);
    void ReleaseMember(Actor2D& actor);
    std::shared_ptr<ISystem> ReleasingSystem() const;

    std::list<std::shared_ptr<Actor2D>> members_;
    std::vector<Actor2D*> order_;
    std::uint32_t size_ = 0;
    // Positions in order_ by actor, for membership tests (looked up, never walked).
    std::unordered_map<const void*, std::uint32_t> index_;
    std::int32_t updateMask_ = -1;
    bool changed_ = false;
    std::shared_ptr<World2D> world_;
    ScriptFunction onHitCollision_;
    ScriptFunction onHitActor_;
    ScriptFunction onMove_;
    ContactCache* contactCache_ = nullptr;
    std::uint64_t cacheGeneration_ = 0;
    std::shared_ptr<Camera2D> camera_;
    UpdateType updateType_ = Type1;
    // How many passes over order_ run now; Refresh and Clear defer while it is not 0.
    int passes_ = 0;
    int contactWalks_ = 0;
    HSQUIRRELVM vm_ = nullptr;
};

} // namespace Tarn
