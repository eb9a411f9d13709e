#pragma once

#include <string>
#include <string_view>

namespace port::os {

// UTF-8 from the desktop to the program's code page 932. A character that code page cannot
// hold, or a byte that is not valid UTF-8, becomes '?', as the desktop's own conversion to an
// ANSI code page does.
std::string Utf8ToCp932(std::string_view text);

} // namespace port::os
