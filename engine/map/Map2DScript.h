#pragma once
// The script class "Map2D" of the engine's script table.
#include "sqrat/Table.h"

namespace Tarn {

void RegisterMap2D(Sqrat::TableBase& table);

} // namespace Tarn
