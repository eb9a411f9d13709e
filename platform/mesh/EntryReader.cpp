/*
 * Reads typed little-endian fields from a package entry. The integer and float reads go through
 * Bytes, which asks Fits whether the entry still holds enough. A failed read returns false, and
 * the caller should then give up the entry.
 */
#include "platform/mesh/EntryReader.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/PackageSet.h"

#include <bit>
#include <cstring>

namespace VL4 {

std::uint32_t EntryReader::Left() {
    const std::uint32_t size = reader_.GetSize(), at = reader_.Tell();
    return at < size ? size - at : 0;
}

bool EntryReader::Fits(std::uint64_t count, std::uint64_t size) {
    // Both factors come from 32-bit fields, so the product cannot overflow 64 bits.
    return count * size <= Left();
}

// A count of 0 succeeds without a read. Once Fits has passed, count is within 32 bits, so the cast
// loses nothing.
bool EntryReader::Bytes(void* out, std::uint64_t count) {
    if (count == 0) return true;
    return Fits(count, 1) && reader_.Read(out, std::uint32_t(count));
}

bool EntryReader::Skip(std::uint64_t count) {
    if (count == 0) return true;
    // Seek takes a signed 32-bit distance, hence the upper limit.
    if (count > 0x7FFFFFFF || !Fits(count, 1)) return false;
    return reader_.Seek(std::int32_t(count), 1) != 0xFFFFFFFFu;
}

bool EntryReader::U8(std::uint8_t* out) {
    return Bytes(out, 1);
}

bool EntryReader::U32(std::uint32_t* out) {
    std::uint8_t b[4];
    if (!Bytes(b, 4)) return false;
    *out = LoadU32LE(b);
    return true;
}

bool EntryReader::I32(std::int32_t* out) {
    std::uint32_t v;
    if (!U32(&v)) return false;
    *out = std::int32_t(v);
    return true;
}

bool EntryReader::Floats(float* out, std::uint32_t count) {
    // Works in batches of 16 floats: 40 floats take 16, 16 and 8. If a later batch fails, the
    // earlier ones are already in out.
    std::uint8_t b[64];
    while (count > 0) {
        const std::uint32_t n = count < 16 ? count : 16;
        if (!Bytes(b, 4u * n)) return false;
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] = std::bit_cast<float>(LoadU32LE(b + 4 * i));
        out += n;
        count -= n;
    }
    return true;
}

bool EntryReader::String(std::string& out) {
    return reader_.ReadString(out);
}

// An entry shorter than four bytes counts as untagged, not as a failure. When the entry cannot be
// opened, *tagged is not written.
bool OpenModelEntry(PackageFileReader& file, const char* path, const char tag[4], bool* tagged) {
    if (!path || !file.OpenWithSet(path, PackageSet::GetCurrent())) return false;
    EntryReader reader(file);
    char first[4];
    *tagged = reader.Bytes(first, 4) && std::memcmp(first, tag, 4) == 0;
    return file.Seek(0, 0) != 0xFFFFFFFFu;
}

} // namespace VL4
