/*
 * Exposes actors, actor groups and processing groups to Squirrel, and builds actors for native
 * callers. Natives unpack the VM stack, where index 1 is `this` and arguments start at 2, then
 * forward to the C++ object; the register functions attach them to a class and bind it into a
 * table. Native creation makes the actor, pushes its script instance, joins the group, attaches a
 * controller and runs Setup last. A pushed instance stays on the stack for the caller to pop.
 */
#include "engine/actor/Actor2DScript.h"

#include "engine/actor/Actor2D.h"
#include "engine/actor/Actor2DGroup.h"
#include "engine/actor/Actor2DMembers.h"
#include "engine/actor/Actor2DProcGroup.h"
#include "engine/actor/ActorScriptArgs.h"
#include "engine/anim/AnimationController2D.h"
#include "engine/anim/AnimationControllerNull.h"
#include "engine/anim/AnimationSet2D.h"
#include "engine/render/Camera2D.h"
#include "engine/render/CommandSlot.h"
#include "engine/script/ScriptArgs.h"
#include "engine/world/World2D.h"
#include "sqrat/SharedPoolAllocator.h"
#include "sqrat/sqrat.h"

namespace Tarn {

namespace {

using namespace ActorArgs;
using ActorAllocator = Sqrat::SharedPoolAllocator<Actor2D>;
using GroupAllocator = Sqrat::SharedPoolAllocator<Actor2DGroup>;
using ProcGroupAllocator = Sqrat::SharedPoolAllocator<Actor2DProcGroup>;

// Warp(x, y) or Warp(x, y, z).
SQInteger Warp(HSQUIRRELVM v) {
    // The stack top counts `this`, so it is one more than the argument count: Warp(1, 2, 3) has a
    // top of 4, giving args 3 and z at index 4.
    const SQInteger args = sq_gettop(v) - 1;
    if (args != 2 && args != 3) return ScriptArgs::WrongCount(v);
    Actor2D& self = Self<Actor2D>(v);
    const float x = Float(v, 2), y = Float(v, 3);
    if (args == 3)
        self.Warp(x, y, Float(v, 4));
    else
        self.Warp(x, y);
    return 0;
}

// SetParent(parent, offsetX, offsetY): anything but an actor detaches.
SQInteger SetParent(HSQUIRRELVM v) {
    // Both offsets are required even to detach, so a script writes SetParent(null, 0, 0);
    // SetParent(null) alone fails the count.
    if (!ScriptArgs::CountIs(v, 3)) return ScriptArgs::WrongCount(v);
    Actor2D* self = InstanceOf<Actor2D>(v, 1);
    float ox = 0, oy = 0;
    // The offsets are read before the actor is touched, so a bad one leaves the current parent as
    // it was.
    if (!self || !ArgFloat(v, 3, ox) || !ArgFloat(v, 4, oy))
        return sq_throwerror(v, "Invalid arguments.");
    self->SetParent(InstanceOf<Actor2D>(v, 2), ox, oy);
    return 0;
}

// Takes the slot from index 2 and the order from index 3. The order is read first, so a bad one
// raises the script error before the slot is looked up or anything is connected.
SQInteger ConnectActorSlot(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 2)) return ScriptArgs::WrongCount(v);
    Actor2D* self = InstanceOf<Actor2D>(v, 1);
    SQInteger order = 0;
    if (!self || !ScriptArgs::ArgNumber(v, 3, order)) return sq_throwerror(v, "Invalid arguments.");
    self->ConnectRenderSlot(Renderer::CommandSlot::Get(v, 2), int(order));
    return 0;
}

// This wrapper and the similar ones below take the object as their first parameter, the shape
// Sqrat's GlobalFunc needs to bind a free function as a method: the script's `this` becomes a.
// Sqrat converts the arguments, so there is no stack handling here.
void UpdateActor(Actor2D* a) {
    a->Update();
}
void ReleaseActor(Actor2D* a) {
    a->Release();
}
// SetPriority(priority): the int reading of the class's other methods (a bool or a float too).
SQInteger SetPriority(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 1)) return ScriptArgs::WrongCount(v);
    Actor2D& self = Self<Actor2D>(v);
    // The order has to change through the setter; writing the bound priority variable directly
    // would bypass it.
    self.SetPriority(Int(v, 2));
    return 0;
}

