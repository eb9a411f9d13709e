/*
 * Gives scripts typed little-endian numbers, strings and lines on top of VL4::PackageFileReader.
 * The ways to open differ in the package set handed to OpenWithSet, where null means the disk. On
 * a reader that is not open, the reads give zeros or empty strings.
 */
#include "engine/script/SqFileReader.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/PackageSet.h"

#include <cstring>

namespace Tarn {

bool SqFileReader::Open(const std::string& path) {
    return Open(path.c_str());
}

bool SqFileReader::Open(const char* path) {
    return OpenWithSet(path, nullptr);
}

bool SqFileReader::OpenFromPackage(const std::string& path) {
    const VL4::PackageSet* set = VL4::PackageSet::GetCurrent();
    if (OpenWithSet(path.c_str(), set)) return true;
    // The disk is tried only after the packages miss, and only for registered directories.
    if (set && set->IsInResourceDirectory(path.c_str(), static_cast<std::uint32_t>(path.size())))
        return OpenWithSet(path.c_str(), nullptr);
    return false;
}

void SqFileReader::ReadZeroFilled(std::uint8_t* out, std::uint32_t count) {
    std::memset(out, 0, count);
    // A short read is not reported: if only the bytes 01 02 arrive, ReadInt gives 513.
    if (IsOpen()) Read(out, count);
}

std::int32_t SqFileReader::ReadInt() {
    std::uint8_t b[4];
    ReadZeroFilled(b, 4);
    return VL4::LoadS32LE(b);
}

float SqFileReader::ReadFloat() {
    std::uint8_t b[4];
    ReadZeroFilled(b, 4);
    const std::uint32_t u = VL4::LoadU32LE(b);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

bool SqFileReader::ReadBool() {
    std::uint8_t b;
    ReadZeroFilled(&b, 1);
    return b != 0;
}

std::string SqFileReader::ReadScriptString() {
    std::string s;
    if (!IsOpen() || !ReadString(s)) s.clear();
    return s;
}

std::string SqFileReader::ReadLineUntil(const std::string& delimiters) {
    if (!IsOpen()) return std::string();
    return ReadLine(delimiters);
}

} // namespace Tarn
