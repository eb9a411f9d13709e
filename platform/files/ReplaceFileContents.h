#pragma once

#include <cstddef>
#include <string>

namespace VL4 {

// Writes the bytes to a new file beside path and renames it over path, so a failed save (or a
// process ended part-way) never leaves a half-written file where a good one was. Only inside
// the game folder (IsInsideGameFolder). False (and path untouched) on any failure.
bool ReplaceFileContents(const std::string& path, const void* data, std::size_t size);

} // namespace VL4
