// How a network node calls its script callbacks: only a closure is called, with the engine's
// script table as `this`, and a failing call counts as a false result.
#pragma once

#include "engine/system/ISystem.h"
#include "sqrat/Object.h"

#include <cstdint>

namespace Tarn {

inline bool HoldsClosure(const Sqrat::Object& f) {
    const SQObjectType t = f.GetType();
    return f.GetVM() && (t == OT_CLOSURE || t == OT_NATIVECLOSURE);
}

inline void PushArg(HSQUIRRELVM vm, std::uint32_t v) {
    sq_pushinteger(vm, static_cast<SQInteger>(v));
}
inline void PushArg(HSQUIRRELVM vm, bool v) {
    sq_pushbool(vm, v ? SQTrue : SQFalse);
}
inline void PushArg(HSQUIRRELVM vm, const HSQOBJECT& v) {
    sq_pushobject(vm, v);
}

// Calls a script callback with the engine's script table as `this`. Its errors go to the VM's
// error handler; the result's truth value, false when it failed.
template <class... Args>
bool CallScript(HSQUIRRELVM vm, ISystem* system, const Sqrat::Object& f, const Args&... args) {
    if (!vm || !HoldsClosure(f)) return false;
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, f.GetObject());
    if (system)
        sq_pushobject(vm, system->GetScriptTable().GetObject());
    else
        sq_pushroottable(vm);
    (PushArg(vm, args), ...);
    bool result = false;
    if (SQ_SUCCEEDED(sq_call(vm, 1 + sizeof...(Args), SQTrue, SQTrue))) {
        SQBool b = SQFalse;
        sq_tobool(vm, -1, &b);
        result = b != SQFalse;
    }
    sq_settop(vm, top);
    return result;
}

} // namespace Tarn
