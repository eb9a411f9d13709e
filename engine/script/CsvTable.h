#pragma once

#include "engine/script/CsvDocument.h"
#include "squirrel/include/squirrel.h"

#include <string>
#include <vector>

namespace Tarn {

// Fills the table at idx from a CSV file, one slot per data row (see CsvTable.cpp for the
// header rows). False when idx is not a table, the file cannot be read, or the header rows
// name a different number of columns than they type; the table is then untouched.
bool LoadCSVtoTable(HSQUIRRELVM v, const char* path, SQInteger idx);
// Empties the array at idx and appends one value per data row; false as above, the array
// untouched.
bool LoadCSVtoArray(HSQUIRRELVM v, const char* path, SQInteger idx);
// Writes the table or array at idx as a text CSV; headerIdx names an array of column names, or
// is 0 (or anything but an array) for rows written from arrays. The file is replaced whole or
// not at all.
bool SaveCSV(HSQUIRRELVM v, const char* path, SQInteger idx, SQInteger headerIdx);

// Row values, read from the cursor that stands after the row's key cell; each pushes one value.
void CSVRowToTypedTable(HSQUIRRELVM v, CsvDocument& document, const std::vector<std::string>& names,
                        const std::vector<std::string>& types);
void CSVRowToStringTable(HSQUIRRELVM v, CsvDocument& document,
                         const std::vector<std::string>& names);
void CSVRowToArray(HSQUIRRELVM v, CsvDocument& document);
// Pushes the next cell converted by the first letter of type: b bool, f float, h "0x" hex
// integer, i decimal integer, anything else the text itself.
void ConvertCSVCell(HSQUIRRELVM v, CsvDocument& document, const std::string& type);

} // namespace Tarn
