#pragma once
// The script classes Afterimage, Aura and Sensor (pooled, constructors without arguments).
#include "sqrat/Table.h"

namespace Tarn {

void RegisterAfterimage(Sqrat::TableBase& table);
void RegisterAura(Sqrat::TableBase& table);
void RegisterSensor(Sqrat::TableBase& table);

} // namespace Tarn
