#pragma once
// The schema of an object record as a reader finds it: the entries the writing class had,
// each with what is needed to read or to step over its value.
#include <cstdint>
#include <string>
#include <vector>

namespace Mise {

class IFileIO;

struct SchemaEntry {
    std::string name;
    std::int32_t type = 0;
    std::uint32_t typeHash = 0;
    // Bytes a reader that does not take the value steps over; StringSize for a value that
    // carries its own length, UnknownSize when nothing tells how long it is.
    std::int64_t size = 0;
    std::uint32_t offset = 0;
};

class Schema {
public:
    static constexpr std::int64_t StringSize = -1;
    static constexpr std::int64_t UnknownSize = -2;
    // More entries than any stored class has: a count above it is damage.
    static constexpr std::uint32_t MaxEntries = 65536;

    // Bytes stepped over for an entry of this type code that the reader does not take.
    static std::int64_t SkipSize(std::int32_t type);

    // The stored bytes of the entries (the count, then each entry's name length, name and type
    // code) into raw, replacing what it held. They are read in a few pieces (field by field from a
    // stream that hides its size), never past their end, so a reader that compares them with
    // another schema never reads them twice.
    // False when the count cannot be read or cannot fit in what remains, and when any part of
    // an entry cannot be read: the schema was cut short, so the values after it are not there
    // either.
    static bool ReadEntryBytes(IFileIO* io, std::string& raw);
    // The entries from bytes that ReadEntryBytes read; the extended block's flag becomes 0.
    void ParseEntries(const std::string& raw);
    // The extended block after the entries: its flag and, when that could be read, each
    // entry's type hash, size and member offset. False when any part of it cannot be read.
    bool ReadExtendedBlock(IFileIO* io);

    std::vector<SchemaEntry> entries;
    // The extended block's flag; 0 without the block. Negative: names alone decide a match;
    // positive: type hash and size decide; 0: the type code decides.
    std::int32_t flag = 0;
};

} // namespace Mise
