// Natives that call bound C++ functions. The C++ callable travels as a userdata free variable of
// the native closure, which the VM places on the stack after the call's arguments.
#pragma once

#include "sqrat/Notes.h"
#include "sqrat/Var.h"

#include <cstring>
#include <exception>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Sqrat {
namespace detail {

template <class F> struct FnTraits;
template <class R, class... A> struct FnTraits<R (*)(A...)> {
    using Ret = R;
    using Args = std::tuple<A...>;
    static constexpr bool member = false;
    static constexpr int arity = sizeof...(A);
};
template <class R, class... A> struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <class R, class C, class... A> struct FnTraits<R (C::*)(A...)> {
    using Ret = R;
    using Args = std::tuple<A...>;
    using Class = C;
    static constexpr bool member = true;
    static constexpr int arity = sizeof...(A);
};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (C::*)(A...)> {};

// The note of a typed native over F: its parameters after the first `Skip` and its result.
template <class F, size_t Skip = 0> Note NoteOf(const char* text) {
    return Note{text, &ParamTypes<typename FnTraits<F>::Args, Skip>,
                &ResultType<typename FnTraits<F>::Ret>};
}
// The note of a property holding V.
template <class V> Note ValueNote(const char* text) {
    return Note{text, nullptr, &ResultType<V>};
}

template <class T>
inline constexpr bool kBoundClass =
    std::is_class_v<T> && !std::is_same_v<T, std::string> && !std::is_base_of_v<Object, T>;

// Pushes a call's result: references to bound objects are shared, anything else converted.
template <class R, class Call> SQInteger PushResult(HSQUIRRELVM vm, Call&& call) {
    if constexpr (std::is_void_v<R>) {
        call();
        return 0;
    } else if constexpr (std::is_lvalue_reference_v<R> && kBoundClass<std::remove_cvref_t<R>>) {
        R r = call();
        Var<std::remove_cvref_t<R>*>::push(vm, &r);
        return 1;
    } else {
        PushVar(vm, call());
        return 1;
    }
}

// Reads the arguments left to right from slot `first` and hands them to `invoke`.
template <class R, class... A, size_t... I, class Invoke>
SQInteger CallWithArgs(HSQUIRRELVM vm, SQInteger first, std::tuple<A...>*,
                       std::index_sequence<I...>, Invoke&& invoke) {
    [[maybe_unused]] std::tuple<Var<A>...> args{Var<A>(vm, first + static_cast<SQInteger>(I))...};
    return PushResult<R>(
        vm, [&]() -> decltype(auto) { return invoke(static_cast<A>(std::get<I>(args).value)...); });
}

template <class Data> Data ReadFreeData(HSQUIRRELVM vm, SQInteger idx) {
    SQUserPointer p = nullptr;
    sq_getuserdata(vm, idx, &p, nullptr);
    Data d;
    std::memcpy(static_cast<void*>(&d), p, sizeof(Data));
    return d;
}

template <class Data>
void PushNative(HSQUIRRELVM vm, SQFUNCTION f, const Data& data, const SQChar* name) {
    static_assert(std::is_trivially_copyable_v<Data>);
    void* p = sq_newuserdata(vm, sizeof(Data));
    std::memcpy(p, static_cast<const void*>(&data), sizeof(Data));
    sq_newclosure(vm, f, 1);
    if (name) sq_setnativeclosurename(vm, -1, name);
}

// The work of a property accessor done in the frame of the class's _get or _set native, which
// holds the instance at 1 and the value being set at valueIdx: what a call of the accessor's
// closure would do, without that call. `data` is the accessor's free data.
using DirectAccessor = SQInteger (*)(HSQUIRRELVM vm, const void* data, SQInteger valueIdx);

// Its address tags the free data of accessors that carry a DirectAccessor after their data.
inline const char kDirectAccessorTag = 0;

// Pushes an accessor closure as PushNative does; its free data carries `direct` besides.
template <class Data>
void PushAccessor(HSQUIRRELVM vm, SQFUNCTION f, const Data& data, const SQChar* name,
                  DirectAccessor direct) {
    static_assert(std::is_trivially_copyable_v<Data>);
    auto* p = static_cast<unsigned char*>(sq_newuserdata(vm, sizeof(Data) + sizeof direct));
    std::memcpy(p, static_cast<const void*>(&data), sizeof(Data));
    std::memcpy(p + sizeof(Data), &direct, sizeof direct);
    sq_settypetag(vm, -1, const_cast<char*>(&kDirectAccessorTag));
    sq_newclosure(vm, f, 1);
    if (name) sq_setnativeclosurename(vm, -1, name);
}

// A DirectAccessor that hands the accessor's data to Body.
template <class Data, SQInteger (*Body)(HSQUIRRELVM, Data, SQInteger)>
SQInteger Direct(HSQUIRRELVM vm, const void* data, SQInteger valueIdx) {
    Data d;
    std::memcpy(static_cast<void*>(&d), data, sizeof(Data));
    return Body(vm, d, valueIdx);
}

inline SQInteger WrongCount(HSQUIRRELVM vm) {
    return sq_throwerror(vm, "wrong number of parameters");
}

// Runs a native body, turning C++ exceptions into script errors with their text.
template <class Body> SQInteger Guard(HSQUIRRELVM vm, Body&& body) {
    return Guarded(body, [vm](const char* text) { return sq_throwerror(vm, text); });
}

// `this` of every method of a bound class T: a constructed instance of T (or of a class derived
// from it). Null, any other value, or an instance whose constructor never ran raises the type
// error, so no method ever runs on no object.
template <class T> T* MethodSelf(HSQUIRRELVM vm) {
    return ClassType<T>::Get(vm, 1, false);
}

// `this` of every constructor of a bound class T, and of `_cloned`, which builds the object of a
// fresh clone: an instance of T that holds no object yet. A second object built over the first
// would leave the first alive and unowned (a server would keep its port and threads) and lose
// the state the instance had.
template <class T> void ConstructorSelf(HSQUIRRELVM vm) {
    SQUserPointer up = nullptr;
    if (sq_gettype(vm, 1) != OT_INSTANCE ||
        SQ_FAILED(sq_getinstanceup(vm, 1, &up, ClassType<T>::Tag()))) {
        sq_reseterror(vm);
        throw Exception(TypeError(vm, 1, ClassType<T>::Info().name.c_str()));
    }
    if (up)
        throw Exception("the " + ClassType<T>::Info().name + " instance is already constructed");
}

// What a native written against the VM's API checks before it runs.
struct NoCheck {
    static void Check(HSQUIRRELVM) {}
};
template <class T> struct MethodCheck {
    static void Check(HSQUIRRELVM vm) { MethodSelf<T>(vm); }
};
template <class T> struct ConstructorCheck {
    static void Check(HSQUIRRELVM vm) { ConstructorSelf<T>(vm); }
};

// A native written against the VM's API directly: its function travels as the closure's last
// free variable, taken off the stack again before the call, so the function sees its arguments
// (and any free variables of its own) as it would unguarded.
template <class Checked = NoCheck> SQInteger GuardedRawNative(HSQUIRRELVM vm) {
    SQFUNCTION fn = ReadFreeData<SQFUNCTION>(vm, sq_gettop(vm));
    sq_poptop(vm);
    return Guard(vm, [&] {
        Checked::Check(vm);
        return fn(vm);
    });
}

// Pushes a closure over fn through GuardedRawNative<Checked>, taking the closure's own free
// variables (freeVars of them) from the top of the stack.
template <class Checked>
void PushRawNative(HSQUIRRELVM vm, SQFUNCTION fn, SQInteger freeVars, const SQChar* name) {
    void* p = sq_newuserdata(vm, sizeof fn);
    std::memcpy(p, &fn, sizeof fn);
    sq_newclosure(vm, &GuardedRawNative<Checked>, freeVars + 1);
    if (name) sq_setnativeclosurename(vm, -1, name);
}

// Free function with its arguments from `first` on.
template <class Fn> SQInteger GlobalCall(HSQUIRRELVM vm, Fn fn, SQInteger first) {
    using Tr = FnTraits<Fn>;
    return Guard(vm, [&] {
        return CallWithArgs<typename Tr::Ret>(
            vm, first, static_cast<typename Tr::Args*>(nullptr),
            std::make_index_sequence<Tr::arity>{},
            [&](auto&&... a) -> decltype(auto) { return fn(std::forward<decltype(a)>(a)...); });
    });
}

// Free function; arguments start at `First` (2 ignores `this`, 1 passes it as first argument).
template <class Fn, int First> SQInteger GlobalNative(HSQUIRRELVM vm) {
    SQInteger top = sq_gettop(vm);
    if (top - 1 - (First - 1) != FnTraits<Fn>::arity) return WrongCount(vm);
    return GlobalCall(vm, ReadFreeData<Fn>(vm, top), First);
}

// Free function of a method of the bound class C: the instance at 1 is its first argument.
template <class C, class Fn> SQInteger GlobalMethodNative(HSQUIRRELVM vm) {
    SQInteger top = sq_gettop(vm);
    if (top - 1 != FnTraits<Fn>::arity) return WrongCount(vm);
    return Guard(vm, [&] {
        MethodSelf<C>(vm);
        return GlobalCall(vm, ReadFreeData<Fn>(vm, top), 1);
    });
}

// Member function of the bound class C (or of a base of it) called on the instance at 1, with
// its arguments from `first` on.
template <class C, class Fn> SQInteger MemberCall(HSQUIRRELVM vm, Fn fn, SQInteger first) {
    using Tr = FnTraits<Fn>;
    return Guard(vm, [&] {
        C* self = MethodSelf<C>(vm);
        return CallWithArgs<typename Tr::Ret>(
            vm, first, static_cast<typename Tr::Args*>(nullptr),
            std::make_index_sequence<Tr::arity>{}, [&](auto&&... a) -> decltype(auto) {
                return (self->*fn)(std::forward<decltype(a)>(a)...);
            });
    });
}

template <class C, class Fn> SQInteger MemberNative(HSQUIRRELVM vm) {
    SQInteger top = sq_gettop(vm);
    if (top - 2 != FnTraits<Fn>::arity) return WrongCount(vm);
    return MemberCall<C>(vm, ReadFreeData<Fn>(vm, top), 2);
}

template <class C, class V> SQInteger VarGet(HSQUIRRELVM vm, V C::*mp, SQInteger) {
    return Guard(vm, [&] {
        C* self = MethodSelf<C>(vm);
        if constexpr (kBoundClass<V>)
            Var<V*>::push(vm, &(self->*mp));
        else
            PushVar(vm, self->*mp);
        return SQInteger(1);
    });
}

template <class C, class V> SQInteger VarGetNative(HSQUIRRELVM vm) {
    return VarGet<C, V>(vm, ReadFreeData<V C::*>(vm, sq_gettop(vm)), 0);
}

template <class C, class V> SQInteger VarSet(HSQUIRRELVM vm, V C::*mp, SQInteger valueIdx) {
    return Guard(vm, [&] {
        C* self = MethodSelf<C>(vm);
        self->*mp = Var<V>(vm, valueIdx).value;
        return SQInteger(0);
    });
}

template <class C, class V> SQInteger VarSetNative(HSQUIRRELVM vm) {
    if (sq_gettop(vm) != 3) return WrongCount(vm);
    return VarSet<C, V>(vm, ReadFreeData<V C::*>(vm, 3), 2);
}

// Picks the overload whose parameter count matches; the table of overloads by count is the
// closure's free variable.
inline SQInteger OverloadDispatch(HSQUIRRELVM vm) {
    SQInteger top = sq_gettop(vm);
    SQInteger nargs = top - 2;
    sq_pushinteger(vm, nargs);
    if (SQ_FAILED(sq_rawget(vm, top))) {
        sq_reseterror(vm);
        return WrongCount(vm);
    }
    for (SQInteger i = 1; i < top; ++i)
        sq_push(vm, i);
    if (SQ_FAILED(sq_call(vm, top - 1, SQTrue, SQFalse))) return SQ_ERROR;
    return 1;
}

// Property access on instances: the free variable is the table of accessor closures by name,
// whose delegate holds the base class's accessors. A missing name is thrown as null, which the VM
// reads as "not found" and answers with its default delegate or its own error.
inline SQInteger NoSuchIndex(HSQUIRRELVM vm) {
    sq_pushnull(vm);
    return sq_throwobject(vm);
}

// Pushes the accessor stored under the key at `keyIdx` in the accessor table at `tableIdx` or
// in the base classes' tables it delegates to. A plain get would also search the tables' default
// delegate and take `tostring`, `len` and the like for property accessors.
inline bool FindAccessor(HSQUIRRELVM vm, SQInteger tableIdx, SQInteger keyIdx) {
    sq_push(vm, tableIdx);
    for (int depth = 0; depth < 256 && sq_gettype(vm, -1) == OT_TABLE; ++depth) {
        sq_push(vm, keyIdx);
        if (SQ_SUCCEEDED(sq_rawget(vm, -2))) {
            sq_remove(vm, -2);
            return true;
        }
        sq_reseterror(vm);
        sq_getdelegate(vm, -1);
        sq_remove(vm, -2);
    }
    sq_pop(vm, 1);
    return false;
}

// The DirectAccessor of the accessor closure at the top of the stack, with its data; null for
// an accessor made elsewhere, which is called as a closure.
inline DirectAccessor FindDirect(HSQUIRRELVM vm, SQUserPointer& data) {
    if (sq_gettype(vm, -1) != OT_NATIVECLOSURE || !sq_getfreevariable(vm, -1, 0)) return nullptr;
    SQUserPointer tag = nullptr;
    DirectAccessor direct = nullptr;
    if (sq_gettype(vm, -1) == OT_USERDATA && SQ_SUCCEEDED(sq_getuserdata(vm, -1, &data, &tag)) &&
        tag == &kDirectAccessorTag) {
        std::memcpy(&direct, static_cast<unsigned char*>(data) + sq_getsize(vm, -1) - sizeof direct,
                    sizeof direct);
    }
    // the closure, held by the accessor table, keeps the data alive
    sq_poptop(vm);
    return direct;
}

inline SQInteger PropGet(HSQUIRRELVM vm) {
    if (sq_gettop(vm) != 3) return WrongCount(vm);
    if (!FindAccessor(vm, 3, 2)) return NoSuchIndex(vm);
    SQUserPointer data;
    if (DirectAccessor direct = FindDirect(vm, data)) return direct(vm, data, 0);
    sq_push(vm, 1);
    if (SQ_FAILED(sq_call(vm, 1, SQTrue, SQFalse))) return SQ_ERROR;
    return 1;
}

inline SQInteger PropSet(HSQUIRRELVM vm) {
    if (sq_gettop(vm) != 4) return WrongCount(vm);
    if (!FindAccessor(vm, 4, 2)) return NoSuchIndex(vm);
    SQUserPointer data;
    if (DirectAccessor direct = FindDirect(vm, data)) return direct(vm, data, 3);
    sq_push(vm, 1);
    sq_push(vm, 3);
    if (SQ_FAILED(sq_call(vm, 2, SQFalse, SQFalse))) return SQ_ERROR;
    return 0;
}

// container[name] = value pushed by `pushValue`, as a static member when the container is a class.
template <class PushValue>
void NewSlot(HSQUIRRELVM vm, const HSQOBJECT& container, const SQChar* name, bool isStatic,
             PushValue&& pushValue) {
    SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, container);
    sq_pushstring(vm, name, -1);
    pushValue();
    if (SQ_FAILED(sq_newslot(vm, -3, isStatic ? SQTrue : SQFalse))) {
        // A class with instances refuses new fields, and no class can be assigned to; an
        // existing member may still be replaced through the static form such a class accepts.
        sq_reseterror(vm);
        sq_settop(vm, top);
        sq_pushobject(vm, container);
        sq_pushstring(vm, name, -1);
        if (SQ_SUCCEEDED(sq_rawget(vm, -2))) {
            sq_pop(vm, 1);
            sq_pushstring(vm, name, -1);
            pushValue();
            if (SQ_FAILED(sq_newslot(vm, -3, SQTrue))) sq_reseterror(vm);
        } else {
            sq_reseterror(vm);
        }
    }
    sq_settop(vm, top);
}

