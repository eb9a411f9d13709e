/*
 * Gives script actors their callbacks, per-update tasks, playback, collision and key-frame
 * members. A native reads its arguments from the Squirrel stack, finds the actor in the receiver
 * slot, then sets a field on it or hands the work to ActorTasks, its controller or its manager.
 * Templates turn one body into several natives, which two constant tables expose for binding.
 * Properties take another path: AddAccessor writes getters and setters into the class's own
 * accessor tables, so Actor2D must already be bound in the VM when AddActor2DProperties or a Bind
 * function runs.
 */
#include "engine/actor/Actor2DMembers.h"

#include "engine/actor/Actor2D.h"
#include "engine/actor/Actor2DManager.h"
#include "engine/actor/Actor2DTasks.h"
#include "engine/actor/ActorScriptArgs.h"
#include "engine/actor/SqFunctionHolder.h"
#include "engine/anim/AnimationControllerBase.h"
#include "engine/script/SqVector3.h"

#include <cmath>
#include <string>
#include <type_traits>

namespace Tarn {

using namespace ActorArgs;

namespace {

using Watched = ActorTasks::Watched;

// The closure at idx held with the environment at envIdx, or the actor's own instance.
std::shared_ptr<SqFunctionHolder> HolderOf(HSQUIRRELVM v, Actor2D& a, SQInteger idx,
                                           SQInteger envIdx) {
    // An envIdx of 0 can stand for "no environment given" because Squirrel stack indices start at
    // 1, so 0 cannot name an argument.
    const HSQOBJECT env = envIdx ? ScriptArgs::ArgObject(v, envIdx) : a.Instance();
    // The actor's own VM is preferred to v, which may belong to a coroutine, as the holder is used
    // after this call has returned. The calling VM is the fallback for an actor that has none.
    return SqFunctionHolder::Make(a.GetVM() ? a.GetVM() : v, ScriptArgs::ArgObject(v, idx), env,
                                  a.SystemRef());
}

// Function setters: (closure) or (closure, environment).
template <ScriptFunction Actor2D::*Field, bool Ex> SQInteger SetFunction(HSQUIRRELVM v) {
    // With Ex the environment is a second script argument, found at index 3 behind the receiver
    // and the closure. Without it the actor's own instance becomes the callback's this.
    CheckCount(v, Ex ? 2 : 1);
    Actor2D& a = Self<Actor2D>(v);
    const HSQOBJECT env = Ex ? ScriptArgs::ArgObject(v, 3) : a.Instance();
    // Set takes a raw pointer, so this local share keeps the system alive until Set has returned.
    std::shared_ptr<ISystem> releasing = a.SystemRef();
    (a.*Field).Set(a.GetVM() ? a.GetVM() : v, ScriptArgs::ArgObject(v, 2), env, releasing.get());
    return 0;
}

// Hook setters: a script closure installs the hook, anything else empties it.
template <void (*Install)(Actor2D&, std::shared_ptr<SqFunctionHolder>), bool Ex>
SQInteger SetHook(HSQUIRRELVM v) {
    CheckCount(v, Ex ? 2 : 1);
    Actor2D& a = Self<Actor2D>(v);
    std::shared_ptr<SqFunctionHolder> holder;
    // OT_CLOSURE covers functions written in script only. A native function has the type
    // OT_NATIVECLOSURE, so passing one empties the hook just as null does.
    if (sq_gettype(v, 2) == OT_CLOSURE) holder = HolderOf(v, a, 2, Ex ? 3 : 0);
    // Install runs in both cases. An empty holder is how it is told to clear the hook, so skipping
    // the call for a non-function would leave the old callback in place.
    Install(a, std::move(holder));
    return 0;
}

// The watched quantity is a template argument, so the eleven SetCallback natives for speed,
// scaling, rotation and colour differ only in the value passed on to AddThreshold. The callback
// runs with the actor as this, since HolderOf gets 0 for the environment.
template <Watched W> SQInteger SetThreshold(HSQUIRRELVM v) {
    CheckCount(v, 3);
    Actor2D& a = Self<Actor2D>(v);
    // The threshold and the mode are read before the holder is made and the task added, so a type
    // error in either leaves the actor without a half-made task.
    const float threshold = Float(v, 3);
    const bool mode = Bool(v, 4);
    ActorTasks::AddThreshold(a, W, HolderOf(v, a, 2, 0), threshold, mode);
    return 0;
}

SQInteger SetCallbackCount(HSQUIRRELVM v) {
    CheckCount(v, 3);
    Actor2D& a = Self<Actor2D>(v);
    const std::int32_t frames = Int(v, 3);
    const bool mode = Bool(v, 4);
    ActorTasks::AddCount(a, HolderOf(v, a, 2, 0), frames, mode);
    return 0;
}

template <bool Ex> SQInteger SetCallbackOnScreen(HSQUIRRELVM v) {
    CheckCount(v, Ex ? 4 : 3);
    Actor2D& a = Self<Actor2D>(v);
    const float margin = Float(v, 3);
    const bool mode = Bool(v, 4);
    // The environment comes last here, after margin and mode. Four script arguments fill indices 2
    // to 5, so it is read at 5 and not at 3 as in the hook setters.
    ActorTasks::AddOnScreen(a, HolderOf(v, a, 2, Ex ? 5 : 0), margin, mode);
    return 0;
}

SQInteger SetTaskAddSpeed(HSQUIRRELVM v) {
    CheckCount(v, 2);
    // C++ does not fix the order in which these arguments are evaluated. Each Float reads its own
    // slot, so the values do not depend on it, but with two bad arguments either may be the one
    // reported.
    ActorTasks::AddSpeed(Self<Actor2D>(v), Float(v, 2), Float(v, 3));
    return 0;
}
SQInteger SetTaskAddScaling(HSQUIRRELVM v) {
    CheckCount(v, 2);
    ActorTasks::AddScaling(Self<Actor2D>(v), Float(v, 2), Float(v, 3));
    return 0;
}
SQInteger SetTaskAddRotation(HSQUIRRELVM v) {
    CheckCount(v, 3);
    ActorTasks::AddRotation(Self<Actor2D>(v), Float(v, 2), Float(v, 3), Float(v, 4));
    return 0;
}
SQInteger SetTaskAddColor(HSQUIRRELVM v) {
    CheckCount(v, 4);
    // Alpha comes first: slots 2 to 5 are the steps for alpha, red, green and blue.
    ActorTasks::AddColor(Self<Actor2D>(v), Float(v, 2), Float(v, 3), Float(v, 4), Float(v, 5));
    return 0;
}

// Playback and collision forwarding; an actor without a controller answers false / does
// nothing.
SQInteger SetMotion(HSQUIRRELVM v) {
    CheckCount(v, 2);
    Actor2D& a = Self<Actor2D>(v);
    // Both numbers are converted before the controller is looked at, so a wrong argument type is
    // reported even for an actor that has no controller.
    const std::int32_t motion = Int(v, 2), take = Int(v, 3);
    return ScriptArgs::PushBool(v, a.controller && a.controller->SetMotion(motion, take));
}
SQInteger SetTake(HSQUIRRELVM v) {
    CheckCount(v, 1);
    Actor2D& a = Self<Actor2D>(v);
    const std::int32_t take = Int(v, 2);
    return ScriptArgs::PushBool(v, a.controller && a.controller->SetTake(take));
}
template <void (AnimationControllerBase::*Op)(float, float, float)>
SQInteger CollisionOp(HSQUIRRELVM v) {
    CheckCount(v, 3);
    Actor2D& a = Self<Actor2D>(v);
    const float x = Float(v, 2), y = Float(v, 3), z = Float(v, 4);
    // The get() is needed because the standard smart pointers overload -> but not ->*, which calls
    // through a member function pointer.
    if (a.controller) (a.controller.get()->*Op)(x, y, z);
    return 0;
}

// GetPoint / GetPointLocal (index, out Vector3): anything but a Vector3 is left alone.
template <bool World> SQInteger GetPoint(HSQUIRRELVM v) {
    CheckCount(v, 2);
    Actor2D& a = Self<Actor2D>(v);
    const std::int32_t index = Int(v, 2);
    SqVector3* out = InstanceOf<SqVector3>(v, 3);
    // The out vector is left as it was when there is no controller, so a script that reuses a
    // vector still sees its earlier values.
    if (!out || !a.controller) return 0;
    // The zeros are what the script sees if the controller writes no point for this index. In
    // world form they are still converted, giving the place of the animation's own origin.
    float px = 0, py = 0;
    a.controller->GetPoint(index, px, py);
    // Both branches write x and y only; the vector's z keeps its value. The result travels through
    // the argument, so the native itself returns nothing.
    if (World) ActorPointToWorld(a, px, py, out->x, out->y);
    else {
        out->x = px;
        out->y = py;
    }
    return 0;
}

// Static binders: (name, index) adds a read-only property reading the controller's value.
using ValueOf = SQInteger (*)(AnimationControllerBase&, std::int32_t);
// This function and the two after it give three controller getters the one signature ValueOf,
// which lets BoundValue take any of them as a template argument.
SQInteger TakeValue(AnimationControllerBase& c, std::int32_t i) {
    return c.GetTakeValue(i);
}
SQInteger FrameFlag(AnimationControllerBase& c, std::int32_t i) {
    return SQInteger(c.GetFrameFlag(i));
}
SQInteger FrameValue(AnimationControllerBase& c, std::int32_t i) {
    return c.GetFrameValue(i);
}

template <ValueOf Read> SQInteger BoundValue(HSQUIRRELVM v) {
    SQInteger index = 0;
    // Squirrel pushes a native closure's free variables after the call's arguments, so the index
    // stored by AddAccessor is on top of the stack. Reading it from a fixed positive index would
    // depend on how many arguments the getter is called with.
    sq_getinteger(v, -1, &index);
    Actor2D& a = Self<Actor2D>(v);
    // The narrowing to 32 bits loses nothing, because Binder has already limited the index to 0 up
    // to Count - 1.
    return ScriptArgs::PushInt(v, a.controller ? Read(*a.controller, std::int32_t(index)) : 0);
}

// Sets table[name] of the class Actor2D (the getter or setter table) to fn with `free` as its
// free variable when given.
void AddAccessor(HSQUIRRELVM v, const char* table, const char* name, SQFUNCTION fn,
                 const SQInteger* free = nullptr) {
    // The height is saved so that the single sq_settop at the end drops the class, the table and
    // whatever else is left, whichever branch ran.
    const SQInteger top = sq_gettop(v);
    if (!Sqrat::ClassType<Actor2D>::PushClass(v)) return;
    sq_pushstring(v, table, -1);
    // sq_rawget replaces the key with the value it finds, leaving the class with the table above
    // it. The raw form reads the class's own slot and runs no metamethod.
    if (SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) == OT_TABLE) {
        sq_pushstring(v, name, -1);
        if (free) sq_pushinteger(v, *free);
        // Creating the closure consumes the free variable, which therefore has to be pushed right
        // before it. The stack then holds class, table, name and closure, which puts the table at
        // -3 for sq_rawset. A name that already has an entry gets the new closure in its place.
        Sqrat::NewGuardedMethod<Actor2D>(v, fn, free ? 1 : 0, name);
        // The error is cleared because a failure is dropped here; left set, it would remain as the
        // VM's last error and could be mistaken for that of a later call.
        if (SQ_FAILED(sq_rawset(v, -3))) sq_reseterror(v);
    } else {
        sq_reseterror(v);
    }
    sq_settop(v, top);
}

template <ValueOf Read, std::int32_t Count> SQInteger Binder(HSQUIRRELVM v) {
    CheckCount(v, 2);
    std::string name;
    if (!ScriptArgs::ArgString(v, 2, name)) throw Sqrat::Exception(Sqrat::TypeError(v, 2, "string"));
    const SQInteger index = Int(v, 3);
    // A name that is not a string raises a script error, but an index out of range just adds
    // nothing. With Count 24, index 23 is bound and 24 is ignored, and a script gets no sign of
    // the difference.
    if (index < 0 || index >= Count) return 0;
    // Passing the address of a local is enough, because AddAccessor pushes the integer's value
    // into the closure before it returns.
    AddAccessor(v, "__getTable", name.c_str(), &BoundValue<Read>, &index);
    return 0;
}

// Forwarded controller properties: getters answer 0 (or the base's defaults) without a
// controller; setters then do nothing.
AnimationControllerBase* ControllerOf(HSQUIRRELVM v) {
    // The pointer is borrowed from the actor and may be null, so callers test it and use it only
    // within the same native.
    return Self<Actor2D>(v).controller.get();
}

template <std::int32_t AnimationControllerBase::*Field> SQInteger GetField(HSQUIRRELVM v) {
    AnimationControllerBase* c = ControllerOf(v);
    return ScriptArgs::PushInt(v, c ? c->*Field : 0);
}
template <class R, R (AnimationControllerBase::*Get)()> SQInteger GetValue(HSQUIRRELVM v) {
    AnimationControllerBase* c = ControllerOf(v);
    // The branch is chosen at compile time from the getter's return type. Floats need their own
    // push: an alpha of 0.5 sent through the integer path would reach the script as 0.
    if constexpr (std::is_floating_point_v<R>) {
        sq_pushfloat(v, c ? (c->*Get)() : 0.0f);
        return 1;
    } else {
        return ScriptArgs::PushInt(v, c ? SQInteger((c->*Get)()) : 0);
    }
}
template <class A, void (AnimationControllerBase::*Set)(A)> SQInteger SetValue(HSQUIRRELVM v) {
    AnimationControllerBase* c = ControllerOf(v);
    // The value is converted before the controller is tested, so assigning the wrong type is an
    // error even on an actor without a controller.
    A value;
    if constexpr (std::is_floating_point_v<A>)
        value = Float(v, 2);
    else
        value = A(Int(v, 2));
    if (c) (c->*Set)(value);
    return 0;
}
// Getter for properties whose value can be set but not read back. It does not look at the actor,
// so a script that sets 3 still reads 0.
SQInteger ReadsZero(HSQUIRRELVM v) {
    return ScriptArgs::PushInt(v, 0);
}

// point{0,1,2}_{x,y}: the integer point of the key frame, in world coordinates.
SQInteger PointProperty(HSQUIRRELVM v) {
    SQInteger which = 0;
    sq_getinteger(v, -1, &which);
    Actor2D& a = Self<Actor2D>(v);
    float x = 0, y = 0;
    if (a.controller) {
        // The free variable packs point and axis: half of it is the point, and an odd value means
        // y. For point1_y it is 3, giving point 1 (3 / 2) and y (3 % 2 is 1); for point2_x it is
        // 4, giving point 2 and x.
        const std::int32_t index = std::int32_t(which / 2);
        // Both coordinates are converted although one is returned, because rotation mixes x and y.
        ActorPointToWorld(a, float(a.controller->GetPointX(index)),
                          float(a.controller->GetPointY(index)), x, y);
    }
    sq_pushfloat(v, which % 2 ? y : x);
    return 1;
}

// Creation through the actor's manager: (x, y, direction, initialiser, argument); null once the
// manager has gone.
template <std::int32_t Kind> SQInteger CreateThroughManager(HSQUIRRELVM v) {
    CheckCount(v, 5);
    Actor2D& a = Self<Actor2D>(v);
    const float x = Float(v, 2), y = Float(v, 3), direction = Float(v, 4);
    // The lock holds a share of the manager until this native returns, so it stays alive while
    // CreateActor runs, even if the initialiser drops the script's last reference to it.
    std::shared_ptr<Actor2DManager> m = a.manager.lock();
    // A manager that has gone and a creation that failed both end in the one pushed null. On
    // success the instance is already on the stack.
    if (!m || !m->CreateActor(v, Kind, x, y, direction, ScriptArgs::ArgObject(v, 5),
                              ScriptArgs::ArgObject(v, 6)))
        sq_pushnull(v);
    return 1;
}

using AC = AnimationControllerBase;
using M = Actor2DManager;

// Each row holds a script name, its native and its description. An Ex row uses the same template
// as its plain partner with the flag turned on, so both change together.
constexpr ScriptArgs::NativeEntry kMethods[] = {
    {"SetUpdateFunction", &SetFunction<&Actor2D::updateFunction, false>,
     "(function) called each update with the actor as this"},
    {"SetUpdateFunctionEx", &SetFunction<&Actor2D::updateFunction, true>,
     "(function, env) called each update with env as this"},
    {"SetContactTestCallbackFunction", &SetFunction<&Actor2D::contactTestFunction, false>,
     "(function) called by the actor's contact test, with the actor as this"},
    {"SetContactTestCallbackFunctionEx", &SetFunction<&Actor2D::contactTestFunction, true>,
     "(function, env) as SetContactTestCallbackFunction, with env as this"},
    {"SetEndTakeCallbackFunction", &SetHook<&ActorTasks::SetEndTakeHook, false>,
     "(function) called when a take ends (anything but a function: none)"},
    {"SetEndTakeCallbackFunctionEx", &SetHook<&ActorTasks::SetEndTakeHook, true>,
     "(function, env) as SetEndTakeCallbackFunction, with env as this"},
    {"SetEndMotionCallbackFunction", &SetHook<&ActorTasks::SetEndMotionHook, false>,
     "(function) called when the motion's last take ends"},
    {"SetEndMotionCallbackFunctionEx", &SetHook<&ActorTasks::SetEndMotionHook, true>,
     "(function, env) as SetEndMotionCallbackFunction, with env as this"},
    {"SetCallbackOnScreen", &SetCallbackOnScreen<false>,
     "(function, margin, inside) calls function each update the actor is inside (or outside) the "
     "camera's view grown by margin, until it returns true"},
    {"SetCallbackOnScreenEx", &SetCallbackOnScreen<true>,
     "(function, margin, inside, env) as SetCallbackOnScreen, with env as this"},
    {"SetCallbackCount", &SetCallbackCount,
     "(function, updates, mode) counts updates down: mode true calls while the count is not below "
     "0, false once it is; until function returns true"},
    {"SetCallbackSpeedX", &SetThreshold<Watched::SpeedX>,
     "(function, threshold, above) calls function each update vx is >= threshold (above) or <= it, "
     "until it returns true"},
    {"SetCallbackSpeedY", &SetThreshold<Watched::SpeedY>,
     "(function, threshold, above) calls function each update vy is >= threshold (above) or <= it, "
     "until it returns true"},
    {"SetCallbackScalingX", &SetThreshold<Watched::ScalingX>,
     "(function, threshold, above) as SetCallbackSpeedX, watching sx"},
    {"SetCallbackScalingY", &SetThreshold<Watched::ScalingY>,
     "(function, threshold, above) as SetCallbackSpeedX, watching sy"},
    {"SetCallbackRotationX", &SetThreshold<Watched::RotationX>,
     "(function, threshold, above) as SetCallbackSpeedX, watching rx"},
    {"SetCallbackRotationY", &SetThreshold<Watched::RotationY>,
     "(function, threshold, above) as SetCallbackSpeedX, watching ry"},
    {"SetCallbackRotationZ", &SetThreshold<Watched::RotationZ>,
     "(function, threshold, above) as SetCallbackSpeedX, watching rz"},
    {"SetCallbackColorA", &SetThreshold<Watched::ColorA>,
     "(function, threshold, above) as SetCallbackSpeedX, watching the alpha"},
    {"SetCallbackColorR", &SetThreshold<Watched::ColorR>,
     "(function, threshold, above) as SetCallbackSpeedX, watching red"},
    {"SetCallbackColorG", &SetThreshold<Watched::ColorG>,
     "(function, threshold, above) as SetCallbackSpeedX, watching green"},
    {"SetCallbackColorB", &SetThreshold<Watched::ColorB>,
     "(function, threshold, above) as SetCallbackSpeedX, watching blue"},
    {"SetTaskAddSpeed", &SetTaskAddSpeed, "(dvx, dvy) adds to the velocity each update"},
    {"SetTaskAddScaling", &SetTaskAddScaling, "(dsx, dsy) adds to the scale each update"},
    {"SetTaskAddRotation", &SetTaskAddRotation, "(drx, dry, drz) adds to the rotation each update"},
    {"SetTaskAddColor", &SetTaskAddColor,
     "(da, dr, dg, db) adds to the colour each update, each channel kept within 0 to 1"},
    {"SetMotion", &SetMotion,
     "(motion, take) -> bool: plays take (from 0) of the motion of that id; false when there is "
     "none"},
    {"SetTake", &SetTake, "(take) -> bool: plays another take of the current motion"},
    {"SetCollisionRotation", &CollisionOp<&AC::SetCollisionRotation>,
     "(x, y, z) turns the collision boxes by these radians"},
    {"SetCollisionScaling", &CollisionOp<&AC::SetCollisionScaling>,
     "(x, y, z) scales the collision boxes"},
    {"GetPoint", &GetPoint<true>,
     "(index, vector) stores the key frame's point index, in world coordinates, in the Vector3"},
    {"GetPointLocal", &GetPoint<false>,
     "(index, vector) stores the key frame's point index, in the animation's own coordinates, in "
     "the Vector3"},
    {"CreateActor2D", &CreateThroughManager<M::Kind2D>,
     "(x, y, direction, initialiser, argument) -> Actor2D: a new actor from the manager that made "
     "this one (see Actor2DManager); null once it has gone"},
    {"CreateActor2DTrail", &CreateThroughManager<M::KindTrail>,
     "(x, y, direction, initialiser, argument) -> Actor2D: as CreateActor2D, drawn as a trail"},
    {"CreateActor2DStencil", &CreateThroughManager<M::KindStencil>,
     "(x, y, direction, initialiser, argument) -> Actor2D: as CreateActor2D, drawn through the "
     "stencil"},
    {"CreateActor2DTrim", &CreateThroughManager<M::KindDynamic>,
     "(x, y, direction, initialiser, argument) -> Actor2D: as CreateActor2DDynamic"},
    {"CreateActor2DDynamic", &CreateThroughManager<M::KindDynamic>,
     "(x, y, direction, initialiser, argument) -> Actor2D: as CreateActor2D, with a controller "
     "whose picture scripts reshape"},
    {"CreateActor3D", &CreateThroughManager<M::Kind3D>,
     "(x, y, direction, initialiser, argument) -> Actor2D: as CreateActor2D, showing a 3D model"},
    {"CreateActorBM", &CreateThroughManager<M::KindBM>,
     "(x, y, direction, initialiser, argument) -> Actor2D: as CreateActor2D, with an effect "
     "controller: it plays nothing until SetMotion(id, 0) names an effect the manager loaded "
     "(LoadBMBinary)"},
};

// The second template argument is the number of valid indices, so it has to agree with the range
// given in the text beside it.
constexpr ScriptArgs::NativeEntry kClassFunctions[] = {
    {"BindTakeValue", &Binder<&TakeValue, 2>,
     "(name, index) adds a read-only property name to every actor: the current take's value index "
     "(0 or 1)"},
    {"BindFrameFlag", &Binder<&FrameFlag, 2>,
     "(name, index) adds a read-only property name to every actor: the key frame's flag word index "
     "(0 or 1)"},
    {"BindFrameValue", &Binder<&FrameValue, 24>,
     "(name, index) adds a read-only property name to every actor: the key frame's value index (0 "
     "to 23)"},
};

} // namespace

