// Natives for folders: making one (inside the game folder only), listing a tree, adding a
// resource folder to the packages. Bound by RegisterGlobalNatives.
#pragma once

#include "squirrel/include/squirrel.h"

namespace Tarn {

SQInteger CreateDirectoryNative(HSQUIRRELVM v);
SQInteger EnumFileNative(HSQUIRRELVM v);
SQInteger RegisterResourceDirectoryNative(HSQUIRRELVM v);

} // namespace Tarn
