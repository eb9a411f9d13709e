#pragma once
// Fields shared by the mesh, take and material writers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tools {

// A u32 byte length and the bytes.
void AppendString(std::vector<std::uint8_t>& out, const std::string& s);
// n zero bytes (fields the readers skip).
void AppendZeros(std::vector<std::uint8_t>& out, std::size_t n);
// 32-bit little-endian floats.
void AppendFloats(std::vector<std::uint8_t>& out, const float* values, std::size_t count);

} // namespace Tools
