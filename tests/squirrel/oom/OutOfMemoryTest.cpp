// Running out of memory inside the VM: every failed allocation becomes the script error
// "out of memory", which scripts catch and the C API returns as a failure, and the VM stays whole
// (the sanitizers check every path a failure takes). Requests no 32-bit build could have served
// fail before anything is allocated.
//
// This program replaces the global allocator with one that can be told to fail, either from a
// given allocation on or once a number of bytes is live.
#include "squirrel.h"
#include "tests/support/LastError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

const size_t kHeader = 16; // keeps the caller's block aligned as malloc's is

long g_failAfter = -1;   // allocations still allowed before one fails; -1: no limit
bool g_failOnce = false; // only that one fails, or every one after it too
size_t g_liveLimit = 0;  // live bytes allowed; 0: no limit
size_t g_live = 0;
long g_refused = 0;

[[noreturn]] void Refuse() {
    g_refused++;
    throw std::bad_alloc();
}

void* Allocate(size_t n) {
    if (g_failAfter == 0) {
        if (g_failOnce) g_failAfter = -1;
        Refuse();
    }
    if (g_failAfter > 0) g_failAfter--;
    if (g_liveLimit && g_live + n > g_liveLimit) Refuse();
    char* p = static_cast<char*>(std::malloc(n + kHeader));
    if (!p) Refuse();
    std::memcpy(p, &n, sizeof(n));
    g_live += n;
    return p + kHeader;
}

void Free(void* q) noexcept {
    if (!q) return;
    char* p = static_cast<char*>(q) - kHeader;
    size_t n;
    std::memcpy(&n, p, sizeof(n));
    g_live -= n;
    std::free(p);
}

} // namespace

