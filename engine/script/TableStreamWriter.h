#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tarn {

// Growable little-endian byte buffer that a table stream is written into. A writer may be given
// a limit: a write that would pass it writes nothing and marks the writer overflowed (every
// later write too), and the buffer never grows past the limit.
class TableStreamWriter {
public:
    // What a table dump reserves up front, so ordinary tables never regrow.
    static constexpr std::size_t DumpInitialSize = 1024000;
    // What a blob for a message or a request reserves: small tables fit in one allocation
    // instead of doubling their way up from a byte.
    static constexpr std::size_t BlobInitialSize = 256;

    explicit TableStreamWriter(std::size_t reserve = 0, std::size_t limit = SIZE_MAX);

    void WriteByte(std::uint8_t value) {
        if (Room(1)) m_bytes.push_back(value);
    }
    void WriteU32(std::uint32_t value);
    void WriteI32(std::int32_t value) { WriteU32(static_cast<std::uint32_t>(value)); }
    void WriteF32(float value);
    void WriteBytes(const void* data, std::size_t count);

    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
    std::vector<std::uint8_t>& Bytes() { return m_bytes; }
    const std::uint8_t* Data() const { return m_bytes.data(); }
    std::size_t Size() const { return m_bytes.size(); }
    bool Overflowed() const { return m_overflowed; }
    void Clear() {
        m_bytes.clear();
        m_overflowed = false;
    }

private:
    // Whether count more bytes fit under the limit; grows the buffer for them when they do.
    bool Room(std::size_t count);

    std::vector<std::uint8_t> m_bytes;
    std::size_t m_limit;
    bool m_overflowed = false;
};

} // namespace Tarn
