/*
 * Exposes the trail, dynamic and stencil controllers to Squirrel scripts, with one register
 * function for each that binds its class into the table it is given. Each function first adds the
 * members shared by the 2D family through Bind2DFamily, then the fields and properties of its own
 * kind. Most of these go straight to public fields, so a script's write takes effect when the
 * controller next uses the field; the vertex colour channels and the stencil source pass through
 * functions instead.
 */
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
    // Stack slot 1 is the controller the property is set on and slot 2 the assigned value.
    auto* self = AnimationScript::InstanceAt<AnimationControllerStencil>(v, 1);
    if (!self) return sq_throwerror(v, "Invalid arguments.");
    // The source is held weakly, so this assignment does not keep it alive. Once it is destroyed
    // the reader draws without a stencil test.
    self->stencilSource = AnimationScript::Controller2DAt(v, 2);
    return 0;
}

// The getter of a write-only property: a script that reads it gets null rather than an error. The
// 1 tells Squirrel that one value was pushed as the result.
SQInteger ReadsNull(HSQUIRRELVM v) {
    sq_pushnull(v);
    return 1;
}

} // namespace

void RegisterAnimationControllerTrail(Sqrat::TableBase& table) {
    using C = AnimationControllerTrail;
    Sqrat::Class<C, Sqrat::SharedPoolAllocator<C>> c(table.GetVM(), "AnimationControllerTrail");
    c.Doc("a 2D controller that draws a ribbon along its actor's recent positions, textured with "
          "the key frame's first sprite");
    AnimationScript::Bind2DFamily(c);
    // Bound as plain fields with no range check; the controller clamps them when it uses them, so
    // a script reads back exactly what it wrote.
    c.Var("width", &C::width, "the ribbon's width")
        .Var("length", &C::length, "the points it keeps");
    table.Bind("AnimationControllerTrail", c);
}

void RegisterAnimationControllerDynamic(Sqrat::TableBase& table) {
    using C = AnimationControllerDynamic;
    Sqrat::Class<C, Sqrat::SharedPoolAllocator<C>> c(table.GetVM(), "AnimationControllerDynamic");
    c.Doc("a 2D controller whose picture scripts reshape: the key frame's first layer cut to a "
          "rectangle, or drawn as a ring or a cylinder side");
    AnimationScript::Bind2DFamily(c);
    // radius0 and center_x are one field, as are radius1 and center_y, so writing either name
    // changes both. The vertex colour properties each replace one byte of a packed colour: setting
    // vertex_red0 to 1.0 on 0xFF000000 gives 0xFFFF0000 and leaves the other channels alone.
    // Reading gives byte / 255, so 0.5 comes back as 127 / 255, about 0.498.
    c.Var("left", &C::left, "the left of the rectangle cut from the template")
        .Var("top", &C::top, "the top of the rectangle")
        .Var("width", &C::width, "the width of the rectangle")
        .Var("height", &C::height, "the height of the rectangle")
        .Var("center_x", &C::center_x,
             "the sprite's pivot x, or a ring's or cylinder's first radius")
        .Var("center_y", &C::center_y, "the sprite's pivot y, or the second radius")
        .Var("radius0", &C::center_x, "another name of center_x")
        .Var("radius1", &C::center_y, "another name of center_y")
        .Var("length", &C::length, "a cylinder side's length")
        .Prop("vertex_red0", &C::GetChannel<0, 16>, &C::SetChannel<0, 16>,
              "the first vertex colour's red, 0 to 1")
        .Prop("vertex_green0", &C::GetChannel<0, 8>, &C::SetChannel<0, 8>,
              "the first vertex colour's green")
        .Prop("vertex_blue0", &C::GetChannel<0, 0>, &C::SetChannel<0, 0>,
              "the first vertex colour's blue")
        .Prop("vertex_alpha0", &C::GetChannel<0, 24>, &C::SetChannel<0, 24>,
              "the first vertex colour's alpha")
        .Prop("vertex_red1", &C::GetChannel<1, 16>, &C::SetChannel<1, 16>,
              "the second vertex colour's red")
        .Prop("vertex_green1", &C::GetChannel<1, 8>, &C::SetChannel<1, 8>,
              "the second vertex colour's green")
        .Prop("vertex_blue1", &C::GetChannel<1, 0>, &C::SetChannel<1, 0>,
              "the second vertex colour's blue")
        .Prop("vertex_alpha1", &C::GetChannel<1, 24>, &C::SetChannel<1, 24>,
              "the second vertex colour's alpha");
    table.Bind("AnimationControllerDynamic", c);
    // The same class under a second name, so instances made through either name are of one type.
    table.Bind("AnimationControllerTrim", c, "another name of AnimationControllerDynamic");
}

void RegisterAnimationControllerStencil(Sqrat::TableBase& table) {
    using C = AnimationControllerStencil;
    Sqrat::Class<C, Sqrat::SharedPoolAllocator<C>> c(table.GetVM(), "AnimationControllerStencil");
    c.Doc("a 2D controller that writes the stencil where it draws, or shows only where another "
          "one wrote (or did not)");
    AnimationScript::Bind2DFamily(c);
    // Needs its own setter because the assigned value may be an actor or a controller, which a
    // plain field binding could not turn into the weak pointer. It matters only while is_write is
    // false, as a writing draw does not look at the source.
    c.SquirrelProp("stencil", &ReadsNull, &SetStencilSource,
                   "the actor or 2D controller whose stencil a reader shows through (write only)")
        .Var("is_write", &C::isWrite, "true: it writes the stencil; false: it reads the source's")
        .Var("is_equal", &C::isEqual,
             "a reader shows where the source wrote (true) or where it did not");
    table.Bind("AnimationControllerStencil", c);
}

} // namespace Tarn
