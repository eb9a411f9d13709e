// Natives that read initialisation files, looked up in the working directory (the game folder).
// Bound by RegisterGlobalNatives.
#pragma once

#include "squirrel/include/squirrel.h"

namespace Tarn {

SQInteger GetPrivateProfileIntNative(HSQUIRRELVM v);
SQInteger GetPrivateProfileStringNative(HSQUIRRELVM v);
// GetPrivateProfileString for files saved as UTF-8 or as CP932: the value as CP932 text, or null
// when it holds something CP932 cannot spell.
SQInteger GetProfileTextNative(HSQUIRRELVM v);

} // namespace Tarn
