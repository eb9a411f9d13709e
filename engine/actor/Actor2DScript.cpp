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
    if (!ScriptArgs::CountIs(v, 3)) return ScriptArgs::WrongCount(v);
    Actor2D* self = InstanceOf<Actor2D>(v, 1);
    float ox = 0, oy = 0;
    if (!self || !ArgFloat(v, 3, ox) || !ArgFloat(v, 4, oy))
        return sq_throwerror(v, "Invalid arguments.");
    self->SetParent(InstanceOf<Actor2D>(v, 2), ox, oy);
    return 0;
}

SQInteger ConnectActorSlot(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 2)) return ScriptArgs::WrongCount(v);
    Actor2D* self = InstanceOf<Actor2D>(v, 1);
    SQInteger order = 0;
    if (!self || !ScriptArgs::ArgNumber(v, 3, order)) return sq_throwerror(v, "Invalid arguments.");
    self->ConnectRenderSlot(Renderer::CommandSlot::Get(v, 2), int(order));
    return 0;
}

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
    self.SetPriority(Int(v, 2));
    return 0;
}

// Group natives.
SQInteger SetWorld(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 1)) return ScriptArgs::WrongCount(v);
    Actor2DGroup* self = InstanceOf<Actor2DGroup>(v, 1);
    if (!self) return sq_throwerror(v, "Invalid arguments.");
    std::shared_ptr<World2D> world;
    if (World2D* w = InstanceOf<World2D>(v, 2)) world = w->weak_from_this().lock();
    self->SetWorld(std::move(world));
    return 0;
}

SQInteger SetCamera(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 1)) return ScriptArgs::WrongCount(v);
    Actor2DGroup* self = InstanceOf<Actor2DGroup>(v, 1);
    if (!self) return sq_throwerror(v, "Invalid arguments.");
    std::shared_ptr<Camera2D> camera;
    if (Camera2D* c = Camera2D::Get(v, 2)) camera = c->weak_from_this().lock();
    self->SetCamera(std::move(camera));
    return 0;
}

SQInteger ContactTest(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 3)) return ScriptArgs::WrongCount(v);
    Actor2DGroup* self = InstanceOf<Actor2DGroup>(v, 1);
    SQInteger a = 0, b = 0;
    if (!self || !ScriptArgs::ArgNumber(v, 2, a) || !ScriptArgs::ArgNumber(v, 3, b))
        return sq_throwerror(v, "Invalid arguments.");
    self->ContactTest(std::int32_t(a), std::int32_t(b), v, 4);
    return 0;
}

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
    const SQInteger result = ActorAllocator::ConstructNoArgs(v);
    if (SQ_FAILED(result)) return result;
    if (Actor2D* a = InstanceOf<Actor2D>(v, 1)) a->SetInstance(v, ScriptArgs::ArgObject(v, 1));
    return result;
}

// Processing group natives: arguments of the wrong kind make a call that does nothing.
SQInteger ProcAdd(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 1)) return ScriptArgs::WrongCount(v);
    Actor2DProcGroup* self = InstanceOf<Actor2DProcGroup>(v, 1);
    Actor2D* actor = InstanceOf<Actor2D>(v, 2);
    if (self && actor) self->Add(actor->weak_from_this().lock());
    return 0;
}

SQInteger ProcForeach(HSQUIRRELVM v) {
    Actor2DProcGroup* self = InstanceOf<Actor2DProcGroup>(v, 1);
    const SQInteger top = sq_gettop(v);
    if (!self || top < 2) return 0;
    const SQObjectType t = sq_gettype(v, 2);
    if (t != OT_CLOSURE && t != OT_NATIVECLOSURE) return 0;
    // The group may go while its walk runs (a closure dropping the last reference).
    const std::shared_ptr<Actor2DProcGroup> keep = self->weak_from_this().lock();
    self->Foreach(v, 2, top - 2);
    return 0;
}

