#include "tools/lib/BMPWriter.h"

#include <cstdlib>

namespace Tools {

namespace {

void PutU16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

} // namespace

std::vector<uint8_t> WriteBMP(const BmpFixture& bmp) {
    const uint32_t infoSize = bmp.masks.size() >= 4 ? 56 : 40;
    const uint32_t extraMasks = infoSize == 40 ? uint32_t(bmp.masks.size()) * 4 : 0;
    const uint32_t dataOffset = 14 + infoSize + extraMasks + uint32_t(bmp.colors.size()) * 4;
    const size_t rows = size_t(std::abs(int64_t(bmp.height)));
    const size_t rowBytes = size_t(bmp.width) * bmp.bitCount / 8;
    const size_t storedRow = (rowBytes + 3) & ~size_t(3);

    std::vector<uint8_t> out;
    PutU16(out, 0x4D42);
    PutU32(out, dataOffset + uint32_t(storedRow * rows));
    PutU32(out, 0);
    PutU32(out, dataOffset);
    PutU32(out, infoSize);
    PutU32(out, static_cast<uint32_t>(bmp.width));
    PutU32(out, static_cast<uint32_t>(bmp.height));
    PutU16(out, 1);
    PutU16(out, bmp.bitCount);
    PutU32(out, bmp.compression);
    PutU32(out, uint32_t(storedRow * rows));
    PutU32(out, 2835);
    PutU32(out, 2835);
    PutU32(out, uint32_t(bmp.colors.size()));
    PutU32(out, 0);
    for (size_t i = 0; i < bmp.masks.size() && i < 4; ++i)
        PutU32(out, bmp.masks[i]);
    for (uint32_t color : bmp.colors) {
        out.push_back(static_cast<uint8_t>(color));
        out.push_back(static_cast<uint8_t>(color >> 8));
        out.push_back(static_cast<uint8_t>(color >> 16));
        out.push_back(0);
    }
    for (size_t i = 0; i < rows; ++i) {
        const size_t row = bmp.height > 0 ? rows - 1 - i : i;
        const size_t start = row * rowBytes;
        for (size_t b = 0; b < storedRow; ++b) {
            const size_t at = start + b;
            out.push_back(b < rowBytes && at < bmp.pixels.size() ? bmp.pixels[at] : 0);
        }
    }
    return out;
}

} // namespace Tools
