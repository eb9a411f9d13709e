#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tools {

// The bytes of a VLBM image file: magic, one unused byte, depth, width, height, pitch (pixels a
// row), packed size, then the zlib stream of the pixels. pixels holds the rows as the image
// keeps them (1, 2 or 4 bytes a pixel; 4 for depth 24); an empty vector writes packed size 0.
// The fields are written as given, so damaged headers can be made on purpose.
std::vector<uint8_t> WriteVLBM(uint8_t depth, int32_t width, int32_t height, int32_t pitch,
                               const std::vector<uint8_t>& pixels);

// A 32-bit VLBM of width x height pixels of one colour (0xAARRGGBB).
std::vector<uint8_t> WriteSolidVLBM(int32_t width, int32_t height, uint32_t argb);

// The packed size field's offset in a VLBM file and the offset of the packed pixels.
constexpr size_t kVLBMPackedSizeOffset = 18;
constexpr size_t kVLBMDataOffset = 22;

} // namespace Tools
