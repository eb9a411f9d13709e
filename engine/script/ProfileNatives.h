// Natives that read initialisation files, looked up in the working directory (the game folder).
// Bound by RegisterGlobalNatives.
#pragma once

#include "squirrel/include/squirrel.h"

namespace Tarn {

SQInteger GetPrivateProfileIntNative(HSQUIRRELVM v);
SQInteger GetPrivateProfileStringNative(HSQUIRRELVM v);

} // namespace Tarn
