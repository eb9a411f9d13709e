#pragma once
// The script class of a stored class, with what the document classes add to a plain binding:
// alias properties, which reach an int or float through a pointer the object holds (null:
// the property has no value and ignores assignments), and plain members, script slots that
// start null and that scripts assign on instances.
//
// The binding keeps its per-VM data in the VM itself (the class object in the registry table),
// so nothing has to be released for a VM when it closes.
#include "sqrat/sqrat.h"

#include <cstdint>
#include <string>
#include <type_traits>

namespace Mise::SqratEx {

namespace detail {
template <class T, class V> SQInteger AliasGet(HSQUIRRELVM vm) {
    using Pointer = V* T::*;
    Pointer pointer = Sqrat::detail::ReadFreeData<Pointer>(vm, sq_gettop(vm));
    return Sqrat::detail::Guard(vm, [&] {
        T* self = Sqrat::detail::MethodSelf<T>(vm);
        V* target = self->*pointer;
        if (!target) return SQInteger(0);
        Sqrat::PushVar(vm, *target);
        return SQInteger(1);
    });
}

template <class T, class V> SQInteger AliasSet(HSQUIRRELVM vm) {
    using Pointer = V* T::*;
    if (sq_gettop(vm) != 3) return Sqrat::detail::WrongCount(vm);
    Pointer pointer = Sqrat::detail::ReadFreeData<Pointer>(vm, 3);
    return Sqrat::detail::Guard(vm, [&] {
        T* self = Sqrat::detail::MethodSelf<T>(vm);
        V value = Sqrat::Var<V>(vm, 2).value;
        if (V* target = self->*pointer) *target = value;
        return SQInteger(0);
    });
}
} // namespace detail

template <class T, class A = Sqrat::DefaultAllocator<T>>
class FlexibleClass : public Sqrat::Class<T, A> {
public:
    FlexibleClass(HSQUIRRELVM vm, const std::string& className)
        : Sqrat::Class<T, A>(vm, className) {}

    // name reads and writes *(object->*pointer); V is int32_t or float.
    template <class V, class C>
    FlexibleClass& AliasProp(const SQChar* name, V* C::*pointer, const char* text = nullptr) {
        static_assert(std::is_same_v<V, std::int32_t> || std::is_same_v<V, float>,
                      "alias properties are int or float");
        static_assert(std::is_base_of_v<C, T>, "the pointer belongs to another class");
        V* T::*own = pointer;
        AddAccessor("__getTable", name, &detail::AliasGet<T, V>, own);
        AddAccessor("__setTable", name, &detail::AliasSet<T, V>, own);
        Sqrat::Describe(this->GetObject(), name, Sqrat::detail::ValueNote<V>(text));
        return *this;
    }

    // A slot of every instance, null until a script assigns it.
    FlexibleClass& Member(const SQChar* name, const char* text = nullptr) {
        HSQUIRRELVM vm = this->GetVM();
        Sqrat::detail::NewSlot(vm, this->GetObject(), name, false, [&] { sq_pushnull(vm); });
        Sqrat::Describe(this->GetObject(), name, text);
        return *this;
    }

private:
    template <class Data>
    void AddAccessor(const SQChar* table, const SQChar* name, SQFUNCTION fn, const Data& data) {
        HSQUIRRELVM vm = this->GetVM();
        Sqrat::Object accessors = this->GetSlot(table);
        if (accessors.GetType() != OT_TABLE) return;
        SQInteger top = sq_gettop(vm);
        sq_pushobject(vm, accessors.GetObject());
        sq_pushstring(vm, name, -1);
        Sqrat::detail::PushNative(vm, fn, data, name);
        sq_rawset(vm, -3);
        sq_settop(vm, top);
    }
};

} // namespace Mise::SqratEx
