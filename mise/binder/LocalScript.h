#pragma once
// A script compiled from text or read from bytecode in memory, run with any table as `this`.
// Every operation leaves the VM's stack as it found it.
#include "sqrat/Object.h"
#include "sqrat/Script.h"

#include <cstddef>

namespace Mise::SqratEx {

class LocalScript : public Sqrat::Script {
public:
    explicit LocalScript(HSQUIRRELVM vm) : Sqrat::Script(vm) {}

    // Reads one compiled closure from the n bytes: 0 with the closure held, or -1 (nothing held)
    // when the VM refuses the bytes.
    int LoadBytecode(const void* buffer, std::size_t n);

    // Calls the held closure with table as `this` (the root table when table is null); nothing
    // when no closure is held. Throws Sqrat::Exception with the VM's error when the call fails.
    void Run(const Sqrat::Object& table);
};

// True when the bytes begin with the tag of a compiled closure stream (FA FA).
bool IsBytecode(const void* data, std::size_t n);

} // namespace Mise::SqratEx
