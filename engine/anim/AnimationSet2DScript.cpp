/*
 * Exposes the 2D animation set and its property record to Squirrel through Sqrat. The set's
 * functions read the VM stack themselves: slot 1 is the object called on and the script's
 * arguments start at slot 2. Load and Create answer with a bool, while LoadBackground returns
 * nothing and reports through its callback. Its worker only fills a staging part, and a one-shot
 * task on the update signal commits that part to the set.
 */
#include "engine/anim/AnimationSet2DScript.h"

#include "engine/anim/Animation2DProperty.h"
#include "engine/anim/AnimationScriptSupport.h"
#include "engine/anim/AnimationSet2D.h"
#include "engine/anim/AnimationStaging2D.h"
#include "engine/script/ScriptArgs.h"
#include "engine/system/ISystem.h"
#include "sqrat/SharedPoolAllocator.h"
#include "sqrat/sqrat.h"

#include <memory>
#include <string>

namespace Tarn {

namespace {

// Turns a failed fetch of the native object into null, so that no C++ exception passes through the
// VM. Each caller has to check for null before using the set.
AnimationSet2D* SelfOf(HSQUIRRELVM v) {
    try {
        return Sqrat::ClassType<AnimationSet2D>::Get(v, 1, false);
    } catch (const Sqrat::Exception&) {
        return nullptr;
    }
}

// Load(path, palette): the palette only when the second argument is a string.
SQInteger Load(HSQUIRRELVM v) {
    AnimationSet2D* set = SelfOf(v);
    std::string path, palette;
    if (!set || !ScriptArgs::ArgString(v, 2, path)) return ScriptArgs::PushBool(v, false);
    // ArgString's answer, not the text, decides whether a palette is passed, so an empty string
    // still reaches LoadFromFile as a palette. LoadBackground differs: it treats an empty palette
    // as none.
    const bool withPalette = ScriptArgs::ArgString(v, 3, palette);
    return ScriptArgs::PushBool(
        v, set->LoadFromFile(path.c_str(), withPalette ? palette.c_str() : nullptr));
}

// LoadBackground(path, palette, callback): the file is read into a staging part on a worker;
// the part is committed on the game thread in the update after, just before the callback, so
// nothing a script may be playing changes under it.
SQInteger LoadBackground(HSQUIRRELVM v) {
    AnimationSet2D* set = SelfOf(v);
    // This check must come before set->system is read below.
    if (!set) return sq_throwerror(v, "Invalid arguments.");
    const SQInteger callback = 4;
    std::string path, palette;
    ISystem* system = set->system;
    if (!ScriptArgs::ArgString(v, 2, path) || !system)
        return AnimationScript::CallBackNow(v, system, callback);
    // The result can be ignored, since an empty palette is handed to ReadFile as null.
    ScriptArgs::ArgString(v, 3, palette);
    Sqrat::Object completion;
    // The callback is optional. A call with only a path and a palette has a stack top of 3, below
    // slot 4, so completion stays an empty object.
    if (sq_gettop(v) >= callback) completion = Sqrat::Object::FromStack(v, callback);

    // Keeps the set alive until the worker and the commit task are done, even if the script drops
    // its last reference meanwhile. It needs a set already owned by a shared pointer.
    std::shared_ptr<AnimationSet2D> shared = set->shared_from_this();
    // The staging part cannot be copied, yet the worker and the later commit task both need it, so
    // they share it.
    auto part = std::make_shared<AnimationStaging2D>();
    // The lambda captures the strings by value because the locals are gone once this function
    // returns, which may be before the worker runs.
    system->RunAsync(
        [shared, part, path, palette, system]() -> bool {
            if (!shared->ReadFile(path.c_str(), palette.empty() ? nullptr : palette.c_str(),
                                  *part))
                return false;
            // Queued before the System queues the completion, so it runs first.
            ConnectOneShotTask(system->GetUpdateSignal(), [shared, part] {
                // Commit reserves memory and may throw; catching it here keeps the exception out
                // of the update signal that runs this task, and the set stays as it was.
                try {
                    shared->Commit(*part);
                } catch (const std::bad_alloc&) {
                    std::fprintf(stderr, "AnimationSet2D: out of memory adding a loaded file\n");
                }
            });
            return true;
        },
        completion);
    // Zero tells Squirrel that no value was pushed, so the script gets null from the call.
    return 0;
}

SQInteger Create(HSQUIRRELVM v) {
    AnimationSet2D* set = SelfOf(v);
    Animation2DProperty* property = nullptr;
    try {
        // Without an argument there is no slot 2 to read, and property stays null.
        if (sq_gettop(v) >= 2) property = Sqrat::ClassType<Animation2DProperty>::Get(v, 2, true);
    } catch (const Sqrat::Exception&) {
        property = nullptr;
    }
    // The checks run left to right, so Create is reached only with both a set and a property;
    // otherwise the script gets false.
    return ScriptArgs::PushBool(v, set && property && set->Create(*property));
}

// A clone of a property gets its own copy of the record.
SQInteger ClonedProperty(HSQUIRRELVM v) {
    try {
        // Squirrel calls _cloned on the new instance, so slot 1 is the clone and slot 2 the
        // original.
        const Animation2DProperty* original = Sqrat::ClassType<Animation2DProperty>::Get(v, 2, false);
        sq_setinstanceup(v, 1, new Animation2DProperty(*original));
        // The hook deletes this copy when the clone is released, so original and clone each free
        // their own record. It has to match the new above.
        sq_setreleasehook(v, 1, &Sqrat::DefaultAllocator<Animation2DProperty>::Delete);
        return 0;
    } catch (const Sqrat::Exception& e) {
        return sq_throwerror(v, e.Message().c_str());
    }
}

void BindProperty(Sqrat::TableBase& table) {
    using P = Animation2DProperty;
    // No allocator is named, so instances use Sqrat's default one, the same whose Delete
    // ClonedProperty sets as the release hook.
    Sqrat::Class<P> c(table.GetVM(), "Animation2DProperty");
    c.Doc("what AnimationSet2D.Create builds one motion from: equal cells of one texture, or the "
          "images of a folder");
    // Names bound to the same member are one value: setting texture_name also changes what
    // textureName reads.
    c.Var("textureName", &P::textureName, "the texture (or folder) the cells come from")
        .Var("texture_name", &P::textureName, "another name of textureName")
        .Var("paletteName", &P::paletteName, "the palette file, for paletted images")
        .Var("palette_name", &P::paletteName, "another name of paletteName")
        .Var("id", &P::id, "the motion id it makes")
        .Var("left", &P::left, "the first cell's left")
        .Var("top", &P::top, "the cells' top")
        .Var("width", &P::width, "a cell's width; the cells lie side by side")
        .Var("height", &P::height, "a cell's height")
        .Var("offset_x", &P::offsetX, "the anchor x in a cell")
        .Var("offset_y", &P::offsetY, "the anchor y in a cell")
        .Var("isLoop", &P::isLoop, "the motion loops")
        .Var("is_loop", &P::isLoop, "another name of isLoop")
        .Var("blend", &P::blend, "the cells' blend mode")
        .Var("enable_src", &P::enableSrc, "the cells keep their source rectangle for masks")
        .Var("index", &P::index, "the cells to use: an array of numbers, a count, or null for all")
        .Var("frame", &P::frame,
             "each key frame's updates: an array (one a cell) or one number for all")
        .Var("regex", &P::regex, "for a folder: the pattern of the file names to take")
        .SquirrelFunc("_cloned", &ClonedProperty,
                      "(original) a clone copies the original's values");
    table.Bind("Animation2DProperty", c);
}

void BindSet(Sqrat::TableBase& table) {
    // The shared allocator matters: LoadBackground calls shared_from_this, which throws for an
    // object that no shared pointer owns.
    Sqrat::Class<AnimationSet2D, Sqrat::SharedPoolAllocator<AnimationSet2D>> c(table.GetVM(),
                                                                              "AnimationSet2D");
    c.Doc("2D animation data: motions of takes of key frames, from animation files or built");
    // These are bound as raw stack functions, not typed methods, so they can tell a missing or
    // non-string argument apart and handle it themselves.
    c.SquirrelFunc("Load", &Load,
                   "(path, palette) -> bool: loads an animation file (the palette only when a "
                   "string is given)")
        .SquirrelFunc("LoadBackground", &LoadBackground,
                      "(path, palette, callback) loads on a worker thread; callback(ok) runs in a "
                      "later update, after the data is in")
        .SquirrelFunc("Create", &Create,
                      "(property) -> bool: adds the motion an Animation2DProperty describes");
    table.Bind("AnimationSet2D", c);
}

} // namespace

void RegisterAnimationSet2D(Sqrat::TableBase& table) {
    BindSet(table);
    BindProperty(table);
}

} // namespace Tarn
