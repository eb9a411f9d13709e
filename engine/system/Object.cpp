#include "engine/system/Object.h"

#include "engine/system/ISystem.h"
#include "sqrat/Exception.h"

namespace Tarn {

Object::Object(HSQUIRRELVM vm) : system(FindSystem(vm)) {
    if (system) systemRef_ = system->SharedFromThis();
}

Object::~Object() = default;

ISystem* Object::LiveSystem() const {
    std::shared_ptr<ISystem> s = systemRef_.lock();
    // Shutdown unbinds the script table; the System then serves nothing to scripts.
    if (!s || s->GetScriptTable().IsNull()) return nullptr;
    return s.get();
}

ISystem& Object::RequireSystem() const {
    ISystem* s = LiveSystem();
    if (!s) throw Sqrat::Exception(kNoSystemText);
    return *s;
}

} // namespace Tarn
