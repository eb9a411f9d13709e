#pragma once
// A script VM for one harness run, with the helpers the seed generators use to build values.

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

} // namespace KstFuzz
