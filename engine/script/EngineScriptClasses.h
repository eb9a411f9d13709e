#pragma once

#include "sqrat/Table.h"

namespace Tarn {

// Binds every engine script class into the table (the engine table at boot; BindClass runs it
// again, which rebinds members on the same class objects). The order is fixed because later
// classes derive from or refer to earlier ones. False when a binding failed; the reason goes to
// the console.
bool RegisterEngineScriptClasses(Sqrat::TableBase& table);

// Only the value classes (Vector3, IndexVector3, D3DMatrix, Matrix, Rect, FileReader), in
// that order; the first part of RegisterEngineScriptClasses.
bool RegisterValueClasses(Sqrat::TableBase& table);

} // namespace Tarn
