/*
 * Decodes VLPA, BMP and PNG data in memory into a pair of 256-entry colour tables, one 16-bit and
 * one 32-bit. Each decoder checks its headers, builds its result in local storage and writes the
 * members only once nothing can fail, so a rejected file leaves the palette as it was.
 */
#include "platform/image/Palette.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/CompressBuffer.h"
#include "platform/image/PngReader.h"

#include <png.h>

#include <cstring>

namespace VL4 {

bool Palette::DecodeVLPA(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Magic, one uninterpreted byte, packed size, packed tables.
    if (bytes == nullptr || size < 9 || LoadU32LE(bytes) != kVLPAMagic) return false;
    const uint32_t packed = LoadU32LE(bytes + 5);
    // The size test above guarantees at least nine bytes, so this subtraction cannot wrap.
    if (packed > size - 9) return false;
    uint8_t tables[kTableBytes];
    // Anything but both tables in full is a damaged file, not a palette.
    if (UncompressBuffer(bytes + 9, packed, tables, kTableBytes) != kTableBytes) return false;
    for (int i = 0; i < 256; ++i)
        color16[i] = LoadU16LE(tables + i * 2);
    // The 32-bit table follows the 256 two-byte entries, hence the offset of 512.
    for (int i = 0; i < 256; ++i)
        color32[i] = LoadU32LE(tables + 512 + i * 4);
    return true;
}

bool Palette::DecodeBMP(const void* data, size_t size) {
    const auto* file = static_cast<const uint8_t*>(data);
    if (file == nullptr || size < 54 || LoadU16LE(file) != 0x4D42) return false;
    const uint32_t infoSize = LoadU32LE(file + 14);
    // Checking infoSize against the bytes after the 14-byte file header keeps tableOffset within
    // the data, so the subtraction below cannot wrap.
    if (infoSize < 40 || infoSize > size - 14 || LoadU16LE(file + 28) != 8) return false;
    const size_t tableOffset = 14 + size_t(infoSize);
    const size_t present = (size - tableOffset) / 4;
    if (present == 0) return false;
    // Entries the file lacks stay black.
    uint16_t table16[256] = {};
    uint32_t table32[256] = {};
    for (size_t i = 0; i < 256 && i < present; ++i) {
        const uint8_t* entry = file + tableOffset + i * 4;
        // Entries are stored blue, green, red. Bytes 00 80 FF give red 31, green 16 and blue 0,
        // which pack to 0xFE00.
        table16[i] = ToA1R5G5B5(entry[2], entry[1], entry[0]);
        table32[i] = ToA8R8G8B8(entry[2], entry[1], entry[0]);
    }
    // Clearing the top bit here and the alpha byte below makes entry 0 transparent in both formats
    // while keeping its colour.
    table16[0] &= 0x7FFF;
    table32[0] &= 0x00FFFFFF;
    std::memcpy(color16, table16, sizeof color16);
    std::memcpy(color32, table32, sizeof color32);
    return true;
}

bool Palette::DecodePNG(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    static const uint8_t kSignature[4] = {0x89, 'P', 'N', 'G'};
    if (bytes == nullptr || size < 4 || std::memcmp(bytes, kSignature, 4) != 0) return false;
    PngReader reader(bytes, size);
    PngHeader header;
    if (!reader.ReadHeader(header) || header.bitsPerPixel != 8 || header.paletteBGR.empty())
        return false;
    uint16_t table16[256] = {};
    uint32_t table32[256] = {};
    const size_t colours = header.paletteBGR.size() / 3;
    for (size_t i = 0; i < 256 && i < colours; ++i) {
        const uint8_t* bgr = &header.paletteBGR[i * 3];
        table16[i] = ToA1R5G5B5(bgr[2], bgr[1], bgr[0]);
        table32[i] = ToA8R8G8B8(bgr[2], bgr[1], bgr[0]);
    }
    for (size_t i = 0; i < 256 && i < header.paletteAlpha.size(); ++i) {
        const uint8_t alpha = header.paletteAlpha[i];
        table32[i] = (table32[i] & 0x00FFFFFF) | uint32_t(alpha) << 24;
        // The 16-bit format has a single alpha bit, so only a fully transparent entry loses it;
        // alpha 128 gives 0x80 in the 32-bit table but stays opaque here.
        if (alpha == 0) table16[i] &= 0x7FFF;
    }
    std::memcpy(color16, table16, sizeof color16);
    std::memcpy(color32, table32, sizeof color32);
    return true;
}

} // namespace VL4
