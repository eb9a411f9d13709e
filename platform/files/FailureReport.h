#pragma once
// Where a failure shows up when nothing else would say it: a script error, a file that does not
// load. Each is one line on stderr, "kst: FILE:LINE: WHAT" ("kst: FILE: WHAT" where no line
// applies), naming what failed and why. Something that fails every frame cannot flood the
// console: after a burst, further lines are held back and counted.
#include <cstdint>
#include <string_view>

namespace VL4 {

// One line for a failure that has no line number. Any thread.
void ReportFailure(std::string_view file, std::string_view what);
// One line for a failure at a line of the file (0 where the line is not known). Any thread.
void ReportFailure(std::string_view file, std::int64_t line, std::string_view what);

} // namespace VL4
