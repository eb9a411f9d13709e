/*
 * Decodes little-endian values by moving one position through memory the reader does not own.
 * ReadI32 and ReadF32 go through ReadU32, so they share its bounds check, and a failed read leaves
 * the output argument unchanged.
 */
#include "engine/script/TableStreamReader.h"

#include "platform/files/ByteOrder.h"

#include <cstring>

namespace Tarn {

bool TableStreamReader::ReadByte(std::uint8_t& value) {
    if (Remaining() < 1) return false;
    value = m_data[m_position++];
    return true;
}

bool TableStreamReader::ReadU32(std::uint32_t& value) {
    if (Remaining() < 4) return false;
    value = VL4::LoadU32LE(m_data + m_position);
    m_position += 4;
    return true;
}

bool TableStreamReader::ReadI32(std::int32_t& value) {
    std::uint32_t bits;
    if (!ReadU32(bits)) return false;
    value = static_cast<std::int32_t>(bits);
    return true;
}

bool TableStreamReader::ReadF32(float& value) {
    std::uint32_t bits;
    if (!ReadU32(bits)) return false;
    // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0f.
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

bool TableStreamReader::ReadBytes(std::size_t count, const std::uint8_t*& bytes) {
    // Comparing against what remains, instead of adding count to the position, keeps a huge count
    // from wrapping round.
    if (count > Remaining()) return false;
    bytes = m_data + m_position;
    m_position += count;
    return true;
}

} // namespace Tarn
