/*
 * Builds a BMP image in memory: headers, masks, colour table, then padded pixel rows. The sizes
 * are worked out first because the header stores offsets to data that is appended later.
 */
#include "tools/lib/BMPWriter.h"

#include "platform/files/ByteOrder.h"

#include <cstdlib>

namespace Tools {

std::vector<uint8_t> WriteBMP(const BmpFixture& bmp) {
    const uint32_t infoSize = bmp.masks.size() >= 4 ? 56 : 40;
    // Masks beside a 40-byte header take up space of their own: three masks and no colours put the
    // pixels at 14 + 40 + 12 = 66. In the 56-byte header they are already counted.
    const uint32_t extraMasks = infoSize == 40 ? uint32_t(bmp.masks.size()) * 4 : 0;
    const uint32_t dataOffset = 14 + infoSize + extraMasks + uint32_t(bmp.colors.size()) * 4;
    const size_t rows = size_t(std::abs(int64_t(bmp.height)));
    const size_t rowBytes = size_t(bmp.width) * bmp.bitCount / 8;
    // Rounds up to a multiple of 4: three 24-bit pixels are 9 bytes, stored as 12.
    const size_t storedRow = (rowBytes + 3) & ~size_t(3);

    std::vector<uint8_t> out;
    VL4::AppendU16LE(out, 0x4D42);
    VL4::AppendU32LE(out, dataOffset + uint32_t(storedRow * rows));
    VL4::AppendU32LE(out, 0);
    VL4::AppendU32LE(out, dataOffset);
    VL4::AppendU32LE(out, infoSize);
    VL4::AppendU32LE(out, static_cast<uint32_t>(bmp.width));
    VL4::AppendU32LE(out, static_cast<uint32_t>(bmp.height));
    VL4::AppendU16LE(out, 1);
    VL4::AppendU16LE(out, bmp.bitCount);
    VL4::AppendU32LE(out, bmp.compression);
    VL4::AppendU32LE(out, uint32_t(storedRow * rows));
    VL4::AppendU32LE(out, 2835);
    VL4::AppendU32LE(out, 2835);
    VL4::AppendU32LE(out, uint32_t(bmp.colors.size()));
    VL4::AppendU32LE(out, 0);
    for (size_t i = 0; i < bmp.masks.size() && i < 4; ++i)
        VL4::AppendU32LE(out, bmp.masks[i]);
    for (uint32_t color : bmp.colors) {
        // Blue, green, red and a zero byte: the colour word little-endian with its top byte
        // cleared.
        VL4::AppendU32LE(out, color & 0x00FFFFFFu);
    }
    for (size_t i = 0; i < rows; ++i) {
        const size_t row = bmp.height > 0 ? rows - 1 - i : i;
        const size_t start = row * rowBytes;
        for (size_t b = 0; b < storedRow; ++b) {
            const size_t at = start + b;
            // Fills both the row padding and pixels missing from a short buffer with zeros, so the
            // data keeps the size given in the header.
            out.push_back(b < rowBytes && at < bmp.pixels.size() ? bmp.pixels[at] : 0);
        }
    }
    return out;
}

} // namespace Tools
