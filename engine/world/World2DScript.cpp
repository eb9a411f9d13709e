/*
 * Exposes the collision world to Squirrel scripts as a pooled class. An instance starts unbuilt,
 * so a script calls Init before a step or a ray test can do anything. Init, Release and Clear bind
 * straight to the C++ methods, while the raw functions read the Squirrel stack themselves: the
 * instance sits at index 1 and the arguments follow from index 2. Nothing is kept here between
 * calls; all state lives in the World2D.
 */
#include "engine/world/World2DScript.h"

#include "engine/script/ScriptArgs.h"
#include "engine/script/SqVector3.h"
#include "engine/world/World2D.h"
#include "sqrat/SharedPoolAllocator.h"
#include "sqrat/sqrat.h"

namespace Tarn {

namespace {

using Allocator = Sqrat::SharedPoolAllocator<World2D>;

// Ends a Sqrat exception here as null, so that it does not travel up through the VM that called
// the native function.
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
    // A hit that is not a vector counts as null: the ray is still tested and answered, only the
    // point is dropped.
    SqVector3* hit = VectorArg(v, 2);
    const SqVector3* from = VectorArg(v, 3);
    const SqVector3* to = VectorArg(v, 4);
    SQInteger mask = 0;
    if (!world || !from || !to || !ScriptArgs::ArgNumber(v, 5, mask))
        return sq_throwerror(v, "Invalid arguments.");
    btVector3 point;
    // Only the low 16 bits of mask select groups, so 65537 (0x10001) acts as 1.
    const bool found = world->RayTest(btVector3(from->x, from->y, from->z),
                                      btVector3(to->x, to->y, to->z), int(mask), &point);
    // btVector3's default constructor sets nothing, so point is read only after a hit; on a miss
    // the script's vector keeps its values.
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
    // Returning 0 tells Squirrel there is no result, so the script sees null.
    return ScriptArgs::CountIs(v, 2) ? 0 : ScriptArgs::WrongCount(v);
}
SQInteger RemoveCollisionByMap(HSQUIRRELVM v) {
    return ScriptArgs::CountIs(v, 1) ? 0 : ScriptArgs::WrongCount(v);
}

// Drops the bool of World2D::Update, so this call does not tell a script that the world is
// unbuilt.
void Update(World2D* world) {
    world->Update();
}

} // namespace

void RegisterWorld2D(Sqrat::TableBase& table) {
    Sqrat::Class<World2D, Allocator> c(table.GetVM(), "World2D");
    c.Doc("the collision world actors and tile maps share: boxes tested against each other, no "
          "physics");
    c.SquirrelFunc("constructor", &Allocator::ConstructNoArgs,
                   "() makes a world that is not built yet")
        .Func("Init", &World2D::Init,
              "(x0, y0, z0, x1, y1, z1) builds the world over that rectangle (widened by 1000 each "
              "side)")
        .Func("Release", &World2D::Release, "takes every object out and tears the world down")
        .Func("Clear", &World2D::Clear, "does nothing: the objects belong to their owners")
        .GlobalFunc("Update", &Update, "one collision step: refreshes boxes and contacts")
        .SquirrelFunc("CreateCollisionByMap", &CreateCollisionByMap,
                      "(map, group) does nothing: tile maps add their own boxes")
        .SquirrelFunc("RemoveCollisionByMap", &RemoveCollisionByMap, "(map) does nothing")
        .SquirrelFunc(
            "RayTest", &RayTest,
            "(hit, from, to, mask) -> bool: whether the ray between the Vector3s meets a box whose "
            "group meets mask; the point goes to the Vector3 hit (may be null). An actor's boxes "
            "are here only when it was made after its group's SetWorld, and their group is its "
            "callbackGroup, 0 until set, which no mask meets");
    table.Bind("World2D", c);
}

} // namespace Tarn
