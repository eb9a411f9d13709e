/*
 * Turns a CSV file into rows of strings and hands them out through a cursor. Loading reads the
 * whole file into memory, and its first bytes choose between the binary VLCS reader and the text
 * splitter, which both fill m_rows. Filling the document also puts the cursor back at the start,
 * from where callers take cells with ReadCell and move on with NextRow.
 */
#include "engine/script/CsvDocument.h"

#include "platform/files/PackageFileReader.h"
#include "platform/files/VLCSRows.h"
#include "port/os/CodePage.h"

namespace Tarn {

namespace {

const std::string EmptyCell;

} // namespace

bool CsvDocument::LoadCSVDocument(const char* path) {
    // Cleared before the file is opened, so a path that cannot be opened leaves an empty document,
    // not the earlier rows.
    m_rows.clear();
    Rewind();
    VL4::PackageFileReader reader;
    if (!path || !reader.Open(path)) return false;
    const std::uint32_t size = reader.GetSize();
    std::string bytes(size, '\0');
    if (size > 0 && !reader.Read(bytes.data(), size)) return false;
    if (VL4::HasVLCSMagic(bytes.data(), bytes.size()))
        return VL4::ReadVLCS(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                             m_rows);
    ParseCSVText(bytes.c_str());
    return true;
}

void CsvDocument::ParseRowData(const std::uint8_t* data, std::size_t size) {
    Rewind();
    m_rows = VL4::ParseVLCSRowData(data, size);
}

void CsvDocument::ParseCSVText(const char* text) {
    m_rows.clear();
    Rewind();
    Row row;
    std::string cell;
    bool quoted = false;
    auto endLine = [&] {
        // A line without cells or text adds no row. A trailing comma does count: a,b, gives three
        // cells, the last one empty.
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
            // Quotes switch the state and are not stored: "a,b",c gives the two cells a,b and c.
            quoted = !quoted;
            break;
        case '#':
            // A comment drops the whole line; a quote open at the '#' runs on to its closing
            // quote before a line feed can end the comment.
            for (;;) {
                const unsigned char k = *p;
                // Text that ends inside a comment drops the cells before the '#' too, since
                // endLine is not called.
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
                // The byte after a lead byte joins the cell unexamined, so it is never taken as a
                // comma, quote or line end.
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
    // The cursor stays put at the end of a row, so further reads keep giving the empty cell until
    // NextRow.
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
