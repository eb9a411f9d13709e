#include "engine/actor/ActorAddOnsScript.h"

#include "engine/actor/Actor2D.h"
#include "engine/actor/ActorScriptArgs.h"
#include "engine/actor/Afterimage.h"
#include "engine/actor/Aura.h"
#include "engine/actor/Sensor.h"
#include "engine/anim/AnimationController2D.h"
#include "engine/anim/AnimationScriptSupport.h"
#include "engine/render/CommandSlot.h"
#include "sqrat/SharedPoolAllocator.h"
#include "sqrat/sqrat.h"

namespace Tarn {

namespace {

using ActorArgs::CheckCount;
using ActorArgs::Int;
using ActorArgs::Self;

// ConnectRenderSlot(slot, order): anything but a command slot only disconnects.
template <class T> SQInteger ConnectRenderSlot(HSQUIRRELVM v) {
    CheckCount(v, 2);
    T& self = Self<T>(v);
    self.ConnectRenderSlot(Renderer::CommandSlot::Get(v, 2), int(Int(v, 3)));
    return 0;
}

template <class T> void Update(T* self) {
    self->Update();
}

// Init(target, count, step, shift): the target is a 2D-family controller or an actor that has
// one; any other target leaves the aura unchanged.
SQInteger InitAura(HSQUIRRELVM v) {
    CheckCount(v, 4);
    Aura& self = Self<Aura>(v);
    const std::int32_t count = Int(v, 3), step = Int(v, 4), shift = Int(v, 5);
    self.Init(AnimationScript::Controller2DAt(v, 2), count, step, shift);
    return 0;
}

// Init(target, capacity, interval), with targets as for the aura.
SQInteger InitAfterimage(HSQUIRRELVM v) {
    CheckCount(v, 3);
    Afterimage& self = Self<Afterimage>(v);
    const std::int32_t capacity = Int(v, 3), interval = Int(v, 4);
    self.Init(AnimationScript::Controller2DAt(v, 2), capacity, interval);
    return 0;
}

std::shared_ptr<Actor2D> ActorAt(HSQUIRRELVM v, SQInteger idx) {
    Actor2D* actor = ActorArgs::InstanceOf<Actor2D>(v, idx);
    return actor ? actor->weak_from_this().lock() : nullptr;
}

// Init(actor, centerRadius, ringRadius, range); anything but an actor changes nothing.
SQInteger InitSensor(HSQUIRRELVM v) {
    CheckCount(v, 4);
    Sensor& self = Self<Sensor>(v);
    const float centre = float(Int(v, 3)), ring = float(Int(v, 4)), reach = float(Int(v, 5));
    self.Init(ActorAt(v, 2), centre, ring, reach);
    return 0;
}

// Add(actor, offsetX, offsetY, radius, weight); anything but an actor adds nothing.
SQInteger AddProbe(HSQUIRRELVM v) {
    CheckCount(v, 5);
    Sensor& self = Self<Sensor>(v);
    const float x = float(Int(v, 3)), y = float(Int(v, 4)), radius = float(Int(v, 5));
    const std::int32_t weight = Int(v, 6);
    self.Add(ActorAt(v, 2), x, y, radius, weight);
    return 0;
}

std::int32_t GetCenter(Sensor* self) {
    return self->GetCenter();
}
std::int32_t GetInner(Sensor* self, std::int32_t index) {
    return self->GetInner(index);
}
std::int32_t GetOuter(Sensor* self, std::int32_t index) {
    return self->GetOuter(index);
}

} // namespace

void RegisterAfterimage(Sqrat::TableBase& table) {
    using A = Sqrat::SharedPoolAllocator<Afterimage>;
    Sqrat::Class<Afterimage, A> c(table.GetVM(), "Afterimage");
    c.SquirrelFunc("constructor", &A::ConstructNoArgs)
        .SquirrelFunc("Init", &InitAfterimage)
        .GlobalFunc("Update", &Update<Afterimage>)
        .SquirrelFunc("ConnectRenderSlot", &ConnectRenderSlot<Afterimage>)
        .Var("red", &Afterimage::red)
        .Var("green", &Afterimage::green)
        .Var("blue", &Afterimage::blue)
        .Var("alpha", &Afterimage::alpha);
    table.Bind("Afterimage", c);
}

void RegisterAura(Sqrat::TableBase& table) {
    using A = Sqrat::SharedPoolAllocator<Aura>;
    Sqrat::Class<Aura, A> c(table.GetVM(), "Aura");
    c.SquirrelFunc("constructor", &A::ConstructNoArgs)
        .SquirrelFunc("Init", &InitAura)
        .GlobalFunc("Update", &Update<Aura>)
        .SquirrelFunc("ConnectRenderSlot", &ConnectRenderSlot<Aura>)
        .Var("red", &Aura::red)
        .Var("green", &Aura::green)
        .Var("blue", &Aura::blue)
        .Var("alpha", &Aura::alpha)
        .Var("scale", &Aura::scale)
        .Var("blend", &Aura::blend);
    table.Bind("Aura", c);
}

void RegisterSensor(Sqrat::TableBase& table) {
    using A = Sqrat::SharedPoolAllocator<Sensor>;
    Sqrat::Class<Sensor, A> c(table.GetVM(), "Sensor");
    c.SquirrelFunc("constructor", &A::ConstructNoArgs)
        .SquirrelFunc("Init", &InitSensor)
        .SquirrelFunc("Add", &AddProbe)
        .GlobalFunc("Update", &Update<Sensor>)
        .GlobalFunc("GetCenter", &GetCenter)
        .GlobalFunc("GetInner", &GetInner)
        .GlobalFunc("GetOuter", &GetOuter);
    table.Bind("Sensor", c);
}

} // namespace Tarn
