// Speed of the script VM on the workloads the engine's scripts lean on. Each benchmark compiles
// its script once and runs it per iteration.
#include "squirrel.h"

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstring>

namespace {

void Quiet(HSQUIRRELVM, const SQChar*, ...) {}

// Owns one VM and one compiled script. The closure handle is meaningful only while ok is true, so
// callers check ok before the first Run.
struct ScriptRun {
    explicit ScriptRun(const char* src) {
        v = sq_open(1024);
        sq_setprintfunc(v, Quiet, Quiet);
        ok = SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "bench", SQFalse));
        // sq_getstackobj adds no reference of its own, so the closure is counted before the pop;
        // otherwise the pop could free it and every Run would push a dead object.
        if (ok) sq_getstackobj(v, -1, &closure), sq_addref(v, &closure), sq_pop(v, 1);
    }
    ~ScriptRun() {
        // The counted reference belongs to this VM, so it is given back before the VM closes.
        if (ok) sq_release(v, &closure);
        sq_close(v);
    }
    bool Run() {
        sq_pushobject(v, closure);
        // The root table is the call's `this` and its single argument. sq_call removes it and,
        // with no return value asked for, leaves just the closure, so popping one slot keeps the
        // stack level over any number of runs.
        sq_pushroottable(v);
        bool r = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse));
        sq_pop(v, 1);
        return r;
    }
    HSQUIRRELVM v;
    HSQOBJECT closure;
    bool ok;
};

// One VM serves all iterations of a call, so opening and compiling stay outside the timing, while
// root table slots made by one run are still there in the next.
void RunScript(benchmark::State& state, const char* src) {
    ScriptRun s(src);
    if (!s.ok) {
        state.SkipWithError("compile failed");
        return;
    }
    for (auto _ : state) {
        if (!s.Run()) {
            state.SkipWithError("script failed");
            return;
        }
    }
}

void BM_Fib27(benchmark::State& state) {
    // fib(n) makes 2 * F(n + 1) - 1 calls, F being the Fibonacci numbers: 635,621 calls for n =
    // 27.
    RunScript(state, "function fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }"
                     "fib(27);");
}
BENCHMARK(BM_Fib27)->Unit(benchmark::kMillisecond);

void BM_Loop10M(benchmark::State& state) {
    // The sum would reach 49,999,995,000,000, more than 32 bits hold, so its final value depends
    // on the width of SQInteger; nothing reads it.
    RunScript(state, "local s = 0; for (local i = 0; i < 10000000; i++) s += i;");
}
BENCHMARK(BM_Loop10M)->Unit(benchmark::kMillisecond);

void BM_Table1M(benchmark::State& state) {
    RunScript(state, "local t = {}; for (local i = 0; i < 1000000; i++) t[i] <- i;"
                     "local s = 0; for (local i = 0; i < 1000000; i++) s += t[i];");
}
BENCHMARK(BM_Table1M)->Unit(benchmark::kMillisecond);

void BM_StringBuild(benchmark::State& state) {
    // The second loop appends 38,890 digits in all (10 + 180 + 2,700 + 36,000). Each step makes a
    // new, longer string, so copying grows with the square of the length.
    RunScript(state,
              "local parts = []; for (local i = 0; i < 100000; i++) parts.push(\"item\" + i);"
              "local s = \"\"; for (local i = 0; i < 10000; i++) s += i;");
}
BENCHMARK(BM_StringBuild)->Unit(benchmark::kMillisecond);

void BM_Sort100K(benchmark::State& state) {
    // x restarts at 12345 and the array is refilled in every run, so each sort gets the same
    // unsorted values. The mask keeps them non-negative and below 2^31.
    RunScript(state,
              "local a = array(100000); local x = 12345;"
              "for (local i = 0; i < 100000; i++) { x = (x * 1103515245 + 12345) & 0x7fffffff;"
              " a[i] = x; }"
              "a.sort();");
}
BENCHMARK(BM_Sort100K)->Unit(benchmark::kMillisecond);

void BM_SortClosure100K(benchmark::State& state) {
    // Same data as BM_Sort100K, so the difference in time comes from calling the closure for
    // comparisons. Swapped operands sort downwards: p = 3, q = 5 gives 1, which puts 5 first.
    RunScript(state,
              "local a = array(100000); local x = 12345;"
              "for (local i = 0; i < 100000; i++) { x = (x * 1103515245 + 12345) & 0x7fffffff;"
              " a[i] = x; }"
              "a.sort(function(p, q) { return q <=> p; });");
}
BENCHMARK(BM_SortClosure100K)->Unit(benchmark::kMillisecond);

void BM_MethodCalls1M(benchmark::State& state) {
    RunScript(state, "class C { n = 0; function inc() { n++; } }"
                     "local c = C(); for (local i = 0; i < 1000000; i++) c.inc();");
}
BENCHMARK(BM_MethodCalls1M)->Unit(benchmark::kMillisecond);

void BM_PropertyReads1M(benchmark::State& state) {
    RunScript(state, "class P { x = 1; y = 2; } local p = P(); local s = 0;"
                     "for (local i = 0; i < 1000000; i++) s += p.x + p.y;");
}
BENCHMARK(BM_PropertyReads1M)->Unit(benchmark::kMillisecond);

void BM_Closures300K(benchmark::State& state) {
    // Each f keeps its own captured c: for i = 10, f(1) returns 11 and f(2) returns 13. The second
    // loop carries on from that s, and its mask keeps s within 24 bits.
    RunScript(state, "function make(k) { local c = k; return function(x) { c += x; return c; }; }"
                     "local s = 0;"
                     "for (local i = 0; i < 300000; i++) { local f = make(i); s += f(1) + f(2); }"
                     "local add = function(a, b) { return a + b; };"
                     "for (local i = 0; i < 1000000; i++) s = add(s, 1) & 0xffffff;");
}
BENCHMARK(BM_Closures300K)->Unit(benchmark::kMillisecond);

void BM_Arrays1M(benchmark::State& state) {
    RunScript(state, "local a = []; for (local i = 0; i < 1000000; i++) a.append(i);"
                     "local s = 0; for (local i = 0; i < a.len(); i++) s += a[i];"
                     "foreach (v in a) s += v;"
                     "local b = a.map(function(x) { return x * 2; });"
                     "while (a.len() > 0) a.pop();");
}
BENCHMARK(BM_Arrays1M)->Unit(benchmark::kMillisecond);

void BM_GeneratorResumes100K(benchmark::State& state) {
    // Calling gen() only creates the suspended generator; each resume runs to the next yield,
    // giving 0, 1, 2 and so on. Its loop has no end, so the resume count alone bounds the work.
    RunScript(state,
              "function gen() { local i = 0; while (true) yield i++; }"
              "local g = gen(); local s = 0; for (local i = 0; i < 100000; i++) s += resume g;");
}
BENCHMARK(BM_GeneratorResumes100K)->Unit(benchmark::kMillisecond);

} // namespace
