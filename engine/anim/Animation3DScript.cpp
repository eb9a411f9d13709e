/*
 * Squirrel bindings for the 3D controller and its animation set. Each native function checks the
 * argument count, takes the object from stack slot 1 and its arguments from slot 2 on, throws a
 * script error when the object or an argument it cannot do without has the wrong type, and
 * otherwise forwards to the C++ object. Names are treated more gently: one that is not a string
 * does not throw. The two Register functions at the end build the script classes from these
 * functions and bind them into the given table.
 */
#include "engine/anim/Animation3DScript.h"

#include "engine/anim/AnimationController2D.h"
#include "engine/anim/AnimationController3D.h"
#include "engine/anim/AnimationScriptSupport.h"
#include "engine/anim/AnimationSet3D.h"
#include "sqrat/SharedPoolAllocator.h"
#include "sqrat/sqrat.h"

#include <string>

namespace Tarn {

namespace {

using Controller = AnimationController3D;
using ControllerAllocator = Sqrat::SharedPoolAllocator<Controller>;
using AnimationScript::InstanceAt;
using AnimationScript::MatrixAt;

// SetAnimationSet(set): anything but an AnimationSet3D instance leaves none.
SQInteger SetAnimationSet(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 1)) return ScriptArgs::WrongCount(v);
    Controller* self = InstanceAt<Controller>(v, 1);
    if (!self) return sq_throwerror(v, "Invalid arguments.");
    self->SetAnimationSet(AnimationScript::SharedAt<AnimationSet3D>(v, 2));
    return 0;
}

// Get*NodeMatrix(name, matrix): a name that is not a string names no node.
template <void (Controller::*Query)(const std::string&, float*) const>
SQInteger NodeMatrix(HSQUIRRELVM v) {
    // The query is a template argument, so both Get*NodeMatrix bindings share this argument
    // handling. The matrix is an output: the query writes through its Data(), and a name that is
    // not a string leaves it as the script passed it.
    if (!ScriptArgs::CountIs(v, 2)) return ScriptArgs::WrongCount(v);
    Controller* self = InstanceAt<Controller>(v, 1);
    SqMatrix* matrix = InstanceAt<SqMatrix>(v, 3);
    if (!self || !matrix) return sq_throwerror(v, "Invalid arguments.");
    std::string name;
    if (ScriptArgs::ArgString(v, 2, name)) (self->*Query)(name, matrix->Data());
    return 0;
}

// Takes the controller as a plain first argument because the sort belongs to the mesh player
// inside it, so there is no controller method to bind directly.
void SortVertexNodeByName(Controller* c) {
    c->meshPlayer.SortVertexNodeByName();
}

// The sort is fixed at compile time, one instantiation per script method. Unlike a node name, a
// wrong matrix is an error here, since without one there is nothing to sort by.
template <void (VL4::MeshPlayer::*Sort)(const float*)> SQInteger SortByMatrix(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 1)) return ScriptArgs::WrongCount(v);
    Controller* self = InstanceAt<Controller>(v, 1);
    const SqMatrix* matrix = MatrixAt(v, 2);
    if (!self || !matrix) return sq_throwerror(v, "Invalid arguments.");
    (self->meshPlayer.*Sort)(matrix->Data());
    return 0;
}

// SetMaterialByName(name, controller): anything but a 2D-family controller is refused, so no
// foreign or empty material is ever installed.
SQInteger SetMaterialByName(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 2)) return ScriptArgs::WrongCount(v);
    Controller* self = InstanceAt<Controller>(v, 1);
    if (!self) return sq_throwerror(v, "Invalid arguments.");
    std::string name;
    std::shared_ptr<AnimationController2D> material =
        AnimationScript::SharedAt<AnimationController2D>(v, 3);
    // A bad name or a bad material ends the call quietly: only a wrong argument count or a wrong
    // self throws, so a script gets no sign that nothing was installed.
    if (ScriptArgs::ArgString(v, 2, name) && material) self->SetMaterialByName(name, material);
    return 0;
}

// A name counts only when it is a string.
AnimationSet3D::Name NameAt(HSQUIRRELVM v, SQInteger idx) {
    // An absent name is returned as no value rather than as some text, so the set's loaders can
    // tell it from a name the script did give.
    std::string name;
    if (!ScriptArgs::ArgString(v, idx, name)) return std::nullopt;
    return name;
}

SQInteger Clear(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 0)) return ScriptArgs::WrongCount(v);
    AnimationSet3D* set = InstanceAt<AnimationSet3D>(v, 1);
    if (!set) return sq_throwerror(v, "Invalid arguments.");
    set->Clear();
    return 0;
}

