#pragma once
// The script classes AnimationController3D and AnimationSet3D (both pooled, shared with native
// holders).
#include "sqrat/Table.h"

namespace Tarn {

void RegisterAnimationController3D(Sqrat::TableBase& table);
void RegisterAnimationSet3D(Sqrat::TableBase& table);

} // namespace Tarn
