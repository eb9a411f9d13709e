#pragma once

#include <cstddef>
#include <cstdint>

namespace VL4 {

class PackageFileReader;
class PackageSet;

// A 256-colour table for 8-bit indexed images, kept in both texture formats so that either can
// be filled without converting: A1R5G5B5 (bit 15 opaque) and A8R8G8B8.
class Palette {
public:
    // 16 or 32: which table Image::ConvertPixels reads. The owner chooses; loaders leave it.
    uint32_t format = 32;
    uint16_t color16[256] = {};
    uint32_t color32[256] = {};

    // Opens path in the given package set (a plain file when set is null) and reads it as VLPA,
    // else BMP, else PNG.
    bool Load(const char* path, const PackageSet* set);
    // VLPA reads from the reader's position, BMP and PNG from the start of the file.
    bool ReadVLPA(PackageFileReader& reader);
    bool ReadBMP(PackageFileReader& reader);
    bool ReadPNG(PackageFileReader& reader);

    // Whole files in memory. Each fills both tables on success and changes nothing on failure.
    bool DecodeVLPA(const void* data, size_t size);
    // An 8-bit BMP's colour table; entry 0 becomes transparent.
    bool DecodeBMP(const void* data, size_t size);
    // An 8-bit PNG's palette; its transparency chunk sets the alphas of the leading entries.
    bool DecodePNG(const void* data, size_t size);

    static constexpr uint32_t kVLPAMagic = 0x41504C56; // "VLPA" read as a little-endian word
    static constexpr uint32_t kTableBytes = 256 * 2 + 256 * 4;

    static uint16_t ToA1R5G5B5(uint8_t red, uint8_t green, uint8_t blue) {
        return static_cast<uint16_t>(0x8000 | (red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3));
    }
    static uint32_t ToA8R8G8B8(uint8_t red, uint8_t green, uint8_t blue) {
        return 0xFF000000u | uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
    }
};

} // namespace VL4
