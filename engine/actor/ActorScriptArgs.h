#pragma once
// Argument reading shared by the actor module's natives. The typed forms convert as the actor
// classes promise (a float takes an integer, a float or a bool; an int also truncates a float;
// a bool takes any value's truth) and raise the binding layer's type error otherwise.
#include "engine/script/ScriptArgs.h"
#include "sqrat/ClassType.h"
#include "sqrat/Exception.h"

#include <cstdint>

namespace Tarn::ActorArgs {

// The bound object at idx, or null for anything else (a missing argument included).
template <class T> T* InstanceOf(HSQUIRRELVM v, SQInteger idx) {
    if (sq_gettop(v) < idx || sq_gettype(v, idx) != OT_INSTANCE) return nullptr;
    try {
        return Sqrat::ClassType<T>::Get(v, idx, false);
    } catch (const Sqrat::Exception&) {
        return nullptr;
    }
}

// A float argument: an integer, a float or a bool.
inline bool ArgFloat(HSQUIRRELVM v, SQInteger idx, float& out) {
    if (sq_gettop(v) < idx) return false;
    const SQObjectType t = sq_gettype(v, idx);
    if (t == OT_BOOL) {
        out = ScriptArgs::ArgTruth(v, idx) ? 1.0f : 0.0f;
        return true;
    }
    SQFloat f = 0;
    if ((t != OT_INTEGER && t != OT_FLOAT) || SQ_FAILED(sq_getfloat(v, idx, &f))) return false;
    out = f;
    return true;
}

inline float Float(HSQUIRRELVM v, SQInteger idx) {
    float f = 0;
    if (!ArgFloat(v, idx, f)) throw Sqrat::Exception(Sqrat::TypeError(v, idx, "float"));
    return f;
}

inline std::int32_t Int(HSQUIRRELVM v, SQInteger idx) {
    switch (sq_gettop(v) < idx ? OT_NULL : sq_gettype(v, idx)) {
    case OT_BOOL: return ScriptArgs::ArgTruth(v, idx) ? 1 : 0;
    case OT_INTEGER: {
        SQInteger i = 0;
        sq_getinteger(v, idx, &i);
        return std::int32_t(i);
    }
    case OT_FLOAT: {
        SQFloat f = 0;
        sq_getfloat(v, idx, &f);
        // Truncated toward zero; values beyond the range saturate instead of being undefined.
        if (!(f > -2147483648.0f)) return f != f ? 0 : INT32_MIN;
        if (f >= 2147483648.0f) return INT32_MAX;
        return std::int32_t(f);
    }
    default: throw Sqrat::Exception(Sqrat::TypeError(v, idx, "integer"));
    }
}

inline bool Bool(HSQUIRRELVM v, SQInteger idx) {
    return ScriptArgs::ArgTruth(v, idx);
}

// The binding layer's parameter-count error unless the call has `arguments` besides `this`.
inline void CheckCount(HSQUIRRELVM v, SQInteger arguments) {
    if (!ScriptArgs::CountIs(v, arguments)) throw Sqrat::Exception("wrong number of parameters");
}

// `this` of a method of T; the binding layer's type error otherwise.
template <class T> T& Self(HSQUIRRELVM v) {
    return *Sqrat::ClassType<T>::Get(v, 1, false);
}

} // namespace Tarn::ActorArgs
