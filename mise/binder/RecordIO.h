#pragma once
// Reading and writing the fixed-width, little-endian pieces of object records. Every read is
// bounded by the bytes the stream still holds when it can tell, so a damaged length or count
// never reads past the end, and a read that would come up short changes nothing.
#include <cstdint>
#include <optional>
#include <string>

namespace Mise {

class IFileIO;

// Bytes between the current position and the end, when the stream knows both.
std::optional<std::uint64_t> RemainingBytes(IFileIO* io);

// Reads exactly n bytes; false, with the buffer untouched when the bytes are known not to be
// there. Zero bytes succeed without touching the stream.
bool ReadExact(IFileIO* io, void* buffer, std::uint32_t n);
bool WriteExact(IFileIO* io, const void* buffer, std::uint32_t n);

bool ReadU8(IFileIO* io, std::uint8_t& value);
bool ReadU32(IFileIO* io, std::uint32_t& value);
bool ReadI32(IFileIO* io, std::int32_t& value);
bool WriteU8(IFileIO* io, std::uint8_t value);
bool WriteU32(IFileIO* io, std::uint32_t value);
bool WriteI32(IFileIO* io, std::int32_t value);

// Moves forward n bytes. A distance past the end moves to the end and fails, so that whatever
// is read next fails too instead of reading from an arbitrary place.
bool SkipBytes(IFileIO* io, std::uint64_t n);

// Moves to the end of the stream, where every later read fails: for a reader that no longer
// knows where the next item begins.
void SkipToEnd(IFileIO* io);

// A u32 count of items each at least minItemBytes long; false when that many cannot fit in
// what remains.
bool ReadCount(IFileIO* io, std::uint32_t& count, std::uint32_t minItemBytes);

// n bytes as text, ending at the first zero byte. A length past the end moves to the end
// and fails, leaving out as it was. Zero bytes give "".
bool ReadStoredBytes(IFileIO* io, std::uint32_t n, std::string& out);
// A u32 length and that many bytes; the text ends at its first zero byte. A length past the
// end moves to the end and fails, leaving out as it was. A stored length of 0 is "".
bool ReadStoredString(IFileIO* io, std::string& out);
bool WriteStoredString(IFileIO* io, const std::string& text);

// The stream a record's values are read from, asked once how many bytes it still holds; each
// value is then bounded by that count as it goes down, with the same results as the reads
// above, which ask the stream before every value. Only this source may move the stream while
// it is in use.
class RecordSource {
public:
    explicit RecordSource(IFileIO* io) : m_io(io), m_left(RemainingBytes(io)) {}

    // ReadExact, ReadU8, ReadU32, ReadI32, SkipBytes and ReadStoredString on the stream.
    bool Read(void* buffer, std::uint32_t n);
    bool ReadU8(std::uint8_t& value);
    bool ReadU32(std::uint32_t& value);
    bool ReadI32(std::int32_t& value);
    bool Skip(std::uint64_t n);
    bool ReadString(std::string& out);
    // Bytes the stream still holds, when it can tell.
    const std::optional<std::uint64_t>& Left() const { return m_left; }

private:
    // After a read the stream refused, where it stands is its own business: ask it again.
    bool Settle(bool ok, std::uint64_t n);

    IFileIO* m_io;
    std::optional<std::uint64_t> m_left;
};

} // namespace Mise
