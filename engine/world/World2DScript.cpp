#include "engine/world/World2DScript.h"

#include "engine/script/ScriptArgs.h"
#include "engine/script/SqVector3.h"
#include "engine/world/World2D.h"
#include "sqrat/SharedPoolAllocator.h"
#include "sqrat/sqrat.h"

namespace Tarn {

namespace {

using Allocator = Sqrat::SharedPoolAllocator<World2D>;

World2D* SelfOf(HSQUIRRELVM v) {
    try {
        return Sqrat::ClassType<World2D>::Get(v, 1, false);
    } catch (const Sqrat::Exception&) {
        return nullptr;
    }
}

// A Vector3 argument, or null when the value is anything else.
SqVector3* VectorArg(HSQUIRRELVM v, SQInteger idx) {
    if (sq_gettype(v, idx) != OT_INSTANCE) return nullptr;
    try {
        return Sqrat::ClassType<SqVector3>::Get(v, idx, false);
    } catch (const Sqrat::Exception&) {
        return nullptr;
    }
}

// RayTest(hit, from, to, mask): hit may be null; from and to must be vectors.
SQInteger RayTest(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 4)) return ScriptArgs::WrongCount(v);
    World2D* world = SelfOf(v);
    SqVector3* hit = VectorArg(v, 2);
    const SqVector3* from = VectorArg(v, 3);
    const SqVector3* to = VectorArg(v, 4);
    SQInteger mask = 0;
    if (!world || !from || !to || !ScriptArgs::ArgNumber(v, 5, mask))
        return sq_throwerror(v, "Invalid arguments.");
    btVector3 point;
    const bool found = world->RayTest(btVector3(from->x, from->y, from->z),
                                      btVector3(to->x, to->y, to->z), int(mask), &point);
    if (found && hit) {
        hit->x = point.x();
        hit->y = point.y();
        hit->z = point.z();
    }
    return ScriptArgs::PushBool(v, found);
}

// CreateCollisionByMap(map, group) and RemoveCollisionByMap(map): tile maps enter their own
// boxes, so these only keep old scripts running.
SQInteger CreateCollisionByMap(HSQUIRRELVM v) {
    return ScriptArgs::CountIs(v, 2) ? 0 : ScriptArgs::WrongCount(v);
}
SQInteger RemoveCollisionByMap(HSQUIRRELVM v) {
    return ScriptArgs::CountIs(v, 1) ? 0 : ScriptArgs::WrongCount(v);
}

void Update(World2D* world) {
    world->Update();
}

} // namespace

void RegisterWorld2D(Sqrat::TableBase& table) {
    Sqrat::Class<World2D, Allocator> c(table.GetVM(), "World2D");
    c.SquirrelFunc("constructor", &Allocator::ConstructNoArgs)
        .Func("Init", &World2D::Init)
        .Func("Release", &World2D::Release)
        .Func("Clear", &World2D::Clear)
        .GlobalFunc("Update", &Update)
        .SquirrelFunc("CreateCollisionByMap", &CreateCollisionByMap)
        .SquirrelFunc("RemoveCollisionByMap", &RemoveCollisionByMap)
        .SquirrelFunc("RayTest", &RayTest);
    table.Bind("World2D", c);
}

} // namespace Tarn
