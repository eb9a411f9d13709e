/*
 * Flattens rows of text cells into one length-prefixed block, then compresses that block behind a
 * short header. The header holds both the packed and the unpacked size, so it is built last.
 */
#include "tools/lib/VLCSWriter.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/CompressBuffer.h"

#include <zlib.h>

namespace Tools {

std::vector<uint8_t> VLCSRowData(const std::vector<std::vector<std::string>>& rows) {
    std::vector<uint8_t> data;
    VL4::AppendU32LE(data, static_cast<uint32_t>(rows.size()));
    for (const auto& row : rows) {
        VL4::AppendU32LE(data, static_cast<uint32_t>(row.size()));
        for (const std::string& cell : row) {
            // The length stands in for a terminator, so a cell may hold any byte. One row of "a"
            // and "bc" gives 4 + 4 + (4 + 1) + (4 + 2) = 19 bytes.
            VL4::AppendU32LE(data, static_cast<uint32_t>(cell.size()));
            data.insert(data.end(), cell.begin(), cell.end());
        }
    }
    return data;
}

std::vector<uint8_t> WriteVLCS(const std::vector<std::vector<std::string>>& rows) {
    // Never empty: no rows still gives the four-byte row count.
    const std::vector<uint8_t> data = VLCSRowData(rows);
    std::vector<uint8_t> packed(compressBound(static_cast<uLong>(data.size())));
    packed.resize(VL4::CompressBuffer(data.data(), static_cast<uint32_t>(data.size()),
                                      packed.data(), static_cast<uint32_t>(packed.size())));
    std::vector<uint8_t> out = {'V', 'L', 'C', 'S', 0};
    VL4::AppendU32LE(out, static_cast<uint32_t>(packed.size()));
    VL4::AppendU32LE(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

} // namespace Tools
