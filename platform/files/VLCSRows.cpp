/*
 * Unpacks a VLCS table into rows of string cells. ReadVLCS checks the header, inflates the payload
 * and hands the plain bytes to ParseVLCSRowData, which walks them once, front to back. A bad
 * header or failed inflation gives false and no rows, while row data that ends early still yields
 * what was read.
 */
#include "platform/files/VLCSRows.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/CompressBuffer.h"

#include <algorithm>
#include <cstring>

namespace VL4 {

bool HasVLCSMagic(const void* bytes, std::size_t size) {
    return bytes && size >= 4 && std::memcmp(bytes, "VLCS", 4) == 0;
}

bool ReadVLCS(const std::uint8_t* file, std::size_t size, CsvRows& rows) {
    rows.clear();
    if (!HasVLCSMagic(file, size) || size < VLCSHeaderSize) return false;
    const std::uint32_t packedSize = LoadU32LE(file + 5);
    const std::uint32_t dataSize = LoadU32LE(file + 9);
    // The size check above keeps this subtraction from wrapping; bytes after the packed data are
    // tolerated.
    if (packedSize == 0 || packedSize > size - VLCSHeaderSize) return false;
    if (dataSize > VLCSMaxRowData || !InflatedSizePlausible(dataSize, packedSize)) return false;
    // The rows grow as they inflate, never past the size the header gives.
    std::vector<std::uint8_t> data;
    // A zero dataSize skips inflation and succeeds with no rows.
    if (dataSize > 0 &&
        (!UncompressGrowing(file + VLCSHeaderSize, packedSize, dataSize, data) || data.empty()))
        return false;
    rows = ParseVLCSRowData(data.data(), data.size());
    return true;
}

CsvRows ParseVLCSRowData(const std::uint8_t* data, std::size_t size) {
    CsvRows rows;
    std::size_t at = 0;
    auto readU32 = [&](std::uint32_t& value) {
        // at never passes size, so the difference cannot wrap.
        if (size - at < 4) return false;
        value = LoadU32LE(data + at);
        at += 4;
        return true;
    };
    std::uint32_t rowCount = 0;
    if (!readU32(rowCount)) return rows;
    for (std::uint32_t r = 0; r < rowCount; ++r) {
        std::uint32_t cellCount = 0;
        if (!readU32(cellCount)) return rows;
        auto& row = rows.emplace_back();
        // Every cell needs its length word: no row larger than the data left can describe.
        row.reserve(std::min<std::size_t>(cellCount, (size - at) / 4));
        for (std::uint32_t c = 0; c < cellCount; ++c) {
            std::uint32_t length = 0;
            if (!readU32(length)) return rows;
            // An overlong length is cut: 10 with 3 bytes left gives a 3-byte cell, and the next
            // readU32 ends the parse.
            const std::size_t n = std::min<std::size_t>(length, size - at);
            row.emplace_back(reinterpret_cast<const char*>(data + at), n);
            at += n;
        }
    }
    return rows;
}

} // namespace VL4
