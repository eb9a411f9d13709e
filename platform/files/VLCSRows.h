#pragma once
// The binary CSV form, VLCS: "VLCS", one spare byte, the packed size and the row-data size (u32
// little-endian each), then the zlib stream of the row data: the row count, and for each row its
// cell count, then each cell's length and bytes. The engine's CSV reader and the document
// library's CSV class read it through here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace VL4 {

using CsvRows = std::vector<std::vector<std::string>>;

constexpr std::size_t VLCSHeaderSize = 13;
// The largest row data a VLCS file may unpack to.
constexpr std::uint32_t VLCSMaxRowData = 256u << 20;

// Whether the bytes begin with the VLCS magic.
bool HasVLCSMagic(const void* bytes, std::size_t size);

// The rows of a whole VLCS file. False, with rows emptied, when the header is short or its sizes
// cannot be right for the file, or the zlib stream is damaged; bytes after the packed stream
// are ignored.
bool ReadVLCS(const std::uint8_t* file, std::size_t size, CsvRows& rows);

// The rows of unpacked row data. Counts and lengths beyond the data end it: the rows and cells
// read before stay.
CsvRows ParseVLCSRowData(const std::uint8_t* data, std::size_t size);

} // namespace VL4
