#pragma once

#include <cstddef>
#include <cstdint>

namespace VL4 {

// A file's content hash, as package indexes store it and FileReader::GetHash gives it: 32-bit
// FNV-1a over the bytes taken as unsigned values. It tells damage and plain edits; it is no
// defence against someone who makes a different file with the same hash.
constexpr std::uint32_t ContentHashBasis = 0x811C9DC5u;

// The hash `state` (ContentHashBasis at the start of a file) carried over `count` more bytes.
std::uint32_t ContinueContentHash(std::uint32_t state, const std::uint8_t* data, std::size_t count);

// The same one byte after another: the reference form, for tests.
std::uint32_t ContinueContentHashBytewise(std::uint32_t state, const std::uint8_t* data,
                                          std::size_t count);

inline std::uint32_t ContentHash(const std::uint8_t* data, std::size_t count) {
    return ContinueContentHash(ContentHashBasis, data, count);
}

} // namespace VL4
