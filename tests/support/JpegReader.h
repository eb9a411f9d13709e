#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// A JPEG file's pixels as 0x00RRGGBB, row by row; empty (w = h = 0) when the file is missing or
// damaged (cut short included).
// The project writes JPEG but never reads it, so the tests read it back through libjpeg itself.
std::vector<std::uint32_t> DecodeJpeg(const std::string& path, int& w, int& h);

} // namespace TestSupport
