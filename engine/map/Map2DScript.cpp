/*
 * Binds Map2D to Squirrel. The native closures check the argument count, turn stack slots into C++
 * objects and numbers, and pass them to the Map2D method of the same name. Slot 1 is the script's
 * this, so the first argument is at 2. Arguments of an unusable type make the call return null
 * without doing anything. CreateEvent also calls back into the script for each chip, and an error
 * there travels out through the C++ walk as a ClosureFailed exception.
 */
#include "engine/map/Map2DScript.h"

#include "engine/map/Map2D.h"
#include "engine/render/CommandSlot.h"
#include "engine/script/ScriptArgs.h"
#include "engine/system/ISystem.h"
#include "engine/world/World2D.h"
#include "mise/model/KeyFrame.h"
#include "mise/model/Layer.h"
#include "sqrat/SharedPoolAllocator.h"
#include "sqrat/sqrat.h"

namespace Tarn {
namespace {

using Allocator = Sqrat::SharedPoolAllocator<Map2D>;

// Gives null both for a value that is no instance and for one Sqrat throws on, so callers need a
// single check and no Sqrat exception leaves the native closure.
template <class T> T* InstanceArg(HSQUIRRELVM v, SQInteger idx) {
    if (sq_gettype(v, idx) != OT_INSTANCE) return nullptr;
    try {
        return Sqrat::ClassType<T>::Get(v, idx, false);
    } catch (const Sqrat::Exception&) {
        return nullptr;
    }
}

// The numeric flag is set on integers and floats alike, so 3 and 3.5 both pass while strings and
// booleans fail. On failure out keeps its value.
bool FloatArg(HSQUIRRELVM v, SQInteger idx, float& out) {
    SQFloat f = 0;
    if (!(sq_gettype(v, idx) & SQOBJECT_NUMERIC) || SQ_FAILED(sq_getfloat(v, idx, &f)))
        return false;
    out = float(f);
    return true;
}

// The layout's shared holder: the key frame of its layer that shows it. Scripts reach layouts
// by plain pointer, and the render slot must not keep one past its document.
Mise::LayoutPtr SharedLayout(Mise::Map2DLayout* layout) {
    std::shared_ptr<Mise::Layer> layer = layout ? layout->GetLayer() : nullptr;
    if (!layer) return nullptr;
    // Compares addresses and returns the key frame's own shared pointer. Building a new shared_ptr
    // from the plain pointer would give the layout a second owner and free it twice.
    for (const auto& key : layer->keyFrames)
        if (key && key->layout.get() == layout) return key->layout;
    return nullptr;
}

// A script error raised by an event closure, already left in the VM.
struct ClosureFailed {};

// CreateEvent(layout, closure, environment)
SQInteger CreateEvent(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 3)) return ScriptArgs::WrongCount(v);
    Map2D* self = InstanceArg<Map2D>(v, 1);
    auto* layout = InstanceArg<Mise::Map2DLayout>(v, 2);
    // Only closures written in script pass; a native function has another type tag and makes the
    // call do nothing.
    if (!self || !layout || sq_gettype(v, 3) != OT_CLOSURE) return 0;
    HSQOBJECT closure = ScriptArgs::ArgObject(v, 3);
    HSQOBJECT environment = ScriptArgs::ArgObject(v, 4);
    const SQObjectType kind = sq_gettype(v, 4);
    // Anything but a table or an instance, null included, is replaced by the engine's script
    // table. Without a live system the object is reset to null, which the visitor below turns into
    // the root table.
    if (kind != OT_TABLE && kind != OT_INSTANCE) {
        ISystem* system = self->LiveSystem();
        if (system)
            environment = system->GetScriptTable().GetObject();
        else
            sq_resetobject(&environment);
    }
    try {
        self->CreateEvent(*layout, [&](std::uint32_t id, int x0, int y0, int x1, int y1) {
            // sq_call takes its parameters off the stack but leaves the closure there. Restoring
            // the saved top after each chip keeps a large map from growing the stack.
            const SQInteger top = sq_gettop(v);
            sq_pushobject(v, closure);
            if (sq_isnull(environment))
                sq_pushroottable(v);
            else
                sq_pushobject(v, environment);
            sq_pushinteger(v, SQInteger(id));
            sq_pushinteger(v, x0);
            sq_pushinteger(v, y0);
            sq_pushinteger(v, x1);
            sq_pushinteger(v, y1);
            // Six parameters: the environment as this, the chip and the four edges. No return
            // value is asked for.
            const bool ok = SQ_SUCCEEDED(sq_call(v, 6, SQFalse, SQFalse));
            sq_settop(v, top);
            // The visitor returns nothing, so throwing is the only way for it to end the walk; the
            // remaining chips are not visited.
            if (!ok) throw ClosureFailed{};
        });
    } catch (const ClosureFailed&) {
        // Hands the closure's error on to the script that called CreateEvent.
        return SQ_ERROR;
    }
    return 0;
}

