#pragma once
// UTF-16 names (effect binaries keep theirs that way) against the program's code page 932.
#include <string>
#include <string_view>

namespace port::os {

// False (and `out` empty) when the text holds something the other side cannot represent.
bool Utf16ToCp932(std::u16string_view text, std::string* out);
bool Cp932ToUtf16(std::string_view text, std::u16string* out);

} // namespace port::os
