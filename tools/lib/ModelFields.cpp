/*
 * Appends strings, zero bytes and floats to the end of the caller's buffer, so call order is field
 * order.
 */
#include "tools/lib/ModelFields.h"

#include "platform/files/ByteOrder.h"

#include <bit>

namespace Tools {

void AppendString(std::vector<std::uint8_t>& out, const std::string& s) {
    // No terminator follows the bytes: "ab" gives 02 00 00 00 61 62.
    VL4::AppendU32LE(out, std::uint32_t(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

void AppendZeros(std::vector<std::uint8_t>& out, std::size_t n) {
    out.insert(out.end(), n, std::uint8_t(0));
}

void AppendFloats(std::vector<std::uint8_t>& out, const float* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        VL4::AppendU32LE(out, std::bit_cast<std::uint32_t>(values[i]));
}

} // namespace Tools
