// Writing and reading the table stream of a 10,000-entry table: the path every replay, save
// and network message goes through.
#include "engine/script/TableSerializer.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Divisible by the five entry kinds below, which gives 2,000 entries of each.
constexpr int EntryCount = 10000;

// A table of mixed entries: integers, floats, strings, bools and small nested tables.
void PushSampleTable(HSQUIRRELVM v) {
    sq_newtable(v);
    char key[32];
    for (int i = 0; i < EntryCount; ++i) {
        std::snprintf(key, sizeof key, "entry_%d", i);
        sq_pushstring(v, key, -1);
        switch (i % 5) {
        case 0:
            sq_pushinteger(v, i * 7);
            break;
        case 1:
            sq_pushfloat(v, SQFloat(i) * 0.5f);
            break;
        case 2:
            sq_pushstring(v, "a short text value", -1);
            break;
        case 3:
            // i is 3, 8, 13 and so on here, so the values alternate between true and false.
            sq_pushbool(v, i & 1);
            break;
        default:
            sq_newtable(v);
            sq_pushstring(v, "x", -1);
            sq_pushinteger(v, i);
            // The inner table is at -3 under its own key and value; sq_newslot pops those two,
            // leaving the inner table on top as the value for the outer key.
            sq_newslot(v, -3, SQFalse);
            sq_pushstring(v, "y", -1);
            sq_pushfloat(v, 1.25f);
            sq_newslot(v, -3, SQFalse);
            break;
        }
        // Each case leaves exactly one value above the key, which is what puts the outer table at
        // -3 here.
        sq_newslot(v, -3, SQFalse);
    }
}

void BM_WriteTableStream(benchmark::State& state) {
    HSQUIRRELVM v = sq_open(1024);
    PushSampleTable(v);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A new writer per pass keeps its setup and any growth inside the measured time. The
        // sample table must still be on top of the stack after each SerializeTable call, since the
        // next pass finds it at -1.
        Tarn::TableStreamWriter writer(Tarn::TableStreamWriter::DumpInitialSize);
        Tarn::SerializeTable(writer, v, -1);
        bytes = writer.Size();
        benchmark::DoNotOptimize(writer.Data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
    sq_close(v);
}
BENCHMARK(BM_WriteTableStream);

void BM_ReadTableStream(benchmark::State& state) {
    HSQUIRRELVM v = sq_open(1024);
    PushSampleTable(v);
    Tarn::TableStreamWriter writer;
    // The stream is written once, untimed, and writer stays alive through the loop because each
    // reader is built from its data.
    Tarn::SerializeTable(writer, v, -1);
    sq_poptop(v);
    for (auto _ : state) {
        // Every pass fills an empty table and drops it again, so creating and discarding the
        // result count towards the time.
        sq_newtable(v);
        Tarn::TableStreamReader reader(writer.Data(), writer.Size());
        benchmark::DoNotOptimize(Tarn::DeserializeTable(reader, v, -1));
        sq_poptop(v);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(writer.Size()));
    sq_close(v);
}
BENCHMARK(BM_ReadTableStream);

} // namespace