// Group natives.
SQInteger SetWorld(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 1)) return ScriptArgs::WrongCount(v);
    Actor2DGroup* self = InstanceOf<Actor2DGroup>(v, 1);
    if (!self) return sq_throwerror(v, "Invalid arguments.");
    // Stays empty unless the argument is a World2D, so SetWorld(null) hands the group an empty
    // world.
    std::shared_ptr<World2D> world;
    // The stack gives only a raw pointer, while the group takes a shared one.
    // weak_from_this().lock() recovers it, and gives null for an object no shared pointer owns,
    // where shared_from_this() would throw into the VM.
    if (World2D* w = InstanceOf<World2D>(v, 2)) world = w->weak_from_this().lock();
    self->SetWorld(std::move(world));
    return 0;
}

SQInteger SetCamera(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 1)) return ScriptArgs::WrongCount(v);
    Actor2DGroup* self = InstanceOf<Actor2DGroup>(v, 1);
    if (!self) return sq_throwerror(v, "Invalid arguments.");
    std::shared_ptr<Camera2D> camera;
    // Recovers the shared pointer as SetWorld does, but Camera2D::Get decides what counts as a
    // camera.
    if (Camera2D* c = Camera2D::Get(v, 2)) camera = c->weak_from_this().lock();
    self->SetCamera(std::move(camera));
    return 0;
}

// Passes the closure's stack index, 4, instead of the closure itself, so that slot must stay in
// place until the group's test returns. The closure's type is not checked here, and both masks are
// narrowed to 32 bits.
SQInteger ContactTest(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 3)) return ScriptArgs::WrongCount(v);
    Actor2DGroup* self = InstanceOf<Actor2DGroup>(v, 1);
    SQInteger a = 0, b = 0;
    if (!self || !ScriptArgs::ArgNumber(v, 2, a) || !ScriptArgs::ArgNumber(v, 3, b))
        return sq_throwerror(v, "Invalid arguments.");
    self->ContactTest(std::int32_t(a), std::int32_t(b), v, 4);
    return 0;
}

// The native is registered as a bare function pointer, with no room for a bound setter, so the
// setter is a template argument and each one gets a function of its own. It receives index 2,
// where the script's function sits, unchecked.
template <void (Actor2DGroup::*Setter)(HSQUIRRELVM, SQInteger)>
SQInteger SetClosure(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 1)) return ScriptArgs::WrongCount(v);
    Actor2DGroup* self = InstanceOf<Actor2DGroup>(v, 1);
    if (!self) return sq_throwerror(v, "Invalid arguments.");
    (self->*Setter)(v, 2);
    return 0;
}

void UpdateGroup(Actor2DGroup* g) {
    g->Update();
}
void Refresh(Actor2DGroup* g) {
    g->Refresh();
}
SQInteger GetSize(Actor2DGroup* g) {
    return SQInteger(g->GetSize());
}
void Clear(Actor2DGroup* g, std::int32_t mask) {
    g->Clear(mask);
}
void ClearAll(Actor2DGroup* g) {
    g->ClearAll();
}
void CacheContactTest(Actor2DGroup* g) {
    g->CacheContactTest();
}
void SetUpdateType(Actor2DGroup* g, std::int32_t type) {
    g->SetUpdateType(type);
}
void SetUpdateMask(Actor2DGroup* g, std::int32_t mask) {
    g->SetUpdateMask(mask);
}
void MoveGroup(Actor2DGroup* g, float dx, float dy) {
    g->Move(dx, dy);
}
void LoopVertical(Actor2DGroup* g, float height) {
    g->LoopVertical(height);
}

// The class's own constructor: a bare actor that knows its instance, so walks and callbacks can
// use it as `this`.
SQInteger ConstructActor(HSQUIRRELVM v) {
    // The allocator has to run first: it attaches the new actor to the instance at index 1, and
    // until then InstanceOf has nothing to find.
    const SQInteger result = ActorAllocator::ConstructNoArgs(v);
    if (SQ_FAILED(result)) return result;
    if (Actor2D* a = InstanceOf<Actor2D>(v, 1)) a->SetInstance(v, ScriptArgs::ArgObject(v, 1));
    return result;
}

// Processing group natives: arguments of the wrong kind make a call that does nothing.
SQInteger ProcAdd(HSQUIRRELVM v) {
    // A wrong count still raises an error; only a wrong kind of value is ignored.
    if (!ScriptArgs::CountIs(v, 1)) return ScriptArgs::WrongCount(v);
    Actor2DProcGroup* self = InstanceOf<Actor2DProcGroup>(v, 1);
    Actor2D* actor = InstanceOf<Actor2D>(v, 2);
    // Add ignores null, so an actor with no shared owner is skipped quietly too. The group keeps a
    // weak entry, so something else must hold the actor for it to be visited.
    if (self && actor) self->Add(actor->weak_from_this().lock());
    return 0;
}

