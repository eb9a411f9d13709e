/*
 * Creates the 2D controller's script class on the table's own VM, has the binder shared by the 2D
 * family add the members, and then puts the finished class into the table under its own name.
 */
#include "engine/anim/AnimationController2DScript.h"

#include "engine/anim/AnimationController2D.h"
#include "engine/anim/AnimationScriptSupport.h"
#include "engine/anim/AnimationSet2D.h"
#include "sqrat/SharedPoolAllocator.h"
#include "sqrat/sqrat.h"

namespace Tarn {

void RegisterAnimationController2D(Sqrat::TableBase& table) {
    using Controller = AnimationController2D;
    Sqrat::Class<Controller, Sqrat::SharedPoolAllocator<Controller>> c(table.GetVM(),
                                                                       "AnimationController2D");
    c.Doc("plays 2D animation data: the takes and key frames of an AnimationSet2D");
    AnimationScript::Bind2DFamily(c);
    table.Bind("AnimationController2D", c);
}

} // namespace Tarn