// CreateCollision(layout, world, group, x, y)
SQInteger CreateCollision(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 5)) return ScriptArgs::WrongCount(v);
    Map2D* self = InstanceArg<Map2D>(v, 1);
    auto* layout = InstanceArg<Mise::Map2DLayout>(v, 2);
    World2D* world = InstanceArg<World2D>(v, 3);
    SQInteger group = 0;
    float x = 0, y = 0;
    if (!self || !layout || !world || !ScriptArgs::ArgNumber(v, 4, group) || !FloatArg(v, 5, x) ||
        !FloatArg(v, 6, y))
        return 0;
    // The collision group stores a shared pointer to the world, so the plain one will not do. A
    // world that no shared_ptr owns gets no boxes.
    std::shared_ptr<World2D> shared = world->weak_from_this().lock();
    // The result is dropped: a script gets null whether or not boxes were made.
    if (shared) self->CreateCollision(*layout, shared, int(group), x, y);
    return 0;
}

// ConnectRenderSlot(layout, slot, group, x, y)
SQInteger ConnectRenderSlot(HSQUIRRELVM v) {
    if (!ScriptArgs::CountIs(v, 5)) return ScriptArgs::WrongCount(v);
    Map2D* self = InstanceArg<Map2D>(v, 1);
    auto* layout = InstanceArg<Mise::Map2DLayout>(v, 2);
    Renderer::CommandSlot* slot = Renderer::CommandSlot::Get(v, 3);
    SQInteger group = 0;
    float x = 0, y = 0;
    if (!self || !layout || !slot || !ScriptArgs::ArgNumber(v, 4, group) || !FloatArg(v, 5, x) ||
        !FloatArg(v, 6, y))
        return 0;
    // SharedLayout gives null for a layout that no key frame of its layer shows;
    // Map2D::ConnectRenderSlot then returns without connecting.
    self->ConnectRenderSlot(SharedLayout(layout), *slot, int(group), x, y);
    return 0;
}

} // namespace

void RegisterMap2D(Sqrat::TableBase& table) {
    Sqrat::Class<Map2D, Allocator> c(table.GetVM(), "Map2D");
    c.Doc("turns a document's tile map layout (Mise::Map2DLayout) into the game's: an event per "
          "placed chip, wall boxes in a world, and drawing through a command slot");
    // The variables are bound to the fields DrawLayout reads on each draw, so a script can scroll
    // the view after connecting. The x and y given to ConnectRenderSlot are captured once and stay
    // fixed for that connection.
    c.SquirrelFunc("constructor", &Allocator::ConstructNoArgs, "() makes a map of no layout")
        .Var("left", &Map2D::left, "the left of the view drawn")
        .Var("top", &Map2D::top, "the top of the view drawn")
        .Var("right", &Map2D::right, "the right of the view drawn")
        .Var("bottom", &Map2D::bottom, "the bottom of the view drawn")
        .Var("offset_x", &Map2D::offset_x, "where the view is drawn, x")
        .Var("offset_y", &Map2D::offset_y, "where the view is drawn, y")
        .Func("SetMargin", &Map2D::SetMargin,
              "(x, y) what each chip's rectangle loses on each side in events and boxes")
        .SquirrelFunc("CreateEvent", &CreateEvent,
                      "(layout, function, env) calls function(chip, x0, y0, x1, y1) for each "
                      "placed chip, with env (or the tarn table) as this")
        .SquirrelFunc("CreateCollision", &CreateCollision,
                      "(layout, world, group, x, y) adds a wall box for each placed chip, at (x, "
                      "y), to the World2D")
        .SquirrelFunc(
            "ConnectRenderSlot", &ConnectRenderSlot,
            "(layout, slot, order, x, y) draws the layout's view when the command slot runs");
    table.Bind("Map2D", c);
}

} // namespace Tarn
