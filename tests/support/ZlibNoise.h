#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace TestSupport {

// Random bytes behind a valid zlib header: inflating them starts, then meets damage at once.
// What a damaged compressed block looks like to a reader.
inline std::vector<std::uint8_t> ZlibNoise(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::mt19937 random(seed);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(random());
    if (size >= 2) {
        bytes[0] = 0x78;
        bytes[1] = 0x9C;
    }
    return bytes;
}

} // namespace TestSupport
