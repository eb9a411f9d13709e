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
    // libpng itself expands indices and adds the alpha byte, so rows arrive in the image's
    // own layout.
    if (!reader.StartRows(layout != PngLayout::Indices) || reader.RowBytes() != w * outBpp)
        return false;
    // Every output byte comes from at most a quarter of a byte of zlib data on average; a header
    // promising more than the file can hold is refused before the rows are allocated.
    const uint64_t outBytes = w * h * outBpp;
    if (!InflatedSizePlausible(outBytes, uint64_t(size) * 4, kInflateSlack)) return false;

    // The rows are added as libpng decodes them, so damaged data fails before the size its
    // header claims is ever allocated.
    std::vector<uint8_t> out;
    const size_t outRow = size_t(w) * outBpp;
    for (uint64_t y = 0; y < h; ++y) {
        try {
            out.resize(out.size() + outRow);
        } catch (const std::bad_alloc&) {
            return false;
        }
        uint8_t* row = out.data() + y * outRow;
        if (!reader.ReadRows(&row, 1)) return false;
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
