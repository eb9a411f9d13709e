#pragma once
// What the script classes of animation sets and controllers share: finding the instances their
// natives are given, the callback of a background load that never starts, and the methods,
// properties and variables every controller class binds to the controller's virtual slots (so
// a derived controller's override is the one called).
#include "engine/anim/AnimationControllerBase.h"
#include "engine/render/CommandSlot.h"
#include "engine/script/ScriptArgs.h"
#include "engine/script/SqMatrix.h"
#include "sqrat/Class.h"
#include "sqrat/Exception.h"

#include <cstdint>
#include <memory>

namespace Tarn {

class AnimationController2D;
class AnimationSet2D;
class ISystem;

namespace AnimationScript {

// The instance of class T (or a class derived from it) at idx, or null.
template <class T> T* InstanceAt(HSQUIRRELVM v, SQInteger idx) {
    if (sq_gettop(v) < idx || sq_gettype(v, idx) != OT_INSTANCE) return nullptr;
    try {
        return Sqrat::ClassType<T>::Get(v, idx, false);
    } catch (const Sqrat::Exception&) {
        return nullptr;
    }
}

// A shared owner of the instance of class T at idx; empty for anything else or an object that
// no shared pointer owns.
template <class T> std::shared_ptr<T> SharedAt(HSQUIRRELVM v, SQInteger idx) {
    T* object = InstanceAt<T>(v, idx);
    if (!object) return nullptr;
    try {
        return std::static_pointer_cast<T>(object->shared_from_this());
    } catch (const std::bad_weak_ptr&) {
        return nullptr;
    }
}

inline const SqMatrix* MatrixAt(HSQUIRRELVM v, SQInteger idx) {
    return InstanceAt<SqMatrix>(v, idx);
}

// What a script value stands for when it is not a controller instance itself (an actor stands
// for its controller); a module above this one adds it when it registers its classes.
using ControllerOwnerResolver = std::shared_ptr<AnimationControllerBase> (*)(HSQUIRRELVM,
                                                                             SQInteger);
void SetControllerOwnerResolver(ControllerOwnerResolver resolver);

// The 2D-family controller the value at idx stands for: an instance of one of the 2D family's
// script classes (each registered on its own, none the script subclass of another), or a value
// the owner resolver turns into a 2D-family controller. Empty for anything else, a controller
// of another kind included.
std::shared_ptr<AnimationController2D> Controller2DAt(HSQUIRRELVM v, SQInteger idx);

// The callback of a load that never starts: called now with false, `this` the engine's table.
// A closure that does not take one argument raises "wrong number of parameters".
SQInteger CallBackNow(HSQUIRRELVM v, ISystem* system, SQInteger callback);

namespace detail {

// ConnectRenderSlot(slot, group): anything but a command slot only disconnects.
template <class C> SQInteger ConnectRenderSlot(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 2)) return ScriptArgs::WrongCount(v);
    C* self = InstanceAt<C>(v, 1);
    SQInteger group = 0;
    if (!self || !ScriptArgs::ArgNumber(v, 3, group)) return sq_throwerror(v, "Invalid arguments.");
    self->ConnectRenderSlot(Renderer::CommandSlot::Get(v, 2), int(group));
    return 0;
}

// Init(set): an AnimationSet2D instance plays that set; null (or anything else) keeps the set.
template <class C> SQInteger InitWithSet(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 1)) return ScriptArgs::WrongCount(v);
    C* self = InstanceAt<C>(v, 1);
    if (!self) return sq_throwerror(v, "Invalid arguments.");
    self->Init(SharedAt<AnimationSet2D>(v, 2));
    return 0;
}

template <class C> SQInteger SetWorldTransform(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 1)) return ScriptArgs::WrongCount(v);
    C* self = InstanceAt<C>(v, 1);
    const SqMatrix* matrix = MatrixAt(v, 2);
    if (!self || !matrix) return sq_throwerror(v, "Invalid arguments.");
    self->SetWorldTransform(matrix->Data());
    return 0;
}

