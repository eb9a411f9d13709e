#include "mise/layout/LayoutBinders.h"

#include "mise/layout/SpriteLayout.h"

namespace Mise {

void RegisterLayoutBinders() {
    RegisterBinders<SpriteLayout>();
}

} // namespace Mise
