#include "engine/anim/AnimationControllerVariantsScript.h"

#include "engine/anim/AnimationControllerDynamic.h"
#include "engine/anim/AnimationControllerStencil.h"
#include "engine/anim/AnimationControllerTrail.h"
#include "engine/anim/AnimationScriptSupport.h"
#include "engine/anim/AnimationSet2D.h"
#include "sqrat/SharedPoolAllocator.h"
#include "sqrat/sqrat.h"

namespace Tarn {

namespace {

// stencil = an actor or a 2D-family controller; anything else clears the source.
SQInteger SetStencilSource(HSQUIRRELVM v) {
    auto* self = AnimationScript::InstanceAt<AnimationControllerStencil>(v, 1);
    if (!self) return sq_throwerror(v, "Invalid arguments.");
    self->stencilSource = AnimationScript::Controller2DAt(v, 2);
    return 0;
}

SQInteger ReadsNull(HSQUIRRELVM v) {
    sq_pushnull(v);
    return 1;
}

} // namespace

void RegisterAnimationControllerTrail(Sqrat::TableBase& table) {
    using C = AnimationControllerTrail;
    Sqrat::Class<C, Sqrat::SharedPoolAllocator<C>> c(table.GetVM(), "AnimationControllerTrail");
    AnimationScript::Bind2DFamily(c);
    c.Var("width", &C::width).Var("length", &C::length);
    table.Bind("AnimationControllerTrail", c);
}

void RegisterAnimationControllerDynamic(Sqrat::TableBase& table) {
    using C = AnimationControllerDynamic;
    Sqrat::Class<C, Sqrat::SharedPoolAllocator<C>> c(table.GetVM(), "AnimationControllerDynamic");
    AnimationScript::Bind2DFamily(c);
    c.Var("left", &C::left)
        .Var("top", &C::top)
        .Var("width", &C::width)
        .Var("height", &C::height)
        .Var("center_x", &C::center_x)
        .Var("center_y", &C::center_y)
        .Var("radius0", &C::center_x)
        .Var("radius1", &C::center_y)
        .Var("length", &C::length)
        .Prop("vertex_red0", &C::GetChannel<0, 16>, &C::SetChannel<0, 16>)
        .Prop("vertex_green0", &C::GetChannel<0, 8>, &C::SetChannel<0, 8>)
        .Prop("vertex_blue0", &C::GetChannel<0, 0>, &C::SetChannel<0, 0>)
        .Prop("vertex_alpha0", &C::GetChannel<0, 24>, &C::SetChannel<0, 24>)
        .Prop("vertex_red1", &C::GetChannel<1, 16>, &C::SetChannel<1, 16>)
        .Prop("vertex_green1", &C::GetChannel<1, 8>, &C::SetChannel<1, 8>)
        .Prop("vertex_blue1", &C::GetChannel<1, 0>, &C::SetChannel<1, 0>)
        .Prop("vertex_alpha1", &C::GetChannel<1, 24>, &C::SetChannel<1, 24>);
    table.Bind("AnimationControllerDynamic", c);
    table.Bind("AnimationControllerTrim", c);
}

void RegisterAnimationControllerStencil(Sqrat::TableBase& table) {
    using C = AnimationControllerStencil;
    Sqrat::Class<C, Sqrat::SharedPoolAllocator<C>> c(table.GetVM(), "AnimationControllerStencil");
    AnimationScript::Bind2DFamily(c);
    c.SquirrelProp("stencil", &ReadsNull, &SetStencilSource)
        .Var("is_write", &C::isWrite)
        .Var("is_equal", &C::isEqual);
    table.Bind("AnimationControllerStencil", c);
}

} // namespace Tarn
