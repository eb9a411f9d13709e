#include "tools/lib/VLCSWriter.h"

#include "platform/files/CompressBuffer.h"

#include <zlib.h>

namespace Tools {

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

} // namespace

std::vector<uint8_t> VLCSRowData(const std::vector<std::vector<std::string>>& rows) {
    std::vector<uint8_t> data;
    PutU32(data, static_cast<uint32_t>(rows.size()));
    for (const auto& row : rows) {
        PutU32(data, static_cast<uint32_t>(row.size()));
        for (const std::string& cell : row) {
            PutU32(data, static_cast<uint32_t>(cell.size()));
            data.insert(data.end(), cell.begin(), cell.end());
        }
    }
    return data;
}

std::vector<uint8_t> WriteVLCS(const std::vector<std::vector<std::string>>& rows) {
    const std::vector<uint8_t> data = VLCSRowData(rows);
    std::vector<uint8_t> packed(compressBound(static_cast<uLong>(data.size())));
    packed.resize(VL4::CompressBuffer(data.data(), static_cast<uint32_t>(data.size()),
                                      packed.data(), static_cast<uint32_t>(packed.size())));
    std::vector<uint8_t> out = {'V', 'L', 'C', 'S', 0};
    PutU32(out, static_cast<uint32_t>(packed.size()));
    PutU32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

} // namespace Tools
