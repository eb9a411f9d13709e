#include "platform/image/Image.h"

#include "platform/files/ByteOrder.h"
#include "platform/image/Palette.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

namespace VL4 {

namespace {

constexpr size_t kFileHeader = 14;
constexpr size_t kInfoHeader = 40;
constexpr uint32_t kBitFields = 3;

// Moves the bits of mask in pixel so that the mask's lowest bit lands on bit target.
uint32_t Place(uint32_t pixel, uint32_t mask, int target) {
    if (mask == 0) return 0;
    const int low = std::countr_zero(mask);
    const uint32_t bits = pixel & mask;
    return low >= target ? bits >> (low - target) : bits << (target - low);
}

// The output depth for a requested depth and the file's bit count.
int OutputDepth(int requested, int bitCount, bool keepIndices) {
    switch (requested) {
    case 0:
        return bitCount > 8 ? bitCount : (keepIndices ? 8 : 16);
    case 8:
        return bitCount > 8 ? bitCount : 8;
    case 32:
        return bitCount <= 24 ? 24 : 32;
    default:
        return requested;
    }
}

// The header fields a decode needs.
struct BmpHeader {
    uint32_t dataOffset, infoSize, compression;
    int32_t width, height;
    int bitCount;
};

// Reads and checks the file and info headers: only bottom-up images of 8, 24 or 32 bits,
// uncompressed or (32-bit) with bit fields.
bool ReadBmpHeader(const uint8_t* file, size_t size, BmpHeader& header) {
    if (file == nullptr || size < kFileHeader + kInfoHeader || LoadU16LE(file) != 0x4D42)
        return false;
    header.dataOffset = LoadU32LE(file + 10);
    header.infoSize = LoadU32LE(file + 14);
    header.width = LoadS32LE(file + 18);
    header.height = LoadS32LE(file + 22);
    header.bitCount = LoadU16LE(file + 28);
    header.compression = LoadU32LE(file + 30);
    const int bitCount = header.bitCount;
    if (header.infoSize < kInfoHeader || header.infoSize > size - kFileHeader) return false;
    if (header.width <= 0 || header.height <= 0) return false;
    if (bitCount != 8 && bitCount != 24 && bitCount != 32) return false;
    return header.compression == 0 || (header.compression == kBitFields && bitCount == 32);
}

bool CanConvert(int bitCount, int outDepth) {
    return (bitCount == 8 && (outDepth == 8 || outDepth == 16 || outDepth == 24)) ||
           (bitCount == 24 && (outDepth == 16 || outDepth == 24)) ||
           (bitCount == 32 && outDepth == 32);
}

// Where each row lies: stored bottom-up with rows padded to 4 bytes, written top-down.
struct BmpRows {
    const uint8_t* stored;
    uint64_t storedBytes;
    uint64_t count;
    uint8_t* out;
    uint64_t outBytes;

