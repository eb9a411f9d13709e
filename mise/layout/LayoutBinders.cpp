/*
 * Hands the layout classes to RegisterBinders in two lists; a new layout class has to be added to
 * one of them.
 */
#include "mise/layout/LayoutBinders.h"

#include "mise/layout/IFSMeshLayout.h"
#include "mise/layout/Map2DLayout.h"
#include "mise/layout/MiseLayout.h"
#include "mise/layout/ReservedLayout.h"
#include "mise/layout/SpriteLayout.h"
#include "mise/layout/StringLayout.h"

namespace Mise {

void RegisterLayoutBinders() {
    RegisterBinders<SpriteLayout, Map2DLayout, StringLayout, MiseLayout, ReservedLayout>();
    RegisterBinders<IFSMeshLayout>();
}

} // namespace Mise
