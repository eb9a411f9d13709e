// Script classes of sound: `SoundPlayer`, `StreamingSoundPlayer` and `VolumeController`.
#pragma once

#include "sqrat/Table.h"

namespace Tarn {

void RegisterSoundClasses(Sqrat::TableBase& table);

} // namespace Tarn
