// Cost of crossing the binding layer: a bound member function called from a script loop, and a
// script function called from C++.
#include "sqrat/sqrat.h"

#include <benchmark/benchmark.h>

#include <cstdarg>

namespace {

// Discards both print and error output, so a script that fails in these benchmarks leaves no
// message.
void Quiet(HSQUIRRELVM, const SQChar*, ...) {}

struct Counter {
    int total = 0;
    int Add(int n) { return total += n; }
};

// Declared first in each benchmark, so it is destroyed last: the Sqrat objects that refer to the
// VM go before sq_close runs.
struct Vm {
    Vm() {
        v = sq_open(1024);
        sq_setprintfunc(v, Quiet, Quiet);
    }
    ~Vm() { sq_close(v); }
    HSQUIRRELVM v;
};

void BM_BoundMemberFromScript(benchmark::State& state) {
    Vm vm;
    Sqrat::Class<Counter> cls(vm.v, "Counter");
    cls.Func("Add", &Counter::Add);
    Sqrat::RootTable(vm.v).Bind("Counter", cls);
    Counter counter;
    Sqrat::RootTable(vm.v).SetInstance("counter", &counter);
    Sqrat::Script script(vm.v);
    // Compiled once, outside the timed loop; the measured time still includes the script's own
    // loop and its lookup of counter.
    script.CompileString("for (local i = 0; i < 1000000; i++) counter.Add(1);");
    for (auto _ : state) {
        script.Run();
        benchmark::DoNotOptimize(counter.total);
    }
    // Counts calls, not runs, so this number must match the loop bound in the script text.
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_BoundMemberFromScript)->Unit(benchmark::kMillisecond);

void BM_ScriptFunctionFromCpp(benchmark::State& state) {
    Vm vm;
    Sqrat::Script script(vm.v);
    script.CompileString("function Add(a, b) { return a + b; }");
    // Running the script is what puts Add in the root table, so this must come before GetFunction.
    script.Run();
    Sqrat::Function add = Sqrat::RootTable(vm.v).GetFunction("Add");
    for (auto _ : state) {
        // Each result feeds the next call, so sum goes 0, 1, 2 and ends at 1000000.
        int sum = 0;
        for (int i = 0; i < 1000000; ++i)
            sum = add.Evaluate<int>(sum, 1);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_ScriptFunctionFromCpp)->Unit(benchmark::kMillisecond);

} // namespace
