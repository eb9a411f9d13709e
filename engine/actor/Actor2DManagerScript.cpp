// The script class Actor2DManager.
#include "engine/actor/Actor2D.h"
#include "engine/actor/Actor2DGroup.h"
#include "engine/actor/Actor2DManager.h"
#include "engine/actor/Actor2DScript.h"
#include "engine/actor/ActorScriptArgs.h"
#include "engine/anim/Animation2DProperty.h"
#include "engine/anim/AnimationController2D.h"
#include "engine/anim/AnimationSet2D.h"
#include "sqrat/SharedPoolAllocator.h"
#include "sqrat/sqrat.h"

#include <string>

namespace Tarn {

namespace {

using namespace ActorArgs;
using ManagerAllocator = Sqrat::SharedPoolAllocator<Actor2DManager>;

// Init(group): anything but an Actor2DGroup instance empties the target.
SQInteger Init(HSQUIRRELVM v) {
    // CheckCount counts script arguments without the receiver. Squirrel keeps the receiver at
    // stack index 1, so with a count of 1 the argument is read at index 2; the natives below use
    // the same offset.
    CheckCount(v, 1);
    Actor2DManager& m = Self<Actor2DManager>(v);
    Actor2DGroup* g = InstanceOf<Actor2DGroup>(v, 2);
    // weak_from_this().lock() yields an empty pointer when no shared_ptr owns the group, where
    // shared_from_this() would throw. The manager's Init is called in both cases.
    m.Init(g ? g->weak_from_this().lock() : nullptr);
    return 0;
}

SQInteger LoadAnimationData(HSQUIRRELVM v) {
    CheckCount(v, 2);
    Actor2DManager& m = Self<Actor2DManager>(v);
    const std::string path = ScriptArgs::ArgText(v, 2);
    std::string option;
    // ArgString's answer is kept apart from the text, so an option that is not a string reaches
    // the loader as a null pointer, while an empty string reaches it as an empty string. Both
    // buffers are locals that last until the load returns.
    const bool hasOption = ScriptArgs::ArgString(v, 3, option);
    return ScriptArgs::PushBool(v, m.LoadAnimationData(path.c_str(),
                                                       hasOption ? option.c_str() : nullptr));
}

SQInteger CreateAnimationData(HSQUIRRELVM v) {
    CheckCount(v, 1);
    Actor2DManager& m = Self<Actor2DManager>(v);
    const Animation2DProperty& property = *Sqrat::ClassType<Animation2DProperty>::Get(v, 2, false);
    return ScriptArgs::PushBool(v, m.CreateAnimationData(property));
}

SQInteger LoadMotionData(HSQUIRRELVM v) {
    // The path is counted but not read and the manager is not touched, so a script that tests the
    // result carries on.
    CheckCount(v, 1);
    return ScriptArgs::PushBool(v, true);
}

// LoadMesh(id, name) and LoadBMBinary(id, name): a name that is not a string loads nothing.
template <bool (Actor2DManager::*Load)(std::int32_t, const std::string&)>
SQInteger LoadNamed(HSQUIRRELVM v) {
    CheckCount(v, 2);
    Actor2DManager& m = Self<Actor2DManager>(v);
    const std::int32_t id = Int(v, 2);
    std::string name;
    // The order around && matters: ArgString fills name before the loader reads it, and when it
    // fails the loader is not called and false is pushed.
    return ScriptArgs::PushBool(v, ScriptArgs::ArgString(v, 3, name) && (m.*Load)(id, name));
}

// The kind is fixed when the native is registered, so one body serves seven script names.
// CreateActor2DTrim and CreateActor2DDynamic both use KindDynamic and behave alike.
template <std::int32_t Kind> SQInteger CreateActor(HSQUIRRELVM v) {
    CheckCount(v, 5);
    Actor2DManager& m = Self<Actor2DManager>(v);
    const float x = Float(v, 2), y = Float(v, 3), direction = Float(v, 4);
    // On success CreateActor has left the new instance on the stack, so only failure pushes here;
    // either way one value is on top for the return of 1. A change to what CreateActor pushes has
    // to be matched here and in CreateThroughManager. The script stack holds the initialiser and
    // the argument during the call.
    if (!m.CreateActor(v, Kind, x, y, direction, ScriptArgs::ArgObject(v, 5),
                       ScriptArgs::ArgObject(v, 6)))
        sq_pushnull(v);
    return 1;
}

// The instance shares ownership of the controller, so it outlives a reload of the list.
SQInteger PushController(HSQUIRRELVM v, const std::shared_ptr<AnimationController2D>& c) {
    // An empty pointer has to become script null before it is dereferenced below.
    // GetGlobalAnimation relies on this for an index that has no animation.
    if (!c) {
        sq_pushnull(v);
        return 1;
    }
    Sqrat::ClassType<AnimationController2D>::PushCopy(v, *c);
    return 1;
}

SQInteger CreateAnimationController2D(HSQUIRRELVM v) {
    CheckCount(v, 0);
    Actor2DManager& m = Self<Actor2DManager>(v);
    // The temporary shared pointer lasts until the whole expression ends, long enough for
    // PushController to give the script instance its share.
    return PushController(
        v, Sqrat::SharedPoolAllocator<AnimationController2D>::Make(v, nullptr, m.set2D));
}

SQInteger GetGlobalAnimation(HSQUIRRELVM v) {
    CheckCount(v, 1);
    Actor2DManager& m = Self<Actor2DManager>(v);
    return PushController(v, m.GetGlobalAnimation(Int(v, 2)));
}

// A free function with the manager as its first parameter, since GlobalFunc passes the script
// receiver there. Unlike the natives above it does no stack handling of its own.
void Update(Actor2DManager* m) {
    m->Update();
}

using M = Actor2DManager;

} // namespace

// Declares the class with its allocator, chains the members on, then binds it to the table.
// Entries added with SquirrelFunc read the script stack themselves, while Update goes through
// GlobalFunc. The text beside an entry describes its native, so the two have to change together.
void RegisterActor2DManager(Sqrat::TableBase& table) {
    // The shared-pool allocator puts managers under shared ownership. Actors depend on that,
    // because they hold their manager weakly and lock it when a script creates another actor
    // through them.
    Sqrat::Class<Actor2DManager, ManagerAllocator> c(table.GetVM(), "Actor2DManager");
    c.Doc("makes actors and their animation controllers from the animation data it loads, adding "
          "each to its group");
    c.SquirrelFunc("constructor", &ManagerAllocator::ConstructNoArgs,
                   "() makes a manager with no group and no data")
        .SquirrelFunc("Init", &Init,
                      "(group) the Actor2DGroup new actors join (anything else: none)")
        .GlobalFunc("Update", &Update, "advances the global animations, once an update")
        .SquirrelFunc("LoadAnimationData", &LoadAnimationData,
                      "(path, option) -> bool: loads an animation file (written by animdata) from "
                      "the packages; option may be null")
        .SquirrelFunc("CreateAnimationData", &CreateAnimationData,
                      "(property) -> bool: makes the 2D animation data from an Animation2DProperty")
        .SquirrelFunc("LoadMotionData", &LoadMotionData,
                      "(path) -> bool: does nothing; always true")
        .SquirrelFunc("LoadMesh", &LoadNamed<&Actor2DManager::LoadMesh>,
                      "(id, path) -> bool: loads a mesh as the 3D take id")
        .SquirrelFunc(
            "LoadBMBinary", &LoadNamed<&Actor2DManager::LoadBMBinary>,
            "(id, path) -> bool: loads an effect binary under id. A particle texture it names "
            "that cannot be loaded (no NAME.dds, .png or .bmp in the folder texture beside the "
            "effect's folder, not a picture, larger than 8192 by 8192) is said on stderr once, "
            "with the effect's file, the texture's name and why; its particles then draw plain "
            "squares in their colour, as particles without a texture do")
        .SquirrelFunc("CreateActor2D", &CreateActor<M::Kind2D>,
                      "(x, y, direction, initialiser, argument) -> Actor2D: a new actor in the "
                      "group, with a controller of the manager's 2D animation data; "
                      "initialiser(argument) runs with the actor as this (null: none). It shows "
                      "nothing until SetMotion plays a motion of that data: with no animation "
                      "loaded it is an actor that draws nothing. Null only when no instance can "
                      "be made (out of memory)")
        .SquirrelFunc("CreateActor2DTrail", &CreateActor<M::KindTrail>,
                      "(x, y, direction, initialiser, argument) -> Actor2D: as CreateActor2D, "
                      "drawn as a trail of its past frames")
        .SquirrelFunc("CreateActor2DStencil", &CreateActor<M::KindStencil>,
                      "(x, y, direction, initialiser, argument) -> Actor2D: as CreateActor2D, "
                      "drawn through the stencil buffer")
        .SquirrelFunc("CreateActor2DTrim", &CreateActor<M::KindDynamic>,
                      "(x, y, direction, initialiser, argument) -> Actor2D: as "
                      "CreateActor2DDynamic")
        .SquirrelFunc("CreateActor2DDynamic", &CreateActor<M::KindDynamic>,
                      "(x, y, direction, initialiser, argument) -> Actor2D: as CreateActor2D, "
                      "with a controller whose layers scripts can change (its anime member)")
        .SquirrelFunc("CreateActor3D", &CreateActor<M::Kind3D>,
                      "(x, y, direction, initialiser, argument) -> Actor2D: as CreateActor2D, "
                      "showing a 3D model of the manager's meshes (LoadMesh) once SetMotion "
                      "plays one")
        .SquirrelFunc("CreateActorBM", &CreateActor<M::KindBM>,
                      "(x, y, direction, initialiser, argument) -> Actor2D: a new actor in the "
                      "group, whose controller plays a particle effect of the manager's "
                      "(LoadBMBinary); initialiser(argument) runs with the actor as this (null: "
                      "none). It plays nothing until SetMotion(id, 0) names an effect the "
                      "manager loaded, in the initialiser or later. Null only when no instance "
                      "can be made (out of memory)")
        .SquirrelFunc(
            "CreateAnimationController2D", &CreateAnimationController2D,
            "() -> AnimationController2D: a controller over the manager's 2D data, of no actor")
        .SquirrelFunc("GetGlobalAnimation", &GetGlobalAnimation,
                      "(index) -> AnimationController2D: the global animation of mask-source entry "
                      "index; null when there is none");
    // Binding comes last, once the class is filled; the string is the name scripts find it by in
    // the table.
    table.Bind("Actor2DManager", c);
}

} // namespace Tarn