template <class C> void Update(C* c) {
    c->Update();
}
template <class C> void DisconnectRenderSlot(C* c) {
    c->DisconnectRenderSlot();
}
template <class C> bool SetMotion(C* c, std::int32_t id, std::int32_t take) {
    return c->SetMotion(id, take);
}
template <class C> bool SetTake(C* c, std::int32_t take) {
    return c->SetTake(take);
}
template <class C> bool SetKeyFrame(C* c, std::int32_t index) {
    return c->SetKeyFrame(index);
}

// Our sqrat finds a member's instance by the class that declares it, so base members are bound
// as members of the bound class.
template <class C, class T> constexpr T C::*Field(T AnimationControllerBase::*member) {
    return static_cast<T C::*>(member);
}

} // namespace detail

// ConnectRenderSlot, Update, SetWorldTransform, SetMotion, SetTake, SetKeyFrame; the properties
// frame, speed, red, green, blue, alpha and filter; the variables motion, keyTake, keyFrame.
template <class C, class A> void BindControllerCommon(Sqrat::Class<C, A>& c) {
    using Base = AnimationControllerBase;
    c.SquirrelFunc("ConnectRenderSlot", &detail::ConnectRenderSlot<C>,
                   "(slot, order) draws the animation when that command slot runs, at that place "
                   "(anything but a slot disconnects)")
        .GlobalFunc("Update", &detail::Update<C>, "advances it by one update")
        .SquirrelFunc("SetWorldTransform", &detail::SetWorldTransform<C>,
                      "(matrix) the Matrix it is drawn with")
        .GlobalFunc(
            "SetMotion", &detail::SetMotion<C>,
            "(motion, take) plays take (from 0) of the motion of that id; false when there is none")
        .GlobalFunc("SetTake", &detail::SetTake<C>,
                    "(take) plays another take of the current motion; false when there is none")
        .GlobalFunc("SetKeyFrame", &detail::SetKeyFrame<C>,
                    "(index) jumps to that key frame of the take; false when there is none")
        .Prop("frame", &Base::GetFrame, &Base::SetFrame, "the updates played of the take")
        .Prop("speed", &Base::GetSpeed, &Base::SetSpeed,
              "the playing speed in percent (100: as made)")
        .Prop("red", &Base::GetRed, &Base::SetRed, "the red factor it is drawn with, 0 to 1")
        .Prop("green", &Base::GetGreen, &Base::SetGreen, "the green factor, 0 to 1")
        .Prop("blue", &Base::GetBlue, &Base::SetBlue, "the blue factor, 0 to 1")
        .Prop("alpha", &Base::GetAlpha, &Base::SetAlpha, "the opacity, 0 to 1")
        .Prop("filter", &Base::GetFilter, &Base::SetFilter,
              "the texture filter: 0 none, 1 point, 2 linear")
        .Var("motion", detail::Field<C>(&Base::motion), "the id of the motion playing")
        .Var("keyTake", detail::Field<C>(&Base::keyTake), "the take of the motion playing, from 0")
        .Var("keyFrame", detail::Field<C>(&Base::keyFrame),
             "the key frame of the take playing, from 0");
}

// The constructor, Init, everything BindControllerCommon binds, DisconnectRenderSlot and
// frame_total: the script face of every 2D-family controller.
template <class C, class A> void Bind2DFamily(Sqrat::Class<C, A>& c) {
    c.SquirrelFunc("constructor", &A::ConstructNoArgs, "() makes a controller with nothing to play")
        .SquirrelFunc("Init", &detail::InitWithSet<C>,
                      "(set) plays the AnimationSet2D (anything else keeps the set)");
    BindControllerCommon(c);
    c.GlobalFunc("DisconnectRenderSlot", &detail::DisconnectRenderSlot<C>, "draws it nowhere");
    c.Prop("frame_total", &C::GetFrameTotal, "the length of the take, in updates");
}

// DisconnectRenderSlot(), for the classes that offer it.
template <class C, class A> void BindDisconnect(Sqrat::Class<C, A>& c) {
    c.GlobalFunc("DisconnectRenderSlot", &detail::DisconnectRenderSlot<C>, "draws it nowhere");
}

} // namespace AnimationScript
} // namespace Tarn
