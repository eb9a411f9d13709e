#pragma once
// Where a failure shows up when nothing else would say it: a script error, a file that does not
// load. Each is one line on stderr, "kst: FILE:LINE: WHAT" ("kst: FILE: WHAT" where no line
// applies), naming what failed and why. Something that fails every frame cannot flood the
// console: after a burst, further lines are held back and counted.
#include <cstdint>
#include <string>
#include <string_view>

namespace VL4 {

// What a failed open says (`what`, such as "cannot be opened"), with the system's reason for it
// (an errno value) after it, "WHAT (REASON)", where the file is there but could not be opened:
// out of file descriptors, no permission, a path too long. A missing file (error 0 or ENOENT)
// needs no reason: `what` alone.
std::string OpenFailure(std::string_view what, int error);

// One line for a failure that has no line number. Any thread.
void ReportFailure(std::string_view file, std::string_view what);
// One line for a failure at a line of the file (0 where the line is not known). Any thread.
void ReportFailure(std::string_view file, std::int64_t line, std::string_view what);

} // namespace VL4
