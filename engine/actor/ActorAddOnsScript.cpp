/*
 * Exposes Afterimage, Aura and Sensor to Squirrel. The natives here read the VM stack themselves:
 * index 1 holds the script's `this`, and its arguments start at 2. Such a native checks the
 * argument count, fetches the object, converts the numbers and only then calls the member, so a
 * call that raises a type error has changed nothing. Simple signatures go through small wrappers
 * that take the object pointer instead. The three Register functions attach both sorts to a class
 * and put it into the given table as their last step.
 */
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
    // Both arguments are evaluated before the call, so an order that cannot be converted raises
    // its error while the old connection is still in place.
    self.ConnectRenderSlot(Renderer::CommandSlot::Get(v, 2), int(Int(v, 3)));
    return 0;
}

// One template serves all three classes, since GlobalFunc is given a free function whose first
// parameter is the object.
template <class T> void Update(T* self) {
    self->Update();
}

// Init(target, count, step, shift): the target is a 2D-family controller or an actor that has
// one; any other target leaves the aura unchanged.
SQInteger InitAura(HSQUIRRELVM v) {
    CheckCount(v, 4);
    Aura& self = Self<Aura>(v);
    // Int truncates a float toward zero and takes a bool as 0 or 1, so a step of 2.9 arrives as 2.
    const std::int32_t count = Int(v, 3), step = Int(v, 4), shift = Int(v, 5);
    self.Init(AnimationScript::Controller2DAt(v, 2), count, step, shift);
    return 0;
}

// Init(target, capacity, interval), with targets as for the aura.
SQInteger InitAfterimage(HSQUIRRELVM v) {
    CheckCount(v, 3);
    Afterimage& self = Self<Afterimage>(v);
    const std::int32_t capacity = Int(v, 3), interval = Int(v, 4);
    // A target that yields no controller arrives as null, and Init then returns at once, so the
    // trail keeps its poses and its old target.
    self.Init(AnimationScript::Controller2DAt(v, 2), capacity, interval);
    return 0;
}

// Turns a stack value into a shared owner of the actor. Locking weak_from_this gives null for an
// actor that no shared_ptr owns, where shared_from_this would throw, so callers have a single
// empty case to handle.
std::shared_ptr<Actor2D> ActorAt(HSQUIRRELVM v, SQInteger idx) {
    Actor2D* actor = ActorArgs::InstanceOf<Actor2D>(v, idx);
    return actor ? actor->weak_from_this().lock() : nullptr;
}

// Init(actor, centerRadius, ringRadius, range); anything but an actor changes nothing.
SQInteger InitSensor(HSQUIRRELVM v) {
    CheckCount(v, 4);
    Sensor& self = Self<Sensor>(v);
    // The radii pass through Int before they become floats, so fractions are lost: 12.7 arrives as
    // 12.0.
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
    // A is both the allocator of the class and the source of its constructor below; the two must
    // stay the same type.
    Sqrat::Class<Afterimage, A> c(table.GetVM(), "Afterimage");
    c.Doc("a fading trail of an actor's past poses");
    // SquirrelFunc entries read the stack themselves, GlobalFunc entries are typed wrappers, and
    // Var exposes a field directly, so a colour written by a script is used from the next Draw on.
    c.SquirrelFunc("constructor", &A::ConstructNoArgs, "() makes an empty trail")
        .SquirrelFunc("Init", &InitAfterimage,
                      "(target, capacity, interval) follows an actor or 2D controller, keeping "
                      "capacity poses and drawing every interval-th")
        .GlobalFunc("Update", &Update<Afterimage>,
                    "records the target's current pose, once an update")
        .SquirrelFunc("ConnectRenderSlot", &ConnectRenderSlot<Afterimage>,
                      "(slot, order) draws it when that command slot runs, at that place (anything "
                      "but a slot disconnects)")
        .Var("red", &Afterimage::red, "the red factor of the poses")
        .Var("green", &Afterimage::green, "the green factor")
        .Var("blue", &Afterimage::blue, "the blue factor")
        .Var("alpha", &Afterimage::alpha, "the opacity of the newest pose; older ones fade");
    // Binding comes last, so an exception while members are added leaves before this class is put
    // in the table.
    table.Bind("Afterimage", c);
}

void RegisterAura(Sqrat::TableBase& table) {
    using A = Sqrat::SharedPoolAllocator<Aura>;
    Sqrat::Class<Aura, A> c(table.GetVM(), "Aura");
    c.Doc("a pulsing glow around an actor: its current frame drawn again, larger and fainter");
    c.SquirrelFunc("constructor", &A::ConstructNoArgs, "() makes an empty glow")
        .SquirrelFunc("Init", &InitAura,
                      "(target, count, step, shift) glows around an actor or 2D controller: count "
                      "copies, step apart in size, the phase moving by shift each update")
        .GlobalFunc("Update", &Update<Aura>, "moves the pulse, once an update")
        .SquirrelFunc("ConnectRenderSlot", &ConnectRenderSlot<Aura>,
                      "(slot, order) draws it when that command slot runs, at that place (anything "
                      "but a slot disconnects)")
        .Var("red", &Aura::red, "the red factor of the copies")
        .Var("green", &Aura::green, "the green factor")
        .Var("blue", &Aura::blue, "the blue factor")
        .Var("alpha", &Aura::alpha, "the opacity of the innermost copy")
        .Var("scale", &Aura::scale, "the size factor between copies")
        .Var("blend", &Aura::blend, "the blend mode of the copies (2: add)");
    table.Bind("Aura", c);
}

void RegisterSensor(Sqrat::TableBase& table) {
    using A = Sqrat::SharedPoolAllocator<Sensor>;
    Sqrat::Class<Sensor, A> c(table.GetVM(), "Sensor");
    c.Doc("a proximity sensor around an actor: weights of probes on other actors in eight "
          "directions");
    // Init and Add are raw natives because they accept any value in the actor's place and pass a
    // wrong one on as null.
    c.SquirrelFunc("constructor", &A::ConstructNoArgs, "() makes a sensor of no actor")
        .SquirrelFunc("Init", &InitSensor,
                      "(actor, centerRadius, ringRadius, range) senses around the actor: a centre "
                      "disc, an inner disc and an outer ring out to range")
        .SquirrelFunc("Add", &AddProbe,
                      "(actor, offsetX, offsetY, radius, weight) a probe circle on another actor, "
                      "weighing weight")
        .GlobalFunc("Update", &Update<Sensor>,
                    "sums the probes' weights by direction, once an update")
        .GlobalFunc("GetCenter", &GetCenter, "the weight of probes at the centre")
        .GlobalFunc("GetInner", &GetInner,
                    "(direction) the weight in the inner disc towards direction 0 to 7, counted "
                    "from the way the actor faces")
        .GlobalFunc("GetOuter", &GetOuter,
                    "(direction) the weight in the outer ring towards direction 0 to 7");
    table.Bind("Sensor", c);
}

} // namespace Tarn
