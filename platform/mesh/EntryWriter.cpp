/*
 * Appends fields to the end of a byte list, with numbers in little-endian order. The order of
 * calls is the file layout, since nothing here marks where a field begins.
 */
#include "platform/mesh/EntryWriter.h"

#include "platform/files/ByteOrder.h"
#include "port/d3d9/Resources.h"

#include <bit>

namespace VL4 {

// No terminator is written: "ab" becomes 02 00 00 00 61 62.
void AppendString(std::vector<std::uint8_t>& out, const std::string& s) {
    AppendU32LE(out, std::uint32_t(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

void AppendZeros(std::vector<std::uint8_t>& out, std::size_t n) {
    out.insert(out.end(), n, std::uint8_t(0));
}

void AppendFloats(std::vector<std::uint8_t>& out, const float* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        AppendU32LE(out, std::bit_cast<std::uint32_t>(values[i]));
}

bool AppendBufferBytes(std::vector<std::uint8_t>& out, port::d3d9::BufferResource& buffer,
                       std::uint32_t bytes) {
    if (bytes == 0) return true;
    void* p = nullptr;
    if (buffer.Size() < bytes || buffer.Lock(0, bytes, &p, port::d3d9::D3DLOCK_READONLY) < 0 ||
        !p)
        return false;
    // The bytes are copied as they are, before Unlock, because the pointer holds only while the
    // buffer is locked.
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + bytes);
    buffer.Unlock();
    return true;
}

} // namespace VL4