// Takes any number of values after the function, so there is no fixed count to check. Foreach(f,
// a, b) has a top of 4: f is at 2, extras is 4 - 2 = 2, and the group reads a and b from indices 3
// and 4.
SQInteger ProcForeach(HSQUIRRELVM v) {
    Actor2DProcGroup* self = InstanceOf<Actor2DProcGroup>(v, 1);
    const SQInteger top = sq_gettop(v);
    if (!self || top < 2) return 0;
    const SQObjectType t = sq_gettype(v, 2);
    // Only script and native closures pass; an instance with a _call metamethod is ignored.
    if (t != OT_CLOSURE && t != OT_NATIVECLOSURE) return 0;
    // The group may go while its walk runs (a closure dropping the last reference).
    const std::shared_ptr<Actor2DProcGroup> keep = self->weak_from_this().lock();
    self->Foreach(v, 2, top - 2);
    return 0;
}

SQInteger ProcMove(HSQUIRRELVM v) {
    Actor2DProcGroup* self = InstanceOf<Actor2DProcGroup>(v, 1);
    float dx = 0, dy = 0;
    // Checks the stack depth before the type, because an index past the top must not be queried.
    // Only integers and floats pass, so a bool or a numeric string makes the whole call do
    // nothing. Further arguments are ignored: Move(1, 2, 3) acts as Move(1, 2).
    auto number = [v](SQInteger idx) {
        return sq_gettop(v) >= idx &&
               (sq_gettype(v, idx) == OT_INTEGER || sq_gettype(v, idx) == OT_FLOAT);
    };
    if (!self || !number(2) || !number(3) || !ArgFloat(v, 2, dx) || !ArgFloat(v, 3, dy)) return 0;
    self->Move(dx, dy);
    return 0;
}

void ProcClear(Actor2DProcGroup* g) {
    g->Clear();
}

} // namespace

// GlobalFunc takes the wrappers whose first parameter is the object, SquirrelFunc the natives that
// read the stack themselves; the other register functions here follow the same split. Bind comes
// last, so the table receives a finished class.
void RegisterActor2DProcGroup(Sqrat::TableBase& table) {
    Sqrat::Class<Actor2DProcGroup, ProcGroupAllocator> c(table.GetVM(), "Actor2DProcGroup");
    c.Doc("a list of actors to walk or move together")
        .SquirrelFunc("constructor", &ProcGroupAllocator::ConstructNoArgs, "() makes an empty list")
        .GlobalFunc("Clear", &ProcClear, "empties the list")
        .SquirrelFunc("Add", &ProcAdd, "(actor) adds the actor (anything else is ignored)")
        .SquirrelFunc("Foreach", &ProcForeach,
                      "(function, ...) calls function(actor, ...) for each actor, with the actor "
                      "as this")
        .SquirrelFunc("Move", &ProcMove, "(dx, dy) moves every actor by that much");
    table.Bind("Actor2DProcGroup", c);
}

