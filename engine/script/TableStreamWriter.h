#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tarn {

// Growable little-endian byte buffer that a table stream is written into.
class TableStreamWriter {
public:
    // What a table dump reserves up front, so ordinary tables never regrow.
    static constexpr std::size_t DumpInitialSize = 1024000;

    explicit TableStreamWriter(std::size_t reserve = 0) { m_bytes.reserve(reserve); }

    void WriteByte(std::uint8_t value) { m_bytes.push_back(value); }
    void WriteU32(std::uint32_t value);
    void WriteI32(std::int32_t value) { WriteU32(static_cast<std::uint32_t>(value)); }
    void WriteF32(float value);
    void WriteBytes(const void* data, std::size_t count);

    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
    std::vector<std::uint8_t>& Bytes() { return m_bytes; }
    const std::uint8_t* Data() const { return m_bytes.data(); }
    std::size_t Size() const { return m_bytes.size(); }
    void Clear() { m_bytes.clear(); }

private:
    std::vector<std::uint8_t> m_bytes;
};

} // namespace Tarn
