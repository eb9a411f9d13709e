// The script class `Map2D`: a tile map made from a document's tile-map layer.
#pragma once

#include "sqrat/Table.h"

namespace Tarn {

void RegisterMap2D(Sqrat::TableBase& table);

} // namespace Tarn
