/*
 * Appends each write to one growing byte vector, whose size doubles as the stream position.
 */
#include "mise/io/MemoryWriter.h"

#include "platform/files/SeekOrigin.h"

namespace Mise {

bool MemoryWriter::Write(const void* buffer, std::uint32_t n) {
    if (!buffer || n == 0) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    m_bytes.insert(m_bytes.end(), bytes, bytes + n);
    return true;
}

int MemoryWriter::Seek(int offset, int origin) {
    // The position is the end, so a zero move from either one answers the byte count.
    if (offset != 0 || (origin != VL4::kSeekCurrent && origin != VL4::kSeekEnd)) return 0;
    return int(std::uint32_t(m_bytes.size()));
}

} // namespace Mise
