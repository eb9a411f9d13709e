// The engine's global script functions: the natives of the script table (`tarn` at boot) and
// the two natives of the root table.
#pragma once

#include "sqrat/Table.h"

namespace Tarn {

// Binds the natives of FileNatives.h, SystemNatives.h, ProfileNatives.h, FolderNatives.h and
// its own into `table`, and those of VMNatives.h into the root table of the table's VM. Natives
// that need the engine System find it through the VM when they run and raise a script error when
// there is none.
void RegisterGlobalNatives(Sqrat::Table& table);

} // namespace Tarn
