#pragma once

#include "sqrat/Table.h"

namespace Tarn {

// Binds DeviceMapping, then InputState, InputGlobal, InputSingle, InputMulti and InputRecorder,
// in that order, into the table.
void RegisterInputClasses(Sqrat::TableBase& table);

} // namespace Tarn
