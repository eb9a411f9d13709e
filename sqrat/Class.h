// Script classes for C++ classes. Registration finds the VM's class object for T when it ran
// before and binds into it again, so each VM holds one class object per C++ class.
#pragma once

#include "sqrat/Allocator.h"
#include "sqrat/Table.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace Sqrat {

template <class T, class A = DefaultAllocator<T>> class Class : public Object {
public:
    explicit Class(HSQUIRRELVM vm = DefaultVM::Get(), const std::string& className = "") {
        Init(vm, className, [](HSQUIRRELVM) { return false; });
    }

    // What the class is, for the script reference.
    Class& Doc(const char* text) {
        Describe(obj_, "", text);
        return *this;
    }

    // Constructor from scripts taking Args; several counts may be bound, one per count.
    template <class... Args> Class& Ctor(const char* text = nullptr) {
        static_assert(!AllocatorBuildsFromVM<A>,
                      "the allocator builds the object from the VM, whatever the arguments");
        static_assert(AllocatorCanNew<A, T, Args...>,
                      "the allocator cannot construct with these arguments");
        detail::NewOverload(vm_, obj_, "constructor", OwnerKey(), sizeof...(Args),
                            [&] { sq_newclosure(vm_, &CtorNative<Args...>, 0); });
        Describe(
            obj_, "constructor",
            Note{text ? text : kNewInstance, &detail::ParamTypes<std::tuple<Args...>>, nullptr});
        return *this;
    }

    // Member function of T (or of a base of T).
    template <class F> Class& Func(const SQChar* name, F fn, const char* text = nullptr) {
        detail::NewSlot(vm_, obj_, name, false, [&] { PushMethod(name, fn); });
        Describe(obj_, name, detail::NoteOf<F>(text));
        return *this;
    }
    // Member or static functions sharing a name, told apart by their number of parameters.
    template <class F> Class& Overload(const SQChar* name, F fn, const char* text = nullptr) {
        detail::NewOverload(vm_, obj_, name, OwnerKey(), detail::FnTraits<F>::arity,
                            [&] { PushMethod(name, fn); });
        Describe(obj_, name, detail::NoteOf<F>(text));
        return *this;
    }
    // Free function called without the instance.
    template <class F> Class& StaticFunc(const SQChar* name, F fn, const char* text = nullptr) {
        detail::NewSlot(vm_, obj_, name, true,
                        [&] { detail::PushNative(vm_, &detail::GlobalNative<F, 2>, fn, name); });
        Describe(obj_, name, detail::NoteOf<F>(text));
        return *this;
    }
    // Free function receiving the instance as its first argument.
    template <class F> Class& GlobalFunc(const SQChar* name, F fn, const char* text = nullptr) {
        using First = std::tuple_element_t<0, typename detail::FnTraits<F>::Args>;
        static_assert(std::is_base_of_v<std::remove_cvref_t<std::remove_pointer_t<First>>, T>,
                      "the first parameter takes the instance");
        detail::NewSlot(vm_, obj_, name, false, [&] {
            detail::PushNative(vm_, &detail::GlobalMethodNative<T, F>, fn, name);
        });
        Describe(obj_, name, detail::NoteOf<F, 1>(text));
        return *this;
    }
    // Method through a native that reads its arguments from the stack itself, after `this` was
    // checked: a constructed instance for a method (unless NativesCheckSelf), one that holds no
    // object yet for `constructor` and `_cloned`.
    Class& SquirrelFunc(const SQChar* name, SQFUNCTION fn, const char* text = nullptr) {
        const std::string_view member(name);
        const bool builds = member == "constructor" || member == "_cloned";
        detail::NewSlot(vm_, obj_, name, false, [&] {
            if (builds)
                detail::PushRawNative<detail::ConstructorCheck<T>>(vm_, fn, 0, name);
            else if (nativesCheckSelf_)
                NewGuardedNative(vm_, fn, 0, name);
            else
                NewGuardedMethod<T>(vm_, fn, 0, name);
        });
        Describe(obj_, name, text);
        return *this;
    }
    // From here on the natives given to SquirrelFunc check `this` themselves: for classes whose
    // methods answer a `this` that is not theirs with texts of their own. Each such native must
    // refuse anything but a constructed instance before it touches the object.
    Class& NativesCheckSelf() {
        nativesCheckSelf_ = true;
        return *this;
    }
    // Function of the class itself through a native that reads its arguments from the stack:
    // `this` is the class or any instance, as the caller has it.
    Class& SquirrelStaticFunc(const SQChar* name, SQFUNCTION fn, const char* text = nullptr) {
        detail::NewSlot(vm_, obj_, name, true, [&] { NewGuardedNative(vm_, fn, 0, name); });
        Describe(obj_, name, text);
        return *this;
    }
    // Property through natives that read the instance (and the value) from the stack themselves;
    // a null setter leaves the property read-only.
    Class& SquirrelProp(const SQChar* name, SQFUNCTION getter, SQFUNCTION setter,
                        const char* text = nullptr) {
        AddAccessor(getTable_, name, [&] { NewGuardedMethod<T>(vm_, getter, 0, name); });
        if (setter)
            AddAccessor(setTable_, name, [&] { NewGuardedMethod<T>(vm_, setter, 0, name); });
        Describe(obj_, name, text);
        return *this;
    }
    // Class-level value shared by every instance.
    template <class V>
    Class& SetStaticValue(const SQChar* name, const V& value, const char* text = nullptr) {
        detail::NewSlot(vm_, obj_, name, true, [&] { PushVar(vm_, value); });
        Describe(obj_, name, detail::ValueNote<V>(text));
        return *this;
    }

    // Data member read and written as a property.
    template <class C, class V>
    Class& Var(const SQChar* name, V C::*member, const char* text = nullptr) {
        Describe(obj_, name, detail::ValueNote<V>(text));
        AddAccessor(getTable_, name, [&] {
            detail::PushAccessor(vm_, &detail::VarGetNative<C, V>, member, name,
                                 &detail::Direct<V C::*, &detail::VarGet<C, V>>);
        });
        AddAccessor(setTable_, name, [&] {
            detail::PushAccessor(vm_, &detail::VarSetNative<C, V>, member, name,
                                 &detail::Direct<V C::*, &detail::VarSet<C, V>>);
        });
        return *this;
    }
    template <class C, class V>
    Class& ConstVar(const SQChar* name, V C::*member, const char* text = nullptr) {
        Describe(obj_, name, detail::ValueNote<V>(text));
        AddAccessor(getTable_, name, [&] {
            detail::PushAccessor(vm_, &detail::VarGetNative<C, V>, member, name,
                                 &detail::Direct<V C::*, &detail::VarGet<C, V>>);
        });
        return *this;
    }
    // Property through member functions: getter taking nothing, setter taking the value.
    template <class G, class S>
    Class& Prop(const SQChar* name, G getter, S setter, const char* text = nullptr) {
        static_assert(detail::FnTraits<G>::arity == 0 && detail::FnTraits<S>::arity == 1);
        Describe(obj_, name, detail::ValueNote<typename detail::FnTraits<G>::Ret>(text));
        AddAccessor(getTable_, name, [&] { PushPropAccessor(name, getter); });
        AddAccessor(setTable_, name, [&] { PushPropAccessor(name, setter); });
        return *this;
    }
    template <class G> Class& Prop(const SQChar* name, G getter, const char* text = nullptr) {
        static_assert(detail::FnTraits<G>::arity == 0);
        Describe(obj_, name, detail::ValueNote<typename detail::FnTraits<G>::Ret>(text));
        AddAccessor(getTable_, name, [&] { PushPropAccessor(name, getter); });
        return *this;
    }

protected:
    struct DeferInit {};
    explicit Class(DeferInit) {}

    template <class PushBase>
    void Init(HSQUIRRELVM vm, const std::string& className, PushBase&& pushBase) {
        vm_ = vm;
        ClassTypeInfo& info = ClassType<T>::Info();
        if (!className.empty()) info.name = className;
        if constexpr (AllocatorCanCopy<A, T>)
            info.copy = [](const void* v) -> SQUserPointer {
                return A::Copy(*static_cast<const T*>(v));
            };
        else
            info.copy = nullptr;
        info.release = &A::Delete;

        SQInteger top = sq_gettop(vm);
        if (ClassType<T>::PushClass(vm)) {
            sq_getstackobj(vm, -1, &obj_);
            AddRef();
            sq_settop(vm, top);
            FindTable("__getTable", getTable_);
            FindTable("__setTable", setTable_);
            return;
        }
        bool hasBase = pushBase(vm);
        if (SQ_FAILED(sq_newclass(vm, hasBase ? SQTrue : SQFalse))) {
            std::string err = LastErrorString(vm);
            sq_settop(vm, top);
            throw Exception(err);
        }
        sq_settypetag(vm, -1, ClassType<T>::Tag());
        sq_getstackobj(vm, -1, &obj_);
        AddRef();
        sq_pushregistrytable(vm);
        sq_pushuserpointer(vm, ClassType<T>::Tag());
        sq_pushobject(vm, obj_);
        sq_rawset(vm, -3);
        sq_settop(vm, top);

        // Accessor tables inherit the base's through their delegate.
        getTable_ = NewAccessorTable("__getTable");
        setTable_ = NewAccessorTable("__setTable");
        detail::NewSlot(vm, obj_, "_get", false, [&] {
            sq_pushobject(vm, getTable_.GetObject());
            sq_newclosure(vm, &detail::PropGet, 1);
        });
        detail::NewSlot(vm, obj_, "_set", false, [&] {
            sq_pushobject(vm, setTable_.GetObject());
            sq_newclosure(vm, &detail::PropSet, 1);
        });
        std::string typeName = info.name;
        detail::NewSlot(vm, obj_, "_typeof", false, [&] {
            sq_pushstring(vm, typeName.c_str(), -1);
            sq_newclosure(vm, &TypeOfNative, 1);
        });
        // Never inherit the base's constructor: it would build a base object.
        if constexpr (AllocatorBuildsFromVM<A>) {
            detail::NewSlot(vm, obj_, "constructor", false,
                            [&] { sq_newclosure(vm, &VMCtorNative, 0); });
            Describe(obj_, "constructor", Note{kNewInstance, &detail::ParamTypes<std::tuple<>>});
        } else if constexpr (AllocatorCanNew<A, T>) {
            Ctor<>();
        } else {
            detail::NewSlot(vm, obj_, "constructor", false,
                            [&] { sq_newclosure(vm, &NoCtorNative, 0); });
            Describe(obj_, "constructor", Note{kNoConstructor, &detail::ParamTypes<std::tuple<>>});
        }
    }

private:
    static constexpr const char* kNewInstance = "makes a new instance";
    static constexpr const char* kNoConstructor =
        "scripts cannot make one: the engine hands instances out";

    std::string OwnerKey() const {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%p", ClassType<T>::Tag());
        return buf;
    }

    template <class F> void PushMethod(const SQChar* name, F fn) {
        if constexpr (detail::FnTraits<F>::member)
            detail::PushNative(vm_, &detail::MemberNative<T, F>, fn, name);
        else
            detail::PushNative(vm_, &detail::GlobalNative<F, 2>, fn, name);
    }

    template <class F> void PushPropAccessor(const SQChar* name, F fn) {
        if constexpr (detail::FnTraits<F>::member)
            detail::PushAccessor(vm_, &detail::MemberNative<T, F>, fn, name,
                                 &detail::Direct<F, &detail::MemberCall<T, F>>);
        else
            detail::PushAccessor(vm_, &detail::GlobalNative<F, 2>, fn, name,
                                 &detail::Direct<F, &detail::GlobalCall<F>>);
    }

    template <class Push> void AddAccessor(Object& table, const SQChar* name, Push&& push) {
        if (table.IsNull()) return;
        SQInteger top = sq_gettop(vm_);
        sq_pushobject(vm_, table.GetObject());
        sq_pushstring(vm_, name, -1);
        push();
        sq_rawset(vm_, -3);
        sq_settop(vm_, top);
    }

    void FindTable(const SQChar* key, Object& out) {
        SQInteger top = sq_gettop(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushstring(vm_, key, -1);
        if (SQ_SUCCEEDED(sq_rawget(vm_, -2)) && sq_gettype(vm_, -1) == OT_TABLE)
            out = Object::FromStack(vm_, -1);
        else
            sq_reseterror(vm_);
        sq_settop(vm_, top);
    }

    Object NewAccessorTable(const SQChar* key) {
        SQInteger top = sq_gettop(vm_);
        Object inherited;
        FindTable(key, inherited);
        sq_newtable(vm_);
        if (!inherited.IsNull()) {
            sq_pushobject(vm_, inherited.GetObject());
            sq_setdelegate(vm_, -2);
        }
        Object table = Object::FromStack(vm_, -1);
        sq_settop(vm_, top);
        detail::NewSlot(vm_, obj_, key, true, [&] { sq_pushobject(vm_, table.GetObject()); });
        return table;
    }

    // Args of an empty pack read nothing from the VM.
    template <class... Args, size_t... I>
    static T* Construct([[maybe_unused]] HSQUIRRELVM vm, std::index_sequence<I...>) {
        [[maybe_unused]] std::tuple<Sqrat::Var<Args>...> args{
            Sqrat::Var<Args>(vm, 2 + static_cast<SQInteger>(I))...};
        return A::New(static_cast<Args>(std::get<I>(args).value)...);
    }

    // The instance at stack index 1 takes ownership of p, or p is freed.
    static SQInteger AttachToInstance(HSQUIRRELVM vm, T* p) {
        if (SQ_FAILED(sq_setinstanceup(vm, 1, p))) {
            A::Delete(p, sizeof(T));
            return SQ_ERROR;
        }
        sq_setreleasehook(vm, 1, &A::Delete);
        return 0;
    }

    template <class... Args> static SQInteger CtorNative(HSQUIRRELVM vm) {
        if (sq_gettop(vm) - 1 != static_cast<SQInteger>(sizeof...(Args)))
            return detail::WrongCount(vm);
        return detail::Guard(vm, [&] {
            detail::ConstructorSelf<T>(vm);
            return AttachToInstance(vm, Construct<Args...>(vm, std::index_sequence_for<Args...>{}));
        });
    }

    static SQInteger VMCtorNative(HSQUIRRELVM vm) {
        return detail::Guard(vm, [&] {
            detail::ConstructorSelf<T>(vm);
            return AttachToInstance(vm, A::New(vm));
        });
    }

    static SQInteger NoCtorNative(HSQUIRRELVM vm) {
        return sq_throwerror(
            vm, (std::string("cannot construct ") + ClassType<T>::Info().name).c_str());
    }

    static SQInteger TypeOfNative(HSQUIRRELVM vm) {
        sq_push(vm, -1);
        return 1;
    }

    Object getTable_;
    Object setTable_;
    bool nativesCheckSelf_ = false;
};

// Script class for T whose script base class is the one bound for B.
template <class T, class B, class A = DefaultAllocator<T>> class DerivedClass : public Class<T, A> {
public:
    explicit DerivedClass(HSQUIRRELVM vm = DefaultVM::Get(), const std::string& className = "")
        : Class<T, A>(typename Class<T, A>::DeferInit{}) {
        static_assert(std::is_base_of_v<B, T>);
        ClassTypeInfo& info = ClassType<T>::Info();
        info.base = &ClassType<B>::Info();
        info.toBase = [](void* p) -> void* { return static_cast<B*>(static_cast<T*>(p)); };
        this->Init(vm, className, [](HSQUIRRELVM v) {
            if (!ClassType<B>::PushClass(v))
                throw Exception(std::string("base class ") + ClassType<B>::Info().name +
                                " is not bound");
            return true;
        });
    }
};

} // namespace Sqrat
