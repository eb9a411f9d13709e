/*
 * Moves CSV data between files and Squirrel tables or arrays. Loading goes through LoadInto:
 * ReadHeaders takes the "key" and "type" rows, then FillTable or FillArray visits the data rows
 * through ForEachDataRow, and PushRowValue shapes each row as an array, a table of strings or a
 * typed table. These steps share the document's cursor, so each relies on where the one before
 * left it. SaveCSV goes the other way, walking the container and building the whole text in memory
 * before writing it once.
 */
#include "engine/script/CsvTable.h"

#include "engine/script/ScriptArgs.h"
#include "platform/files/ReplaceFileContents.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Tarn {

using ScriptArgs::Absolute;
using ScriptArgs::PushText;

namespace {

// Decimal integer as atoi reads it; out-of-range values saturate instead of being undefined.
SQInteger ToInteger(const std::string& text) {
    // Text without leading digits gives 0; 3000000000 is clamped to 2147483647.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<SQInteger>(value);
}

SQInteger HexToInteger(const std::string& text) {
    // The prefix must be a lower-case "0x"; anything else gives 0.
    if (text.size() < 2 || text[0] != '0' || text[1] != 'x') return 0;
    std::uint32_t value = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const char c = text[i];
        std::uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = std::uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = std::uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = std::uint32_t(c - 'A' + 10);
        else
            break;
        // "0x1F" gives 1, then 1 << 4 | 15, which is 31. Beyond eight digits the highest bits are
        // shifted out.
        value = value << 4 | digit;
    }
    return static_cast<SQInteger>(value);
}

// The names or letters of a header row, up to its first empty cell.
void ReadHeaderCells(CsvDocument& document, std::vector<std::string>& out) {
    while (document.CellsLeft() > 0) {
        const std::string& cell = document.ReadCell();
        if (cell.empty()) break;
        out.push_back(cell);
    }
}

// Names and types pair up by position, and either list may be empty when its header row is absent.
struct Headers {
    std::vector<std::string> names;
    std::vector<std::string> types;
    std::string firstKey; // the first data row's key; empty when there is no data row
};

// Reads the header rows; the cursor then stands after the first data row's key cell.
bool ReadHeaders(CsvDocument& document, Headers& headers) {
    document.Rewind();
    while (!document.AtEnd()) {
        const std::string& first = document.ReadCell();
        // Header rows count only above the first data row, in either order and any letter case.
        // Further down, a row starting with "key" is ordinary data.
        if (strcasecmp(first.c_str(), "key") == 0) {
            ReadHeaderCells(document, headers.names);
        } else if (strcasecmp(first.c_str(), "type") == 0) {
            ReadHeaderCells(document, headers.types);
        } else if (!first.empty()) {
            // Kept here because the cursor has already passed this cell and ForEachDataRow cannot
            // read it again.
            headers.firstKey = first;
            break;
        }
        document.NextRow();
    }
    // The counts must agree only when both header rows name columns; one of them alone is
    // accepted.
    return headers.names.empty() || headers.types.empty() ||
           headers.names.size() == headers.types.size();
}

// Without names the row becomes an array and the types are ignored; names alone give strings, and
// names with types give converted values.
void PushRowValue(HSQUIRRELVM v, CsvDocument& document, const Headers& headers) {
    if (headers.names.empty())
        CSVRowToArray(v, document);
    else if (!headers.types.empty())
        CSVRowToTypedTable(v, document, headers.names, headers.types);
    else
        CSVRowToStringTable(v, document, headers.names);
}

// Calls f(key) for every data row with a non-empty key, the cursor after the key.
template <typename F> void ForEachDataRow(CsvDocument& document, const Headers& headers, F f) {
    if (headers.firstKey.empty()) return;
    f(headers.firstKey);
    // NextRow goes to the next key cell however many cells f left unread.
    while (document.NextRow()) {
        const std::string key = document.ReadCell();
        if (!key.empty()) f(key);
    }
}

// Every data row, keyed by its key cell.
void FillTable(HSQUIRRELVM v, SQInteger table, CsvDocument& document, const Headers& headers) {
    // The first data row decides whether keys are integers (digits only) or strings.
    const bool integerKeys = !headers.firstKey.empty() &&
                             headers.firstKey.find_first_not_of("0123456789") == std::string::npos;
    ForEachDataRow(document, headers, [&](const std::string& key) {
        // With integer keys, a later key such as "abc" is stored as 0. A first key of "-1" makes
        // all keys strings, as the sign is not a digit.
        if (integerKeys)
            sq_pushinteger(v, ToInteger(key));
        else
            PushText(v, key);
        PushRowValue(v, document, headers);
        // A later row with the same key replaces the earlier one. The table index must be
        // absolute, since the key and value now lie on top of the stack.
        sq_rawset(v, table);
    });
}

