// Tables: Table makes a new one, RootTable is the VM's root, TableBase wraps any table-like
// object (a class object too) and binds values and functions into it.
#pragma once

#include "sqrat/Binding.h"
#include "sqrat/Function.h"

#include <string>

namespace Sqrat {

// Binds C++ values, functions and script objects into a table-like VM object and reads them back.
// The binders that take a name let a lambda push the value for detail::NewSlot or NewOverload,
// then pass that name to Describe; they return the table so that calls chain. Reads use sq_get, so
// delegates apply. Table, RootTable and Array take their handle from the stack with TakeTop, and
// the Var specialisations carry these wrappers across native calls.
class TableBase : public Object {
public:
    TableBase() = default;
    explicit TableBase(const Object& o) : Object(o) {}
    TableBase(HSQOBJECT o, HSQUIRRELVM vm) : Object(o, vm) {}

    // Stores obj (a class, table, ...) under name.
    TableBase& Bind(const SQChar* name, const Object& obj, const char* text = nullptr) {
        detail::NewSlot(vm_, obj_, name, false, [&] { sq_pushobject(vm_, obj.GetObject()); });
        Describe(obj_, name, text);
        return *this;
    }

    template <class V>
    TableBase& SetValue(const SQChar* name, const V& value, const char* text = nullptr) {
        detail::NewSlot(vm_, obj_, name, false, [&] { PushVar(vm_, value); });
        Describe(obj_, name, detail::ValueNote<V>(text));
        return *this;
    }
    template <class V> TableBase& SetValue(SQInteger key, const V& value) {
        SQInteger top = sq_gettop(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushinteger(vm_, key);
        PushVar(vm_, value);
        // sq_newslot finds the table at -3, under key and value. A refused slot is not reported:
        // the error is cleared and the chain goes on.
        if (SQ_FAILED(sq_newslot(vm_, -3, SQFalse))) sq_reseterror(vm_);
        sq_settop(vm_, top);
        return *this;
    }
    // The script shares the object; C++ keeps ownership.
    template <class V>
    TableBase& SetInstance(const SQChar* name, V* p, const char* text = nullptr) {
        // With a pointer to a bound class this reaches ClassType::PushPointer, where SetValue on
        // the object itself would reach PushCopy.
        return SetValue(name, p, text);
    }

    template <class F> TableBase& Func(const SQChar* name, F fn, const char* text = nullptr) {
        detail::NewSlot(vm_, obj_, name, false,
                        [&] { detail::PushNative(vm_, &detail::GlobalNative<F, 2>, fn, name); });
        Describe(obj_, name, detail::NoteOf<F>(text));
        return *this;
    }
    // Several functions under one name, told apart by their number of parameters.
    template <class F> TableBase& Overload(const SQChar* name, F fn, const char* text = nullptr) {
        detail::NewOverload(vm_, obj_, name, "", detail::FnTraits<F>::arity, [&] {
            detail::PushNative(vm_, &detail::GlobalNative<F, 2>, fn, name);
        });
        Describe(obj_, name, detail::NoteOf<F>(text));
        return *this;
    }
    TableBase& SquirrelFunc(const SQChar* name, SQFUNCTION fn, const char* text = nullptr) {
        detail::NewSlot(vm_, obj_, name, false, [&] { NewGuardedNative(vm_, fn, 0, name); });
        // A raw SQFUNCTION reads its own arguments off the stack, so the note has no types to add
        // to the text.
        Describe(obj_, name, text);
        return *this;
    }

    // Converted value of a slot; false when it is missing or does not convert.
    template <class V> bool GetValue(const SQChar* name, V& out) const {
        if (!vm_) return false;
        SQInteger top = sq_gettop(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushstring(vm_, name, -1);
        bool ok = false;
        if (SQ_SUCCEEDED(sq_get(vm_, -2))) {
            try {
                // out is written only once the conversion has succeeded, so a failure keeps the
                // caller's value. Var's rules apply: a slot holding 2.7 read as int gives 2.
                out = Var<V>(vm_, -1).value;
                ok = true;
            } catch (const Exception&) {
            }
        } else {
            sq_reseterror(vm_);
        }
        // Drops the table and the value after a hit, or the table alone after a miss, where sq_get
        // has already popped the key.
        sq_settop(vm_, top);
        return ok;
    }

    Function GetFunction(const SQChar* name) const {
        Object fn = GetSlot(name);
        // A missing slot comes back from GetSlot as null and fails this test too, so it also
        // yields an empty Function.
        if (fn.GetType() != OT_CLOSURE && fn.GetType() != OT_NATIVECLOSURE) return Function();
        return Function(*this, fn);
    }
};

class Table : public TableBase {
public:
    Table() = default;
    explicit Table(HSQUIRRELVM vm) {
        sq_newtable(vm);
        // TakeTop adds its reference before popping; until then the stack slot is all that keeps
        // the new table alive.
        TakeTop(vm);
    }
    explicit Table(const Object& o) : TableBase(o) {}
};

class RootTable : public TableBase {
public:
    explicit RootTable(HSQUIRRELVM vm = DefaultVM::Get()) {
        sq_pushroottable(vm);
        TakeTop(vm);
    }
};

class Array : public Object {
public:
    Array() = default;
    explicit Array(HSQUIRRELVM vm, SQInteger size = 0) {
        // The first `size` elements are null and Append adds after them: with size 3, the first
        // Append lands at index 3.
        sq_newarray(vm, size);
        TakeTop(vm);
    }
    explicit Array(const Object& o) : Object(o) {}

    template <class V> Array& Append(const V& value) {
        sq_pushobject(vm_, obj_);
        PushVar(vm_, value);
        sq_arrayappend(vm_, -2);
        sq_pop(vm_, 1);
        return *this;
    }
    template <class V> Array& SetValue(SQInteger index, const V& value) {
        SQInteger top = sq_gettop(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushinteger(vm_, index);
        PushVar(vm_, value);
        // sq_set does not grow an array: with 3 elements, indices 0 to 2 are accepted and 3
        // throws.
        if (SQ_FAILED(sq_set(vm_, -3))) {
            sq_settop(vm_, top);
            throw Exception(LastErrorString(vm_));
        }
        sq_settop(vm_, top);
        return *this;
    }
    // Throws Exception when the index is out of range or the element does not convert.
    template <class V> V GetValue(SQInteger index) const {
        SQInteger top = sq_gettop(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushinteger(vm_, index);
        if (SQ_FAILED(sq_get(vm_, -2))) {
            // The text is copied first because sq_reseterror discards the error it comes from.
            std::string err = LastErrorString(vm_);
            sq_reseterror(vm_);
            sq_settop(vm_, top);
            throw Exception(err);
        }
        return PopVar<V>(vm_, top);
    }
};

template <> struct Var<Table> {
    Table value;
    Var(HSQUIRRELVM vm, SQInteger idx) {
        // A class or instance is refused here, while Var<TableBase> takes a value of whatever
        // type.
        if (sq_gettype(vm, idx) != OT_TABLE) throw Exception(TypeError(vm, idx, "table"));
        value = Table(Object::FromStack(vm, idx));
    }
    // Var<Object> pushes null for a handle without a VM, so a default-constructed Table reaches
    // the script as null.
    static void push(HSQUIRRELVM vm, const Table& t) { Var<Object>::push(vm, t); }
};
template <> struct Var<TableBase> {
    TableBase value;
    Var(HSQUIRRELVM vm, SQInteger idx) : value(Object::FromStack(vm, idx)) {}
    static void push(HSQUIRRELVM vm, const TableBase& t) { Var<Object>::push(vm, t); }
};
// There is no constructor from a stack slot, so a RootTable can be pushed but not read as a
// parameter.
template <> struct Var<RootTable> {
    static void push(HSQUIRRELVM vm, const RootTable& t) { Var<Object>::push(vm, t); }
};
template <> struct Var<Array> {
    Array value;
    Var(HSQUIRRELVM vm, SQInteger idx) {
        if (sq_gettype(vm, idx) != OT_ARRAY) throw Exception(TypeError(vm, idx, "array"));
        // The handle shares the script's array, so elements set through it are seen by the script.
        value = Array(Object::FromStack(vm, idx));
    }
    static void push(HSQUIRRELVM vm, const Array& a) { Var<Object>::push(vm, a); }
};

} // namespace Sqrat
