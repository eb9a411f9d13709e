/*
 * Decodes VLBM pictures from memory, copies an image's rectangle into texture memory and reads
 * picture sizes from other formats' headers. DecodeVLBM checks the magic and passes the rest to
 * DecodeVLBMBody, which checks the fields, unpacks the pixels and then assigns the members.
 * ConvertPixels works from those members, with x and y choosing where the rectangle starts.
 */
#include "platform/image/Image.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/CompressBuffer.h"
#include "platform/image/Palette.h"

#include <cstring>
#include <limits>
#include <new>

namespace VL4 {

namespace {

// Offsets after the magic: one uninterpreted byte, depth, width, height, pitch, packed size.
constexpr size_t kVLBMDepth = 1;
constexpr size_t kVLBMWidth = 2;
constexpr size_t kVLBMHeight = 6;
constexpr size_t kVLBMPitch = 10;
constexpr size_t kVLBMPacked = 14;
// The total size of the fields, and so also the offset of the packed pixels.
constexpr size_t kVLBMFields = 18;

} // namespace

bool Image::DecodeVLBM(const void* data, size_t size, bool* outOfMemory) {
    // Cleared first, so that an early return counts as a damaged picture and not as a lack of
    // memory.
    if (outOfMemory) *outOfMemory = false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes == nullptr || size < 4 || LoadU32LE(bytes) != kVLBMMagic) return false;
    return DecodeVLBMBody(bytes + 4, size - 4, outOfMemory);
}

bool Image::DecodeVLBMBody(const uint8_t* data, size_t size, bool* outOfMemory) {
    if (outOfMemory) *outOfMemory = false;
    // This also keeps size - kVLBMFields below from wrapping around.
    if (data == nullptr || size < kVLBMFields) return false;
    const uint8_t fileDepth = data[kVLBMDepth];
    const int32_t fileWidth = LoadS32LE(data + kVLBMWidth);
    const int32_t fileHeight = LoadS32LE(data + kVLBMHeight);
    const int32_t filePitch = LoadS32LE(data + kVLBMPitch);
    const uint32_t packed = LoadU32LE(data + kVLBMPacked);
    if (packed > size - kVLBMFields) return false;
    // A picture without pixels still becomes a texture of its size, so its header is held to
    // the same rules as one with pixels.
    if (fileDepth != 8 && fileDepth != 16 && fileDepth != 24 && fileDepth != 32) return false;
    if (fileWidth <= 0 || fileHeight <= 0 || filePitch < fileWidth) return false;
    // Width needs no test of its own: it is at most the pitch, which is at most kMaxSide.
    if (fileHeight > kMaxSide || filePitch > kMaxSide) return false;

    if (packed == 0) {
        // A picture without pixels is valid: it only gives its size.
        depth = fileDepth;
        width = fileWidth;
        height = fileHeight;
        pitch = filePitch;
        // Pixels of an earlier picture must not stay behind under the new size.
        pixels.clear();
        return true;
    }

    // Rows are counted by pitch, not width, and depth 24 takes 4 bytes a pixel: 100 rows of pitch
    // 128 give 4 * 100 * 128 = 51200 bytes.
    const uint64_t expected =
        uint64_t(BytesPerPixel(fileDepth)) * uint64_t(fileHeight) * uint64_t(filePitch);
    if (expected > std::numeric_limits<uint32_t>::max() ||
        !InflatedSizePlausible(expected, packed, kInflateSlack))
        return false;

    // The pixels grow as the stream gives them: a damaged stream fails before its header's
    // size is ever allocated.
    std::vector<uint8_t> unpacked;
    if (!UncompressGrowing(data + kVLBMFields, packed, static_cast<uint32_t>(expected), unpacked,
                           InflateEnd::Exact, outOfMemory) ||
        unpacked.size() != expected)
        return false;

    // Members change only after the last check, which is what leaves the image untouched on
    // failure.
    depth = fileDepth;
    width = fileWidth;
    height = fileHeight;
    pitch = filePitch;
    pixels = std::move(unpacked);
    return true;
}

