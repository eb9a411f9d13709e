#include "engine/sound/SoundClasses.h"

namespace Tarn {

// The sound classes come with the sound subsystem; until then the game is silent.
void RegisterSoundClasses(Sqrat::TableBase&) {}

} // namespace Tarn
