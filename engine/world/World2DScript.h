#pragma once
// The script class World2D (pooled, shared with the actors, groups and tile maps that use it).
#include "sqrat/Table.h"

namespace Tarn {

void RegisterWorld2D(Sqrat::TableBase& table);

} // namespace Tarn
