#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarn {

// Cursor over a whole table stream held in memory. Every read checks the bytes that remain
// first; a read that does not fit fails and leaves the position where it was.
class TableStreamReader {
public:
    TableStreamReader(const void* data, std::size_t size)
        : m_data(static_cast<const std::uint8_t*>(data)), m_size(data ? size : 0) {}

    bool ReadByte(std::uint8_t& value);
    bool ReadU32(std::uint32_t& value);
    bool ReadI32(std::int32_t& value);
    bool ReadF32(float& value);
    // Hands out a view of the next count bytes (valid as long as the data is).
    bool ReadBytes(std::size_t count, const std::uint8_t*& bytes);

    std::size_t Remaining() const { return m_size - m_position; }
    std::size_t Position() const { return m_position; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

} // namespace Tarn
