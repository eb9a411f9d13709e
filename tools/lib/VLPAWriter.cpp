/*
 * Packs a palette's two colour tables, the 16-bit one first, into a single compressed block behind
 * a short header.
 */
#include "tools/lib/VLPAWriter.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/CompressBuffer.h"

#include <zlib.h>

namespace Tools {

std::vector<uint8_t> WriteVLPA(const uint16_t (&color16)[256], const uint32_t (&color32)[256]) {
    std::vector<uint8_t> tables;
    for (uint16_t c : color16)
        VL4::AppendU16LE(tables, c);
    for (uint32_t c : color32)
        VL4::AppendU32LE(tables, c);
    // The tables always come to 256 * 2 + 256 * 4 = 1536 bytes, and the header carries no unpacked
    // size. The buffer starts at zlib's worst case and is then cut to the packed size.
    std::vector<uint8_t> packed(compressBound(static_cast<uLong>(tables.size())));
    packed.resize(VL4::CompressBuffer(tables.data(), static_cast<uint32_t>(tables.size()),
                                      packed.data(), static_cast<uint32_t>(packed.size())));
    std::vector<uint8_t> out = {'V', 'L', 'P', 'A', 0};
    VL4::AppendU32LE(out, static_cast<uint32_t>(packed.size()));
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

} // namespace Tools
