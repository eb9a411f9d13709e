#pragma once

#include "platform/files/PackageFileReader.h"

#include <cstdint>
#include <string>

namespace Tarn {

// Script class FileReader: a buffered reader that scripts open either on a plain disk file or
// on a path inside the mounted packages. Reads past the end fill the missing bytes with zero,
// so a short file gives zero values rather than an error.
class SqFileReader : public VL4::PackageFileReader {
public:
    SqFileReader() = default;

    // A plain Open reads from the disk, never from the packages.
    bool Open(const std::string& path) override;
    bool Open(const char* path) override;
    // The packages first; a path inside a registered resource directory that is not packaged
    // is read from the disk.
    bool OpenFromPackage(const std::string& path);

    std::int32_t ReadInt();
    float ReadFloat();
    bool ReadBool();
    // Empty when the stored length is more than the bytes left.
    std::string ReadScriptString();
    std::string ReadLineUntil(const std::string& delimiters);

    // Script-facing open: the overload set above cannot be bound by name.
    bool OpenPlain(const std::string& path) { return Open(path); }

private:
    // Reads count bytes into a zeroed buffer; what is missing stays zero.
    void ReadZeroFilled(std::uint8_t* out, std::uint32_t count);
};

} // namespace Tarn
