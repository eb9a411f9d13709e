#pragma once

#include "sqrat/Table.h"

namespace Tarn {

// Binds SoundPlayer, StreamingSoundPlayer and VolumeController, in that order, into the table.
void RegisterSoundClasses(Sqrat::TableBase& table);

} // namespace Tarn
