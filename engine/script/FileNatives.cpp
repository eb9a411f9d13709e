/*
 * Gives scripts the loaders and savers of script, CSV and table files as plain Squirrel natives.
 * Each one checks the exact argument count, turns the path argument into text whatever its type,
 * calls the function that does the work and pushes its success as a bool. Stack index 1 is the
 * hidden this, so script arguments start at 2, and CountIs(v, 2) wants three values on the stack.
 */
#include "engine/script/FileNatives.h"

#include "engine/script/CsvTable.h"
#include "engine/script/ScriptArgs.h"
#include "engine/script/ScriptHost.h"
#include "engine/script/TableSerializer.h"
#include "platform/files/PackageSet.h"

namespace Tarn {

using namespace ScriptArgs;

SQInteger CompileFileNative(HSQUIRRELVM v) {
    if (!CountIs(v, 2)) return WrongCount(v);
    return PushBool(v, CompileScriptFile(v, ArgText(v, 2), ArgObject(v, 3)));
}

SQInteger LoadCSVtoTableNative(HSQUIRRELVM v) {
    if (!CountIs(v, 2)) return WrongCount(v);
    return PushBool(v, LoadCSVtoTable(v, ArgText(v, 2).c_str(), 3));
}

SQInteger LoadCSVtoArrayNative(HSQUIRRELVM v) {
    if (!CountIs(v, 2)) return WrongCount(v);
    return PushBool(v, LoadCSVtoArray(v, ArgText(v, 2).c_str(), 3));
}

SQInteger SaveCSVNative(HSQUIRRELVM v) {
    if (!CountIs(v, 3)) return WrongCount(v);
    // The writer keeps to the game folder.
    return PushBool(v, SaveCSV(v, ArgText(v, 2).c_str(), 3, 4));
}

SQInteger LoadTableNative(HSQUIRRELVM v) {
    if (!CountIs(v, 2)) return WrongCount(v);
    return PushBool(v, LoadTableFromFile(v, ArgText(v, 2).c_str(), 3, nullptr));
}

SQInteger LoadTableExNative(HSQUIRRELVM v) {
    if (!CountIs(v, 3)) return WrongCount(v);
    // A null set is what LoadTableNative passes, so the file is then looked for in the same way as
    // there. That happens when packaged is false and also when no package set is current.
    const VL4::PackageSet* set = ArgTruth(v, 4) ? VL4::PackageSet::GetCurrent() : nullptr;
    return PushBool(v, LoadTableFromFile(v, ArgText(v, 2).c_str(), 3, set));
}

SQInteger SaveTableNative(HSQUIRRELVM v) {
    if (!CountIs(v, 2)) return WrongCount(v);
    // The writer keeps to the game folder.
    return PushBool(v, SaveTable(v, ArgText(v, 2).c_str(), 3));
}

} // namespace Tarn