// Adds one overload of `name` taking `nargs` parameters; `ownerKey` keeps a derived class's
// overloads apart from the ones it inherited.
template <class PushClosure>
void NewOverload(HSQUIRRELVM vm, const HSQOBJECT& container, const SQChar* name,
                 const std::string& ownerKey, SQInteger nargs, PushClosure&& pushClosure) {
    SQInteger top = sq_gettop(vm);
    std::string key = "__overload_" + ownerKey + "_" + name;
    sq_pushobject(vm, container);
    sq_pushstring(vm, key.c_str(), -1);
    bool found = SQ_SUCCEEDED(sq_rawget(vm, -2)) && sq_gettype(vm, -1) == OT_TABLE;
    if (!found) {
        sq_reseterror(vm);
        sq_settop(vm, top);
        sq_newtable(vm);
        HSQOBJECT table;
        sq_getstackobj(vm, -1, &table);
        NewSlot(vm, container, key.c_str(), true, [&] { sq_pushobject(vm, table); });
        NewSlot(vm, container, name, false, [&] {
            sq_pushobject(vm, table);
            sq_newclosure(vm, OverloadDispatch, 1);
            sq_setnativeclosurename(vm, -1, name);
        });
    }
    sq_pushinteger(vm, nargs);
    pushClosure();
    sq_rawset(vm, -3);
    sq_settop(vm, top);
}

} // namespace detail

// Pushes a native closure over fn that turns C++ exceptions into script errors, taking the
// closure's own free variables (freeVars of them) from the top of the stack.
inline void NewGuardedNative(HSQUIRRELVM vm, SQFUNCTION fn, SQInteger freeVars = 0,
                             const SQChar* name = nullptr) {
    detail::PushRawNative<detail::NoCheck>(vm, fn, freeVars, name);
}

// The same for a method or property accessor of the bound class T: the call is refused unless
// `this` is a constructed instance of T.
template <class T>
void NewGuardedMethod(HSQUIRRELVM vm, SQFUNCTION fn, SQInteger freeVars = 0,
                      const SQChar* name = nullptr) {
    detail::PushRawNative<detail::MethodCheck<T>>(vm, fn, freeVars, name);
}

} // namespace Sqrat
