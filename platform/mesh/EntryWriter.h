#pragma once
// Fields of mesh, take and material files appended to a growing byte list, in the layout
// EntryReader reads them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace port::d3d9 {
class BufferResource;
}

namespace VL4 {

// A u32 byte length and the bytes.
void AppendString(std::vector<std::uint8_t>& out, const std::string& s);
// n zero bytes (fields the readers skip).
void AppendZeros(std::vector<std::uint8_t>& out, std::size_t n);
// 32-bit little-endian floats.
void AppendFloats(std::vector<std::uint8_t>& out, const float* values, std::size_t count);
// The first `bytes` bytes of a device buffer; false when it cannot be read or is smaller.
bool AppendBufferBytes(std::vector<std::uint8_t>& out, port::d3d9::BufferResource& buffer,
                       std::uint32_t bytes);

} // namespace VL4
