// A script whose compiled bytecode is read from memory through a caller's read function rather
// than from a file. Made on the stack for one load.
#pragma once

#include "sqrat/Object.h"

namespace Sqrat {

class TNLocalScript : public Object {
public:
    explicit TNLocalScript(HSQUIRRELVM vm) { vm_ = vm; }

    // Reads one compiled closure. The bytes are untrusted: a stream the VM refuses gives false,
    // with the VM's stack as it was.
    bool ReadCompiled(SQREADFUNC read, SQUserPointer state) {
        Release();
        SQInteger top = sq_gettop(vm_);
        if (SQ_FAILED(sq_readclosure(vm_, read, state))) {
            sq_settop(vm_, top);
            return false;
        }
        TakeTop(vm_);
        return true;
    }
};

} // namespace Sqrat
