#include "engine/anim/AnimationController2DScript.h"

#include "engine/anim/AnimationController2D.h"
#include "engine/anim/AnimationScriptSupport.h"
#include "engine/anim/AnimationSet2D.h"
#include "sqrat/SharedPoolAllocator.h"
#include "sqrat/sqrat.h"

namespace Tarn {

namespace {

using Controller = AnimationController2D;
using Allocator = Sqrat::SharedPoolAllocator<Controller>;

// Init(set): an AnimationSet2D instance plays that set; null (or anything else) keeps the set.
SQInteger Init(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 1)) return ScriptArgs::WrongCount(v);
    Controller* self = AnimationScript::InstanceAt<Controller>(v, 1);
    if (!self) return sq_throwerror(v, "Invalid arguments.");
    self->Init(AnimationScript::SharedAt<AnimationSet2D>(v, 2));
    return 0;
}

} // namespace

void RegisterAnimationController2D(Sqrat::TableBase& table) {
    Sqrat::Class<Controller, Allocator> c(table.GetVM(), "AnimationController2D");
    c.SquirrelFunc("constructor", &Allocator::ConstructNoArgs).SquirrelFunc("Init", &Init);
    AnimationScript::BindControllerCommon(c);
    AnimationScript::BindDisconnect(c);
    c.Prop("frame_total", &Controller::GetFrameTotal);
    table.Bind("AnimationController2D", c);
}

} // namespace Tarn
