#pragma once
// Patterns that pick files by name, from data and scripts. Neither kind is matched with a
// nested call per character of the name, so no pattern and no name can overflow the stack.

#include "platform/files/StdRegex.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace VL4 {

// The longest regular expression compiled: the standard library compiles a pattern with nested
// calls per piece of it. Far longer than any pattern a game writes for its files.
inline constexpr std::size_t kMaxFilePatternLength = 1024;

// An ECMAScript regular expression matched breadth-first (libstdc++'s polynomial mode: the text
// is read in a loop, and back-references are refused). Empty when the pattern is longer than
// kMaxFilePatternLength or is not a valid expression.
std::optional<std::regex> CompileFilePattern(std::string_view pattern);

// True when the whole name matches the wildcard: '*' any run of bytes, '?' any one byte,
// everything else itself. Like '.' in a regular expression, '*' and '?' take no line break
// ('\n' or '\r'). The time grows with the product of the two lengths at most.
bool MatchesWildcard(std::string_view wildcard, std::string_view name);

} // namespace VL4