// Every data row in order, in place of what the array held.
void FillArray(HSQUIRRELVM v, SQInteger array, CsvDocument& document, const Headers& headers) {
    sq_arrayresize(v, array, 0);
    // The key cell is not stored in the array; being non-empty only makes the row count.
    ForEachDataRow(document, headers, [&](const std::string&) {
        PushRowValue(v, document, headers);
        sq_arrayappend(v, array);
    });
}

// Reads the document at `path` into the container of `type` at idx through
// fill(v, container, document, headers); the stack is left as it was.
using Fill = void (*)(HSQUIRRELVM, SQInteger, CsvDocument&, const Headers&);

bool LoadInto(HSQUIRRELVM v, const char* path, SQInteger idx, SQObjectType type, Fill fill) {
    // Made absolute first, because the pushes in fill would shift what a negative index refers to.
    idx = Absolute(v, idx);
    if (sq_gettype(v, idx) != type) return false;
    CsvDocument document;
    Headers headers;
    // Reading and the header check both finish before fill runs, which is what keeps the container
    // unchanged on failure.
    if (!document.LoadCSVDocument(path) || !ReadHeaders(document, headers)) return false;
    const SQInteger top = sq_gettop(v);
    fill(v, idx, document, headers);
    sq_settop(v, top);
    return true;
}

// The text of a value in a CSV line; false for types that have none.
bool ValueText(HSQUIRRELVM v, SQInteger idx, std::string& out) {
    char buffer[64];
    switch (sq_gettype(v, idx)) {
    case OT_BOOL: {
        SQBool b = SQFalse;
        sq_getbool(v, idx, &b);
        out += b ? "true" : "false";
        return true;
    }
    case OT_INTEGER: {
        SQInteger i = 0;
        sq_getinteger(v, idx, &i);
        std::snprintf(buffer, sizeof buffer, "%d", i);
        out += buffer;
        return true;
    }
    case OT_FLOAT: {
        SQFloat f = 0;
        sq_getfloat(v, idx, &f);
        // The widest float takes 47 characters here: sign, 39 digits, point and 6 decimals.
        std::snprintf(buffer, sizeof buffer, "%f", double(f));
        out += buffer;
        return true;
    }
    case OT_STRING: {
        const SQChar* s = nullptr;
        sq_getstring(v, idx, &s);
        out += s ? s : "";
        return true;
    }
    default:
        // Nothing has been appended here, so a caller that ignores the result gets an empty cell.
        return false;
    }
}

} // namespace

void ConvertCSVCell(HSQUIRRELVM v, CsvDocument& document, const std::string& type) {
    // Past the end of the row this is an empty cell, so a short row still gets a value for each
    // column: false, 0.0, 0 or empty text.
    const std::string& cell = document.ReadCell();
    switch (type.empty() ? '\0' : type[0]) {
    case 'b':
        // Only a lower-case 't' at the start means true; "True" and "1" give false.
        sq_pushbool(v, !cell.empty() && cell[0] == 't');
        break;
    case 'f':
        sq_pushfloat(v, static_cast<SQFloat>(std::atof(cell.c_str())));
        break;
    case 'h':
        sq_pushinteger(v, HexToInteger(cell));
        break;
    case 'i':
        sq_pushinteger(v, ToInteger(cell));
        break;
    default:
        PushText(v, cell);
        break;
    }
}

void CSVRowToTypedTable(HSQUIRRELVM v, CsvDocument& document, const std::vector<std::string>& names,
                        const std::vector<std::string>& types) {
    sq_newtable(v);
    // The names set the number of slots: cells beyond them are ignored, and missing ones are
    // converted from empty text.
    for (std::size_t i = 0; i < names.size(); ++i) {
        PushText(v, names[i]);
        ConvertCSVCell(v, document, i < types.size() ? types[i] : std::string());
        // Index -3 is the new table, below the key and value just pushed; the call pops both.
        sq_rawset(v, -3);
    }
}

