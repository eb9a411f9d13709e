// Natives of the root table about the VM itself: new threads and the call stack. Bound by
// RegisterGlobalNatives.
#pragma once

#include "squirrel/include/squirrel.h"

namespace Tarn {

SQInteger NewThreadNative(HSQUIRRELVM v);
SQInteger ShowCallStackNative(HSQUIRRELVM v);

} // namespace Tarn