    const uint8_t* Source(uint64_t row) const { return stored + (count - 1 - row) * storedBytes; }
    uint8_t* Target(uint64_t row) const { return out + row * outBytes; }
};

void CopyRows(const BmpRows& rows, uint64_t rowBytes) {
    for (uint64_t row = 0; row < rows.count; ++row)
        std::memcpy(rows.Target(row), rows.Source(row), rowBytes);
}

// 32-bit pixels whose channels the masks place. The masks follow a 40-byte header; a longer
// header holds them, the alpha one included. Without an alpha mask the picture is opaque.
bool ConvertBitFields(const uint8_t* file, size_t size, uint32_t infoSize, const BmpRows& rows,
                      uint64_t w) {
    const bool hasAlpha = infoSize >= 56;
    const size_t masksEnd = hasAlpha ? 70 : 66;
    if (size < masksEnd) return false;
    const uint32_t red = LoadU32LE(file + 54), green = LoadU32LE(file + 58),
                   blue = LoadU32LE(file + 62);
    const uint32_t alpha = hasAlpha ? LoadU32LE(file + 66) : 0;
    const uint32_t opaque = hasAlpha ? 0 : 0xFF000000u;
    for (uint64_t row = 0; row < rows.count; ++row) {
        const uint8_t* source = rows.Source(row);
        uint8_t* target = rows.Target(row);
        for (uint64_t i = 0; i < w; ++i) {
            const uint32_t pixel = LoadU32LE(source + i * 4);
            const uint32_t value = Place(pixel, red, 16) | Place(pixel, green, 8) |
                                   Place(pixel, blue, 0) | Place(pixel, alpha, 24) | opaque;
            std::memcpy(target + i * 4, &value, 4);
        }
    }
    return true;
}

// Palette indices looked up in the file's colour table, entry 0 transparent; entries the file
// lacks stay black.
void ExpandIndices(const uint8_t* file, size_t size, uint32_t infoSize, const BmpRows& rows,
                   uint64_t w, int outDepth) {
    uint16_t table16[256] = {};
    uint32_t table32[256] = {};
    const uint64_t tableOffset = kFileHeader + infoSize;
    const uint64_t present = tableOffset < size ? (size - tableOffset) / 4 : 0;
    for (uint64_t i = 0; i < 256 && i < present; ++i) {
        const uint8_t* entry = file + tableOffset + i * 4;
        table16[i] = Palette::ToA1R5G5B5(entry[2], entry[1], entry[0]);
        table32[i] = Palette::ToA8R8G8B8(entry[2], entry[1], entry[0]);
    }
    table16[0] &= 0x7FFF;
    table32[0] &= 0x00FFFFFF;
    for (uint64_t row = 0; row < rows.count; ++row) {
        const uint8_t* source = rows.Source(row);
        uint8_t* target = rows.Target(row);
        for (uint64_t i = 0; i < w; ++i) {
            if (outDepth == 16)
                std::memcpy(target + i * 2, &table16[source[i]], 2);
            else
                std::memcpy(target + i * 4, &table32[source[i]], 4);
        }
    }
}

// Blue-green-red pixels, with the colour key of each output depth made transparent.
void ConvertBGR(const BmpRows& rows, uint64_t w, int outDepth) {
    for (uint64_t row = 0; row < rows.count; ++row) {
        const uint8_t* source = rows.Source(row);
        uint8_t* target = rows.Target(row);
        for (uint64_t i = 0; i < w; ++i) {
            const uint8_t b = source[i * 3], g = source[i * 3 + 1], r = source[i * 3 + 2];
            if (outDepth == 16) {
                // Pure black is the colour key of 16-bit output.
                uint16_t value = Palette::ToA1R5G5B5(r, g, b);
                if (r == 0 && g == 0 && b == 0) value = 0;
                std::memcpy(target + i * 2, &value, 2);
            } else {
                // Pure green is the colour key of 32-bit output.
                const bool key = r == 0 && g == 255 && b == 0;
                const uint32_t value = key ? 0 : Palette::ToA8R8G8B8(r, g, b);
                std::memcpy(target + i * 4, &value, 4);
            }
        }
    }
}

bool ConvertRows(const uint8_t* file, size_t size, const BmpHeader& header, const BmpRows& rows,
                 int outDepth) {
    const uint64_t w = uint64_t(header.width);
    if (header.compression == kBitFields)
        return ConvertBitFields(file, size, header.infoSize, rows, w);
    if (header.bitCount == 8 && outDepth == 8)
        CopyRows(rows, w);
    else if (header.bitCount == 8)
        ExpandIndices(file, size, header.infoSize, rows, w, outDepth);
    else if (header.bitCount == 24)
        ConvertBGR(rows, w, outDepth);
    else
        CopyRows(rows, w * 4);
    return true;
}

} // namespace

bool Image::DecodeBMP(const void* data, size_t size, bool keepIndices) {
    const auto* file = static_cast<const uint8_t*>(data);
    BmpHeader header{};
    if (!ReadBmpHeader(file, size, header)) return false;
    const int outDepth = OutputDepth(depth, header.bitCount, keepIndices);
    if (!CanConvert(header.bitCount, outDepth)) return false;

    const uint64_t w = uint64_t(header.width);
    const uint64_t h = uint64_t(header.height);
    const uint64_t sourceRow = (uint64_t(header.bitCount) * w / 8 + 3) & ~uint64_t(3);
    if (header.dataOffset > size || sourceRow * h > size - header.dataOffset) return false;

    const uint64_t outPitch = (w + 3) & ~uint64_t(3);
    if (outPitch > uint64_t(INT32_MAX)) return false;
    const size_t outBpp = size_t(BytesPerPixel(outDepth));
    std::vector<uint8_t> out;
    try {
        out.resize(outPitch * h * outBpp);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const BmpRows rows{file + header.dataOffset, sourceRow, h, out.data(), outPitch * outBpp};
    if (!ConvertRows(file, size, header, rows, outDepth)) return false;

    depth = static_cast<uint8_t>(outDepth == 24 ? 32 : outDepth);
    width = header.width;
    height = header.height;
    pitch = static_cast<int32_t>(outPitch);
    pixels = std::move(out);
    return true;
}

} // namespace VL4
