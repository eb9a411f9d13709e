#pragma once
// Where a failing script shows up: scripts' print goes nowhere, so every uncaught run-time error
// (the boot script, the update and render functions, any callback the engine runs) and every
// compile error of a VM becomes one line on stderr, "kst: FILE:LINE: MESSAGE", under the limit
// that VL4::ReportScriptError keeps for script errors (apart from the program's own failures).
#include "squirrel/include/squirrel.h"

namespace Tarn {

// Installs the error and compiler-error handlers that write those lines. A script may still
// install its own error handler, which then replaces this one.
void ReportScriptErrors(HSQUIRRELVM vm);

// Says in one line that a call the engine made (`what`: "the boot script", "the update
// function") suspended the VM, which nothing will wake: the call ended there, and the game goes
// on. The line names the file of the function that suspended.
void ReportSuspendedCall(HSQUIRRELVM vm, const char* what);

} // namespace Tarn
