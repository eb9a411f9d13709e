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
    c.SquirrelFunc("ConnectRenderSlot", &detail::ConnectRenderSlot<C>)
        .GlobalFunc("Update", &detail::Update<C>)
        .SquirrelFunc("SetWorldTransform", &detail::SetWorldTransform<C>)
        .GlobalFunc("SetMotion", &detail::SetMotion<C>)
        .GlobalFunc("SetTake", &detail::SetTake<C>)
        .GlobalFunc("SetKeyFrame", &detail::SetKeyFrame<C>)
        .Prop("frame", &Base::GetFrame, &Base::SetFrame)
        .Prop("speed", &Base::GetSpeed, &Base::SetSpeed)
        .Prop("red", &Base::GetRed, &Base::SetRed)
        .Prop("green", &Base::GetGreen, &Base::SetGreen)
        .Prop("blue", &Base::GetBlue, &Base::SetBlue)
        .Prop("alpha", &Base::GetAlpha, &Base::SetAlpha)
        .Prop("filter", &Base::GetFilter, &Base::SetFilter)
        .Var("motion", detail::Field<C>(&Base::motion))
        .Var("keyTake", detail::Field<C>(&Base::keyTake))
        .Var("keyFrame", detail::Field<C>(&Base::keyFrame));
}

// DisconnectRenderSlot(), for the classes that offer it.
template <class C, class A> void BindDisconnect(Sqrat::Class<C, A>& c) {
    c.GlobalFunc("DisconnectRenderSlot", &detail::DisconnectRenderSlot<C>);
}

} // namespace AnimationScript
} // namespace Tarn
