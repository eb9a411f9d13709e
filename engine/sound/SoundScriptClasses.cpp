/*
 * Gathers the registration of the separate sound classes into one call, handing the same table to
 * each.
 */
#include "engine/sound/SoundScriptClasses.h"

#include "engine/sound/SoundPlayer.h"
#include "engine/sound/StreamingSoundPlayer.h"
#include "engine/sound/VolumeController.h"

namespace Tarn {

void RegisterSoundClasses(Sqrat::TableBase& table) {
    RegisterSoundPlayer(table);
    RegisterStreamingSoundPlayer(table);
    RegisterVolumeController(table);
}

} // namespace Tarn