// Load(id, mesh, take) -> bool.
SQInteger Load(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 3)) return ScriptArgs::WrongCount(v);
    AnimationSet3D* set = InstanceAt<AnimationSet3D>(v, 1);
    SQInteger id = 0;
    // The id has to be a number, or the script gets an error. The two names are passed on even
    // when absent, and what the set makes of them comes back as the bool.
    if (!set || !ScriptArgs::ArgNumber(v, 2, id)) return sq_throwerror(v, "Invalid arguments.");
    return ScriptArgs::PushBool(v, set->LoadEntry(std::int32_t(id), NameAt(v, 3), NameAt(v, 4)));
}

// LoadBackground(id, mesh, take, callback): without a mesh name the callback gets false now.
SQInteger LoadBackground(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 4)) return ScriptArgs::WrongCount(v);
    AnimationSet3D* set = InstanceAt<AnimationSet3D>(v, 1);
    SQInteger id = 0;
    if (!set || !ScriptArgs::ArgNumber(v, 2, id)) return sq_throwerror(v, "Invalid arguments.");
    // The callback is the fourth argument, hence slot 5. When the set takes the job, the callback
    // object goes with it and the call returns nothing; when it refuses, the same slot is called
    // before this function returns. A script must therefore be ready for its callback to run
    // inside the LoadBackground call itself.
    if (!set->LoadBackground(std::int32_t(id), NameAt(v, 3), NameAt(v, 4),
                             Sqrat::Object::FromStack(v, 5)))
        return AnimationScript::CallBackNow(v, set->LiveSystem(), 5);
    return 0;
}

} // namespace

// Instances come from the shared pool allocator, so a script's controller can also be held by
// native shared pointers. The common controller methods are added to the same class object, and
// the finished class goes into the table last.
void RegisterAnimationController3D(Sqrat::TableBase& table) {
    Sqrat::Class<Controller, ControllerAllocator> c(table.GetVM(), "AnimationController3D");
    c.Doc("plays a 3D model and its takes from an AnimationSet3D");
    c.SquirrelFunc("constructor", &ControllerAllocator::ConstructNoArgs,
                   "() makes a controller with nothing to play")
        .SquirrelFunc("SetAnimationSet", &SetAnimationSet,
                      "(set) plays the AnimationSet3D (anything else: none)");
    AnimationScript::BindControllerCommon(c);
    AnimationScript::BindDisconnect(c);
    c.SquirrelFunc(
         "GetMeshNodeMatrix", &NodeMatrix<&Controller::GetMeshNodeMatrix>,
         "(name, matrix) stores the mesh node's matrix as of the last update in the Matrix")
        .SquirrelFunc(
            "GetTakeNodeMatrix", &NodeMatrix<&Controller::GetTakeNodeMatrix>,
            "(name, matrix) stores the take's node's matrix as of the last update in the Matrix")
        .GlobalFunc("SortVertexNodeByName", &SortVertexNodeByName,
                    "draws the model's parts in the order of their names")
        .SquirrelFunc("SortVertexNodeByMatrix",
                      &SortByMatrix<&VL4::MeshPlayer::SortVertexNodeByMatrix>,
                      "(matrix) draws the parts farthest first, through the Matrix")
        .SquirrelFunc("SortVertexNodeByMatrixAndName",
                      &SortByMatrix<&VL4::MeshPlayer::SortVertexNodeByMatrixAndName>,
                      "(matrix) parts named 000... first, farthest first, then the others by name")
        .SquirrelFunc("SetMaterialByName", &SetMaterialByName,
                      "(name, controller) the named material's parts show the 2D controller's "
                      "picture until the next motion");
    table.Bind("AnimationController3D", c);
}

// No constructor function is registered here, unlike for the controller: making a set is left to
// the class's allocator.
void RegisterAnimationSet3D(Sqrat::TableBase& table) {
    Sqrat::Class<AnimationSet3D, Sqrat::SharedPoolAllocator<AnimationSet3D>> c(table.GetVM(),
                                                                                "AnimationSet3D");
    c.Doc("3D animation data: meshes and their takes by id");
    c.SquirrelFunc("Clear", &Clear, "() drops every mesh and take")
        .SquirrelFunc("Load", &Load, "(id, mesh, take) -> bool: loads a mesh and its take under id")
        .SquirrelFunc("LoadBackground", &LoadBackground,
                      "(id, mesh, take, callback) loads on a worker thread; callback(ok) runs in a "
                      "later update");
    table.Bind("AnimationSet3D", c);
}

} // namespace Tarn
