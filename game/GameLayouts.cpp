/*
 * Builds TarnRenderLayout's static binder, whose constructor enters it in the registry.
 */
#include "game/GameLayouts.h"

#include "game/TarnRenderLayout.h"

namespace Heron {

void RegisterGameLayouts() {
    Mise::RegisterBinders<TarnRenderLayout>();
}

} // namespace Heron
