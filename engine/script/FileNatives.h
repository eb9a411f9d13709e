// Natives that run script files and load and save tables and CSV files. The writers keep to
// the game folder. Bound by RegisterGlobalNatives.
#pragma once

#include "squirrel/include/squirrel.h"

namespace Tarn {

SQInteger CompileFileNative(HSQUIRRELVM v);
SQInteger LoadCSVtoTableNative(HSQUIRRELVM v);
SQInteger LoadCSVtoArrayNative(HSQUIRRELVM v);
SQInteger SaveCSVNative(HSQUIRRELVM v);
SQInteger LoadTableNative(HSQUIRRELVM v);
SQInteger LoadTableExNative(HSQUIRRELVM v);
SQInteger SaveTableNative(HSQUIRRELVM v);

} // namespace Tarn
