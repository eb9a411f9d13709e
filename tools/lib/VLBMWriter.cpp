#include "tools/lib/VLBMWriter.h"

#include "platform/files/CompressBuffer.h"

#include <zlib.h>

namespace Tools {

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

} // namespace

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
    PutU32(out, static_cast<uint32_t>(width));
    PutU32(out, static_cast<uint32_t>(height));
    PutU32(out, static_cast<uint32_t>(pitch));
    PutU32(out, static_cast<uint32_t>(packed.size()));
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

} // namespace Tools
