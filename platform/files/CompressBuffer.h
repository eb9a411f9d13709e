#pragma once

#include <cstdint>
#include <vector>

namespace VL4 {

// One-call zlib compression of a memory buffer. The output is a plain zlib stream (header and
// Adler-32 trailer) without a length prefix: callers store sizes themselves and size the
// destination. Returns the bytes written, or 0 when the stream does not fit.
uint32_t CompressBuffer(const void* source, uint32_t sourceSize, void* destination,
                        uint32_t destinationCapacity);

// One-call zlib expansion. Returns the bytes produced, or 0 when the input is corrupt, does not
// fit the destination, stops before the end of the zlib stream or carries bytes after it.
// An empty stream also gives 0.
uint32_t UncompressBuffer(const void* source, uint32_t sourceSize, void* destination,
                          uint32_t destinationCapacity);

// zlib cannot expand data by more than about 1032 to 1: a size that claims more for the packed
// bytes at hand is damage.
constexpr uint64_t kMaxInflateRatio = 1032;

// The most bytes `packed` bytes of zlib data can expand to.
constexpr uint64_t MaxInflatedSize(uint64_t packed) {
    return packed * kMaxInflateRatio;
}

// Whether a header's declared `inflated` size can come out of `packed` bytes of zlib data, so a
// damaged header is refused before anything is read or allocated for it. `slack` is what a
// format allows beyond the ratio; each format keeps the allowance its files were written with.
constexpr bool InflatedSizePlausible(uint64_t inflated, uint64_t packed, uint64_t slack = 0) {
    return inflated <= MaxInflatedSize(packed) + slack;
}

// How a stream may end for UncompressGrowing.
enum class InflateEnd {
    Exact,   // the zlib stream ends exactly at the end of the input
    Lenient, // the stream ends (bytes may follow it), or the input runs out before the limit
};

// Expands a zlib stream into `out`, which grows only as bytes actually come out and never past
// `limit`, so a small damaged input cannot make a large allocation. False for corrupt input,
// output that would pass the limit, an end that `end` does not allow, or no memory. On success
// `out` holds exactly the bytes produced (possibly none). `outOfMemory`, when given, tells a
// failure for want of memory (true) from one of the stream's own (false): a reader says the one
// as memory, never as damage.
bool UncompressGrowing(const void* source, uint32_t sourceSize, uint32_t limit,
                       std::vector<uint8_t>& out, InflateEnd end = InflateEnd::Exact,
                       bool* outOfMemory = nullptr);

} // namespace VL4
