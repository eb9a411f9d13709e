#pragma once
// The script class AnimationController2D (pooled). Its methods and properties call the
// controller's virtual slots, so controllers derived from it bind the same way and get their own
// behaviour.
#include "sqrat/Table.h"

namespace Tarn {

void RegisterAnimationController2D(Sqrat::TableBase& table);

} // namespace Tarn