SQInteger ProcMove(HSQUIRRELVM v) {
    Actor2DProcGroup* self = InstanceOf<Actor2DProcGroup>(v, 1);
    float dx = 0, dy = 0;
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

void RegisterActor2DProcGroup(Sqrat::TableBase& table) {
    Sqrat::Class<Actor2DProcGroup, ProcGroupAllocator> c(table.GetVM(), "Actor2DProcGroup");
    c.SquirrelFunc("constructor", &ProcGroupAllocator::ConstructNoArgs)
        .GlobalFunc("Clear", &ProcClear)
        .SquirrelFunc("Add", &ProcAdd)
        .SquirrelFunc("Foreach", &ProcForeach)
        .SquirrelFunc("Move", &ProcMove);
    table.Bind("Actor2DProcGroup", c);
}

void RegisterActor2D(Sqrat::TableBase& table) {
    Sqrat::Class<Actor2D, ActorAllocator> c(table.GetVM(), "Actor2D");
    c.SquirrelFunc("constructor", &ConstructActor)
        .GlobalFunc("Update", &UpdateActor)
        .GlobalFunc("Release", &ReleaseActor)
        .SquirrelFunc("SetPriority", &SetPriority)
        .SquirrelFunc("Warp", &Warp)
        .SquirrelFunc("SetParent", &SetParent)
        .SquirrelFunc("ConnectRenderSlot", &ConnectActorSlot)
        .Var("x", &Actor2D::x)
        .Var("y", &Actor2D::y)
        .Var("z", &Actor2D::z)
        .Var("vx", &Actor2D::vx)
        .Var("vy", &Actor2D::vy)
        .Var("ox", &Actor2D::ox)
        .Var("oy", &Actor2D::oy)
        .Var("sx", &Actor2D::sx)
        .Var("sy", &Actor2D::sy)
        .Var("rx", &Actor2D::rx)
        .Var("ry", &Actor2D::ry)
        .Var("rz", &Actor2D::rz)
        .Var("direction", &Actor2D::direction)
        .Var("left", &Actor2D::left)
        .Var("top", &Actor2D::top)
        .Var("right", &Actor2D::right)
        .Var("bottom", &Actor2D::bottom)
        .Var("priority", &Actor2D::priority)
        .Var("group", &Actor2D::group)
        .Var("isActive", &Actor2D::isActive)
        .Var("isVisible", &Actor2D::isVisible)
        .Var("hitLeft", &Actor2D::hitLeft)
        .Var("hitTop", &Actor2D::hitTop)
        .Var("hitRight", &Actor2D::hitRight)
        .Var("hitBottom", &Actor2D::hitBottom)
        .Var("collisionGroup", &Actor2D::collisionGroup)
        .Var("collisionMask", &Actor2D::collisionMask)
        .Var("callbackGroup", &Actor2D::callbackGroup)
        .Var("callbackMask", &Actor2D::callbackMask);
    // A plain member, so the factory can set it on each instance.
    Sqrat::detail::NewSlot(table.GetVM(), c.GetObject(), "anime", false,
                           [&] { sq_pushnull(table.GetVM()); });
    for (const ScriptArgs::NativeEntry& method : Actor2DMethodNatives())
        c.SquirrelFunc(method.name, method.function);
    for (const ScriptArgs::NativeEntry& function : Actor2DClassNatives())
        c.SquirrelStaticFunc(function.name, function.function);
    AddActor2DProperties(table.GetVM());
    table.Bind("Actor2D", c);
}

void RegisterActor2DGroup(Sqrat::TableBase& table) {
    Sqrat::Class<Actor2DGroup, GroupAllocator> c(table.GetVM(), "Actor2DGroup");
    c.SquirrelFunc("constructor", &GroupAllocator::ConstructNoArgs)
        .GlobalFunc("Update", &UpdateGroup)
        .GlobalFunc("Refresh", &Refresh)
        .GlobalFunc("GetSize", &GetSize)
        .GlobalFunc("Clear", &Clear)
        .GlobalFunc("ClearAll", &ClearAll)
        .GlobalFunc("CacheContactTest", &CacheContactTest)
        .SquirrelFunc("ContactTest", &ContactTest)
        .SquirrelFunc("SetWorld", &SetWorld)
        .SquirrelFunc("SetCamera", &SetCamera)
        .GlobalFunc("SetUpdateType", &SetUpdateType)
        .GlobalFunc("SetUpdateMask", &SetUpdateMask)
        .SquirrelFunc("SetMoveCallbackFunction",
                      &SetClosure<&Actor2DGroup::SetMoveCallbackFunction>)
        .SquirrelFunc("SetOnHitActorCallbackFunction",
                      &SetClosure<&Actor2DGroup::SetOnHitActorCallbackFunction>)
        .SquirrelFunc("SetOnHitCollisionCallbackFunction",
                      &SetClosure<&Actor2DGroup::SetOnHitCollisionCallbackFunction>)
        .GlobalFunc("Move", &MoveGroup)
        .GlobalFunc("LoopVertical", &LoopVertical);
    table.Bind("Actor2DGroup", c);
}

std::shared_ptr<Actor2D> MakeActor2D(HSQUIRRELVM vm) {
    std::shared_ptr<Actor2D> actor;
    try {
        actor = ActorAllocator::Make(vm);
        Sqrat::ClassType<Actor2D>::PushCopy(vm, *actor);
    } catch (const Sqrat::Exception&) {
        return nullptr;
    }
    HSQOBJECT handle;
    sq_getstackobj(vm, -1, &handle);
    actor->SetInstance(vm, handle);
    return actor;
}

std::shared_ptr<AnimationControllerBase> MakeActorController(Actor2D& actor,
                                                             std::shared_ptr<AnimationSet2D> set) {
    // Made as script-side objects are, so they reach the System only while it serves scripts.
    void* owner = static_cast<void*>(&actor);
    HSQUIRRELVM vm = actor.GetVM();
    if (set)
        return Sqrat::SharedPoolAllocator<AnimationController2D>::Make(vm, owner, std::move(set));
    return std::make_shared<AnimationControllerNull>(vm, owner);
}

std::shared_ptr<Actor2D> CreateActor2D(HSQUIRRELVM vm, Actor2DGroup* target,
                                       std::shared_ptr<AnimationSet2D> set, float x, float y,
                                       float direction, const HSQOBJECT& initialiser,
                                       const HSQOBJECT& argument) {
    std::shared_ptr<Actor2D> actor = MakeActor2D(vm);
    if (!actor) return nullptr;
    if (target) target->Add(actor);
    actor->controller = MakeActorController(*actor, std::move(set));
    actor->Setup(x, y, direction, initialiser, argument);
    return actor;
}

} // namespace Tarn