// Squirrel refuses new instance members on a class once an instance of it exists, so the methods
// and the anime slot have to be added before the first actor is made. The constructor is
// ConstructActor rather than the allocator's own, so that script-made actors know their instance
// as those of MakeActor2D do.
void RegisterActor2D(Sqrat::TableBase& table) {
    Sqrat::Class<Actor2D, ActorAllocator> c(table.GetVM(), "Actor2D");
    c.Doc("an animated object of a group: a transform, an animation controller, collision boxes "
          "in the group's world, an update function and tasks; Actor2DManager makes them")
        .SquirrelFunc("constructor", &ConstructActor,
                      "() makes a bare actor with no animation and no group")
        .GlobalFunc("Update", &UpdateActor,
                    "runs its update function, its tasks and its animation for one update")
        .GlobalFunc("Release", &ReleaseActor, "takes it out of its group and world")
        .SquirrelFunc("SetPriority", &SetPriority,
                      "(priority) its draw order among the group's (a number; a bool counts as "
                      "0 or 1)")
        .SquirrelFunc("Warp", &Warp, "(x, y [, z]) moves it there at once, boxes and all")
        .SquirrelFunc("SetParent", &SetParent,
                      "(parent, offsetX, offsetY) follows parent at that offset; anything but an "
                      "actor detaches")
        .SquirrelFunc("ConnectRenderSlot", &ConnectActorSlot,
                      "(slot, order) draws it when that command slot runs, at that place")
        .Var("x", &Actor2D::x, "the position x")
        .Var("y", &Actor2D::y, "the position y")
        .Var("z", &Actor2D::z, "the position z (the draw depth)")
        .Var("vx", &Actor2D::vx, "the velocity x, added to x each update")
        .Var("vy", &Actor2D::vy, "the velocity y, added to y each update")
        .Var("ox", &Actor2D::ox,
             "the pivot offset x: scaling and rotation turn about (x + ox, y + oy)")
        .Var("oy", &Actor2D::oy, "the pivot offset y")
        .Var("sx", &Actor2D::sx, "the scale x")
        .Var("sy", &Actor2D::sy, "the scale y")
        .Var("rx", &Actor2D::rx, "the rotation about x, in radians")
        .Var("ry", &Actor2D::ry, "the rotation about y, in radians")
        .Var("rz", &Actor2D::rz, "the rotation about z, in radians")
        .Var("direction", &Actor2D::direction,
             "the facing: 1 right, -1 left, drawn mirrored, which the render VM's default "
             "culling (SetCulling 2) hides: draw it after SetCulling(0)")
        .Var("left", &Actor2D::left,
             "the left edge of the body box in the world, after the last move")
        .Var("top", &Actor2D::top, "the top edge of the body box")
        .Var("right", &Actor2D::right, "the right edge of the body box")
        .Var("bottom", &Actor2D::bottom, "the bottom edge of the body box")
        .Var("priority", &Actor2D::priority,
             "the draw order among the group's actors (set it with SetPriority)")
        .Var("group", &Actor2D::group,
             "bit flags the group's update and Clear masks select the actor by")
        .Var("isActive", &Actor2D::isActive,
             "false: the group neither updates nor collides the actor")
        .Var("isVisible", &Actor2D::isVisible, "false: the actor is not drawn")
        .Var("hitLeft", &Actor2D::hitLeft, "set when the last move hit a wall on the left")
        .Var("hitTop", &Actor2D::hitTop, "set when the last move hit a wall above")
        .Var("hitRight", &Actor2D::hitRight, "set when the last move hit a wall on the right")
        .Var("hitBottom", &Actor2D::hitBottom, "set when the last move hit a wall below")
        .Var("collisionGroup", &Actor2D::collisionGroup,
             "the collision group bits of the actor's body")
        .Var("collisionMask", &Actor2D::collisionMask,
             "the walls its moves stop at (0: it moves freely)")
        .Var("callbackGroup", &Actor2D::callbackGroup,
             "the group bits of its world boxes, which contact tests and World2D.RayTest look "
             "for; 0 at first, which meets no mask: nothing finds the boxes until it is set. A "
             "change reaches the world at the actor's next move")
        .Var("callbackMask", &Actor2D::callbackMask, "the groups of world boxes its probes report");
    // A plain member, so the factory can set it on each instance.
    Sqrat::detail::NewSlot(table.GetVM(), c.GetObject(), "anime", false,
                           [&] { sq_pushnull(table.GetVM()); });
    // The slot was made by hand and not through c, so its help text is attached by hand as well.
    Sqrat::Describe(c.GetObject(), "anime",
                    "the actor's animation controller, set when it is made");
    // These entries become methods called on an actor; the second list is bound static, to be
    // called on the class itself.
    for (const ScriptArgs::NativeEntry& method : Actor2DMethodNatives())
        c.SquirrelFunc(method.name, method.function, method.text);
    for (const ScriptArgs::NativeEntry& function : Actor2DClassNatives())
        c.SquirrelStaticFunc(function.name, function.function, function.text);
    AddActor2DProperties(table.GetVM());
    table.Bind("Actor2D", c);
}

