#include "engine/input/InputClasses.h"

namespace Tarn {

// The input classes come with the input subsystem; until then scripts see none of them.
void RegisterInputClasses(Sqrat::TableBase&) {}

} // namespace Tarn
