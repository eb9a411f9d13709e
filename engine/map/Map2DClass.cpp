#include "engine/map/Map2DClass.h"

namespace Tarn {

// Tile maps come with the document player; until then scripts see no Map2D.
void RegisterMap2D(Sqrat::TableBase&) {}

} // namespace Tarn
