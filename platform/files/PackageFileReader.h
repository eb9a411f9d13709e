#pragma once

#include "platform/files/ContentHash.h"
#include "platform/files/EntryCipher.h"
#include "platform/files/FileReader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace VL4 {

class PackageSet;

// Reads one entry of a package set, deciphering as it reads, or one plain file. Positions,
// sizes and seeks are relative to the entry.
class PackageFileReader : public FileReader {
public:
    PackageFileReader() = default;
    // The reader moved from is left closed.
    PackageFileReader(PackageFileReader&& other) noexcept;
    PackageFileReader& operator=(PackageFileReader&& other) noexcept;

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

    // A packaged entry's bytes are taken into its content hash as they are read (those a seek
    // skipped too, before the bytes after them are handed out), and the read that reaches the
    // entry's end compares it with the hash the package's signed index holds; an entry of
    // FirstAheadSize or less is checked whole at its first read. On a mismatch that read fails,
    // said once (ReportChangedContent), and the reader reads nothing more.
    // CheckWhole does the same at once for every byte not yet read, for a reader that hands
    // the bytes to a decoder as it plays: true when they match, and for a plain file.
    bool CheckWhole();
    bool IsRefused() const { return m_refused; }

    // Stored bytes of a packaged entry are read ahead in blocks, deciphered from the block
    // straight into the caller's buffer: one read of the archive serves many reads of the
    // entry. A run of reads from one place starts with a block of FirstAheadSize, doubled at
    // each block up to AheadSize. A read of AheadSize or more, or of the rest of the entry,
    // goes straight to the caller's buffer when nothing is held.
    static constexpr std::uint32_t FirstAheadSize = 64 * 1024;
    static constexpr std::uint32_t AheadSize = 512 * 1024;

private:
    // Blocks of AheadSize go back to a pool shared by every reader when freed.
    struct BlockFree {
        bool pooled;
        void operator()(std::uint8_t* block) const;
    };
    using Block = std::unique_ptr<std::uint8_t[], BlockFree>;
    static Block NewBlock(std::uint32_t size);

    void Reset();
    // Moves every entry field of other here and leaves other closed.
    void TakeStateOf(PackageFileReader& other);
    // Reads and deciphers up to count bytes of a packaged entry from the read position;
    // returns how many arrived.
    std::uint32_t ReadPackaged(std::uint8_t* out, std::uint32_t count);
    // Puts the archive handle at entry position pos with the cipher ready for it, unless it is
    // there already.
    void PlaceHandle(std::uint32_t pos);
    // Reads the stored bytes from entry position pos on into the block; false at the end.
    bool FillAhead(std::uint32_t pos);
    // Takes the bytes [pos, pos + n), just deciphered into `plain`, into the content hash; at
    // the entry's end, compares. False, and the reader refused, on a mismatch.
    bool Hashed(const std::uint8_t* plain, std::uint32_t pos, std::uint32_t n);
    // Reads and hashes the stored bytes from m_hashedTo up to entry position `to`; false when
    // they cannot all be read, or on a mismatch.
    bool HashUpTo(std::uint32_t to);
    // The one path of the typed reads: straight from the buffer (the read-ahead block of a
    // packaged entry) when it holds the bytes and the entry has them, through Read otherwise.
    bool ReadSmall(std::uint8_t* out, std::uint32_t count);

    std::uint32_t m_start = 0;
    std::uint32_t m_size = 0;
    std::uint32_t m_pathHash = 0;
    std::uint32_t m_contentHash = 0;
    std::int32_t m_position = 0;
    std::uint8_t m_keyMaterial[EntryCipher::KeySize] = {};
    EntryCipher m_cipher;
    bool m_ciphered = false;
    // Packaged entries: the entry position the archive handle is at, or -1 when a seek left it
    // unknown; the read-ahead block holds the stored bytes [m_aheadStart, m_aheadStart +
    // m_aheadFill), of which those before m_aheadCursor were read, and m_aheadCipher is the
    // cipher's state at the block's first byte, for seeks inside it.
    std::int64_t m_handleAt = 0;
    Block m_ahead;
    std::uint32_t m_aheadCapacity = 0;
    std::uint32_t m_aheadWant = FirstAheadSize;
    std::uint32_t m_aheadStart = 0;
    std::uint32_t m_aheadFill = 0;
    std::uint32_t m_aheadCursor = 0;
    EntryCipher m_aheadCipher;
    // The content hash of the entry's bytes [0, m_hashedTo); the names the refusal line gives.
    std::uint32_t m_hashedTo = 0;
    std::uint32_t m_hash = ContentHashBasis;
    bool m_refused = false;
    std::string m_name;
    std::string m_archiveName;
};

} // namespace VL4
