#pragma once
// DDS files of the block-compressed formats the texture loader reads (DXT1 to DXT5), flat or
// with a mip chain, and cube maps for the loader to refuse.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tools {

struct DdsFixture {
    // "DXT1" to "DXT5" (any four characters may be written).
    char fourCC[4] = {'D', 'X', 'T', '1'};
    std::uint32_t width = 4;
    std::uint32_t height = 4;
    // 1: no mip chain.
    std::uint32_t mipLevels = 1;
    bool cubeMap = false;
    // The blocks of every level, largest first. Empty: every block is opaque `colour`.
    std::vector<std::uint8_t> blocks;
    // RGB 5:6:5.
    std::uint16_t colour = 0xFFFF;
};

// Bytes of one level of the chain: 8 a 4x4 block for DXT1, 16 for the others.
std::size_t DdsLevelBytes(const DdsFixture& dds, std::uint32_t level);
std::vector<std::uint8_t> WriteDDS(const DdsFixture& dds);

} // namespace Tools
