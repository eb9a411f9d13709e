// Conversions between C++ values and VM values. Var<T>(vm, idx).value reads a stack slot and
// throws Exception when the slot does not convert; PushVar(vm, v) pushes a value.
// Numbers convert both ways between integer and float (floats truncate), a bool takes any value,
// instances of bound classes are found through their type tag and accept derived instances.
#pragma once

#include "sqrat/ClassType.h"
#include "sqrat/Object.h"

#include <string>
#include <type_traits>

namespace Sqrat {

// Instances of bound classes. The value refers to the script-owned object.
template <class T, class Enable = void> struct Var {
    static_assert(std::is_class_v<T>, "no conversion for this type");
    T& value;
    Var(HSQUIRRELVM vm, SQInteger idx) : value(*ClassType<T>::Get(vm, idx, false)) {}
    static void push(HSQUIRRELVM vm, const T& v) { ClassType<T>::PushCopy(vm, v); }
};

template <class T> struct Var<T&> : Var<T> { using Var<T>::Var; };
template <class T> struct Var<const T&> : Var<T> { using Var<T>::Var; };

template <class T> struct Var<T*, std::enable_if_t<std::is_class_v<T>>> {
    T* value;
    Var(HSQUIRRELVM vm, SQInteger idx)
        : value(ClassType<std::remove_const_t<T>>::Get(vm, idx, true)) {}
    static void push(HSQUIRRELVM vm, T* v) {
        ClassType<std::remove_const_t<T>>::PushPointer(vm, const_cast<std::remove_const_t<T>*>(v));
    }
};

namespace detail {
// An integer or float slot as T; integral types take a float through SQInteger (truncated).
template <class T> T ReadNumber(HSQUIRRELVM vm, SQInteger idx, const char* expected) {
    switch (sq_gettype(vm, idx)) {
    case OT_INTEGER: {
        SQInteger i = 0;
        sq_getinteger(vm, idx, &i);
        return static_cast<T>(i);
    }
    case OT_FLOAT: {
        SQFloat f = 0;
        sq_getfloat(vm, idx, &f);
        if constexpr (std::is_integral_v<T>)
            return static_cast<T>(static_cast<SQInteger>(f));
        else
            return static_cast<T>(f);
    }
    default:
        throw Exception(TypeError(vm, idx, expected));
    }
}
} // namespace detail

template <class T>
struct Var<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    T value;
    Var(HSQUIRRELVM vm, SQInteger idx) : value(detail::ReadNumber<T>(vm, idx, "integer")) {}
    static void push(HSQUIRRELVM vm, T v) { sq_pushinteger(vm, static_cast<SQInteger>(v)); }
};

template <class T> struct Var<T, std::enable_if_t<std::is_enum_v<T>>> {
    T value;
    Var(HSQUIRRELVM vm, SQInteger idx) : value(static_cast<T>(Var<SQInteger>(vm, idx).value)) {}
    static void push(HSQUIRRELVM vm, T v) { sq_pushinteger(vm, static_cast<SQInteger>(v)); }
};

template <class T> struct Var<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    T value;
    Var(HSQUIRRELVM vm, SQInteger idx) : value(detail::ReadNumber<T>(vm, idx, "float")) {}
    static void push(HSQUIRRELVM vm, T v) { sq_pushfloat(vm, static_cast<SQFloat>(v)); }
};

template <> struct Var<bool> {
    bool value;
    Var(HSQUIRRELVM vm, SQInteger idx) {
        SQBool b = SQFalse;
        sq_tobool(vm, idx, &b);
        value = b != SQFalse;
    }
    static void push(HSQUIRRELVM vm, bool v) { sq_pushbool(vm, v ? SQTrue : SQFalse); }
};

template <> struct Var<std::string> {
    std::string value;
    Var(HSQUIRRELVM vm, SQInteger idx) {
        const SQChar* s = nullptr;
        if (sq_gettype(vm, idx) != OT_STRING || SQ_FAILED(sq_getstring(vm, idx, &s)))
            throw Exception(TypeError(vm, idx, "string"));
        value.assign(s, static_cast<size_t>(sq_getsize(vm, idx)));
    }
    static void push(HSQUIRRELVM vm, const std::string& v) {
        sq_pushstring(vm, v.data(), static_cast<SQInteger>(v.size()));
    }
};

// Points into the VM's string, valid while the value stays on the stack (a call's arguments).
template <> struct Var<const SQChar*> {
    const SQChar* value = nullptr;
    Var(HSQUIRRELVM vm, SQInteger idx) {
        if (sq_gettype(vm, idx) == OT_NULL) return;
        if (sq_gettype(vm, idx) != OT_STRING || SQ_FAILED(sq_getstring(vm, idx, &value)))
            throw Exception(TypeError(vm, idx, "string"));
    }
    static void push(HSQUIRRELVM vm, const SQChar* v) {
        if (v)
            sq_pushstring(vm, v, -1);
        else
            sq_pushnull(vm);
    }
};
template <> struct Var<SQChar*> : Var<const SQChar*> { using Var<const SQChar*>::Var; };

template <> struct Var<std::nullptr_t> {
    std::nullptr_t value = nullptr;
    Var(HSQUIRRELVM, SQInteger) {}
    static void push(HSQUIRRELVM vm, std::nullptr_t) { sq_pushnull(vm); }
};

template <> struct Var<Object> {
    Object value;
    Var(HSQUIRRELVM vm, SQInteger idx) : value(Object::FromStack(vm, idx)) {}
    static void push(HSQUIRRELVM vm, const Object& v) {
        if (v.GetVM())
            sq_pushobject(vm, v.GetObject());
        else
            sq_pushnull(vm);
    }
};

// Raw handles kept by engine code; no reference is taken.
template <> struct Var<HSQOBJECT> {
    HSQOBJECT value;
    Var(HSQUIRRELVM vm, SQInteger idx) { sq_getstackobj(vm, idx, &value); }
    static void push(HSQUIRRELVM vm, const HSQOBJECT& v) { sq_pushobject(vm, v); }
};

template <class T> void PushVar(HSQUIRRELVM vm, const T& v) {
    Var<T>::push(vm, v);
}
template <class T> void PushVar(HSQUIRRELVM vm, T* v) {
    Var<T*>::push(vm, v);
}
inline void PushVar(HSQUIRRELVM vm, const SQChar* v) {
    Var<const SQChar*>::push(vm, v);
}
inline void PushVar(HSQUIRRELVM vm, SQChar* v) {
    Var<const SQChar*>::push(vm, v);
}

// The value on top of the stack converted to T; the stack goes back to `top` either way.
template <class T> T PopVar(HSQUIRRELVM vm, SQInteger top) {
    try {
        T r = Var<T>(vm, -1).value;
        sq_settop(vm, top);
        return r;
    } catch (...) {
        sq_settop(vm, top);
        throw;
    }
}

template <class T> T Object::Cast() const {
    static_assert(!std::is_same_v<std::decay_t<T>, const SQChar*>,
                  "the string would outlive its stack slot; take std::string");
    if (!vm_) throw Exception("the object has no VM");
    SQInteger top = sq_gettop(vm_);
    sq_pushobject(vm_, obj_);
    return PopVar<T>(vm_, top);
}

} // namespace Sqrat
