// The value stack grows while instructions are in flight: metamethods that recurse through vararg
// functions or call acall with long argument lists, natives pushing many values, deep recursion
// and generators. The VM starts with a small stack so that every case grows it; under the address
// sanitizer a register read or written after the growth would be reported.
#include "squirrel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Runs src on a VM with the smallest stack and returns what it returned, as text, or the error.
std::string RunOnSmallStack(const char* src) {
    HSQUIRRELVM v = sq_open(64);
    std::string result;
    if (SQ_FAILED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "grow", SQFalse))) {
        result = "compile error";
    } else {
        sq_pushroottable(v);
        const SQChar* text = "?";
        if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) {
            sq_getlasterror(v);
            sq_getstring(v, -1, &text);
            result = std::string("error: ") + text;
        } else {
            sq_tostring(v, -1);
            sq_getstring(v, -1, &text);
            result = text;
        }
    }
    sq_close(v);
    return result;
}

struct GrowthCase {
    const char* name;
    const char* src;
    const char* expected;
};

const char* kSum = "function sum(...) { local s = 0; foreach (v in vargv) s += v; return s; }\n"
                   "big <- [null]; for (local i = 0; i < 3000; i++) big.push(i);\n";

const GrowthCase kCases[] = {
    {"vararg recursion inside an arithmetic metamethod",
     "function f(n, ...) { if (n == 0) return vargv.len();"
     " return f(n - 1, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20) + 1; }\n"
     "class V { function _add(o) { return f(1000); } }\n"
     "local x = V() + V(); return x;",
     "1020"},
    {"acall with a long array inside an arithmetic metamethod",
     "class V { function _add(o) { return ::sum.acall(::big); } }\n"
     "local x = V() + V(); return x;",
     "4498500"},
    {"acall with a long array inside _get",
     "local t = {}; t.setdelegate({ _get = function(k) { return ::sum.acall(::big); } });\n"
     "return t.missing;",
     "4498500"},
    {"acall with a long array inside _set, then reading the registers",
     "local log = 0; local t = {};\n"
     "t.setdelegate({ _set = function(k, v) { ::big[0] = v; log = ::sum.acall(::big); } });\n"
     "local a = 1, b = 2; t.k = 7; return a + b + log;",
     "4498503"},
    {"acall inside _cmp used by a comparison jump",
     "class W { function _cmp(o) { return ::sum.acall(::big) > 0 ? 1 : -1; } }\n"
     "local n = 0; if (W() > W()) n = 5; return n;",
     "5"},
    {"acall inside _call",
     "local c = {}; c.setdelegate({ _call = function(self, a) { return ::sum.acall(::big) + a; } });\n"
     "local r = c(1); return r;",
     "4498501"},
    {"acall inside _tostring during string concatenation",
     "class S { function _tostring() { return \"s\" + ::sum.acall(::big); } }\n"
     "local r = \"<\" + S() + \">\"; return r;",
     "<s4498500>"},
    {"acall inside _nexti while iterating",
     "class It { function _nexti(i) { if (i == null) return ::sum.acall(::big) - 4498500;"
     " return i < 2 ? i + 1 : null; } function _get(i) { return i * 10; } }\n"
     "local s = \"\"; foreach (k, v in It()) s += k + \"=\" + v + \" \"; return s;",
     "0=0 1=10 2=20 "},
    {"deep recursion of a vararg function",
     "function f(n, ...) { if (n == 0) return vargv.len(); local r = f(n - 1, 1,2,3,4,5,6,7,8);"
     " return r + 1; }\n return f(2000);",
     "2008"},
    {"generators resumed from a deep stack",
     "function gen(n) { for (local i = 0; i < n; i++) yield ::sum.acall(::big) + i; }\n"
     "function deep(n, g) { if (n == 0) return resume g; return deep(n - 1, g); }\n"
     "local g = gen(3); return deep(200, g) + \" \" + deep(400, g);",
     "4498500 4498501"},
};

TEST(StackGrowth, InstructionsInFlightSurviveTheStackGrowing) {
    for (const GrowthCase& c : kCases) {
        std::string src = std::string(kSum) + c.src;
        EXPECT_EQ(RunOnSmallStack(src.c_str()), c.expected) << c.name;
    }
}

TEST(StackGrowth, UnboundedRecursionStopsWithAnError) {
    std::string r = RunOnSmallStack("function f(...) { return 1 + f(1, 2, 3, 4, 5, 6, 7, 8); }\n"
                                    "f();");
    EXPECT_EQ(r.rfind("error: ", 0), 0u) << r;
}

// The stack's room is reserved when the VM opens (its memory is not on the heap): reserving up to
// the maximum works at once, beyond it fails and leaves the stack as it was.
TEST(StackGrowth, ReservingBeyondTheMaximumFails) {
    HSQUIRRELVM v = sq_open(64);
    sq_pushinteger(v, 7);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_reservestack(v, 500000)));
    EXPECT_TRUE(SQ_FAILED(sq_reservestack(v, 1 << 24)));
    EXPECT_EQ(sq_gettop(v), 1);
    SQInteger n = 0;
    sq_getinteger(v, 1, &n);
    EXPECT_EQ(n, 7);
    sq_close(v);
}

} // namespace
