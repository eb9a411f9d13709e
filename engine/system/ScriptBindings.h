// What ISystem::RegisterScriptAPI and ISystem::RegisterScriptClasses bind: the engine's global
// natives, and the engine's script classes with those of the other engine modules.
#pragma once

#include "sqrat/Table.h"

namespace Tarn {

class ISystem;

void BindEngineScriptAPI(ISystem& system, Sqrat::Table& table);
void BindEngineScriptClasses(ISystem& system, Sqrat::Table& table);

} // namespace Tarn
