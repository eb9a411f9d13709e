#pragma once
// Base64 with the standard alphabet (RFC 4648), as textures travel in texture texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Mise {

// Padded with '=' to a multiple of four characters, no line breaks.
std::string EncodeBase64(const std::uint8_t* data, std::size_t size);

// Characters outside the alphabet are skipped; a '=' where the third or fourth character of a
// group is due ends the text. An unfinished last group gives the whole bytes it holds.
std::vector<std::uint8_t> DecodeBase64(std::string_view text);

} // namespace Mise
