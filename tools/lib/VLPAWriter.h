#pragma once

#include <cstdint>
#include <vector>

namespace Tools {

// The bytes of a VLPA palette file: magic, one unused byte, packed size, then the zlib stream of
// the 256 A1R5G5B5 colours followed by the 256 A8R8G8B8 colours.
std::vector<uint8_t> WriteVLPA(const uint16_t (&color16)[256], const uint32_t (&color32)[256]);

} // namespace Tools
