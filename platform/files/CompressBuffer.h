#pragma once

#include <cstdint>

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

} // namespace VL4
