// Actor tasks and processing-group walks, each beside its anchor in the same run:
// - the per-frame step of 100 actors that each carry 8 conditional callbacks whose conditions
//   never hold, beside the step of the same actors without tasks (the goal: under 10 ns a task
//   per frame, the difference divided by 800);
// - Foreach of a processing group of 100 actors calling one closure, beside a script loop that
//   calls the same closure on an array of the same actors (the goal: at most 1.5 times it).
#include "engine/actor/Actor2D.h"
#include "engine/system/System.h"
#include "sqrat/sqrat.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kActors = 100;
constexpr int kTasks = 8;

struct Scene {
    HSQUIRRELVM vm = sq_open(1024);
    std::shared_ptr<Tarn::System> system = Tarn::System::Create();
    std::vector<Tarn::Actor2D*> plain, tasked;
    Sqrat::Object walk, loop;
    bool ok = false;

    Scene() {
        Sqrat::Table tarn(vm);
        Sqrat::RootTable(vm).Bind("tarn", tarn);
        system->BindScriptTable(tarn);
        const std::string setup =
            "plain <- []; tasked <- []; p <- tarn.Actor2DProcGroup(); n <- 0;"
            "f <- function() { return true; };"
            "visit <- function() { ::n += this.x; };"
            "for (local i = 0; i < " + std::to_string(kActors) + "; ++i) {"
            "  local a = tarn.Actor2D(); a.x = i; plain.append(a); p.Add(a);"
            "  local b = tarn.Actor2D(); tasked.append(b);"
            "  for (local k = 0; k < " + std::to_string(kTasks) + "; ++k)"
            "    b.SetCallbackSpeedY(f, 1.0e9, true);"
            "}"
            "walk <- function() { p.Foreach(visit); };"
            "loop <- function() { foreach (a in plain) visit.call(a); };";
        if (!Run(setup)) return;
        if (!Collect("plain", plain) || !Collect("tasked", tasked)) return;
        walk = Sqrat::RootTable(vm).GetSlot("walk");
        loop = Sqrat::RootTable(vm).GetSlot("loop");
        ok = tasked.front()->tasks.size() == std::size_t(kTasks);
    }
    ~Scene() {
        walk.Release();
        loop.Release();
        system->Shutdown();
        sq_close(vm);
    }
    bool Run(const std::string& source) {
        Sqrat::Script script(vm);
        std::string err;
        return script.CompileString(source, err, "bench") && script.Run(err);
    }
    bool Collect(const char* name, std::vector<Tarn::Actor2D*>& out) {
        sq_pushroottable(vm);
        sq_pushstring(vm, name, -1);
        if (SQ_FAILED(sq_get(vm, -2))) return false;
        for (SQInteger i = 0; i < kActors; ++i) {
            sq_pushinteger(vm, i);
            if (SQ_FAILED(sq_get(vm, -2))) return false;
            out.push_back(Sqrat::ClassType<Tarn::Actor2D>::Get(vm, -1, false));
            sq_pop(vm, 1);
        }
        sq_pop(vm, 2);
        return true;
    }
    void Call(const Sqrat::Object& fn) {
        sq_pushobject(vm, fn.GetObject());
        sq_pushroottable(vm);
        sq_call(vm, 1, SQFalse, SQTrue);
        sq_pop(vm, 1);
    }
};

Scene& Shared() {
    static Scene scene;
    return scene;
}

void Step(benchmark::State& state, std::vector<Tarn::Actor2D*>& actors, const char* label) {
    if (!Shared().ok) {
        state.SkipWithError("the scene could not be built");
        return;
    }
    for (auto _ : state)
        for (Tarn::Actor2D* a : actors) a->Update();
    state.SetLabel(label);
}

void BM_StepWithWaitingTasks(benchmark::State& state) {
    Step(state, Shared().tasked, "100 actors x 8 callbacks that do not fire");
}
BENCHMARK(BM_StepWithWaitingTasks);

void BM_StepAnchor(benchmark::State& state) {
    Step(state, Shared().plain, "the same step without tasks");
}
BENCHMARK(BM_StepAnchor);

void Walk(benchmark::State& state, const Sqrat::Object& fn, const char* label) {
    Scene& s = Shared();
    if (!s.ok) {
        state.SkipWithError("the scene could not be built");
        return;
    }
    for (auto _ : state) s.Call(fn);
    state.SetLabel(label);
}

void BM_Foreach(benchmark::State& state) {
    Walk(state, Shared().walk, "Foreach over 100 actors");
}
BENCHMARK(BM_Foreach);

void BM_ForeachAnchor(benchmark::State& state) {
    Walk(state, Shared().loop, "script loop over the same actors");
}
BENCHMARK(BM_ForeachAnchor);

} // namespace
