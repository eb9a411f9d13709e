// The script VMs of the engine (the game's main VM and the renderer's VM are made alike) and
// the running of script files from the packages.
#pragma once

#include "squirrel/include/squirrel.h"

#include <cstdint>
#include <string>

namespace Sqrat {
class Object;
}

namespace Tarn {

// A VM with the io, blob, math, string and system libraries in its root table, a stack
// reserved to 32767 slots, no debug information, and no print, error or compiler-error output.
// Its libraries write, remove and rename only inside the game folder (IsInsideGameFolder) and
// refuse to run programs.
HSQUIRRELVM CreateVM();

// Where ReadMemoryScript reads from: the buffer and the next unread byte.
struct MemoryScriptState {
    const std::uint8_t* start = nullptr;
    std::uint32_t size = 0;
    const std::uint8_t* position = nullptr;
};

// Copies up to `wanted` bytes from the state's position and advances it; 0 at the end. A
// closure-reader callback (`state` is a MemoryScriptState).
SQInteger ReadMemoryScript(SQUserPointer state, SQUserPointer destination, SQInteger wanted);

// Reads `path` through the package file reader, compiles it (source text) or loads it
// (bytecode: the first two bytes are FA FA) and runs it once with `this` = `environment`, or
// the VM's root table when `environment` is null. A missing file, refused bytecode (said on
// stderr with the loader's reason, as loadfile gives it), a compile error and a run-time error
// each give false; nothing is raised to the caller and the VM's
// stack is as it was on every path. Scripts may look for files that need not be there; a file
// the program cannot do without (the boot script, a render script) is named on stderr when it
// cannot be opened (IfMissing::Report), as its compile and run-time errors are by the VM's
// handlers.
enum class IfMissing { Quiet, Report };
bool CompileScriptFile(HSQUIRRELVM vm, const std::string& path, const HSQOBJECT& environment,
                       IfMissing missing = IfMissing::Quiet);
// The same in the environment's own VM; false when the handle has no VM.
bool CompileScriptFile(const std::string& path, const Sqrat::Object& environment);

// Appends the call stack the scripts keep in the root-table arrays debug_call_stack_file,
// debug_call_stack_name and debug_call_stack_line, framed by lines of '='.
void FormatCallStack(HSQUIRRELVM vm, std::string& text);

} // namespace Tarn
