#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tarn {

// Rows of cells read from a text or VLCS binary CSV file, with a read cursor that hands out one
// cell after another.
class CsvDocument {
public:
    using Row = std::vector<std::string>;

    // Reads path through the current package set (a plain file without one): VLCS when the
    // first bytes are the magic, text otherwise. False when the file cannot be opened or a VLCS
    // header or zlib stream is damaged. The cursor stands at the first cell.
    bool LoadCSVDocument(const char* path);
    // Splits zero-terminated text into rows and cells, replacing the document.
    void ParseCSVText(const char* text);
    // Replaces the document with VLCS row data. Counts and lengths beyond the data end it: the
    // rows and cells read before stay.
    void ParseRowData(const std::uint8_t* data, std::size_t size);

    // The cell at the cursor, then one cell on; an empty cell at the end of a row.
    const std::string& ReadCell();
    // Moves to the first cell of the next row; false when none is left.
    bool NextRow();
    bool AtEnd() const { return m_row >= m_rows.size(); }
    // Cells of the current row not yet read.
    std::size_t CellsLeft() const;
    void Rewind() {
        m_row = 0;
        m_cell = 0;
    }

    const std::vector<Row>& Rows() const { return m_rows; }

private:
    std::vector<Row> m_rows;
    std::size_t m_row = 0;
    std::size_t m_cell = 0;
};

} // namespace Tarn
