#pragma once
// The script classes of the 2D controller's variants (pooled): AnimationControllerTrail,
// AnimationControllerDynamic (also named AnimationControllerTrim) and
// AnimationControllerStencil. Each is a class of its own, not a script subclass of
// AnimationController2D; their methods call the controllers' virtual slots.
#include "sqrat/Table.h"

namespace Tarn {

void RegisterAnimationControllerTrail(Sqrat::TableBase& table);
void RegisterAnimationControllerDynamic(Sqrat::TableBase& table);
void RegisterAnimationControllerStencil(Sqrat::TableBase& table);

} // namespace Tarn
