#include "engine/system/ScriptBindings.h"

#include "engine/script/GlobalNatives.h"

namespace Tarn {

void BindEngineScriptAPI(ISystem&, Sqrat::Table& table) {
    RegisterGlobalNatives(table);
}

// The value classes and the classes of the other engine modules are bound here as they come.
void BindEngineScriptClasses(ISystem&, Sqrat::Table&) {}

} // namespace Tarn
