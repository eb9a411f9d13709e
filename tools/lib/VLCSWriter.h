#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tools {

// The bytes of a VLCS binary CSV file: magic, one unused byte, packed size, unpacked size, then
// the zlib stream of the row data (row count; per row its cell count; per cell its length and
// bytes).
std::vector<uint8_t> WriteVLCS(const std::vector<std::vector<std::string>>& rows);

// The row data alone, before compression.
std::vector<uint8_t> VLCSRowData(const std::vector<std::vector<std::string>>& rows);

} // namespace Tools
