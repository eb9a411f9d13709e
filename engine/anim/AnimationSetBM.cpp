/*
 * Loads effect binaries into take data objects that a vector owns, while a map points each id at
 * its latest one. Load appends only once it has the binary; LoadBackground appends first and fills
 * the binary in later, so until then Find returns take data without one.
 */
#include "engine/anim/AnimationSetBM.h"

#include "engine/effect/IBM.h"
#include "engine/effect/IBMBinary.h"
#include "engine/system/ISystem.h"

namespace Tarn {

AnimationSetBM::AnimationSetBM(HSQUIRRELVM vm) : Object(vm), scriptMade_(true) {}

AnimationSetBM::AnimationSetBM(ISystem* owner) {
    system = owner;
}

AnimationSetBM::~AnimationSetBM() {
    entries.clear();
    takes.clear();
}

IBM* AnimationSetBM::Adapter() const {
    ISystem* owner = Services();
    return owner ? owner->GetBM().get() : nullptr;
}

AnimationBMTakeData* AnimationSetBM::Find(std::int32_t id) const {
    auto it = entries.find(id);
    return it == entries.end() ? nullptr : it->second;
}

AnimationBMTakeData* AnimationSetBM::Append(std::int32_t id) {
    // Making room first means the push_back below cannot fail after the map already points at the
    // new object, which would leave a dangling pointer.
    takes.reserve(takes.size() + 1);
    auto data = std::make_unique<AnimationBMTakeData>();
    AnimationBMTakeData* added = data.get();
    // Loading id 5 twice leaves two objects in takes, with the map naming the second; pointers to
    // the first stay valid.
    entries[id] = added;
    takes.push_back(std::move(data));
    return added;
}

bool AnimationSetBM::Load(std::int32_t id, const std::string& name) {
    IBM* adapter = Adapter();
    std::shared_ptr<IBMBinary> binary = adapter ? adapter->LoadBinary(name) : nullptr;
    if (!binary) return false;
    Append(id)->binary = std::move(binary);
    return true;
}

bool AnimationSetBM::LoadBackground(std::int32_t id, const std::string& name,
                                    Sqrat::Object callback) {
    AnimationBMTakeData* data = Append(id);
    ISystem* owner = Services();
    if (!owner) return false;
    std::shared_ptr<AnimationSetBM> keep = shared_from_this();
    // May be null, in which case the worker reports failure.
    std::shared_ptr<IBM> adapter = owner->GetBM();
    owner->RunAsync(
        [keep, data, adapter, name, owner]() -> bool {
            std::shared_ptr<IBMBinary> binary = adapter ? adapter->LoadBinary(name) : nullptr;
            if (!binary) return false;
            // Queued before the System queues the completion, so the callback sees it. The take
            // data lives as long as the set, which the task keeps.
            ConnectOneShotTask(owner->GetUpdateSignal(),
                               [keep, data, binary] { data->binary = binary; });
            return true;
        },
        std::move(callback));
    return true;
}

} // namespace Tarn
