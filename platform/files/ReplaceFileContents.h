#pragma once

#include <cstddef>
#include <string>

namespace VL4 {

// Writes the bytes to a new file beside path and renames it over path, so a failed save never
// leaves a half-written file where a good one was. False (and path untouched) on any failure.
bool ReplaceFileContents(const std::string& path, const void* data, std::size_t size);

} // namespace VL4