void* operator new(size_t n) {
    return Allocate(n);
}
void* operator new[](size_t n) {
    return Allocate(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return Allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    try {
        return Allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    Free(p);
}
void operator delete[](void* p) noexcept {
    Free(p);
}
void operator delete(void* p, size_t) noexcept {
    Free(p);
}
void operator delete[](void* p, size_t) noexcept {
    Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Free(p);
}

namespace {

void Quiet(HSQUIRRELVM, const SQChar*, ...) {}

class OutOfMemory : public ::testing::Test {
protected:
    void SetUp() override { Open(); }
    void TearDown() override {
        Unlimited();
        if (v) sq_close(v);
    }
    void Open() {
        v = sq_open(1024);
        sq_setprintfunc(v, Quiet, Quiet);
    }
    static void Unlimited() {
        g_failAfter = -1;
        g_liveLimit = 0;
    }
    static void Limit(long failAfter, bool once, size_t liveLimit) {
        g_failAfter = failAfter;
        g_failOnce = once;
        g_liveLimit = liveLimit;
        g_refused = 0;
    }

    // Compiles src while memory is plentiful; leaves the closure on the stack.
    void Compile(const std::string& src) {
        ASSERT_TRUE(SQ_SUCCEEDED(
            sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), "oom", SQFalse)));
    }
    // Calls the closure on top of the stack with the root table, under the limits set with
    // Limit, which end with the call; the result as text, or "error: " and the error text. The
    // closure stays on the stack.
    std::string Call() {
        SQInteger top = sq_gettop(v);
        sq_push(v, -1);
        sq_pushroottable(v);
        SQRESULT r;
        try {
            r = sq_call(v, 1, SQTrue, SQFalse);
        } catch (const std::bad_alloc&) {
            Unlimited();
            return "std::bad_alloc left the VM";
        }
        Unlimited();
        std::string out;
        if (SQ_SUCCEEDED(r)) {
            const SQChar* s = "";
            if (SQ_SUCCEEDED(sq_getstring(v, -1, &s))) out = s;
        } else {
            out = "error: " + LastError();
        }
        sq_settop(v, top);
        return out;
    }
    std::string LastError() { return TestSupport::LastError(v); }
    std::string Run(const std::string& src) {
        Compile(src);
        std::string r = Call();
        sq_pop(v, 1);
        return r;
    }

    // Makes every allocation of `step` fail in turn, either alone or with all after it, each time
    // in a fresh VM prepared by `prepare`: each step either gives `expected` or fails with "out of
    // memory", and leaves a VM that can still `check` its state and close cleanly.
    template <class Prepare, class Step, class Check>
    void Sweep(const std::string& expected, Prepare prepare, Step step, Check check) {
        for (bool once : {true, false}) {
            bool completed = false;
            for (long n = 0; !completed; n++) {
                sq_close(v);
                Open();
                prepare();
                std::string result = step(n, once);
                completed = g_refused == 0;
                if (completed)
                    EXPECT_EQ(result, expected) << "allocation " << n;
                else
                    ASSERT_TRUE(result == expected || result == "error: out of memory")
                        << (once ? "only " : "from ") << "allocation " << n << ": " << result;
                check(n);
            }
        }
    }

    HSQUIRRELVM v = nullptr;
};

TEST_F(OutOfMemory, ScriptsCatchItAndCarryOn) {
    // Each script fills memory one way until it runs out, lets go, and shows that it goes on.
    const char* const fillers[] = {
        "local kept = []; while (true) kept.push(array(1000, kept.len()));",
        "local s = \"0123456789\"; while (true) s += s;",
        "local t = {}; for (local i = 0; ; i++) t[i] <- i;",
        "class C { a = 1; b = null; constructor() { b = [a]; } } local k = [];"
        "while (true) k.push(C());",
        "local f = []; while (true) { local n = f.len(); f.push(function() { return n; }); }",
        "local r = {}; while (true) { r = clone r; r[r.len()] <- r; }",
        "local g = []; function gen(n) { while (true) yield n; }"
        "while (true) g.push(gen(g.len()));",
    };
    for (const char* filler : fillers) {
        // the filler runs in a function of its own, whose frame lets go of it all
        std::string src = std::string("local e = null; try { (function() { ") + filler +
                          " })(); } catch (x) { e = x; } return e + \" \" + array(3).len();";
        Compile(src);
        Limit(-1, false, 8 << 20);
        EXPECT_EQ(Call(), "out of memory 3") << filler;
        sq_pop(v, 1);
    }
}

TEST_F(OutOfMemory, TheApiReportsItAsAFailure) {
    // An uncaught failure ends the call with the error; the VM runs the next call normally.
    Compile("local a = []; while (true) a.push(\"\" + a.len()); return \"never\";");
    Limit(-1, false, 4 << 20);
    EXPECT_EQ(Call(), "error: out of memory");
    sq_pop(v, 1);
    EXPECT_EQ(Run("return \"after \" + [1, 2].len();"), "after 2");
    // the C API outside any call: the array and the stack stay as they were
    struct ApiCase {
        const char* name;
        SQRESULT (*call)(HSQUIRRELVM);
    };
    const ApiCase api[] = {
        {"arrayresize", [](HSQUIRRELVM vm) { return sq_arrayresize(vm, -1, 100); }},
        {"arrayappend",
         [](HSQUIRRELVM vm) {
             sq_pushinteger(vm, 1);
             SQRESULT r = sq_arrayappend(vm, -2);
             if (SQ_FAILED(r)) sq_pop(vm, 1);
             return r;
         }},
        {"arrayinsert",
         [](HSQUIRRELVM vm) {
             sq_pushinteger(vm, 1);
             SQRESULT r = sq_arrayinsert(vm, -2, 0);
             if (SQ_FAILED(r)) sq_pop(vm, 1);
             return r;
         }},
        {"newclass", [](HSQUIRRELVM vm) { return sq_newclass(vm, SQFalse); }},
    };
    for (const ApiCase& c : api) {
        sq_newarray(v, 0);
        SQInteger top = sq_gettop(v);
        Limit(0, false, 0);
        SQRESULT r = c.call(v);
        Unlimited();
        EXPECT_TRUE(SQ_FAILED(r)) << c.name;
        EXPECT_EQ(LastError(), "out of memory") << c.name;
        EXPECT_EQ(sq_gettop(v), top) << c.name;
        EXPECT_EQ(sq_getsize(v, -1), 0) << c.name;
        sq_settop(v, 0);
    }
}

TEST_F(OutOfMemory, RequestsNo32BitBuildCouldServeFailAtOnce) {
    // Nothing near these sizes is ever asked of the system (the sanitizers would stop the test).
    EXPECT_EQ(Run("try { array(0x7fffffff); } catch (e) { return e; }"), "out of memory");
    EXPECT_EQ(Run("try { array(0x10000000, 1); } catch (e) { return e; }"), "out of memory");
    EXPECT_EQ(Run("local a = [1]; try { a.resize(0x7fffffff); } catch (e) { return e + a.len(); }"),
              "out of memory1");
    sq_newarray(v, 1);
    EXPECT_TRUE(SQ_FAILED(sq_arrayresize(v, -1, 0x10000000)));
    EXPECT_EQ(LastError(), "out of memory");
    EXPECT_EQ(sq_getsize(v, -1), 1);
    sq_pop(v, 1);
}

TEST_F(OutOfMemory, EveryAllocationOfARunMayFail) {
    const std::string src = R"(
        class Shape {
            name = "shape"; sides = null; static made = [0];
            constructor(n, s) { name = n; sides = s; made[0]++; }
            function _tostring() { return name + "/" + sides.len(); }
            function _cmp(o) { return sides.len() <=> o.sides.len(); }
        }
        class Poly extends Shape {
            constructor(k) { base.constructor("poly" + k, array(k, k)); }
            function _add(o) { return Poly(sides.len() + o.sides.len()); }
        }
        local shapes = [];
        for (local i = 1; i < 6; i++) shapes.push(Poly(i));
        shapes.sort(function(a, b) { return b <=> a; });
        local sum = shapes[0] + shapes[1];
        local byname = {};
        foreach (s in shapes) byname[s.name] <- s;
        local proto = { _get = function(k) { return "d:" + k; } };
        local t = { x = 1 }.setdelegate(proto);
        local counter = function() { local n = 0; return function() { return ++n; }; }();
        counter(); counter();
        function gen(n) { for (local i = 0; i < n; i++) yield i * i; }
        local squares = [];
        foreach (v in gen(4)) squares.push(v);
        local copy = clone byname;
        local w = copy.weakref();
        function rec(n, ...) { return n == 0 ? vargv.len() : rec(n - 1, n, n); }
        local caught = "";
        try { throw "x"; } catch (e) { caught = e; }
        local words = "a,b,c".slice(2) + "abc".toupper() + (5).tostring();
        local th = newthread(function(a) { return a + 1; });
        local sides = shapes.map(function(s) { return s.sides.len(); });
        local cycle = [shapes]; cycle.push(cycle);
        local cw = cycle.weakref();
        cycle = null;
        collectgarbage();
        return sum + " " + t.y + " " + counter() + " " + squares.len() + " " + w.ref().len() +
               " " + rec(300) + caught + words + th.call(1) + " " + Shape.made[0] + " " +
               sides.reduce(function(a, b) { return a + b; }) + " " + (cw.ref() == null);
    )";
    Compile(src);
    const std::string expected = Call();
    ASSERT_EQ(expected.rfind("error", 0), std::string::npos) << expected;
    ASSERT_EQ(expected.substr(expected.size() - 5), " true") << expected;
    Sweep(
        expected, [&] { Compile(src); },
        [&](long n, bool once) {
            Limit(n, once, 0);
            return Call();
        },
        [&](long n) { EXPECT_EQ(Call(), expected) << "after allocation " << n; });
}

TEST_F(OutOfMemory, EveryAllocationOfACompilationMayFail) {
    const std::string src = R"(
        class A { x = 1; static s = [2]; function f(a, b = 2) { return a + b + x + s[0]; } }
        enum E { one = 1, two = "2" }
        const K = 3.5;
        local t = { a = [1, 2.5, "s", @"v"], b = function(...) { return vargv; } };
        foreach (k, v in t) { switch (k) { case "a": break; default: continue; } }
        try { throw E.two; } catch (e) { t.e <- e; }
        return "" + A().f(1) + t.e + K;
    )";
    auto compile = [&] {
        SQRESULT r;
        try {
            r = sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), "oom", SQFalse);
        } catch (const std::bad_alloc&) {
            Unlimited();
            return std::string("std::bad_alloc left the VM");
        }
        Unlimited();
        return SQ_SUCCEEDED(r) ? std::string("compiled") : "error: " + LastError();
    };
    Sweep(
        "compiled", [] {},
        [&](long n, bool once) {
            Limit(n, once, 0);
            return compile();
        },
        [&](long) {
            sq_settop(v, 0);
            EXPECT_EQ(compile(), "compiled");
            EXPECT_EQ(Call(), "623.5");
        });
}

} // namespace
