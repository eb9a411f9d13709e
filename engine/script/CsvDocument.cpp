#include "engine/script/CsvDocument.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/CompressBuffer.h"
#include "platform/files/PackageFileReader.h"
#include "port/os/CodePage.h"

#include <algorithm>
#include <cstring>

namespace Tarn {

namespace {

const std::string EmptyCell;

} // namespace

bool CsvDocument::LoadCSVDocument(const char* path) {
    m_rows.clear();
    Rewind();
    VL4::PackageFileReader reader;
    if (!path || !reader.Open(path)) return false;
    const std::uint32_t size = reader.GetSize();
    std::uint8_t header[13] = {};
    if (size >= 4 && reader.Read(header, 4) && std::memcmp(header, "VLCS", 4) == 0) {
        if (!reader.Read(header + 4, 9)) return false;
        const std::uint32_t packedSize = VL4::LoadU32LE(header + 5);
        const std::uint32_t dataSize = VL4::LoadU32LE(header + 9);
        if (packedSize == 0 || packedSize > size - 13) return false;
        if (dataSize > MaxBinarySize || !VL4::InflatedSizePlausible(dataSize, packedSize))
            return false;
        std::vector<std::uint8_t> packed(packedSize);
        if (!reader.Read(packed.data(), packedSize)) return false;
        // The rows grow as they inflate, never past the size the header gives.
        std::vector<std::uint8_t> data;
        if (dataSize > 0 &&
            (!VL4::UncompressGrowing(packed.data(), packedSize, dataSize, data) || data.empty()))
            return false;
        ParseRowData(data.data(), data.size());
        return true;
    }
    if (reader.Seek(0, 0) == 0xFFFFFFFFu) return false;
    std::string text(size, '\0');
    if (size > 0 && !reader.Read(text.data(), size)) return false;
    ParseCSVText(text.c_str());
    return true;
}

void CsvDocument::ParseRowData(const std::uint8_t* data, std::size_t size) {
    m_rows.clear();
    Rewind();
    std::size_t at = 0;
    auto readU32 = [&](std::uint32_t& value) {
        if (size - at < 4) return false;
        value = VL4::LoadU32LE(data + at);
        at += 4;
        return true;
    };
    std::uint32_t rowCount = 0;
    if (!readU32(rowCount)) return;
    for (std::uint32_t r = 0; r < rowCount; ++r) {
        std::uint32_t cellCount = 0;
        if (!readU32(cellCount)) return;
        Row& row = m_rows.emplace_back();
        // Every cell needs its length word: no row larger than the data left can describe.
        row.reserve(std::min<std::size_t>(cellCount, (size - at) / 4));
        for (std::uint32_t c = 0; c < cellCount; ++c) {
            std::uint32_t length = 0;
            if (!readU32(length)) return;
            const std::size_t n = std::min<std::size_t>(length, size - at);
            row.emplace_back(reinterpret_cast<const char*>(data + at), n);
            at += n;
        }
    }
}

void CsvDocument::ParseCSVText(const char* text) {
    m_rows.clear();
    Rewind();
    Row row;
    std::string cell;
    bool quoted = false;
    auto endLine = [&] {
        if (!row.empty() || !cell.empty()) {
            row.push_back(std::move(cell));
            m_rows.push_back(std::move(row));
        }
        row.clear();
        cell.clear();
        quoted = false;
    };
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    for (;;) {
        const unsigned char c = *p;
        if (c == 0) {
            endLine();
            return;
        }
        ++p;
        switch (c) {
        case '\n':
            endLine();
            break;
        case '"':
            quoted = !quoted;
            break;
        case '#':
            // A comment drops the whole line; a quote open at the '#' runs on to its closing
            // quote before a line feed can end the comment.
            for (;;) {
                const unsigned char k = *p;
                if (k == 0) return;
                ++p;
                if (k == '"' && quoted)
                    quoted = false;
                else if (k == '\n' && !quoted)
                    break;
            }
            row.clear();
            cell.clear();
            quoted = false;
            break;
        case ',':
            if (quoted) {
                cell.push_back(',');
            } else {
                row.push_back(std::move(cell));
                cell.clear();
            }
            break;
        case '\r':
            break;
        default:
            cell.push_back(static_cast<char>(c));
            if (port::os::IsLeadByte(c, port::os::LeadBytes::Through0xFF)) {
                if (*p == 0) {
                    endLine();
                    return;
                }
                cell.push_back(static_cast<char>(*p++));
            }
            break;
        }
    }
}

const std::string& CsvDocument::ReadCell() {
    if (AtEnd() || m_cell >= m_rows[m_row].size()) return EmptyCell;
    return m_rows[m_row][m_cell++];
}

bool CsvDocument::NextRow() {
    if (AtEnd()) return false;
    ++m_row;
    m_cell = 0;
    return !AtEnd();
}

std::size_t CsvDocument::CellsLeft() const {
    if (AtEnd()) return 0;
    const std::size_t n = m_rows[m_row].size();
    return m_cell < n ? n - m_cell : 0;
}

} // namespace Tarn
