#pragma once

#include <cstdint>
#include <vector>

namespace Tools {

// What a Windows BMP fixture holds. Everything is written as given, so odd and damaged files
// can be made as well as good ones.
struct BmpFixture {
    uint16_t bitCount = 24;
    int32_t width = 0;
    // Positive: rows are stored bottom-up, as usual; negative: stored top-down.
    int32_t height = 0;
    // Top-down rows, tightly packed: width x bitCount / 8 bytes each (indices, blue-green-red,
    // or blue-green-red-fourth byte). Each stored row is padded to a multiple of 4 bytes.
    std::vector<uint8_t> pixels;
    // Colour table entries as 0x00RRGGBB, written blue, green, red, 0.
    std::vector<uint32_t> colors;
    uint32_t compression = 0;
    // Bit-field masks red, green, blue and optionally alpha. Three follow a 40-byte header;
    // four are held in a 56-byte header.
    std::vector<uint32_t> masks;
};

std::vector<uint8_t> WriteBMP(const BmpFixture& bmp);

} // namespace Tools
