// Shared by the standard library parts: registering native functions and the classes' _typeof.
#pragma once

#include "squirrel.h"

namespace sqstd {

// Puts the native functions into the table or class on top of the stack, each closure named after
// its slot unless `named` is false.
inline void RegisterFunctions(HSQUIRRELVM v, const SQRegFunction* funcs, bool named = true) {
    for (const SQRegFunction* f = funcs; f->name; f++) {
        sq_pushstring(v, f->name, -1);
        sq_newclosure(v, f->f, 0);
        sq_setparamscheck(v, f->nparamscheck, f->typemask);
        if (named) sq_setnativeclosurename(v, -1, f->name);
        sq_newslot(v, -3, SQFalse);
    }
}

// A library class's _typeof: what typeof says of its instances.
template <const SQChar* Name> SQInteger TypeOfNative(HSQUIRRELVM v) {
    sq_pushstring(v, Name, -1);
    return 1;
}

} // namespace sqstd
