#pragma once
// The script classes AnimationControllerBM and AnimationSetBM (both pooled, shared with native
// holders).
#include "sqrat/Table.h"

namespace Tarn {

void RegisterAnimationControllerBM(Sqrat::TableBase& table);
void RegisterAnimationSetBM(Sqrat::TableBase& table);

} // namespace Tarn