// The group uses the allocator's constructor directly: unlike an actor, it has no instance handle
// recorded here. The callback setters share SetClosure, so another setter of the same signature
// needs only another instantiation.
void RegisterActor2DGroup(Sqrat::TableBase& table) {
    Sqrat::Class<Actor2DGroup, GroupAllocator> c(table.GetVM(), "Actor2DGroup");
    c.Doc("the actors of a scene: it updates, moves, collides and draws them through its world "
          "and camera")
        .SquirrelFunc("constructor", &GroupAllocator::ConstructNoArgs, "() makes an empty group")
        .GlobalFunc("Update", &UpdateGroup,
                    "one update of the actors the update mask selects: each one's Update, move and "
                    "contact test, by the update type's routine")
        .GlobalFunc("Refresh", &Refresh, "drops the actors that were released")
        .GlobalFunc("GetSize", &GetSize,
                    "the number of actors as of the last Update or Refresh: one made since counts "
                    "from the next")
        .GlobalFunc("Clear", &Clear, "(mask) releases the actors whose group bits meet mask")
        .GlobalFunc("ClearAll", &ClearAll, "releases every actor")
        .GlobalFunc("CacheContactTest", &CacheContactTest,
                    "collects the contacts between the actors' boxes for ContactTest")
        .SquirrelFunc("ContactTest", &ContactTest,
                      "(maskA, maskB, function) calls function(a, b, points) for each collected "
                      "contact of an actor whose callbackGroup meets maskA with one meeting maskB")
        .SquirrelFunc("SetWorld", &SetWorld,
                      "(world) the World2D that actors made from now on collide in (anything "
                      "else: none). An actor made before never joins it: nothing finds its boxes, "
                      "it stops at no wall and reports no hit of its own. An actor's boxes meet "
                      "nothing either while its callbackGroup is 0, as it starts")
        .SquirrelFunc("SetCamera", &SetCamera, "(camera) the Camera2D its actors are drawn with")
        .GlobalFunc("SetUpdateType", &SetUpdateType,
                    "(type) Update's routine: 0 update, move and test each actor in turn; 1 "
                    "update all, then move all; 2 as 1, then test all")
        .GlobalFunc("SetUpdateMask", &SetUpdateMask,
                    "(mask) Update runs only the actors whose group bits meet mask")
        .SquirrelFunc("SetMoveCallbackFunction",
                      &SetClosure<&Actor2DGroup::SetMoveCallbackFunction>,
                      "(function) called in Update between the actors' updates and their moves "
                      "(types 1 and 2), with the tarn table as this")
        .SquirrelFunc("SetOnHitActorCallbackFunction",
                      &SetClosure<&Actor2DGroup::SetOnHitActorCallbackFunction>,
                      "(function) called as function(actor, other, points) when an actor's contact "
                      "test meets another actor's box")
        .SquirrelFunc("SetOnHitCollisionCallbackFunction",
                      &SetClosure<&Actor2DGroup::SetOnHitCollisionCallbackFunction>,
                      "(function) called as function(actor, points) when an actor's contact test "
                      "meets a box of a tile map")
        .GlobalFunc("Move", &MoveGroup, "(dx, dy) moves every actor and the camera by that much")
        .GlobalFunc("LoopVertical", &LoopVertical,
                    "(height) wraps the actors vertically into a band of that height about the "
                    "camera's middle");
    table.Bind("Actor2DGroup", c);
}

std::shared_ptr<Actor2D> MakeActor2D(HSQUIRRELVM vm) {
    // Declared outside the try block so that it outlives it; after an exception the early return
    // drops the reference held here, and callers get null instead of the exception.
    std::shared_ptr<Actor2D> actor;
    try {
        actor = ActorAllocator::Make(vm);
        Sqrat::ClassType<Actor2D>::PushCopy(vm, *actor);
    } catch (const Sqrat::Exception&) {
        return nullptr;
    }
    HSQOBJECT handle;
    // PushCopy has just left the instance on top, so -1 names it. sq_getstackobj adds no
    // reference, so a caller that wants the instance to last must store it before popping it.
    sq_getstackobj(vm, -1, &handle);
    actor->SetInstance(vm, handle);
    return actor;
}

// The actor goes to the controller as an untyped pointer, so code that reads it back must cast to
// exactly Actor2D*. The pointer carries no ownership and does not keep the actor alive.
std::shared_ptr<AnimationControllerBase> MakeActorController(Actor2D& actor,
                                                             std::shared_ptr<AnimationSet2D> set) {
    // Made as script-side objects are, so they reach the System only while it serves scripts.
    void* owner = static_cast<void*>(&actor);
    HSQUIRRELVM vm = actor.GetVM();
    if (set)
        return Sqrat::SharedPoolAllocator<AnimationController2D>::Make(vm, owner, std::move(set));
    // Without a set the actor still gets a controller object, not a null pointer.
    return std::make_shared<AnimationControllerNull>(vm, owner);
}

// The order matters: the controller needs the actor as its owner, and Setup comes last so that
// whatever it does finds the group and controller in place. set is moved into the controller and
// is empty afterwards.
std::shared_ptr<Actor2D> CreateActor2D(HSQUIRRELVM vm, Actor2DGroup* target,
                                       std::shared_ptr<AnimationSet2D> set, float x, float y,
                                       float direction, const HSQOBJECT& initialiser,
                                       const HSQOBJECT& argument) {
    std::shared_ptr<Actor2D> actor = MakeActor2D(vm);
    // Returns before the target is touched, so a failed creation leaves no entry in the group.
    if (!actor) return nullptr;
    if (target) target->Add(actor);
    actor->controller = MakeActorController(*actor, std::move(set));
    actor->Setup(x, y, direction, initialiser, argument);
    return actor;
}

} // namespace Tarn
