/*
 * Opens a path through a package set and turns the bytes into an image or a palette by trying one
 * format after another. Each format reader takes from the stream the bytes its decoder needs, then
 * hands them over as one memory block. The readers share one stream position, so a failed attempt
 * leaves it moved and the next one depends on a rewind. Sizes declared by the VLBM and VLPA
 * headers are checked against the bytes left before a buffer grows to hold them.
 */
#include "platform/files/ByteOrder.h"
#include "platform/files/PackageFileReader.h"
#include "platform/image/Image.h"
#include "platform/image/Palette.h"

#include <cstring>
#include <new>

namespace VL4 {

namespace {

// The bytes from the reader's position to the end of its file or entry.
uint32_t Remaining(PackageFileReader& reader) {
    const uint32_t size = reader.GetSize();
    const uint32_t at = reader.Tell();
    // A position at or past the end gives 0; the unsigned subtraction would otherwise wrap to a
    // huge count.
    return at < size ? size - at : 0;
}

// Appends count bytes read from the reader; false on a short read or when memory runs out.
bool ReadAppend(PackageFileReader& reader, std::vector<uint8_t>& bytes, uint32_t count) {
    const size_t start = bytes.size();
    try {
        bytes.resize(start + count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A zero count succeeds without calling Read, as an empty vector may have no storage to point
    // at.
    return count == 0 || reader.Read(bytes.data() + start, count);
}

// The whole file or entry, from its start.
bool ReadWhole(PackageFileReader& reader, std::vector<uint8_t>& bytes) {
    reader.Seek(0, 0);
    bytes.clear();
    return ReadAppend(reader, bytes, reader.GetSize());
}

} // namespace

bool Image::Load(const char* path, bool keepIndices, const PackageSet* set) {
    PackageFileReader reader;
    if (path == nullptr || !reader.OpenWithSet(path, set)) return false;
    uint8_t magic[4];
    if (reader.Read(magic, 4) && LoadU32LE(magic) == kVLBMMagic && ReadVLBM(reader)) return true;
    // The magic test and a failed VLBM attempt have both moved the position, and ReadBMP expects
    // its magic at the start.
    reader.Seek(0, 0);
    if (ReadBMP(reader, keepIndices)) return true;
    reader.Seek(0, 0);
    return ReadPNG(reader, keepIndices);
}

bool Image::ReadVLBM(PackageFileReader& reader) {
    constexpr uint32_t kFields = 18;
    std::vector<uint8_t> body;
    if (!ReadAppend(reader, body, kFields)) return false;
    // The caller has already consumed the four magic bytes, so body offset 14 is file offset 18.
    const uint32_t packed = LoadU32LE(body.data() + 14);
    // The packed size is bounded by what the file still holds before anything is allocated.
    if (packed > Remaining(reader) || !ReadAppend(reader, body, packed)) return false;
    return DecodeVLBMBody(body.data(), body.size());
}

bool Image::ReadBMP(PackageFileReader& reader, bool keepIndices) {
    uint16_t magic = 0;
    if (!reader.ReadUInt16(&magic) || magic != 0x4D42) return false;
    std::vector<uint8_t> file;
    // ReadWhole rewinds first, putting the two magic bytes consumed above back into the buffer
    // DecodeBMP checks.
    return ReadWhole(reader, file) && DecodeBMP(file.data(), file.size(), keepIndices);
}

bool Image::ReadPNG(PackageFileReader& reader, bool keepIndices) {
    std::vector<uint8_t> file;
    if (!ReadAppend(reader, file, 4)) return false;
    static const uint8_t kSignature[4] = {0x89, 'P', 'N', 'G'};
    if (std::memcmp(file.data(), kSignature, 4) != 0) return false;
    // The four signature bytes stay at the front of the buffer, so appending the rest yields the
    // complete file without a second seek.
    return ReadAppend(reader, file, Remaining(reader)) &&
           DecodePNG(file.data(), file.size(), keepIndices);
}

bool Palette::Load(const char* path, const PackageSet* set) {
    PackageFileReader reader;
    if (path == nullptr || !reader.OpenWithSet(path, set)) return false;
    return ReadVLPA(reader) || ReadBMP(reader) || ReadPNG(reader);
}

bool Palette::ReadVLPA(PackageFileReader& reader) {
    uint32_t magic = 0;
    char unused = 0;
    uint32_t packed = 0;
    if (!reader.ReadUInt32(&magic) || magic != kVLPAMagic) return false;
    if (!reader.ReadByte(&unused) || !reader.ReadUInt32(&packed)) return false;
    if (packed > Remaining(reader)) return false;
    // DecodeVLPA expects the nine header bytes too, so they are rebuilt here; the uninterpreted
    // byte becomes 0.
    std::vector<uint8_t> file = {'V', 'L', 'P', 'A', 0};
    for (int i = 0; i < 4; ++i)
        file.push_back(static_cast<uint8_t>(packed >> (8 * i)));
    return ReadAppend(reader, file, packed) && DecodeVLPA(file.data(), file.size());
}

bool Palette::ReadBMP(PackageFileReader& reader) {
    // Only the headers and the colour table are needed, not the picture after them.
    constexpr uint32_t kUpToHeaderSize = 18;
    reader.Seek(0, 0);
    const uint32_t size = reader.GetSize();
    std::vector<uint8_t> file;
    if (size < kUpToHeaderSize || !ReadAppend(reader, file, kUpToHeaderSize)) return false;
    // The sum is 64-bit so that a huge header size cannot wrap. A 40-byte info header gives 14 +
    // 40 + 1024 = 1078 bytes, cut down to the file size if that is smaller.
    const uint64_t wanted = 14 + uint64_t(LoadU32LE(file.data() + 14)) + 256 * 4;
    const uint32_t total = wanted < size ? uint32_t(wanted) : size;
    return ReadAppend(reader, file, total - kUpToHeaderSize) && DecodeBMP(file.data(), file.size());
}

bool Palette::ReadPNG(PackageFileReader& reader) {
    std::vector<uint8_t> file;
    return ReadWhole(reader, file) && DecodePNG(file.data(), file.size());
}

} // namespace VL4
