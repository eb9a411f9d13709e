// The natives of the script table that work through the engine System: updates, the global
// update function, class registration, input queries and text entry.
#pragma once

#include "sqrat/Table.h"

namespace Tarn {

// Binds them into `table`. Each finds the System through the VM when it runs and raises a
// script error when there is none.
void RegisterSystemNatives(Sqrat::Table& table);

} // namespace Tarn
