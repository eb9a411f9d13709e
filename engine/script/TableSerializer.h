#pragma once

#include "engine/script/TableStreamReader.h"
#include "engine/script/TableStreamWriter.h"
#include "squirrel/include/squirrel.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace VL4 {
class PackageSet;
}

namespace Tarn {

// Tags of the table stream: the script type codes, fixed here because the stream is a file and
// wire format.
namespace TableStreamTag {
constexpr std::uint32_t Null = 0x01000001; // as a key tag: the end of one table's entries
constexpr std::uint32_t Bool = 0x01000008;
constexpr std::uint32_t Integer = 0x05000002;
constexpr std::uint32_t Float = 0x05000004;
constexpr std::uint32_t String = 0x08000010;
constexpr std::uint32_t Table = 0x0A000020;
constexpr std::uint32_t Array = 0x08000040;
constexpr std::uint32_t UserData = 0x0A000080;
constexpr std::uint32_t Terminator = Null;
} // namespace TableStreamTag

// The outermost table is level 1; tables and arrays nested deeper than this are neither written
// nor read (a table that holds itself would otherwise recurse without end).
constexpr int MaxTableNesting = 64;
// The largest table stream a dump or a blob may unpack to.
constexpr std::uint32_t MaxTableStreamSize = 64u << 20;

// What a table stream could not hold of the value it was written from: entries whose value has
// no stream form (functions, instances, classes, threads) or whose key is neither an integer nor
// a string.
struct TableStreamLeftOut {
    std::size_t count = 0;
    // The first of them as a script would reach it ("a.b[2]"), with what it is: "a.b[2] (a
    // function)", "[1.5] (a float key)".
    std::string first;
    // Why the stream is not whole, where a container could not be written: the first one that
    // lies too deep or holds a container it lies in, named as above ("a.self holds the table it
    // lies in; ..."). Empty when none was.
    std::string unwritable;
};

// Appends the table stream of the table or array at idx (any other value: the terminator
// alone). False when something nested deeper than MaxTableNesting was left out. What the stream
// cannot hold is noted in *leftOut when given.
bool SerializeTable(TableStreamWriter& writer, HSQUIRRELVM v, SQInteger idx,
                    TableStreamLeftOut* leftOut = nullptr);

// Reads one table stream into the table or array at idx with raw sets. Entries read before a
// damaged or truncated part stay stored. True only when the stream was read to its terminator
// without damage; false also when idx is not a table or array.
bool DeserializeTable(TableStreamReader& reader, HSQUIRRELVM v, SQInteger idx);

// The table dump file: u32 compressed length, then the zlib stream of the table stream. The
// file is replaced as a whole or not at all. False when path is null or empty, the value holds
// itself, nests too deep or is too large, or the file cannot be written; all but the first are
// said in one line on stderr with the file and why. A file written without part of the
// value (what the stream cannot hold, or a value that is no table or array, written as an empty
// table) says so in one line on stderr, naming the first slot left out.
bool SaveTable(HSQUIRRELVM v, const char* path, SQInteger idx);

// Reads a table dump into the table or array at idx: through set when given (LoadTableEx with
// true passes PackageSet::GetCurrent()), else from a plain file (LoadTable). False when the file
// cannot be opened or its contents are damaged (entries read before the damage stay stored).
bool LoadTableFromFile(HSQUIRRELVM v, const char* path, SQInteger idx, const VL4::PackageSet* set);

// Table blobs: u32 length of the table stream, then its zlib stream. Only tables are written
// and read.
// The blob into buffer: its size, 4 when the compressed stream did not fit, 0 when the value is
// not a table, nests too deep or capacity is below 4.
std::uint32_t SerializeTableToBuffer(HSQUIRRELVM v, SQInteger idx, void* buffer,
                                     std::uint32_t capacity);
// The blob into blob (resized to fit); its size, or 0 and an empty vector.
std::uint32_t SerializeTableToVector(HSQUIRRELVM v, SQInteger idx, std::vector<std::uint8_t>& blob);
// Fills the table at idx from a blob. Nothing happens for a blob of 4 bytes or less, a value that
// is not a table, an announced length above MaxTableStreamSize or above what the compressed
// bytes can expand to, or data that does not decompress. True when the stream was read whole.
bool DeserializeTableFromBuffer(HSQUIRRELVM v, SQInteger idx, const void* blob,
                                std::uint32_t length);
bool DeserializeTableFromVector(HSQUIRRELVM v, SQInteger idx,
                                const std::vector<std::uint8_t>& blob);

// The same for a held object instead of a stack slot (network play keeps its tables so).
std::uint32_t SerializeTableToBuffer(HSQUIRRELVM v, const HSQOBJECT& table, void* buffer,
                                     std::uint32_t capacity);
std::uint32_t SerializeTableToVector(HSQUIRRELVM v, const HSQOBJECT& table,
                                     std::vector<std::uint8_t>& blob);
bool DeserializeTableFromBuffer(HSQUIRRELVM v, const HSQOBJECT& table, const void* blob,
                                std::uint32_t length);
bool DeserializeTableFromVector(HSQUIRRELVM v, const HSQOBJECT& table,
                                const std::vector<std::uint8_t>& blob);

} // namespace Tarn
