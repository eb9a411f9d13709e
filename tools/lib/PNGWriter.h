#pragma once

#include <cstdint>
#include <vector>

namespace Tools {

// What a PNG fixture holds; written with libpng.
struct PngFixture {
    enum ColorType : int { Gray = 0, RGB = 2, Palette = 3, GrayAlpha = 4, RGBA = 6 };
    int colorType = RGB;
    int bitDepth = 8;
    uint32_t width = 0;
    uint32_t height = 0;
    bool interlaced = false;
    // Top-down rows as PNG keeps them: red first, 16-bit samples big-endian, tightly packed.
    std::vector<uint8_t> pixels;
    // PLTE entries as 0x00RRGGBB.
    std::vector<uint32_t> palette;
    // tRNS of a palette image: the alphas of the leading entries.
    std::vector<uint8_t> paletteAlpha;
    // tRNS of an RGB or grey image.
    bool hasTransparentColor = false;
    uint16_t transparentRed = 0, transparentGreen = 0, transparentBlue = 0;
};

// The PNG file's bytes; empty when libpng refuses the description.
std::vector<uint8_t> WritePNG(const PngFixture& png);

} // namespace Tools