void Image::ConvertPixels(void* destination, int convertDepth, int destinationPitch,
                          const Palette* palette) const {
    if (destination == nullptr || destinationPitch <= 0 || pixels.empty()) return;
    if (convertDepth != 8 && convertDepth != 16 && convertDepth != 24 && convertDepth != 32) return;
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || pitch <= 0) return;
    if (convertDepth == 8 && palette == nullptr) return;

    // The pixel size comes from the depth asked for, not from the image's own, so the caller must
    // ask for one whose pixels are stored equally wide; 24 and 32 both use 4 bytes.
    const size_t bpp = size_t(BytesPerPixel(convertDepth));
    const size_t rowSource = size_t(pitch) * bpp;
    const size_t rowBytes = size_t(width) * bpp;
    auto* out = static_cast<uint8_t*>(destination);
    // The rows that lie wholly inside the stored pixels; a caller's rectangle beyond them is cut.
    auto rowOffset = [&](int32_t row) { return (size_t(y) + size_t(row)) * rowSource + x * bpp; };
    // The subtraction follows the offset check, so it cannot wrap. With 8 stored bytes, pitch 4,
    // width 3 and 1 byte a pixel, row 1 starts at 4 and fits, while row 2 starts at 8 and does
    // not.
    auto rowInside = [&](int32_t row) {
        const size_t offset = rowOffset(row);
        return offset <= pixels.size() && rowBytes <= pixels.size() - offset;
    };

    if (convertDepth == 8) {
        const bool to16 = palette->format == 16;
        // The row pitch is rounded down to a multiple of the output pixel's size: 103 becomes 102
        // for 16-bit output and 100 for 32-bit.
        const size_t outPitch =
            to16 ? size_t(destinationPitch) & ~size_t(1) : size_t(destinationPitch) & ~size_t(3);
        for (int32_t row = 0; row < height && rowInside(row); ++row) {
            const uint8_t* source = pixels.data() + rowOffset(row);
            uint8_t* target = out + size_t(row) * outPitch;
            for (int32_t i = 0; i < width; ++i) {
                // memcpy asks no alignment of the target address.
                if (to16)
                    std::memcpy(target + size_t(i) * 2, &palette->color16[source[i]], 2);
                else
                    std::memcpy(target + size_t(i) * 4, &palette->color32[source[i]], 4);
            }
        }
        return;
    }

    // With equal row lengths and no x offset, one copy moves all rows, including the pixels
    // between width and pitch. If the stored pixels are too few for that, the loop below copies
    // the rows that fit.
    if (x == 0 && size_t(destinationPitch) == rowSource) {
        const size_t start = size_t(y) * rowSource;
        const size_t total = size_t(height) * rowSource;
        if (start <= pixels.size() && total <= pixels.size() - start) {
            std::memcpy(out, pixels.data() + start, total);
            return;
        }
    }
    for (int32_t row = 0; row < height && rowInside(row); ++row)
        std::memcpy(out + size_t(row) * size_t(destinationPitch), pixels.data() + rowOffset(row),
                    rowBytes);
}

// The outputs are written only when the result is true, and each size test comes before the bytes
// it covers are read.
bool Image::HeaderSize(const void* data, size_t size, uint32_t* width, uint32_t* height) {
    const auto* b = static_cast<const uint8_t*>(data);
    auto be32 = [b](size_t at) {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 |
               b[at + 3];
    };
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // In a PNG the 8-byte signature and the chunk's length and type come first, so width is at 16
    // and height at 20, both big-endian.
    if (size >= 24 && std::memcmp(b, kPng, 8) == 0 && std::memcmp(b + 12, "IHDR", 4) == 0) {
        *width = be32(16);
        *height = be32(20);
        return true;
    }
    if (size >= 26 && b[0] == 'B' && b[1] == 'M') {
        // A negative height marks a top-down BMP, so the magnitude is given. Unsigned subtraction
        // also handles the lowest int32_t, whose plain negation would overflow.
        const int32_t w = LoadS32LE(b + 18), h = LoadS32LE(b + 22);
        *width = w < 0 ? 0u - uint32_t(w) : uint32_t(w);
        *height = h < 0 ? 0u - uint32_t(h) : uint32_t(h); // bottom-up or top-down
        return true;
    }
    // DDS stores height before width, and 20 bytes cover both.
    if (size >= 20 && std::memcmp(b, "DDS ", 4) == 0) {
        *height = LoadU32LE(b + 12);
        *width = LoadU32LE(b + 16);
        return true;
    }
    return false;
}

} // namespace VL4
