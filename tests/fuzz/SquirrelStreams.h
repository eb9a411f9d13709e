#pragma once
// Closure streams in memory, for the closure and compiler harnesses.

#include "tests/fuzz/FuzzHarness.h"

#include "squirrel/include/squirrel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace KstFuzz {

struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    static SQInteger Read(SQUserPointer self, SQUserPointer destination, SQInteger count) {
        auto* r = static_cast<MemoryReader*>(self);
        if (count <= 0) return count == 0 ? 0 : -1;
        std::size_t n = std::size_t(count);
        if (n > r->size - r->at) n = r->size - r->at;
        if (n == 0) return -1;
        std::memcpy(destination, r->data + r->at, n);
        r->at += n;
        return SQInteger(n);
    }
};

inline SQInteger WriteToBytes(SQUserPointer self, SQUserPointer source, SQInteger count) {
    auto* out = static_cast<Bytes*>(self);
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    out->insert(out->end(), bytes, bytes + count);
    return count;
}

// The closure stream of the closure on top of the stack; empty when it cannot be written.
inline Bytes WriteClosure(HSQUIRRELVM v) {
    Bytes out;
    if (SQ_FAILED(sq_writeclosure(v, WriteToBytes, &out))) out.clear();
    return out;
}

// Loads a closure stream and pushes the closure; false (nothing pushed) when it is refused.
inline bool ReadClosure(HSQUIRRELVM v, const std::uint8_t* data, std::size_t size) {
    MemoryReader reader{data, size};
    return SQ_SUCCEEDED(sq_readclosure(v, MemoryReader::Read, &reader));
}

// Writes the closure on top of the stack and loads the stream again: what the loader or the
// compiler made must go through the writer and back. Aborts with `what` when it does not.
inline void CheckClosureRoundTrip(HSQUIRRELVM v, const char* what) {
    const Bytes stream = WriteClosure(v);
    if (stream.empty() || !ReadClosure(v, stream.data(), stream.size())) {
        std::fprintf(stderr, "%s does not go through its closure stream\n", what);
        std::abort();
    }
}

// Scripts the seed generators start from: a few written here and the project's own test
// scripts when the source tree is known.
std::vector<Seed> ScriptSeeds(const std::string& sourceDir);

} // namespace KstFuzz
