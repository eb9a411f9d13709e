/*
 * Appends values to a byte vector once Room has agreed to the size. A refusal sticks until Clear,
 * so a caller can write a whole table and check Overflowed once at the end.
 */
#include "engine/script/TableStreamWriter.h"

#include "platform/files/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace Tarn {

TableStreamWriter::TableStreamWriter(std::size_t reserve, std::size_t limit) : m_limit(limit) {
    m_bytes.reserve(std::min(reserve, limit));
}

bool TableStreamWriter::Room(std::size_t count) {
    if (m_overflowed || count > m_limit - m_bytes.size()) {
        m_overflowed = true;
        return false;
    }
    const std::size_t needed = m_bytes.size() + count;
    // Doubling keeps regrowth rare: at capacity 256, a need of 257 reserves 512, or 300 if that is
    // the limit.
    if (needed > m_bytes.capacity())
        m_bytes.reserve(std::min(m_limit, std::max(needed, 2 * m_bytes.capacity())));
    return true;
}

void TableStreamWriter::WriteU32(std::uint32_t value) {
    std::uint8_t bytes[4];
    VL4::StoreU32LE(bytes, value);
    if (Room(4)) m_bytes.insert(m_bytes.end(), bytes, bytes + 4);
}

void TableStreamWriter::WriteF32(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    WriteU32(bits);
}

void TableStreamWriter::WriteBytes(const void* data, std::size_t count) {
    // An empty write returns before Room, so it cannot mark an overflow and data is not touched.
    if (count == 0 || !Room(count)) return;
    const auto* p = static_cast<const std::uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + count);
}

} // namespace Tarn
