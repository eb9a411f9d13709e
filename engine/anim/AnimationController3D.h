#pragma once
// Plays an entry of a 3D set: the entry's mesh instanced in a mesh player, skinned to a take
// player that plays one motion of the entry's take. Each update moves the take clock by 16
// units at speed 100 (wrapping at the motion's end), then the take's node matrices and the
// mesh's node matrices. The colour and filter are kept for scripts; drawing uses neither.
#include "engine/anim/AnimationControllerTimed.h"
#include "engine/anim/AnimationSet3D.h"
#include "platform/mesh/MeshPlayer.h"
#include "platform/mesh/TakePlayer.h"

#include <memory>
#include <string>

namespace Tarn {

class AnimationController2D;

class AnimationController3D : public AnimationControllerTimed {
public:
    // The most takes a controller's take player holds: as many as the high 16 bits of a take
    // index can name. Past it, motions play from the takes already held.
    static constexpr std::size_t kTakeLimit = 65536;

    // Made from a script: no owner, no set until SetAnimationSet.
    explicit AnimationController3D(HSQUIRRELVM vm);
    AnimationController3D(HSQUIRRELVM vm, void* ownerObject, std::shared_ptr<AnimationSet3D> played);
    AnimationController3D(ISystem* owningSystem, void* ownerObject,
                          std::shared_ptr<AnimationSet3D> played);
    ~AnimationController3D() override;

    void SetAnimationSet(std::shared_ptr<AnimationSet3D> played) { set = std::move(played); }

    // Plays the entry: its take is added to the take player (unless its structure differs
    // from the first take held, or the player holds kTakeLimit takes), the take player is
    // rebuilt and starts take index `take` (high 16 bits: the take's position in the player,
    // low 16 bits: the motion), and the mesh is instanced on it. False only for an unknown id;
    // an index that names no take or motion leaves the take player's track as it was (the
    // entry and its mesh are played all the same).
    bool SetMotion(std::int32_t id, std::int32_t take) override;
    // Restarts at clock 0 when the entry has a take; true in every case.
    bool SetTake(std::int32_t take) override;
    void SetWorldTransform(const float* matrix) override;
    void Update() override;
    void UpdateLayers() override {}
    void DrawAt(float x, float y) override;
    void DrawWithMatrix(const float* matrix) override;
    void Render() override;

    // The node's matrix as of the last update into out (16 floats); out is left as it was when
    // no node has that name or nothing plays.
    void GetMeshNodeMatrix(const std::string& name, float* out) const;
    void GetTakeNodeMatrix(const std::string& name, float* out) const;
    // The named material's subsets draw the 2D controller's picture until the next motion.
    void SetMaterialByName(const std::string& name,
                           const std::shared_ptr<AnimationController2D>& material);

    // Take clock units for one update at a speed: 16 at speed 100, truncated toward zero.
    static std::int32_t TakeStep(std::int32_t speed);

    VL4::MeshPlayer meshPlayer;
    VL4::TakePlayer takePlayer;
    std::shared_ptr<AnimationSet3D> set;
    // The entry of the last successful SetMotion.
    AnimationSet3D::Entry current;
    bool playing = false;

private:
    bool HasMesh() const { return playing && meshPlayer.GetMesh(); }
};

} // namespace Tarn
