// Constants the compiler substitutes: ConstTable is the VM's constant table, Enumeration a table
// of named constants bound into it with Enum.
#pragma once

#include "sqrat/Table.h"

#include <cstdint>
#include <string>

namespace Sqrat {

// Builds tables of named script constants. The Const overloads convert the value where needed and
// end in Set, which writes a slot into the table held in obj_. ConstTable runs the same code on
// the VM's own constant table, and its Enum binds an Enumeration there under a name.
class Enumeration : public Object {
public:
    Enumeration() = default;
    explicit Enumeration(HSQUIRRELVM vm) {
        sq_newtable(vm);
        TakeTop(vm);
    }

    Enumeration& Const(const SQChar* name, SQInteger v) { return Set(name, v); }
    Enumeration& Const(const SQChar* name, int64_t v) {
        return Set(name, static_cast<SQInteger>(v));
    }
    Enumeration& Const(const SQChar* name, unsigned v) {
        return Set(name, static_cast<SQInteger>(v));
    }
    Enumeration& Const(const SQChar* name, double v) { return Set(name, static_cast<SQFloat>(v)); }
    Enumeration& Const(const SQChar* name, float v) { return Set(name, v); }
    Enumeration& Const(const SQChar* name, bool v) { return Set(name, v); }
    Enumeration& Const(const SQChar* name, const SQChar* v) { return Set(name, v); }
    Enumeration& Const(const SQChar* name, const std::string& v) { return Set(name, v); }

protected:
    template <class V> Enumeration& Set(const SQChar* name, const V& v) {
        detail::NewSlot(vm_, obj_, name, false, [&] { PushVar(vm_, v); });
        return *this;
    }
};

class ConstTable : public Enumeration {
public:
    explicit ConstTable(HSQUIRRELVM vm = DefaultVM::Get()) {
        sq_pushconsttable(vm);
        TakeTop(vm);
    }

    // Hides the base overloads so that a chain keeps the type ConstTable and can go on to Enum.
    // Taking v by value decays a string literal to a pointer, which picks the text overload.
    template <class V> ConstTable& Const(const SQChar* name, V v) {
        Enumeration::Const(name, v);
        return *this;
    }

    // The slot refers to e's table itself, not to a copy.
    ConstTable& Enum(const SQChar* name, const Enumeration& e) {
        detail::NewSlot(vm_, obj_, name, false, [&] { sq_pushobject(vm_, e.GetObject()); });
        return *this;
    }
};

} // namespace Sqrat
