#include "platform/image/Image.h"

#include "platform/files/CompressBuffer.h"
#include "platform/image/PngReader.h"

#include <png.h>

#include <cstring>
#include <new>

namespace VL4 {

namespace {

enum class PngLayout { Indices, ExpandedIndices, RGB, RGBA };

bool HasPngSignature(const uint8_t* data, size_t size) {
    static const uint8_t kSignature[4] = {0x89, 'P', 'N', 'G'};
    return data != nullptr && size >= 4 && std::memcmp(data, kSignature, 4) == 0;
}

// The layout a header's pixels decode to; false for a kind of PNG the reader does not take.
bool ChooseLayout(const PngHeader& header, bool keepIndices, PngLayout& layout) {
    switch (header.bitsPerPixel) {
    case 8:
        if (header.colorType != PNG_COLOR_TYPE_PALETTE) return false;
        layout = keepIndices ? PngLayout::Indices : PngLayout::ExpandedIndices;
        return true;
    case 24:
        if (header.colorType != PNG_COLOR_TYPE_RGB) return false;
        layout = PngLayout::RGB;
        return true;
    case 32:
    case 64:
        if (header.colorType != PNG_COLOR_TYPE_RGB_ALPHA) return false;
        layout = PngLayout::RGBA;
        return true;
    default:
        return false;
    }
}

// Bytes of one row as libpng hands it over.
uint64_t ReadRowBytes(PngLayout layout, uint64_t w) {
    return layout == PngLayout::RGB ? w * 3 : layout == PngLayout::RGBA ? w * 4 : w;
}

// Index expansion: blue, green, red from the palette, alpha from the transparency chunk for
// the entries it lists and opaque otherwise.
void ExpandPalette(const PngHeader& header, uint32_t (&expanded)[256]) {
    const size_t colours = header.paletteBGR.size() / 3;
    for (size_t i = 0; i < 256; ++i) {
        uint32_t value = 0xFF000000u;
        if (i < colours) {
            const uint8_t* bgr = &header.paletteBGR[i * 3];
            value = uint32_t(bgr[0]) | uint32_t(bgr[1]) << 8 | uint32_t(bgr[2]) << 16;
            value |= uint32_t(i < header.paletteAlpha.size() ? header.paletteAlpha[i] : 255) << 24;
        }
        expanded[i] = value;
    }
}

// Red-green-blue pixels as blue, green, red, alpha; the transparent colour, when the file
// names one, gets alpha 0.
void ConvertRGB(const PngHeader& header, const uint8_t* source, uint8_t* target, uint64_t w) {
    for (uint64_t i = 0; i < w; ++i) {
        const uint8_t b = source[i * 3], g = source[i * 3 + 1], r = source[i * 3 + 2];
        const bool clear = header.hasTransparentColor && header.transparentRed == r &&
                           header.transparentGreen == g && header.transparentBlue == b;
        target[i * 4] = b;
        target[i * 4 + 1] = g;
        target[i * 4 + 2] = r;
        target[i * 4 + 3] = clear ? 0 : 255;
    }
}

void ConvertRow(PngLayout layout, const PngHeader& header, const uint32_t (&expanded)[256],
                const uint8_t* source, uint8_t* target, uint64_t w, size_t outRow) {
    switch (layout) {
    case PngLayout::Indices:
    case PngLayout::RGBA:
        std::memcpy(target, source, outRow);
        break;
    case PngLayout::ExpandedIndices:
        for (uint64_t i = 0; i < w; ++i)
            std::memcpy(target + i * 4, &expanded[source[i]], 4);
        break;
    case PngLayout::RGB:
        ConvertRGB(header, source, target, w);
        break;
    }
}

} // namespace

bool Image::DecodePNG(const void* data, size_t size, bool keepIndices) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!HasPngSignature(bytes, size)) return false;

    PngReader reader(bytes, size);
    PngHeader header;
    if (!reader.ReadHeader(header) || header.interlaced) return false;
    if (header.width == 0 || header.height == 0 || header.width > uint32_t(kMaxSide) ||
        header.height > uint32_t(kMaxSide))
        return false;
    PngLayout layout;
    if (!ChooseLayout(header, depth == 8 || keepIndices, layout)) return false;

    const uint64_t w = header.width;
    const uint64_t h = header.height;
    const size_t outBpp = layout == PngLayout::Indices ? 1 : 4;
    const uint64_t readBytes = ReadRowBytes(layout, w);
    if (reader.RowBytes() != readBytes) return false;
    // Every output byte comes from at most a quarter of a byte of zlib data on average; a header
    // promising more than the file can hold is refused before the rows are allocated.
    const uint64_t outBytes = w * h * outBpp;
    if (!InflatedSizePlausible(outBytes, uint64_t(size) * 4, kInflateSlack)) return false;

    // The rows are added as libpng decodes them, so damaged data fails before the size its
    // header claims is ever allocated.
    std::vector<uint8_t> out;
    std::vector<uint8_t> row;
    const size_t outRow = size_t(w) * outBpp;
    try {
        row.resize(readBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint32_t expanded[256] = {};
    if (layout == PngLayout::ExpandedIndices) ExpandPalette(header, expanded);

    for (uint64_t y = 0; y < h; ++y) {
        uint8_t* source = row.data();
        if (!reader.ReadRows(&source, 1)) return false;
        try {
            out.resize(out.size() + outRow);
        } catch (const std::bad_alloc&) {
            return false;
        }
        ConvertRow(layout, header, expanded, source, out.data() + y * outRow, w, outRow);
    }
    if (!reader.Finish()) return false;

    depth = static_cast<uint8_t>(layout == PngLayout::Indices ? 8 : 32);
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    pitch = static_cast<int32_t>(w);
    pixels = std::move(out);
    return true;
}

} // namespace VL4
