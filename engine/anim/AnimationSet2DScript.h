#pragma once
// The script classes AnimationSet2D (pooled, shared with native holders) and
// Animation2DProperty (a plain record scripts make, fill and may clone).
#include "sqrat/Table.h"

namespace Tarn {

void RegisterAnimationSet2D(Sqrat::TableBase& table);

} // namespace Tarn
