#include "mise/script/StringArray2D.h"

#include "mise/io/IFileIO.h"
#include "platform/files/ReplaceFileContents.h"
#include "platform/files/VLCSRows.h"
#include "sqrat/sqrat.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace Mise {

static_assert(StringArray2D::kMaxCells == 4194304, "Set's description names the cap");

namespace {

// The text of a quoted cell from its opening quote: pairs of quotes give one, a single one ends
// it. `at` is left after the closing quote.
std::string Unquote(std::string_view text, std::size_t& at) {
    std::string cell;
    ++at;
    while (at < text.size()) {
        if (text[at] != '"') {
            cell += text[at++];
        } else if (at + 1 < text.size() && text[at + 1] == '"') {
            cell += '"';
            at += 2;
        } else {
            ++at;
            break;
        }
    }
    return cell;
}

bool NeedsQuotes(const std::string& cell) {
    return cell.find_first_of(",\"\t\r\n") != std::string::npos;
}

} // namespace

std::vector<std::vector<std::string>> StringArray2D::ParseText(std::string_view text) {
    text = text.substr(0, std::min(text.size(), text.find('\0')));
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool pending = false; // something of the current row was read
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == ',') {
            row.push_back(std::move(cell));
            cell.clear();
            pending = true;
            ++at;
        } else if (c == '\r' || c == '\n') {
            row.push_back(std::move(cell));
            cell.clear();
            rows.push_back(std::move(row));
            row.clear();
            pending = false;
            at += (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;
        } else if (c == '"' && cell.empty()) {
            cell = Unquote(text, at);
            pending = true;
        } else {
            cell += c;
            pending = true;
            ++at;
        }
    }
    // A last line without a line break is a line all the same.
    if (pending) {
        row.push_back(std::move(cell));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string StringArray2D::WriteText(const std::vector<std::vector<std::string>>& rows) {
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.size());
    std::string out;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < width; ++i) {
            if (i) out += ',';
            if (i >= row.size()) continue;
            const std::string& cell = row[i];
            if (!NeedsQuotes(cell)) {
                out += cell;
                continue;
            }
            out += '"';
            for (char c : cell) {
                if (c == '"') out += '"';
                out += c;
            }
            out += '"';
        }
        out += "\r\n";
    }
    return out;
}

bool StringArray2D::Load(const std::string& name) {
    m_rows.clear();
    m_cells = 0;
    std::unique_ptr<IFileIO> io(OpenFileReader(name.c_str()));
    if (!io) {
        std::fprintf(stderr, "ファイルオープンに失敗 [%s]\n", name.c_str());
        return false;
    }
    const std::int64_t size = io->GetSize();
    if (size <= 0 || size > 0x7FFFFFF0) {
        io->Close();
        return false;
    }
    std::string text(std::size_t(size), '\0');
    const bool read = io->Seek(0, 0) == 0 && io->Read(text.data(), std::uint32_t(size));
    io->Close();
    if (!read) return false;
    bool loaded = true;
    if (VL4::HasVLCSMagic(text.data(), text.size()))
        loaded =
            VL4::ReadVLCS(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), m_rows);
    else
        m_rows = ParseText(text);
    CountCells();
    return loaded;
}

bool StringArray2D::Save(const std::string& name) const {
    const std::string text = WriteText(m_rows);
    VL4::ReplaceFailure failure = VL4::ReplaceFailure::None;
    std::string why;
    if (!VL4::ReplaceFileContents(name, text.data(), text.size(), &failure, &why)) {
        // The class's own words, with the reason after them, in the one line.
        std::fprintf(stderr,
                     failure == VL4::ReplaceFailure::NotWritten
                         ? "ファイルの書出しに失敗 [%s] (%s)\n"
                         : "ファイルオープンに失敗 [%s] (%s)\n",
                     name.c_str(), why.c_str());
        return false;
    }
    return true;
}

std::string StringArray2D::Get(int column, int row) const {
    if (row < 0 || column < 0 || std::size_t(row) >= m_rows.size() ||
        std::size_t(column) >= m_rows[row].size())
        return {};
    return m_rows[row][column];
}

bool StringArray2D::Set(int column, int row, const std::string& text) {
    if (row < 0 || column < 0) return false;
    const std::size_t newRows =
        std::size_t(row) < m_rows.size() ? 0 : std::size_t(row) + 1 - m_rows.size();
    const std::size_t length = newRows ? 0 : m_rows[row].size();
    const std::size_t newCells =
        std::size_t(column) < length ? 0 : std::size_t(column) + 1 - length;
    if (newRows + newCells > kMaxCells - std::min(m_cells, kMaxCells)) return false;
    m_cells += newRows + newCells;
    if (newRows) m_rows.resize(std::size_t(row) + 1);
    auto& cells = m_rows[row];
    if (cells.size() <= std::size_t(column)) cells.resize(std::size_t(column) + 1);
    std::size_t at = 0;
    cells[column] = !text.empty() && text[0] == '"' ? Unquote(text, at) : text;
    return true;
}

bool StringArray2D::Delete(int column, int row) {
    if (row < 0 || column < 0 || std::size_t(row) >= m_rows.size()) return false;
    auto& cells = m_rows[row];
    if (std::size_t(column) >= cells.size()) return false;
    if (std::size_t(column) + 1 < cells.size()) {
        cells[column].clear();
        return true;
    }
    const std::size_t before = cells.size();
    cells.pop_back();
    while (!cells.empty() && cells.back().empty())
        cells.pop_back();
    m_cells -= before - cells.size();
    return true;
}

void StringArray2D::CountCells() {
    m_cells = m_rows.size();
    for (const auto& row : m_rows)
        m_cells += row.size();
}

int StringArray2D::GetColumnCount() const {
    std::size_t width = 0;
    for (const auto& row : m_rows) width = std::max(width, row.size());
    return int(width);
}

void StringArray2D::Register(HSQUIRRELVM vm, HSQOBJECT table) {
    Sqrat::Class<StringArray2D> c(vm, "Mise::StringArray2D");
    c.Doc("a table of text cells by column and row, read from and written to CSV files; "
          "libmise.CSV() makes one")
        .Func("Save", &StringArray2D::Save,
              "(path) writes the cells as a CSV file inside the game folder; false when it "
              "cannot, said on stderr with the file and why")
        .Func("Load", &StringArray2D::Load,
              "(path) reads a CSV file (text or VLCS) of the packages in place of every row; false "
              "when it cannot")
        .Func("Get", &StringArray2D::Get, "(column, row) the cell's text; \"\" outside the table")
        .Func("Set", &StringArray2D::Set,
              "(column, row, text) sets the cell, growing the table to reach it; false, "
              "changing nothing, when its cells and rows would count past 4194304")
        .Func("Delete", &StringArray2D::Delete,
              "(column, row) empties the cell (a row's last cell goes)")
        .Func("GetRowCount", &StringArray2D::GetRowCount, "the number of rows")
        .Func("GetColumnCount", &StringArray2D::GetColumnCount,
              "the number of cells in the longest row");
    Sqrat::Table(Sqrat::Object(table, vm)).Bind("CSV", c);
}

} // namespace Mise
