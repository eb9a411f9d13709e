#pragma once
// Script VMs for the harnesses, with the helpers the seed generators use to build values.

#include "squirrel/include/squirrel.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace KstFuzz {

class FuzzVm {
public:
    FuzzVm() : v(sq_open(1024)) {}
    ~FuzzVm() { sq_close(v); }
    FuzzVm(const FuzzVm&) = delete;
    FuzzVm& operator=(const FuzzVm&) = delete;

    // Pushes the value of an expression the seed generator wrote; aborts when it fails, since a
    // seed that is not made is a broken generator.
    SQInteger Push(const std::string& expression) {
        const std::string code = "return (" + expression + ");";
        if (SQ_FAILED(sq_compilebuffer(v, code.c_str(), SQInteger(code.size()), "seed", SQFalse))) {
            std::fprintf(stderr, "seed expression does not compile: %s\n", expression.c_str());
            std::abort();
        }
        sq_pushroottable(v);
        if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) {
            std::fprintf(stderr, "seed expression fails: %s\n", expression.c_str());
            std::abort();
        }
        sq_remove(v, -2);
        return sq_gettop(v);
    }

    HSQUIRRELVM v;
};

// One run's use of the harness's VM, which is made once per process: opening a VM costs
// milliseconds, more than most inputs take. The run leaves the stack as it found it.
class VmTurn {
public:
    VmTurn() : v(Shared()), m_top(sq_gettop(v)) {}
    ~VmTurn() { sq_settop(v, m_top); }
    VmTurn(const VmTurn&) = delete;
    VmTurn& operator=(const VmTurn&) = delete;

    HSQUIRRELVM v;

private:
    static HSQUIRRELVM Shared() {
        static FuzzVm vm;
        return vm.v;
    }
    SQInteger m_top;
};

} // namespace KstFuzz
