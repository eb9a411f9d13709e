#pragma once
// The factory through which scripts make actors and animation controllers. It owns the
// animation sets it fills, makes each actor with the controller its kind asks for, adds it to
// the target group, and keeps the global 2D controllers that animate the mask sources of the
// 2D set's mask-sprite layers. Game thread only.
#include "engine/system/Object.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tarn {

class Actor2D;
class Actor2DGroup;
class AnimationController2D;
class AnimationSet2D;
class AnimationSet3D;
class AnimationSetBM;
struct Animation2DProperty;

class Actor2DManager : public Object, public std::enable_shared_from_this<Actor2DManager> {
public:
    // Controller kinds of the factory.
    enum Kind : std::int32_t {
        Kind2D = 0,
        Kind3D = 1,
        KindTrail = 2,
        KindStencil = 3,
        KindDynamic = 4,
        KindBM = 5,
    };

    explicit Actor2DManager(HSQUIRRELVM vm);
    ~Actor2DManager() override;
    Actor2DManager(const Actor2DManager&) = delete;
    Actor2DManager& operator=(const Actor2DManager&) = delete;

    void Init(std::shared_ptr<Actor2DGroup> target) { targetGroup = std::move(target); }
    // Advances every global controller, in order.
    void Update();
    // Loads into the 2D set (option may be null) and rebuilds the global controllers, one per
    // mask-source entry in use; entries 0 and 1 then bind their current frames as mask sources.
    // False, with the global controllers unchanged, when the load fails.
    bool LoadAnimationData(const char* path, const char* option);
    bool CreateAnimationData(const Animation2DProperty& property);
    // A 3D entry of the mesh alone (a take held under id before is dropped).
    bool LoadMesh(std::int32_t id, const std::string& name);
    // An effect binary into the effect set under id.
    bool LoadBMBinary(std::int32_t id, const std::string& name);

    // A new actor of kind in vm (its instance left on top of vm's stack), with this manager as
    // its manager, in the target group when there is one, set up with the initialiser. Null, with
    // nothing pushed, when the actor cannot be made.
    std::shared_ptr<Actor2D> CreateActor(HSQUIRRELVM vm, std::int32_t kind, float x, float y,
                                         float direction, const HSQOBJECT& initialiser,
                                         const HSQOBJECT& argument);
    // Gives the actor the controller of kind; a kind without a controller of its own (any kind
    // outside the table) gets one that plays and draws nothing.
    void CreateController(Actor2D& actor, std::int32_t kind);
    // Entry index of the global controllers; null outside the list or for an empty entry.
    std::shared_ptr<AnimationController2D> GetGlobalAnimation(std::int32_t index) const;

    std::shared_ptr<Actor2DGroup> targetGroup;
    // The manager's own sets: filled by its loads, never replaced.
    std::shared_ptr<AnimationSet2D> set2D;
    std::shared_ptr<AnimationSet3D> set3D;
    std::shared_ptr<AnimationSetBM> setBM;
    std::vector<std::shared_ptr<AnimationController2D>> globalAnimations;

private:
    void BindMaskSources();

    HSQUIRRELVM vm_ = nullptr;
};

} // namespace Tarn
