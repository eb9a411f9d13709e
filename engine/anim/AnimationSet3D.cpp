/*
 * Loads mesh and take files into a map of entries by id, either at once or on a worker. Both ways
 * go through Read, which fills an entry apart from the map, so a failed load changes nothing. In a
 * background load only the task on the update signal writes to the map.
 */
#include "engine/anim/AnimationSet3D.h"

#include "engine/system/ISystem.h"
#include "platform/gfx/IGraphics.h"
#include "platform/mesh/Mesh.h"
#include "platform/mesh/Take.h"

namespace Tarn {

AnimationSet3D::AnimationSet3D(HSQUIRRELVM vm) : Object(vm), scriptMade_(true) {}

AnimationSet3D::AnimationSet3D(ISystem* owner) {
    system = owner;
}

AnimationSet3D::~AnimationSet3D() {
    entries.clear();
}

void AnimationSet3D::Clear() {
    entries.clear();
}

const AnimationSet3D::Entry* AnimationSet3D::Find(std::int32_t id) const {
    auto it = entries.find(id);
    return it == entries.end() ? nullptr : &it->second;
}

bool AnimationSet3D::Read(VL4::IGraphics* graphics, const Name& mesh, const Name& take,
                          Entry& out) {
    if (!graphics) return false;
    if (mesh) out.mesh = graphics->LoadMesh(mesh->c_str());
    if (take) out.take = graphics->LoadTake(take->c_str());
    // One part is enough: if the mesh fails but the take loads, the answer is true and the mesh
    // stays empty.
    return out.mesh || out.take;
}

bool AnimationSet3D::LoadEntry(std::int32_t id, const Name& mesh, const Name& take) {
    ISystem* owner = Services();
    Entry loaded;
    if (!Read(owner ? owner->GetGraphics() : nullptr, mesh, take, loaded)) return false;
    // The whole entry is replaced, not merged, so reloading an id with only a take drops its
    // earlier mesh.
    entries[id] = std::move(loaded);
    return true;
}

bool AnimationSet3D::LoadBackground(std::int32_t id, const Name& mesh, const Name& take,
                                    Sqrat::Object callback) {
    ISystem* owner = Services();
    // A take alone is never loaded in the background.
    if (!mesh || !owner) return false;
    // Keeps the set alive until the queued task has written its entry.
    std::shared_ptr<AnimationSet3D> keep = shared_from_this();
    owner->RunAsync(
        [keep, id, mesh, take, owner]() -> bool {
            Entry loaded;
            if (!Read(owner->GetGraphics(), mesh, take, loaded)) return false;
            // Queued before the System queues the completion, so the callback sees it.
            ConnectOneShotTask(owner->GetUpdateSignal(), [keep, id, loaded] {
                keep->entries[id] = loaded;
            });
            return true;
        },
        std::move(callback));
    return true;
}

} // namespace Tarn