// The span refers to a constant array with static storage, so it stays valid for the whole run and
// copies nothing.
std::span<const ScriptArgs::NativeEntry> Actor2DMethodNatives() {
    return kMethods;
}

std::span<const ScriptArgs::NativeEntry> Actor2DClassNatives() {
    return kClassFunctions;
}

void AddActor2DProperties(HSQUIRRELVM v) {
    // A null set marks a read-only property: the loop below then adds a getter and leaves the
    // setter table alone.
    struct Property {
        const char* name;
        SQFUNCTION get;
        SQFUNCTION set;
        const char* text;
    };
    static constexpr Property kProperties[] = {
        {"motion", &GetField<&AC::motion>, nullptr, "the id of the motion playing"},
        {"keyTake", &GetField<&AC::keyTake>, nullptr, "the take of the motion playing, from 0"},
        {"keyFrame", &GetField<&AC::keyFrame>, nullptr,
         "the key frame of the take playing, from 0"},
        {"frame", &GetValue<std::int32_t, &AC::GetFrame>, &SetValue<std::int32_t, &AC::SetFrame>,
         "the updates played of the take"},
        {"animationSpeed", &GetValue<std::int32_t, &AC::GetSpeed>,
         &SetValue<std::int32_t, &AC::SetSpeed>, "the playing speed in percent (100: as made)"},
        {"alpha", &GetValue<float, &AC::GetAlpha>, &SetValue<float, &AC::SetAlpha>,
         "the opacity it is drawn with, 0 to 1"},
        {"red", &GetValue<float, &AC::GetRed>, &SetValue<float, &AC::SetRed>,
         "the red factor it is drawn with, 0 to 1"},
        {"green", &GetValue<float, &AC::GetGreen>, &SetValue<float, &AC::SetGreen>,
         "the green factor, 0 to 1"},
        {"blue", &GetValue<float, &AC::GetBlue>, &SetValue<float, &AC::SetBlue>,
         "the blue factor, 0 to 1"},
        {"filter", &GetValue<int, &AC::GetFilter>, &SetValue<int, &AC::SetFilter>,
         "the texture filter: 0 none, 1 point, 2 linear"},
        {"technique", &ReadsZero, &SetValue<int, &AC::SetTechnique>,
         "a 3D model's shader technique (reads 0)"},
        {"pass", &ReadsZero, &SetValue<int, &AC::SetPass>, "a 3D model's shader pass (reads 0)"},
    };
    // The handle starts as a null object, so Describe gets a defined value even when the class is
    // not bound. sq_getstackobj adds no reference; after the pop it is the binding that keeps the
    // class alive.
    HSQOBJECT cls;
    sq_resetobject(&cls);
    if (Sqrat::ClassType<Actor2D>::PushClass(v)) {
        sq_getstackobj(v, -1, &cls);
        sq_pop(v, 1);
    }
    for (const Property& p : kProperties) {
        AddAccessor(v, "__getTable", p.name, p.get);
        if (p.set) AddAccessor(v, "__setTable", p.name, p.set);
        Sqrat::Describe(cls, p.name, p.text);
    }
    // The order is part of the contract with PointProperty, which works out point and axis from
    // the position in this list.
    static constexpr const char* kPoints[] = {"point0_x", "point0_y", "point1_x",
                                              "point1_y", "point2_x", "point2_y"};
    for (SQInteger i = 0; i < 6; ++i) {
        // The address of the loop counter may be passed because its value is copied into each
        // closure, so later steps of the loop do not change earlier getters.
        AddAccessor(v, "__getTable", kPoints[i], &PointProperty, &i);
        Sqrat::Describe(cls, kPoints[i], "the key frame's point 0, 1 or 2 in world coordinates");
    }
}

void ActorPointToWorld(const Actor2D& a, float px, float py, float& x, float& y) {
    // Scaling and facing act on the distance from the offset point. With x 100, offset 10, scale 2
    // and direction -1, a px of 30 gives (30 - 10) * 2 * -1 = -40 and lands at 100 + 10 - 40 = 70.
    const float da = (px - a.ox) * a.sx * a.direction;
    const float db = (py - a.oy) * a.sy;
    // Without rotation the cosine is 1 and the sine 0, so this gives the same result as the
    // general form and saves the trigonometry.
    if (a.rz == 0.0f) {
        x = a.x + a.ox + da;
        y = a.y + a.oy + db;
        return;
    }
    // The facing reverses the turn, so a mirrored actor rotates as a mirror image. For a quarter
    // turn and a distance of 10, direction 1 gives 1 * 10 and direction -1 gives -1 * -10, so both
    // end 10 further along y. The cosine needs no sign, being even.
    const float c = std::cos(a.rz), s = std::sin(a.rz * a.direction);
    x = a.x + a.ox + c * da - s * db;
    y = a.y + a.oy + s * da + c * db;
}

} // namespace Tarn
