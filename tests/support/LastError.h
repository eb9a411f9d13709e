// The VM's last error as text ("" when it is not a string); the stack is left as it was.
#pragma once

#include "squirrel.h"

#include <string>

namespace TestSupport {

inline std::string LastError(HSQUIRRELVM v) {
    sq_getlasterror(v);
    const SQChar* s = "";
    sq_getstring(v, -1, &s);
    std::string r = s;
    sq_pop(v, 1);
    return r;
}

} // namespace TestSupport
