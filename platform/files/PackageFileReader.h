#pragma once

#include "platform/files/EntryCipher.h"
#include "platform/files/FileReader.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace VL4 {

class PackageSet;

// Reads one entry of a package set, deciphering as it reads, or one plain file. Positions,
// sizes and seeks are relative to the entry.
class PackageFileReader : public FileReader {
public:
    PackageFileReader() = default;
    PackageFileReader(PackageFileReader&&) noexcept = default;
    PackageFileReader& operator=(PackageFileReader&&) noexcept = default;

    // With a current package set, opens the path's entry in it (the disk is not consulted);
    // without one, opens a plain file.
    bool Open(const std::string& path) override;
    bool Open(const char* path) override;
    // With a set, the entry of path in that set only; with nullptr, a plain file.
    bool OpenWithSet(const char* path, const PackageSet* set);
    bool OpenWithSet(const std::string& path, const PackageSet* set) {
        return OpenWithSet(path.c_str(), set);
    }
    void Close() override;

    // True only when all count bytes were delivered; never reads past the entry's end.
    bool Read(void* destination, std::uint32_t count) override;
    // Returns the new position in the underlying file, or 0xFFFFFFFF (and nothing changes) for
    // an unknown origin or a position before the entry's start.
    std::uint32_t Seek(std::int32_t offset, int origin) override;
    std::uint32_t GetSize() override;
    std::uint32_t Tell() override;
    std::uint32_t GetHash() override;
    // The entry's index key (the negated path hash) for a packaged entry, the path hash for a
    // plain file.
    virtual std::uint32_t GetPathHash();

    // Each is true only when every byte of the value was read.
    bool ReadByte(char* out);
    bool ReadUInt16(std::uint16_t* out);
    bool ReadUInt32(std::uint32_t* out);
    // A u32 length, then that many bytes; a length beyond the bytes left fails.
    bool ReadString(std::string& out);
    // Reads up to a delimiter byte (consumed, not returned) or the end of the data. Shift-JIS
    // pairs are kept whole and never end a line; a delimiter met before anything else was
    // taken into the line becomes its first character.
    std::string ReadLine(std::string_view delimiters);

    bool IsPackaged() const { return m_ciphered; }

private:
    void Reset();
    // The one path of the typed reads: straight from the buffer when it holds the bytes and
    // the entry has them, through Read otherwise.
    bool ReadSmall(std::uint8_t* out, std::uint32_t count);

    std::uint32_t m_start = 0;
    std::uint32_t m_size = 0;
    std::uint32_t m_pathHash = 0;
    std::uint32_t m_contentHash = 0;
    std::int32_t m_position = 0;
    std::uint8_t m_keyMaterial[EntryCipher::KeySize] = {};
    EntryCipher m_cipher;
    bool m_ciphered = false;
};

} // namespace VL4