void CSVRowToStringTable(HSQUIRRELVM v, CsvDocument& document,
                         const std::vector<std::string>& names) {
    sq_newtable(v);
    for (const std::string& name : names) {
        PushText(v, name);
        PushText(v, document.ReadCell());
        sq_rawset(v, -3);
    }
}

void CSVRowToArray(HSQUIRRELVM v, CsvDocument& document) {
    sq_newarray(v, 0);
    // The length follows the row itself, so arrays from one file may differ in size.
    while (document.CellsLeft() > 0) {
        PushText(v, document.ReadCell());
        sq_arrayappend(v, -2);
    }
}

// Slots already in the table stay unless a row has the same key, whereas LoadCSVtoArray empties
// its array first.
bool LoadCSVtoTable(HSQUIRRELVM v, const char* path, SQInteger idx) {
    return LoadInto(v, path, idx, OT_TABLE, FillTable);
}

bool LoadCSVtoArray(HSQUIRRELVM v, const char* path, SQInteger idx) {
    return LoadInto(v, path, idx, OT_ARRAY, FillArray);
}

bool SaveCSV(HSQUIRRELVM v, const char* path, SQInteger idx, SQInteger headerIdx) {
    idx = Absolute(v, idx);
    const SQObjectType type = sq_gettype(v, idx);
    if (!path || (type != OT_TABLE && type != OT_ARRAY)) return false;
    const SQInteger top = sq_gettop(v);
    // 0 is tested before anything else because it means no header and is not a valid stack index.
    const bool columns = headerIdx != 0 && sq_gettype(v, Absolute(v, headerIdx)) == OT_ARRAY;
    const SQInteger header = columns ? Absolute(v, headerIdx) : 0;
    const SQInteger columnCount = columns ? sq_getsize(v, header) : 0;

    std::string text;
    if (columns) {
        // Columns hp and mp give "key","hp","mp", which ReadHeaders recognises again once the
        // splitter drops the quotes. No type row is written, so loading such a file gives string
        // values.
        text += "\"key\"";
        for (SQInteger c = 0; c < columnCount; ++c) {
            sq_pushinteger(v, c);
            sq_rawget(v, header);
            text += ",\"";
            ValueText(v, -1, text);
            text += '"';
            sq_poptop(v);
        }
        text += "\r\n";
    }

    // The null starts the iteration. Each sq_next updates this iterator and pushes a key at -2 and
    // a value at -1, so every pass must pop exactly those two.
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, idx))) {
        std::string line;
        // Only integer and string keys are written; ValueText would also accept bools and floats,
        // hence the second test. For an array the key is the element's index.
        if (!ValueText(v, -2, line) ||
            (sq_gettype(v, -2) != OT_INTEGER && sq_gettype(v, -2) != OT_STRING)) {
            sq_pop(v, 2);
            continue;
        }
        // The value is on top, so this is its absolute index, which stays valid while cells are
        // pushed above it.
        const SQInteger row = sq_gettop(v);
        bool written = false;
        if (!columns && sq_gettype(v, row) == OT_ARRAY) {
            const SQInteger count = sq_getsize(v, row);
            // The row [10, "a"] under key 3 becomes 3,10,a.
            for (SQInteger i = 0; i < count; ++i) {
                line += ',';
                sq_pushinteger(v, i);
                sq_rawget(v, row);
                ValueText(v, -1, line);
                sq_poptop(v);
            }
            written = true;
        } else if (columns && sq_gettype(v, row) == OT_TABLE) {
            for (SQInteger c = 0; c < columnCount; ++c) {
                line += ',';
                sq_pushinteger(v, c);
                sq_rawget(v, header);
                // A missing slot, or a column name that cannot be a key, gives an empty cell.
                if (sq_gettype(v, -1) != OT_NULL && SQ_SUCCEEDED(sq_rawget(v, row)))
                    ValueText(v, -1, line);
                else
                    sq_reseterror(v);
                // Cuts the stack back to the row value whether the lookup pushed something or
                // failed.
                sq_settop(v, row);
            }
            written = true;
        }
        // A row whose shape does not suit the mode, such as a table without column names, is left
        // out along with its key.
        if (written) text += line + "\r\n";
        sq_pop(v, 2);
    }
    // Also drops the iterator left below the last key and value.
    sq_settop(v, top);
    return VL4::SaveGameFile(path, text.data(), text.size());
}

} // namespace Tarn
