#include "engine/anim/AnimationController2DScript.h"

#include "engine/anim/AnimationController2D.h"
#include "engine/anim/AnimationSet2D.h"
#include "engine/render/CommandSlot.h"
#include "engine/script/ScriptArgs.h"
#include "engine/script/SqMatrix.h"
#include "sqrat/SharedPoolAllocator.h"
#include "sqrat/sqrat.h"

namespace Tarn {

namespace {

using Controller = AnimationController2D;
using Base = AnimationControllerBase;
using Allocator = Sqrat::SharedPoolAllocator<Controller>;

Controller* SelfOf(HSQUIRRELVM v) {
    try {
        return Sqrat::ClassType<Controller>::Get(v, 1, false);
    } catch (const Sqrat::Exception&) {
        return nullptr;
    }
}

// Init(set): an AnimationSet2D instance plays that set; null (or anything else) keeps the set.
SQInteger Init(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 1)) return ScriptArgs::WrongCount(v);
    Controller* self = SelfOf(v);
    if (!self) return sq_throwerror(v, "Invalid arguments.");
    std::shared_ptr<AnimationSet2D> played;
    if (sq_gettype(v, 2) == OT_INSTANCE) {
        try {
            if (AnimationSet2D* set = Sqrat::ClassType<AnimationSet2D>::Get(v, 2, false))
                played = set->shared_from_this();
        } catch (const Sqrat::Exception&) {
        } catch (const std::bad_weak_ptr&) {
        }
    }
    self->Init(std::move(played));
    return 0;
}

// ConnectRenderSlot(slot, group): anything but a command slot only disconnects.
SQInteger ConnectRenderSlot(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 2)) return ScriptArgs::WrongCount(v);
    Controller* self = SelfOf(v);
    SQInteger group = 0;
    if (!self || !ScriptArgs::ArgNumber(v, 3, group)) return sq_throwerror(v, "Invalid arguments.");
    self->ConnectRenderSlot(Renderer::CommandSlot::Get(v, 2), int(group));
    return 0;
}

SQInteger SetWorldTransform(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 1)) return ScriptArgs::WrongCount(v);
    Controller* self = SelfOf(v);
    const SqMatrix* matrix = nullptr;
    try {
        matrix = Sqrat::ClassType<SqMatrix>::Get(v, 2, false);
    } catch (const Sqrat::Exception&) {
        matrix = nullptr;
    }
    if (!self || !matrix) return sq_throwerror(v, "Invalid arguments.");
    self->SetWorldTransform(matrix->Data());
    return 0;
}

// Each binds to the slot, so a derived controller's override is the one called.
void Update(Controller* c) {
    c->Update();
}
void DisconnectRenderSlot(Controller* c) {
    c->DisconnectRenderSlot();
}
bool SetMotion(Controller* c, std::int32_t id, std::int32_t take) {
    return c->SetMotion(id, take);
}
bool SetTake(Controller* c, std::int32_t take) {
    return c->SetTake(take);
}
bool SetKeyFrame(Controller* c, std::int32_t index) {
    return c->SetKeyFrame(index);
}

template <class T> constexpr T Controller::*Field(T Base::*member) {
    return static_cast<T Controller::*>(member);
}

} // namespace

void RegisterAnimationController2D(Sqrat::TableBase& table) {
    Sqrat::Class<Controller, Allocator> c(table.GetVM(), "AnimationController2D");
    c.SquirrelFunc("constructor", &Allocator::ConstructNoArgs)
        .SquirrelFunc("Init", &Init)
        .SquirrelFunc("ConnectRenderSlot", &ConnectRenderSlot)
        .GlobalFunc("DisconnectRenderSlot", &DisconnectRenderSlot)
        .GlobalFunc("Update", &Update)
        .SquirrelFunc("SetWorldTransform", &SetWorldTransform)
        .GlobalFunc("SetMotion", &SetMotion)
        .GlobalFunc("SetTake", &SetTake)
        .GlobalFunc("SetKeyFrame", &SetKeyFrame)
        .Prop("frame_total", &Controller::GetFrameTotal)
        .Prop("frame", &Base::GetFrame, &Base::SetFrame)
        .Prop("speed", &Base::GetSpeed, &Base::SetSpeed)
        .Prop("red", &Base::GetRed, &Base::SetRed)
        .Prop("green", &Base::GetGreen, &Base::SetGreen)
        .Prop("blue", &Base::GetBlue, &Base::SetBlue)
        .Prop("alpha", &Base::GetAlpha, &Base::SetAlpha)
        .Prop("filter", &Base::GetFilter, &Base::SetFilter)
        .Var("motion", Field(&Base::motion))
        .Var("keyTake", Field(&Base::keyTake))
        .Var("keyFrame", Field(&Base::keyFrame));
    table.Bind("AnimationController2D", c);
}

} // namespace Tarn
