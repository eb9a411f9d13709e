// Script classes of input: the key assignment record `DeviceMapping` and `InputState`,
// `InputGlobal`, `InputSingle`, `InputMulti`, `InputRecorder`.
#pragma once

#include "sqrat/Table.h"

namespace Tarn {

void RegisterInputClasses(Sqrat::TableBase& table);

} // namespace Tarn
