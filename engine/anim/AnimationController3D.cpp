#include "engine/anim/AnimationController3D.h"

#include "engine/anim/AnimationController2D.h"
#include "engine/system/ISystem.h"
#include "platform/gfx/IGraphicsContext.h"
#include "platform/gfx/Matrix4.h"

#include <algorithm>

namespace Tarn {

AnimationController3D::AnimationController3D(HSQUIRRELVM vm) : AnimationControllerTimed(vm) {}

AnimationController3D::AnimationController3D(HSQUIRRELVM vm, void* ownerObject,
                                             std::shared_ptr<AnimationSet3D> played)
    : AnimationControllerTimed(vm, ownerObject), set(std::move(played)) {}

AnimationController3D::AnimationController3D(ISystem* owningSystem, void* ownerObject,
                                             std::shared_ptr<AnimationSet3D> played)
    : AnimationControllerTimed(owningSystem, ownerObject), set(std::move(played)) {}

AnimationController3D::~AnimationController3D() {
    set.reset();
    // The mesh's skinned nodes point into the take player's nodes: they go first.
    meshPlayer.Clear();
    takePlayer.Clear();
}

std::int32_t AnimationController3D::TakeStep(std::int32_t speed) {
    // In 64 bits: 16 x speed leaves the int range for large speeds, the quotient never does.
    return std::int32_t(std::int64_t(16) * speed / 100);
}

bool AnimationController3D::SetMotion(std::int32_t id, std::int32_t take) {
    const AnimationSet3D::Entry* entry = set ? set->Find(id) : nullptr;
    if (!entry) return false;
    if (entry->take) {
        if (takePlayer.GetTakeCount() < kTakeLimit) takePlayer.AddTake(entry->take);
        // Tried on the take player as it stands, which refuses an index that names no take or
        // motion and leaves its track as it was. The entry is played all the same; its mesh
        // follows whatever the track plays.
        if (takePlayer.SetTake(take)) {
            takePlayer.Build();
            takePlayer.SetMotion(take);
        }
    }
    motion = id;
    current = *entry;
    playing = true;
    meshPlayer.SetMesh(current.mesh, current.take ? &takePlayer : nullptr);
    return true;
}

bool AnimationController3D::SetTake(std::int32_t take) {
    if (playing && current.take) takePlayer.SetTake(take);
    return true;
}

void AnimationController3D::SetWorldTransform(const float* matrix) {
    std::copy(matrix, matrix + 16, takePlayer.GetWorldMatrix());
    meshPlayer.SetMatrix(matrix);
}

void AnimationController3D::Update() {
    if (!playing) return;
    time += TimeStep(speed);
    takePlayer.Advance(TakeStep(speed));
    takePlayer.UpdateMatrices();
    meshPlayer.UpdateNodes();
}

void AnimationController3D::DrawAt(float x, float y) {
    float translation[16];
    VL4::Matrix4::Translation(x, y, 0, translation);
    DrawWithMatrix(translation);
}

void AnimationController3D::DrawWithMatrix(const float* matrix) {
    ISystem* services = Services();
    VL4::IGraphicsContext* context = services ? services->GetGraphicsContext() : nullptr;
    if (context && HasMesh()) meshPlayer.RenderTransformed(*context, matrix);
}

void AnimationController3D::Render() {
    ISystem* services = Services();
    VL4::IGraphicsContext* context = services ? services->GetGraphicsContext() : nullptr;
    if (context && HasMesh()) meshPlayer.Render(*context);
}

void AnimationController3D::GetMeshNodeMatrix(const std::string& name, float* out) const {
    if (!HasMesh()) return;
    if (const VL4::MeshPlayerNode* node = meshPlayer.FindNode(name))
        std::copy(node->GetWorld(), node->GetWorld() + 16, out);
}

void AnimationController3D::GetTakeNodeMatrix(const std::string& name, float* out) const {
    if (!playing || !current.take) return;
    if (const VL4::TakePlayerNode* node = takePlayer.FindNode(name))
        std::copy(node->GetMatrix(), node->GetMatrix() + 16, out);
}

void AnimationController3D::SetMaterialByName(
    const std::string& name, const std::shared_ptr<AnimationController2D>& material) {
    // An empty material would make those subsets draw nothing; the mesh player holds the
    // controller it draws with, so a script dropping it does not end it.
    if (material && HasMesh()) meshPlayer.SetMaterialByName(name, material);
}

} // namespace Tarn
