/*
 * Forwards the System's two registration steps to the script module; only the table is used.
 */
#include "engine/system/ScriptBindings.h"

#include "engine/script/EngineScriptClasses.h"
#include "engine/script/GlobalNatives.h"

namespace Tarn {

void BindEngineScriptAPI(ISystem&, Sqrat::Table& table) {
    RegisterGlobalNatives(table);
}

void BindEngineScriptClasses(ISystem&, Sqrat::Table& table) {
    RegisterEngineScriptClasses(table);
}

} // namespace Tarn
