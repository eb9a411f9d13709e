// The process-wide System instance and the lookup of the System bound to a VM.
#include "engine/system/ISystem.h"

#include "sqrat/ServiceList.h"

#include <utility>

namespace Tarn {

namespace {
std::shared_ptr<ISystem>& InstanceSlot() {
    static std::shared_ptr<ISystem> instance;
    return instance;
}
} // namespace

std::shared_ptr<ISystem>& ISystem::SetInstance(std::shared_ptr<ISystem> system) {
    std::shared_ptr<ISystem>& instance = InstanceSlot();
    // The previous System goes after the slot holds the new one, so its destructor never sees
    // a half-replaced slot.
    std::shared_ptr<ISystem> previous = std::exchange(instance, std::move(system));
    previous.reset();
    return instance;
}

ISystem* ISystem::GetInstance() {
    return InstanceSlot().get();
}

ISystem::~ISystem() = default;

ISystem* FindSystem(HSQUIRRELVM vm) {
    return static_cast<ISystem*>(Sqrat::FindService(vm, typeid(ISystem)));
}

} // namespace Tarn
