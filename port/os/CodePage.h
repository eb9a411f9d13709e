#pragma once

#include <string>
#include <string_view>

namespace port::os {

// Text inside the program is code page 932, as the game data is; the desktop wants UTF-8.
// Bytes that are not valid CP932 come out as U+FFFD, so a bad title never loses the rest.
std::string Cp932ToUtf8(std::string_view text);

} // namespace port::os
