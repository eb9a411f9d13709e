#include "tools/lib/VLBMWriter.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/CompressBuffer.h"

#include <zlib.h>

namespace Tools {

std::vector<uint8_t> WriteVLBM(uint8_t depth, int32_t width, int32_t height, int32_t pitch,
                               const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> packed;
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

} // namespace Tools
