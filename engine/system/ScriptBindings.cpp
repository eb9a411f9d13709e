#include "engine/system/ScriptBindings.h"

namespace Tarn {

// The script runtime's natives and value classes are bound here as they come; until then the
// table keeps what the caller put into it.
void BindEngineScriptAPI(ISystem&, Sqrat::Table&) {}

void BindEngineScriptClasses(ISystem&, Sqrat::Table&) {}

} // namespace Tarn
