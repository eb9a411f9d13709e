#pragma once
// Where a failing script shows up: scripts' print goes nowhere, so every uncaught run-time error
// (the boot script, the update and render functions, any callback the engine runs) and every
// compile error of a VM becomes one line on stderr, "kst: FILE:LINE: MESSAGE", under the limit
// that VL4::ReportFailure keeps for every such line.
#include "squirrel/include/squirrel.h"

namespace Tarn {

// Installs the error and compiler-error handlers that write those lines. A script may still
// install its own error handler, which then replaces this one.
void ReportScriptErrors(HSQUIRRELVM vm);

} // namespace Tarn
