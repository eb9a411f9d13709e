#pragma once
// Typed reads of a mesh, take or material entry that never go past its end: every count read
// from the data is weighed against the bytes that remain before anything is allocated.
#include "platform/files/PackageFileReader.h"

#include <cstdint>
#include <string>

namespace VL4 {

class EntryReader {
public:
    explicit EntryReader(PackageFileReader& reader) : reader_(reader) {}

    // Bytes between the read position and the entry's end.
    std::uint32_t Left();
    // True when count records of size bytes each fit in what is left.
    bool Fits(std::uint64_t count, std::uint64_t size);

    bool Bytes(void* out, std::uint64_t count);
    bool Skip(std::uint64_t count);
    bool U8(std::uint8_t* out);
    bool U32(std::uint32_t* out);
    bool I32(std::int32_t* out);
    // Little-endian 32-bit floats.
    bool Floats(float* out, std::uint32_t count);
    // A u32 length and that many bytes.
    bool String(std::string& out);

private:
    PackageFileReader& reader_;
};

// Opens a mesh or take entry in the current package set. *tagged tells whether its first four
// bytes are the tag; the read position is back at the start either way.
bool OpenModelEntry(PackageFileReader& file, const char* path, const char tag[4], bool* tagged);

} // namespace VL4
