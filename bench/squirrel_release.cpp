// What letting go of objects costs the script VM. A chain of links, each holding the next, is
// freed in time proportional to its length, whether it is dropped at once or still held when the
// VM closes: each run reports the time per link of the release beside the time per link of
// building the same chain, and beside freeing a hand-written list of the same number of plain
// heap nodes. A chain that release hooks let go of, each hook the next link's, costs the same.
// The short-lived objects of an ordinary script are the everyday case.
#include "squirrel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

void Quiet(HSQUIRRELVM, const SQChar*, ...) {}

bool RunSource(HSQUIRRELVM v, const std::string& src) {
    if (SQ_FAILED(sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), "bench", SQFalse)))
        return false;
    sq_pushroottable(v);
    bool ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse));
    sq_pop(v, 1);
    return ok;
}

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The step that puts a new link in front of h, for each kind of chain.
const char* const kSteps[] = {
    "h = {next = h};",
    "h = [h];",
    "h = Link(h);",
    "h = Wrap(h);",
    "h = Hold(h);",
};
const char* const kKindNames[] = {"tables", "arrays", "instances", "closures",
                                  "user data whose release hooks let go of the next"};

// Hold(next): user data holding a handle to next, which its release hook lets go of, as an
// engine object's destructor lets go of what a script gave it.
struct Held {
    HSQUIRRELVM vm;
    HSQOBJECT next;
};

SQInteger HeldHook(SQUserPointer p, SQInteger) {
    Held* held = static_cast<Held*>(p);
    sq_release(held->vm, &held->next);
    return 1;
}

SQInteger HoldNative(HSQUIRRELVM v) {
    auto* held = static_cast<Held*>(sq_newuserdata(v, sizeof(Held)));
    held->vm = v;
    sq_getstackobj(v, 2, &held->next);
    sq_addref(v, &held->next);
    sq_setreleasehook(v, -1, HeldHook);
    return 1;
}

void RegisterHold(HSQUIRRELVM v) {
    sq_pushroottable(v);
    sq_pushstring(v, "Hold", -1);
    sq_newclosure(v, HoldNative, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
}

const char* const kPrelude = "class Link { next = null; constructor(n) { next = n; } }\n"
                             "function Wrap(p) { return function() { return p; }; }\n";

std::string BuildSource(int kind, int64_t links) {
    return std::string("local h = null; for (local i = 0; i < ") + std::to_string(links) +
           "; i++) " + kSteps[kind] + " ::chain <- h;";
}

// The anchor: a hand-written list of as many heap nodes (a pointer and a payload the size of a
// small table), built and then freed link by link; the seconds the freeing took.
double FreeHeapListSeconds(int64_t links) {
    struct Node {
        Node* next;
        char payload[120];
    };
    Node* head = nullptr;
    for (int64_t i = 0; i < links; i++) {
        Node* n = new Node;
        n->next = head;
        n->payload[0] = (char)i;
        head = n;
    }
    benchmark::DoNotOptimize(head);
    const auto t0 = Clock::now();
    while (head) {
        Node* next = head->next;
        delete head;
        head = next;
    }
    return Seconds(t0, Clock::now());
}

// Args: kind, links, and 1 to let the VM's close free the chain instead of dropping it. Each
// iteration also frees the anchor's list of as many nodes, right after the chain.
void BM_ReleaseChain(benchmark::State& state) {
    const int kind = (int)state.range(0);
    const int64_t links = state.range(1);
    const bool atClose = state.range(2) != 0;
    double build = 0, release = 0, anchor = 0;
    for (auto _ : state) {
        HSQUIRRELVM v = sq_open(1024);
        sq_setprintfunc(v, Quiet, Quiet);
        RegisterHold(v);
        if (!RunSource(v, kPrelude)) {
            state.SkipWithError("prelude failed");
            sq_close(v);
            return;
        }
        const auto t0 = Clock::now();
        if (!RunSource(v, BuildSource(kind, links))) {
            state.SkipWithError("building the chain failed");
            sq_close(v);
            return;
        }
        const auto t1 = Clock::now();
        if (atClose) {
            sq_close(v);
        } else if (!RunSource(v, "::chain = null;")) {
            state.SkipWithError("dropping the chain failed");
        }
        const auto t2 = Clock::now();
        if (!atClose) sq_close(v);
        build += Seconds(t0, t1);
        release += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t1, t2));
        anchor += FreeHeapListSeconds(links);
    }
    state.SetLabel(std::string(kKindNames[kind]) + (atClose ? ", freed by the close" : ", dropped"));
    const double n = (double)state.iterations() * (double)links;
    state.counters["build_ns_per_link"] = build * 1e9 / n;
    state.counters["release_ns_per_link"] = release * 1e9 / n;
    state.counters["heap_list_ns_per_link"] = anchor * 1e9 / n;
    state.counters["release_per_heap_list"] = release / anchor;
}
BENCHMARK(BM_ReleaseChain)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {10000, 1000000, 10000000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The anchor alone.
void BM_FreeHeapList(benchmark::State& state) {
    const int64_t links = state.range(0);
    double release = 0;
    for (auto _ : state) {
        const double t = FreeHeapListSeconds(links);
        release += t;
        state.SetIterationTime(t);
    }
    state.counters["release_ns_per_link"] =
        release * 1e9 / ((double)state.iterations() * (double)links);
}
BENCHMARK(BM_FreeHeapList)
    ->Arg(10000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The everyday case: objects of every kind made and let go one at a time, a million times.
void BM_ShortLivedObjects1M(benchmark::State& state) {
    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, Quiet, Quiet);
    const char* src = "class P { x = 0; constructor(i) { x = i; } }\n"
                      "local s = 0;\n"
                      "for (local i = 0; i < 1000000; i++) {\n"
                      "  local t = {a = i}, a = [i], p = P(i), f = @() i;\n"
                      "  s += t.a + a[0] + p.x + f();\n"
                      "}\n";
    HSQOBJECT closure;
    if (SQ_FAILED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "bench", SQFalse))) {
        state.SkipWithError("compile failed");
        sq_close(v);
        return;
    }
    sq_getstackobj(v, -1, &closure);
    sq_addref(v, &closure);
    sq_pop(v, 1);
    for (auto _ : state) {
        sq_pushobject(v, closure);
        sq_pushroottable(v);
        if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse))) {
            state.SkipWithError("script failed");
            break;
        }
        sq_pop(v, 1);
    }
    sq_release(v, &closure);
    sq_close(v);
}
BENCHMARK(BM_ShortLivedObjects1M)->Unit(benchmark::kMillisecond);

} // namespace
