// Speed of script tables with string keys, from a thousand to a million keys: insert, lookup,
// iterate and delete, and making the keys themselves (interning new strings). The keys are made
// once per benchmark; each timed step is a script run over all of them.
#include "squirrel.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void Quiet(HSQUIRRELVM, const SQChar*, ...) {}

// A VM whose root table holds `keys` (N distinct strings) and `t` (a table).
class TableVm {
public:
    explicit TableVm(SQInteger n) {
        v_ = sq_open(1024);
        sq_setprintfunc(v_, Quiet, Quiet);
        ok_ = Run("::keys <- array(" + std::to_string(n) +
                  "); for (local i = 0; i < keys.len(); i++) keys[i] = \"key_\" + i;"
                  "::t <- {};");
    }
    ~TableVm() { sq_close(v_); }
    TableVm(const TableVm&) = delete;
    TableVm& operator=(const TableVm&) = delete;

    bool ok() const { return ok_; }

    // Compiles a script once; Call runs it.
    bool Compile(const std::string& src, HSQOBJECT& out) {
        if (SQ_FAILED(sq_compilebuffer(v_, src.c_str(), (SQInteger)src.size(), "bench", SQFalse)))
            return false;
        sq_getstackobj(v_, -1, &out);
        sq_addref(v_, &out);
        sq_pop(v_, 1);
        return true;
    }
    bool Call(HSQOBJECT closure) {
        sq_pushobject(v_, closure);
        sq_pushroottable(v_);
        bool r = SQ_SUCCEEDED(sq_call(v_, 1, SQFalse, SQFalse));
        sq_pop(v_, 1);
        return r;
    }
    bool Run(const std::string& src) {
        HSQOBJECT c;
        if (!Compile(src, c)) return false;
        bool r = Call(c);
        sq_release(v_, &c);
        return r;
    }

private:
    HSQUIRRELVM v_;
    bool ok_ = false;
};

const char* const kFill = "local t = {}; foreach (k in keys) t[k] <- 1; ::t <- t;";

// Times `step` on a VM prepared by `setup`; `before` runs untimed ahead of every step.
void RunTableStep(benchmark::State& state, const char* setup, const char* before,
                  const char* step) {
    SQInteger n = (SQInteger)state.range(0);
    TableVm vm(n);
    HSQOBJECT pre{}, timed{};
    if (!vm.ok() || !vm.Run(setup) || (before && !vm.Compile(before, pre)) ||
        !vm.Compile(step, timed)) {
        state.SkipWithError("script failed");
        return;
    }
    for (auto _ : state) {
        if (before) {
            state.PauseTiming();
            bool r = vm.Call(pre);
            state.ResumeTiming();
            if (!r) {
                state.SkipWithError("script failed");
                return;
            }
        }
        if (!vm.Call(timed)) {
            state.SkipWithError("script failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_TableInsert(benchmark::State& state) {
    RunTableStep(state, "", nullptr, kFill);
}

void BM_TableLookup(benchmark::State& state) {
    RunTableStep(
        state, kFill, nullptr,
        "local t = ::t, s = 0; foreach (k in keys) s += t[k]; if (s != keys.len()) throw 1;");
}

void BM_TableIterate(benchmark::State& state) {
    RunTableStep(state, kFill, nullptr,
                 "local s = 0; foreach (k, v in ::t) s += v; if (s != keys.len()) throw 1;");
}

void BM_TableDelete(benchmark::State& state) {
    RunTableStep(state, "", kFill,
                 "local t = ::t; foreach (k in keys) delete t[k]; if (t.len()) throw 1;");
}

// Keys made by concatenation: every one goes through the string table.
void BM_TableInsertNewStrings(benchmark::State& state) {
    RunTableStep(state, "", nullptr,
                 "local t = {}; for (local i = 0, n = keys.len(); i < n; i++) t[\"k_\" + i] <- i;");
}

#define TABLE_SIZES ->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_TableInsert) TABLE_SIZES;
BENCHMARK(BM_TableLookup) TABLE_SIZES;
BENCHMARK(BM_TableIterate) TABLE_SIZES;
BENCHMARK(BM_TableDelete) TABLE_SIZES;
BENCHMARK(BM_TableInsertNewStrings) TABLE_SIZES;

} // namespace
