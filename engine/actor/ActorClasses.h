#pragma once
// The script classes of actors, their groups, the actor manager, animation sets and
// controllers, registered in the order later classes rely on.
#include "sqrat/Table.h"

namespace Tarn {

// False when a class could not be bound (the reason is on stderr); the others still are.
bool RegisterActorClasses(Sqrat::TableBase& table);

} // namespace Tarn
