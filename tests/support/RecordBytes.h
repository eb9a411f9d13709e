/*
 * Appends each value to one buffer and returns the object itself, so a record reads as a chain of
 * calls in the order of its bytes.
 */
#pragma once
// Hand-made bytes of document records, field by field, little-endian.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace TestSupport {

class RecordBytes {
public:
    RecordBytes& U8(std::uint8_t v) {
        m_bytes.push_back(v);
        return *this;
    }
    RecordBytes& U32(std::uint32_t v) {
        // Shifting gives the same order on any host: 0x01020304 becomes 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(std::uint8_t(v >> (8 * i)));
        return *this;
    }
    RecordBytes& I32(std::int32_t v) { return U32(std::uint32_t(v)); }
    RecordBytes& F32(float v) {
        std::uint32_t bits;
        // Copies the bit pattern rather than converting the value: 1.0f goes out as 00 00 80 3F.
        std::memcpy(&bits, &v, 4);
        return U32(bits);
    }
    RecordBytes& Raw(const std::string& text) {
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        return *this;
    }
    // A four-byte length, then the characters with no terminator: "ab" gives 02 00 00 00 61 62.
    RecordBytes& Str(const std::string& text) { return U32(std::uint32_t(text.size())).Raw(text); }
    RecordBytes& Fill(std::size_t n, std::uint8_t v) {
        m_bytes.insert(m_bytes.end(), n, v);
        return *this;
    }
    // One schema entry.
    RecordBytes& Entry(const std::string& name, std::int32_t code) { return Str(name).I32(code); }
    RecordBytes& Append(const std::vector<std::uint8_t>& more) {
        m_bytes.insert(m_bytes.end(), more.begin(), more.end());
        return *this;
    }
    const std::vector<std::uint8_t>& Get() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

} // namespace TestSupport
