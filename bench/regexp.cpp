// Speed of the standard library's regular expressions: a pattern of the kind scripts use on a
// line of text, and how the time grows with the text length for patterns whose repetitions nest.
// A failing search tries every start and each start may walk the rest of the text, so those grow
// with the square of the length (as in 3.0, whose own work grows faster on the deeper ones).
#include "sqstdstring.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void Search(benchmark::State& state, const char* pattern, const std::string& text) {
    const SQChar* error = nullptr;
    SQRex* rex = sqstd_rex_compile(pattern, &error);
    if (!rex) {
        state.SkipWithError(error);
        return;
    }
    for (auto _ : state) {
        const SQChar *b = nullptr, *e = nullptr;
        benchmark::DoNotOptimize(sqstd_rex_search(rex, text.c_str(), &b, &e));
    }
    state.SetComplexityN(state.range(0));
    sqstd_rex_free(rex);
}

void BM_KeyValueLine(benchmark::State& state) {
    std::string line;
    for (int i = 0; i < state.range(0); i++)
        line += "name" + std::to_string(i) + " = " + std::to_string(i * 7) + "; ";
    Search(state, "(\\w+)\\s*=\\s*(\\d+);\\s*$", line);
}
BENCHMARK(BM_KeyValueLine)->Arg(8)->Arg(64);

void BM_RepeatedAlternation(benchmark::State& state) {
    Search(state, "(a|a)*b", std::string((size_t)state.range(0), 'a'));
}
BENCHMARK(BM_RepeatedAlternation)->RangeMultiplier(2)->Range(256, 4096)->Complexity();

void BM_NestedRepetition(benchmark::State& state) {
    Search(state, "((a+a)+a+)+c", std::string((size_t)state.range(0), 'a'));
}
BENCHMARK(BM_NestedRepetition)->RangeMultiplier(2)->Range(256, 4096)->Complexity();

// every start repeats empty items 65536 times at each of three levels in 3.0
void BM_NestedEmptyRepetition(benchmark::State& state) {
    Search(state, "(((a*)*)*)*x", std::string((size_t)state.range(0), 'b'));
}
BENCHMARK(BM_NestedEmptyRepetition)->RangeMultiplier(2)->Range(256, 4096)->Complexity();

} // namespace
