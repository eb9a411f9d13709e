#include "platform/files/EntryCipher.h"

namespace VL4 {
namespace {

std::uint32_t LoadLE(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

} // namespace

EntryCipher::EntryCipher(const std::uint8_t (&keyMaterial)[KeySize]) {
    for (int i = 0; i < 4; ++i)
        m_key[i] = LoadLE(keyMaterial + 4 * i);
    Restart(0, nullptr, 0);
}

void EntryCipher::Restart(std::uint32_t p, const std::uint8_t* stored, std::size_t storedCount) {
    // Before the entry's first byte the window holds a word drawn from the key.
    std::uint32_t window = m_key[3] ^ 0x5BD1E995u;
    if (storedCount > 4) {
        stored += storedCount - 4;
        storedCount = 4;
    }
    for (std::size_t i = 0; i < storedCount; ++i)
        window = (window >> 8) | std::uint32_t(stored[i]) << 24;
    m_window = window;
    m_position = p;
}

// One keystream byte from the key, the position and the four stored bytes before it.
static inline std::uint8_t KeyByte(const std::uint32_t* key, std::uint32_t p,
                                   std::uint32_t window) {
    std::uint32_t x = window ^ key[0];
    x ^= (p + key[1]) * 0x9E3779B1u;
    x ^= x >> 16;
    x *= 0x21F0AAADu;
    x ^= x >> 15;
    x *= 0x735A2D97u;
    x ^= x >> 15;
    x += key[2];
    return static_cast<std::uint8_t>((x ^ (x >> 24)) ^ (key[3] >> ((p & 3u) * 8)));
}

void EntryCipher::Decipher(std::uint8_t* data, std::size_t count) {
    std::uint32_t window = m_window;
    std::uint32_t p = m_position;
    for (std::size_t i = 0; i < count; ++i, ++p) {
        std::uint8_t c = data[i];
        data[i] = c ^ KeyByte(m_key, p, window);
        window = (window >> 8) | std::uint32_t(c) << 24;
    }
    m_window = window;
    m_position = p;
}

void EntryCipher::Encipher(std::uint8_t* data, std::size_t count) {
    std::uint32_t window = m_window;
    std::uint32_t p = m_position;
    for (std::size_t i = 0; i < count; ++i, ++p) {
        std::uint8_t c = data[i] ^ KeyByte(m_key, p, window);
        data[i] = c;
        window = (window >> 8) | std::uint32_t(c) << 24;
    }
    m_window = window;
    m_position = p;
}

} // namespace VL4
