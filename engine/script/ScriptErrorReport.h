#pragma once
// Where a failing script shows up: scripts' print goes nowhere, so every uncaught run-time error
// (the boot script, the update and render functions, any callback the engine runs) and every
// compile error of a VM becomes one line on stderr, "kst: FILE:LINE: MESSAGE". A script that
// fails every frame cannot flood the console: after a burst, further lines are held back and
// counted.
#include "squirrel/include/squirrel.h"

namespace Tarn {

// Installs the error and compiler-error handlers that write those lines. A script may still
// install its own error handler, which then replaces this one.
void ReportScriptErrors(HSQUIRRELVM vm);

// One line, under the same limit (also for what the host notices itself, such as a boot script
// that cannot be opened). Any thread.
void ReportScriptError(const char* source, SQInteger line, const char* message);

} // namespace Tarn
