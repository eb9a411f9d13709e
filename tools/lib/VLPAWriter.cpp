#include "tools/lib/VLPAWriter.h"

#include "platform/files/CompressBuffer.h"

#include <zlib.h>

namespace Tools {

std::vector<uint8_t> WriteVLPA(const uint16_t (&color16)[256], const uint32_t (&color32)[256]) {
    std::vector<uint8_t> tables;
    for (uint16_t c : color16) {
        tables.push_back(static_cast<uint8_t>(c));
        tables.push_back(static_cast<uint8_t>(c >> 8));
    }
    for (uint32_t c : color32)
        for (int i = 0; i < 4; ++i)
            tables.push_back(static_cast<uint8_t>(c >> (8 * i)));
    std::vector<uint8_t> packed(compressBound(static_cast<uLong>(tables.size())));
    packed.resize(VL4::CompressBuffer(tables.data(), static_cast<uint32_t>(tables.size()),
                                      packed.data(), static_cast<uint32_t>(packed.size())));
    std::vector<uint8_t> out = {'V', 'L', 'P', 'A', 0};
    const uint32_t size = static_cast<uint32_t>(packed.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(size >> (8 * i)));
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

} // namespace Tools
