#pragma once
// The editable table of text cells scripts make with `CSV()`: loaded from and saved to
// comma-separated text, read and changed by column and row. Rows may differ in length.
#include "squirrel/include/squirrel.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Mise {

class StringArray2D {
public:
    // The most a table grows to, each row counting as a cell besides its own: a script that
    // names a cell far away must not take the machine's memory.
    static constexpr std::size_t kMaxCells = 1u << 22;

    virtual ~StringArray2D() = default;

    // Replaces every row with the file's (read through the document library's reader, so
    // packaged files load). A VLCS file gives its cells as stored. In text, cells are split at
    // commas and line breaks (CR, LF or CR LF); a cell that begins with a double quote runs to
    // the next single double quote, two double quotes inside standing for one. False, with no
    // rows, when the file cannot be read, is empty or is a damaged VLCS file.
    bool Load(const std::string& name);
    // Writes every row as GetColumnCount cells (the cells a row lacks empty), each row ending
    // with CR LF; a cell holding a comma, double quote, tab, CR or LF is quoted. The file is
    // replaced whole or not at all, and only inside the game folder.
    bool Save(const std::string& name) const;
    // "" outside the table.
    std::string Get(int column, int row) const;
    // Grows the table to reach the cell. A text beginning with a double quote is taken as a
    // quoted cell. False, changing nothing, for a negative column or row, or when the table would
    // grow past kMaxCells.
    bool Set(int column, int row, const std::string& text);
    // The last cell of a row goes with the empty cells before it; another becomes empty.
    bool Delete(int column, int row);
    int GetRowCount() const { return int(m_rows.size()); }
    int GetColumnCount() const;

    // The rows of zero-terminated comma-separated text, as Load reads them.
    static std::vector<std::vector<std::string>> ParseText(std::string_view text);
    // The text Save writes for these rows.
    static std::string WriteText(const std::vector<std::vector<std::string>>& rows);

    // Sets the class as `CSV` in the table.
    static void Register(HSQUIRRELVM vm, HSQOBJECT table);

private:
    // Counts the rows plus the cells of every row into m_cells.
    void CountCells();

    std::vector<std::vector<std::string>> m_rows;
    std::size_t m_cells = 0; // rows plus the cells of every row
};

} // namespace Mise
