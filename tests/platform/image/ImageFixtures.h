#pragma once

// Small pictures shared by the image and palette tests, built with the project's writers.

#include "platform/image/Image.h"
#include "tools/lib/BMPWriter.h"
#include "tools/lib/PNGWriter.h"
#include "tools/lib/VLBMWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace ImageFixtures {

struct RGB {
    uint8_t r, g, b;
};

// 3 x 2, top-down: red, pure green, pure black / a dark colour, white, almost green.
inline const std::vector<RGB>& Picture() {
    static const std::vector<RGB> picture = {{255, 0, 0},  {0, 255, 0},     {0, 0, 0},
                                             {10, 20, 30}, {255, 255, 255}, {0, 254, 0}};
    return picture;
}

// Palette of the indexed pictures (0x00RRGGBB) and their indices, top-down.
inline const std::vector<uint32_t>& Colors() {
    static const std::vector<uint32_t> colors = {0xC86432, 0xFF0000, 0x00FF00, 0x000000};
    return colors;
}
inline const std::vector<uint8_t>& Indices() {
    static const std::vector<uint8_t> indices = {0, 1, 2, 3, 1, 0};
    return indices;
}

inline std::vector<uint8_t> Bmp24() {
    Tools::BmpFixture bmp;
    bmp.bitCount = 24;
    bmp.width = 3;
    bmp.height = 2;
    for (const RGB& p : Picture())
        bmp.pixels.insert(bmp.pixels.end(), {p.b, p.g, p.r});
    return Tools::WriteBMP(bmp);
}

inline std::vector<uint8_t> Bmp8() {
    Tools::BmpFixture bmp;
    bmp.bitCount = 8;
    bmp.width = 3;
    bmp.height = 2;
    bmp.colors = Colors();
    bmp.pixels = Indices();
    return Tools::WriteBMP(bmp);
}

inline std::vector<uint8_t> PngRGB(bool transparentBlack) {
    Tools::PngFixture png;
    png.colorType = Tools::PngFixture::RGB;
    png.width = 3;
    png.height = 2;
    for (const RGB& p : Picture())
        png.pixels.insert(png.pixels.end(), {p.r, p.g, p.b});
    png.hasTransparentColor = transparentBlack;
    return Tools::WritePNG(png);
}

inline std::vector<uint8_t> PngPalette(std::vector<uint8_t> alpha) {
    Tools::PngFixture png;
    png.colorType = Tools::PngFixture::Palette;
    png.width = 3;
    png.height = 2;
    png.palette = Colors();
    png.paletteAlpha = std::move(alpha);
    png.pixels = Indices();
    return Tools::WritePNG(png);
}

// A PNG of the given layout whose pixel bytes are all 0x01.
inline std::vector<uint8_t> PngOfLayout(int colorType, int bitDepth, bool interlaced = false) {
    Tools::PngFixture png;
    png.colorType = colorType;
    png.bitDepth = bitDepth;
    png.width = 4;
    png.height = 4;
    png.interlaced = interlaced;
    png.pixels.assign(4 * 4 * 8, 0x01);
    if (colorType == Tools::PngFixture::Palette) {
        png.palette = Colors();
        png.palette.resize(std::min<size_t>(png.palette.size(), size_t(1) << bitDepth));
    }
    return Tools::WritePNG(png);
}

// Finds a PNG chunk by type: the offset of its length field, or 0.
inline size_t FindChunk(const std::vector<uint8_t>& png, const char* type) {
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 |
                                uint32_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
        at += 12 + size_t(length);
    }
    return 0;
}

// Recomputes the CRC of the chunk at offset, so that damage inside it reaches the decoder.
inline void FixChunkCrc(std::vector<uint8_t>& png, size_t at) {
    const uint32_t length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 |
                            uint32_t(png[at + 2]) << 8 | png[at + 3];
    const uint32_t crc = uint32_t(crc32(0, &png[at + 4], 4 + length));
    for (int i = 0; i < 4; ++i)
        png[at + 8 + length + i] = uint8_t(crc >> (24 - 8 * i));
}

inline void PutU32BE(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (24 - 8 * i));
}
inline void PutU32LE(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
}
inline void PutU16LE(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = uint8_t(value);
    bytes[at + 1] = uint8_t(value >> 8);
}

// The stored pixels as one value each (1, 2 or 4 bytes by depth), padding included.
inline std::vector<uint32_t> PixelValues(const VL4::Image& image) {
    const int bpp = VL4::Image::BytesPerPixel(image.depth);
    std::vector<uint32_t> values;
    for (size_t at = 0; bpp > 0 && at + bpp <= image.pixels.size(); at += bpp) {
        uint32_t value = 0;
        std::memcpy(&value, &image.pixels[at], size_t(bpp));
        values.push_back(value);
    }
    return values;
}

// Pixel bytes for a depth: one value each, 1, 2 or 4 bytes.
inline std::vector<uint8_t> PixelBytes(const std::vector<uint32_t>& values, int depth) {
    const int bpp = VL4::Image::BytesPerPixel(depth);
    std::vector<uint8_t> bytes(values.size() * size_t(bpp));
    for (size_t i = 0; i < values.size(); ++i)
        std::memcpy(&bytes[i * bpp], &values[i], size_t(bpp));
    return bytes;
}

} // namespace ImageFixtures
