/*
 * Keeps a growable byte buffer and one position shared by reads, writes and seeks.
 */
#include "tests/support/MemoryFileIO.h"

#include <algorithm>
#include <cstring>

namespace TestSupport {

bool MemoryFileIO::Read(void* buffer, std::uint32_t n) {
    if (n == 0 || m_position >= m_bytes.size()) return false;
    // With 10 bytes held and the position at 8, a request for 4 copies 2 and succeeds; the next
    // read fails.
    std::size_t got = std::min<std::size_t>(n, m_bytes.size() - m_position);
    std::memcpy(buffer, m_bytes.data() + m_position, got);
    m_position += got;
    return true;
}

bool MemoryFileIO::Write(const void* buffer, std::uint32_t n) {
    // Counted before the other checks, so refused writes use up a number too.
    if (m_writes++ == m_failingWrite) return false;
    if (n == 0 || m_position + n > m_writeLimit) return false;
    // After a seek past the end, the gap is filled with zeros.
    if (m_bytes.size() < m_position + n) m_bytes.resize(m_position + n);
    std::memcpy(m_bytes.data() + m_position, buffer, n);
    m_position += n;
    return true;
}

int MemoryFileIO::Seek(int offset, int origin) {
    std::int64_t base = origin == 0   ? 0
                        : origin == 1 ? std::int64_t(m_position)
                        : origin == 2 ? std::int64_t(m_bytes.size())
                                      : -1;
    if (base < 0 || base + offset < 0) return -1;
    m_position = std::size_t(base + offset);
    return int(std::uint32_t(m_position));
}

} // namespace TestSupport
