#pragma once
// Where a failure shows up when nothing else would say it: a script error, a file that does not
// load, a save that fails. Each is one line on stderr, "kst: FILE:LINE: WHAT" ("kst: FILE: WHAT"
// where no line applies), naming what failed and why. Something that fails every frame cannot
// flood the console: after a burst, further lines of its kind are held back and counted, and the
// count is said when the next burst may begin, or as the program ends. Script errors and the
// program's other failures are held back apart, so that a script failing every frame never hides
// a failure of the program's own (a file it cannot load or save).
#include <cstdint>
#include <string>
#include <string_view>

namespace VL4 {

// What a failed open says (`what`, such as "cannot be opened"), with the system's reason for it
// (an errno value) after it, "WHAT (REASON)", where the file is there but could not be opened:
// out of file descriptors, no permission, a path too long. A missing file (error 0 or ENOENT)
// needs no reason: `what` alone.
std::string OpenFailure(std::string_view what, int error);
// The same with the reason for a missing file too, "WHAT (No such file or directory)": for a file
// whose absence the author would not otherwise tell from a name spelled wrong. Error 0: `what`.
std::string OpenFailureSayingMissing(std::string_view what, int error);

// One line for a failure of the program's own: a file it cannot load or save, a start that
// cannot go on. Any thread.
void ReportFailure(std::string_view file, std::string_view what);
// One line for such a failure at a line of the file (0 where the line is not known). Any thread.
void ReportFailure(std::string_view file, std::int64_t line, std::string_view what);

// One line for an error a script raised and nothing caught, or a compile error, at a line of its
// file (0 where the line is not known). Any thread.
void ReportScriptError(std::string_view file, std::int64_t line, std::string_view what);
// One line for something else a script did wrong, where no line applies. Any thread.
void ReportScriptError(std::string_view file, std::string_view what);

// One line for a packaged file whose bytes do not match the content hash that the signed index of
// its package `archive` holds for it, said once for each file of each package. What ReportFailure
// would say of that file afterwards is not said: this is why it failed. Any thread.
void ReportChangedContent(std::string_view file, std::string_view archive);

// Says how many lines of each kind are still held back, once: the program's end calls it.
void ReportHeldBackLines();

// Forgets what was shown and held back, as if the program had just started: for tests that run
// many programs' worth of failures in one process and then look for one line.
void RestartReportLimits();

} // namespace VL4
