#pragma once
// Blanks cut from both ends of a text value: lines of INI files, shader assembly, key files.
#include <string_view>

namespace port::os {

// Spaces: the C locale's white space (space, \t, \n, \v, \f, \r). SpacesAndEndOfFile: those and
// the old end-of-file mark 0x1A that hand-edited INI files may end with.
enum class Blanks { Spaces, SpacesAndEndOfFile };

inline bool IsBlank(char c, Blanks blanks = Blanks::Spaces) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
           (blanks == Blanks::SpacesAndEndOfFile && c == '\x1a');
}

inline std::string_view TrimBlanks(std::string_view s, Blanks blanks = Blanks::Spaces) {
    while (!s.empty() && IsBlank(s.front(), blanks))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back(), blanks))
        s.remove_suffix(1);
    return s;
}

} // namespace port::os
