/*
 * Turns rows of pixels into the bytes of an image file, in memory only. The pixels are compressed
 * before the header is written, because the header in front of them carries the packed size. The
 * solid-colour writer just makes its pixels and hands them to the general one.
 */
#include "tools/lib/VLBMWriter.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/CompressBuffer.h"

#include <zlib.h>

namespace Tools {

std::vector<uint8_t> WriteVLBM(uint8_t depth, int32_t width, int32_t height, int32_t pitch,
                               const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> packed;
    // Compressing nothing would still give a few bytes of zlib stream, so an empty image skips it
    // to keep the packed size 0.
    if (!pixels.empty()) {
        packed.resize(compressBound(static_cast<uLong>(pixels.size())));
        const uint32_t size =
            VL4::CompressBuffer(pixels.data(), static_cast<uint32_t>(pixels.size()), packed.data(),
                                static_cast<uint32_t>(packed.size()));
        packed.resize(size);
    }
    std::vector<uint8_t> out = {'V', 'L', 'B', 'M', 0, depth};
    VL4::AppendU32LE(out, static_cast<uint32_t>(width));
    VL4::AppendU32LE(out, static_cast<uint32_t>(height));
    VL4::AppendU32LE(out, static_cast<uint32_t>(pitch));
    VL4::AppendU32LE(out, static_cast<uint32_t>(packed.size()));
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

std::vector<uint8_t> WriteSolidVLBM(int32_t width, int32_t height, uint32_t argb) {
    std::vector<uint8_t> pixels;
    pixels.reserve(size_t(width) * size_t(height) * 4);
    // Lowest byte first: 0x11223344 is stored as 44 33 22 11.
    for (int64_t i = 0; i < int64_t(width) * height; ++i)
        for (int shift = 0; shift < 32; shift += 8)
            pixels.push_back(uint8_t(argb >> shift));
    return WriteVLBM(32, width, height, width, pixels);
}

} // namespace Tools
