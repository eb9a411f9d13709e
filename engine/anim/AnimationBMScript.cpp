/*
 * Squirrel bindings for the particle-effect controller and its set of effect binaries. Each
 * function checks the argument count and the object in slot 1, then forwards to C++; a wrong
 * object or an id that is not a number throws, while a bad effect name is reported as a failed
 * load. The Register functions bind both classes, whose instances live in shared pools so that
 * native code can hold them too.
 */
#include "engine/anim/AnimationBMScript.h"

#include "engine/anim/AnimationControllerBM.h"
#include "engine/anim/AnimationScriptSupport.h"
#include "engine/anim/AnimationSetBM.h"
#include "sqrat/SharedPoolAllocator.h"
#include "sqrat/sqrat.h"

#include <string>

namespace Tarn {

namespace {

using Controller = AnimationControllerBM;
using ControllerAllocator = Sqrat::SharedPoolAllocator<Controller>;
using AnimationScript::InstanceAt;

// Init(set): the set to play; anything but an AnimationSetBM instance leaves none.
SQInteger Init(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 1)) return ScriptArgs::WrongCount(v);
    Controller* self = InstanceAt<Controller>(v, 1);
    if (!self) return sq_throwerror(v, "Invalid arguments.");
    // The controller receives a shared pointer, so the set it plays does not depend on the script
    // keeping its own reference.
    self->Init(AnimationScript::SharedAt<AnimationSetBM>(v, 2));
    return 0;
}

// Load(id, name): false for a name that is not a string.
SQInteger Load(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 2)) return ScriptArgs::WrongCount(v);
    AnimationSetBM* set = InstanceAt<AnimationSetBM>(v, 1);
    SQInteger id = 0;
    std::string name;
    if (!set || !ScriptArgs::ArgNumber(v, 2, id)) return sq_throwerror(v, "Invalid arguments.");
    // Checked apart from the id: a bad id is a script error, a bad name an ordinary false, the
    // same answer type as a load that fails.
    if (!ScriptArgs::ArgString(v, 3, name)) return ScriptArgs::PushBool(v, false);
    return ScriptArgs::PushBool(v, set->Load(std::int32_t(id), name));
}

// LoadBackground(id, name, callback): a name that is not a string loads nothing and answers 0
// through the callback like a missing file.
SQInteger LoadBackground(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 3)) return ScriptArgs::WrongCount(v);
    AnimationSetBM* set = InstanceAt<AnimationSetBM>(v, 1);
    SQInteger id = 0;
    if (!set || !ScriptArgs::ArgNumber(v, 2, id)) return sq_throwerror(v, "Invalid arguments.");
    std::string name;
    // The result is not looked at. When the argument is no string, name goes to the set as it was
    // initialised, and the refusal below reports the failure.
    ScriptArgs::ArgString(v, 3, name);
    // Slot 4 holds the callback. It is handed to the set for a later update, or called right here
    // when the set refuses the job, so it can run before LoadBackground returns.
    if (!set->LoadBackground(std::int32_t(id), name, Sqrat::Object::FromStack(v, 4)))
        return AnimationScript::CallBackNow(v, nullptr, 4);
    return 0;
}

} // namespace

// Adds only its constructor and Init to the common controller methods; BindDisconnect is not
// called for this class.
void RegisterAnimationControllerBM(Sqrat::TableBase& table) {
    Sqrat::Class<Controller, ControllerAllocator> c(table.GetVM(), "AnimationControllerBM");
    c.Doc("plays particle effects from an AnimationSetBM");
    c.SquirrelFunc("constructor", &ControllerAllocator::ConstructNoArgs,
                   "() makes a controller with nothing to play")
        .SquirrelFunc("Init", &Init, "(set) plays the AnimationSetBM (anything else: none)");
    AnimationScript::BindControllerCommon(c);
    table.Bind("AnimationControllerBM", c);
}

// Both loaders take the id first, and the background one adds the callback as its last argument.
void RegisterAnimationSetBM(Sqrat::TableBase& table) {
    Sqrat::Class<AnimationSetBM, Sqrat::SharedPoolAllocator<AnimationSetBM>> c(table.GetVM(),
                                                                                "AnimationSetBM");
    c.Doc("particle effect binaries by id");
    c.SquirrelFunc("Load", &Load,
                   "(id, path) -> bool: loads an effect binary under id; a particle texture "
                   "that cannot be loaded is said and drawn as LoadBMBinary of Actor2DManager "
                   "says")
        .SquirrelFunc(
            "LoadBackground", &LoadBackground,
            "(id, path, callback) loads on a worker thread; callback(ok) runs in a later update");
    table.Bind("AnimationSetBM", c);
}

} // namespace Tarn
