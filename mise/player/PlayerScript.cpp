// The script class "Mise::Player": the player's operations as methods, the staged document's
// fields as properties, and the natives that exist only for scripts (layers and resources by
// class name, layer reordering and the immediate-mode blits).
#include "mise/binder/BinderRegistry.h"
#include "mise/binder/FlexibleClass.h"
#include "mise/model/LayerLayout.h"
#include "mise/player/Player.h"
#include "mise/resource/ImageResource.h"
#include "mise/resource/Physics2DWorldResource.h"
#include "mise/resource/RenderTarget.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <string>

namespace Mise {

using port::d3d9::E_FAIL;
using port::d3d9::E_INVALIDARG;

namespace {

// Scripts never own a player: its creator does.
struct PlayerInstances {
    static SQInteger Delete(SQUserPointer, SQInteger) { return 0; }
};

using PlayerClass = SqratEx::FlexibleClass<Player, PlayerInstances>;


// Callers test the result before using it, because `this` and the arguments can be whatever value
// the script passed.
Player* PlayerAt(HSQUIRRELVM vm, SQInteger idx) {
    return Sqrat::ClassType<Player>::Find(vm, idx);
}

// Null is handed on rather than reported as an error. As a parent it means the top of the drawing
// order (PlaceOf then counts from 0), and as the layer to move it makes SetLayerOrder return
// without doing anything.
Layer* LayerAt(HSQUIRRELVM vm, SQInteger idx) {
    return Sqrat::ClassType<Layer>::Find(vm, idx);
}

// Pushes the script instance the layer already has, so a script meets the same object each time it
// asks. A layer without an instance, or with one that belongs to an unrelated VM, becomes null,
// since an object may not be pushed onto the stack of a VM that does not share its state.
SQInteger PushLayer(HSQUIRRELVM vm, const LayerPtr& layer) {
    if (layer && !layer->instance.IsNull() && Sqrat::SameVM(layer->instance.GetVM(), vm))
        sq_pushobject(vm, layer->instance.GetObject());
    else
        sq_pushnull(vm);
    // One value is on the stack whichever branch ran, and this count tells the VM to take it as
    // the result.
    return 1;
}

// A PushInstance result other than 1 is taken to mean that nothing was pushed. Null then fills the
// place, so the count of 1 returned here stays true.
SQInteger PushResource(HSQUIRRELVM vm, Resource* resource) {
    if (!resource || resource->PushInstance(vm) != 1) sq_pushnull(vm);
    return 1;
}

// Numbers and bools as the script gave them; what is not a number reads as fallback.
SQInteger IntegerAt(HSQUIRRELVM vm, SQInteger idx, SQInteger fallback = 0) {
    // The slot's own type picks the conversion, so no string is parsed as a number: "12" takes the
    // default branch like null or a table.
    switch (sq_gettype(vm, idx)) {
    case OT_INTEGER: {
        SQInteger v = 0;
        sq_getinteger(vm, idx, &v);
        return v;
    }
    case OT_FLOAT: {
        SQFloat f = 0;
        sq_getfloat(vm, idx, &f);
        // Converting a float out of the integer range is undefined: it is held to the range.
        if (!(f == f)) return 0;
        // INT32_MAX has no exact 32-bit float and rounds up to 2147483648, so the test has to be
        // >= to hold that value as well. 3e9 gives 2147483647 and -3e9 gives -2147483648, while
        // 2.9 passes both tests and the cast cuts it to 2. NaN fails both comparisons, which is
        // why it is dealt with before them.
        if (f >= SQFloat(INT32_MAX)) return INT32_MAX;
        if (f <= SQFloat(INT32_MIN)) return INT32_MIN;
        return SQInteger(f);
    }
    case OT_BOOL: {
        SQBool b = SQFalse;
        sq_getbool(vm, idx, &b);
        return b ? 1 : 0;
    }
    default:
        return fallback;
    }
}

// A float is read directly to keep its fraction. Everything else goes through IntegerAt, so 3
// gives 3.0, true gives 1.0 and a string gives 0.
SQFloat FloatAt(HSQUIRRELVM vm, SQInteger idx) {
    if (sq_gettype(vm, idx) == OT_FLOAT) {
        SQFloat f = 0;
        sq_getfloat(vm, idx, &f);
        return f;
    }
    return SQFloat(IntegerAt(vm, idx));
}

// A value that is not a string reads as the empty string, so a caller that must tell the two apart
// checks the type first, as ReadValue does.
std::string StringAt(HSQUIRRELVM vm, SQInteger idx) {
    const SQChar* text = nullptr;
    if (sq_gettype(vm, idx) != OT_STRING || SQ_FAILED(sq_getstring(vm, idx, &text))) return {};
    // The length comes from the VM and not from a terminator, so text with zero bytes inside is
    // copied whole. The copy also stays valid after the stack slot is gone.
    return std::string(text, std::size_t(sq_getsize(vm, idx)));
}

// A player method with exactly n arguments after `this`.
Player* Checked(HSQUIRRELVM vm, SQInteger n) {
    // The stack top counts `this`, so a method with two arguments sees 3 here. Null means either a
    // wrong count or a `this` that is no player, and the callers answer both with WrongArguments.
    if (sq_gettop(vm) != n + 1) return nullptr;
    return PlayerAt(vm, 1);
}

// sq_throwerror only records the error. The value it returns has to be returned from the native in
// turn for the VM to raise it, so callers write `return WrongArguments(vm)`.
SQInteger WrongArguments(HSQUIRRELVM vm) {
    return sq_throwerror(vm, "wrong number of parameters");
}

// Shared body of CreateLayer2D and CreateLayerString, which differ only in the player method that
// makes the layer. When that method gives no layer, PushLayer answers null.
SQInteger ScriptCreateLayer2D(HSQUIRRELVM vm, bool text) {
    Player* player = Checked(vm, 2);
    if (!player) return WrongArguments(vm);
    SQBool atFront = SQFalse;
    // Converts by the script's own rules of truth, so atFront need not be a bool: 1 counts as
    // true, 0 and null as false.
    sq_tobool(vm, 3, &atFront);
    const std::string name = StringAt(vm, 2);
    return PushLayer(vm, text ? player->CreateLayerString(name, atFront)
                              : player->CreateLayer2D(name, atFront));
}

// The insertion place of CreateLayer and SetLayerOrder: after the parent, among its children.
int PlaceOf(Player& player, Layer* parent, SQInteger position) {
    // Precondition: the player is staging, since the staged controller is dereferenced unchecked.
    // CreateScriptLayer and SetLayerOrder both test IsStaging before they call this.
    MiseController& staged = *player.GetStagedController();
    std::int64_t base = 0, limit = staged.GetLayerCount();
    if (parent) {
        // With the parent at place 4 and three children, base is 5 and limit 3: position 0 gives
        // 5, position 10 is held to 8 and position -2 to 5. Without a parent the range is the
        // whole list, so with ten layers position 99 gives 10, the place after the last.
        base = player.GetLayerOrder(parent) + 1;
        limit = std::int64_t(parent->children.size());
    }
    return int(base + std::clamp<std::int64_t>(position, 0, limit));
}

SQInteger ScriptCreateLayer(HSQUIRRELVM vm) {
    // Counts `this` and four arguments. The count is tested here and not by Checked because this
    // method raises its own text for it, and treats a `this` that is no player as a null result
    // rather than an error.
    if (sq_gettop(vm) != 5) return sq_throwerror(vm, "Faild to create layer. Invalid arguments.");
    const std::string layoutClass = StringAt(vm, 2);
    const std::string name = StringAt(vm, 3);
    const SQInteger position = IntegerAt(vm, 4);
    Layer* parent = LayerAt(vm, 5);
    Player* player = PlayerAt(vm, 1);
    // The layer is made only for a staging player whose environment is a table of the calling VM.
    // Otherwise the native returns 0 values, which the script sees as null, with no error raised.
    if (!player || !player->IsStaging() || player->GetEnvironment().GetType() != OT_TABLE ||
        !Sqrat::SameVM(player->GetEnvironment().GetVM(), vm))
        return 0;
    LayerPtr created = player->CreateScriptLayer(layoutClass, name, position, parent);
    if (!created) return 0;
    return PushLayer(vm, created);
}

SQInteger ScriptSetLayerOrder(HSQUIRRELVM vm) {
    Player* player = Checked(vm, 3);
    if (!player) return WrongArguments(vm);
    // The player method does the checking: a null layer, or one that is not in the staged
    // document, leaves the order as it was, and the script is not told.
    player->SetLayerOrder(LayerAt(vm, 2), IntegerAt(vm, 3), LayerAt(vm, 4));
    return 0;
}

SQInteger ScriptCreateResource(HSQUIRRELVM vm) {
    if (sq_gettop(vm) != 2)
        return sq_throwerror(vm, "Faild to create resource. Invalid arguments.");
    Player* player = PlayerAt(vm, 1);
    const std::string className = StringAt(vm, 2);
    // The same conditions as in ScriptCreateLayer, plus a class name. StringAt gives the empty
    // string for a non-string argument, so a number or null passed as className ends here too.
    if (!player || !player->IsStaging() || player->GetEnvironment().GetType() != OT_TABLE ||
        !Sqrat::SameVM(player->GetEnvironment().GetVM(), vm) || className.empty())
        return 0;
    ResourcePtr resource = player->CreateScriptResource(className);
    if (!resource) return 0;
    // PushInstance's own result goes back to the VM as the count of returned values, without the
    // null that PushResource would put in its place.
    return resource->PushInstance(vm);
}

// Given to ShapeQueue::ScriptMethods as a template argument in RegisterClass. This is how the
// queue's drawing methods find the queue of the player they are called on.
ShapeQueue* PlayerQueue(HSQUIRRELVM vm) {
    Player* player = PlayerAt(vm, 1);
    return player ? &player->GetShapeQueue() : nullptr;
}

// The staged document's fields: null while not staging, and writes are then ignored.
template <class V> void PushValue(HSQUIRRELVM vm, const V& value) {
    // The type is chosen at compile time. Bool needs a branch of its own, or it would fall through
    // to the last one and reach the script as the integer 0 or 1.
    if constexpr (std::is_same_v<V, bool>)
        sq_pushbool(vm, value ? SQTrue : SQFalse);
    else if constexpr (std::is_same_v<V, float>)
        sq_pushfloat(vm, value);
    else if constexpr (std::is_same_v<V, std::string>)
        sq_pushstring(vm, value.c_str(), SQInteger(value.size()));
    else
        sq_pushinteger(vm, SQInteger(value));
}

// Returns false and leaves out untouched when the script value's type does not suit the field,
// which lets the setter ignore such a write.
template <class V> bool ReadValue(HSQUIRRELVM vm, SQInteger idx, V& out) {
    if constexpr (std::is_same_v<V, std::string>) {
        if (sq_gettype(vm, idx) != OT_STRING) return false;
        out = StringAt(vm, idx);
    } else if constexpr (std::is_same_v<V, bool>) {
        // Bool fields accept a value of whatever type, by the script's rules of truth, so this
        // branch has no type test and cannot refuse.
        SQBool b = SQFalse;
        sq_tobool(vm, idx, &b);
        out = b != SQFalse;
    } else if constexpr (std::is_same_v<V, float>) {
        const SQObjectType type = sq_gettype(vm, idx);
        if (type != OT_FLOAT && type != OT_INTEGER) return false;
        out = float(FloatAt(vm, idx));
    } else {
        const SQObjectType type = sq_gettype(vm, idx);
        // Bools are accepted for integer fields and count as 1 or 0, whereas the float branch
        // above refuses them.
        if (type != OT_FLOAT && type != OT_INTEGER && type != OT_BOOL) return false;
        out = V(IntegerAt(vm, idx));
    }
    return true;
}

// Field names a member of DocumentProperties that is itself a pointer to the document's field, so
// target is that field's address. It is looked up on each access and not kept, because ending the
// stage or staging afresh changes which document the address belongs to.
template <auto Field> SQInteger GetDocumentProperty(HSQUIRRELVM vm) {
    Player* player = PlayerAt(vm, 1);
    auto* target = player ? player->Properties().*Field : nullptr;
    if (!target) {
        sq_pushnull(vm);
        return 1;
    }
    PushValue(vm, *target);
    return 1;
}

template <auto Field> SQInteger SetDocumentProperty(HSQUIRRELVM vm) {
    Player* player = PlayerAt(vm, 1);
    auto* target = player ? player->Properties().*Field : nullptr;
    if (target && sq_gettop(vm) >= 2) {
        // Read into a local first, so the field changes only after a successful conversion.
        // Writing a string to screenWidth, for example, leaves the old width in place and raises
        // no error.
        std::remove_pointer_t<decltype(target)> value{};
        if (ReadValue(vm, 2, value)) *target = value;
    }
    return 0;
}

// Stores a native closure under name in one of the class's accessor tables. If the class has no
// such table, nothing is added and nothing is reported.
void AddAccessor(HSQUIRRELVM vm, const Sqrat::Object& cls, const char* table, const char* name,
                 SQFUNCTION fn) {
    const Sqrat::Object accessors = cls.GetSlot(table);
    if (accessors.GetType() != OT_TABLE) return;
    const SQInteger top = sq_gettop(vm);
    // The stack now builds up as table, name, closure. sq_rawset finds the table at -3, takes the
    // name and closure off and bypasses metamethods, then sq_settop drops the table, so the
    // caller's stack is as it was.
    sq_pushobject(vm, accessors.GetObject());
    sq_pushstring(vm, name, -1);
    sq_newclosure(vm, fn, 0);
    sq_rawset(vm, -3);
    sq_settop(vm, top);
}

// Instantiates one getter and one setter per field. A native takes no extra argument to say which
// field is meant, so the field has to be part of the function's type.
template <auto Field>
void DocumentProperty(HSQUIRRELVM vm, const Sqrat::Object& cls, const char* name,
                      const char* text) {
    AddAccessor(vm, cls, "__getTable", name, &GetDocumentProperty<Field>);
    AddAccessor(vm, cls, "__setTable", name, &SetDocumentProperty<Field>);
    Sqrat::Describe(cls.GetObject(), name, text);
}

// Installed in Layer by RegisterClass. It turns the script object of a player back into the C++
// player, and does nothing when the object has no VM or is no player.
void FocusHandler(const Sqrat::Object& player, Layer& layer) {
    HSQUIRRELVM vm = player.GetVM();
    if (!vm) return;
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, player.GetObject());
    Player* target = PlayerAt(vm, -1);
    // PlayerAt reads from a stack slot, so the object had to be pushed. The stack is restored
    // before SetFocus is called, and target stays usable because it points to the player, not to
    // the slot.
    sq_settop(vm, top);
    if (target) target->SetFocus(&layer);
}

} // namespace

// Makes the layer in stages: find the place, insert it into the staged document, set parent and
// name, then let FinishNewLayer give it a layout of the named class. The result is null when not
// staging or when a stage fails.
LayerPtr Player::CreateScriptLayer(const std::string& layoutClass, const std::string& name,
                                   std::int64_t position, Layer* parent) {
    // The graphics lock is taken before the player's own. Keep this order, since a second thread
    // taking the same two locks the other way round could deadlock with this one.
    std::shared_ptr<void> graphicsLock = GraphicsLock();
    std::lock_guard lock(m_lock);
    if (!IsStaging()) return nullptr;
    // Clamped before the cast because SQInteger may be 32 bits wide, where 4294967296 would wrap
    // to 0, the first place. Held to 2147483647 it reaches PlaceOf as a large number and means the
    // last place. The place is worked out before the layer is inserted, so the layer itself is not
    // counted.
    const int at = PlaceOf(*this, parent, SQInteger(std::clamp<std::int64_t>(
                                              position, INT32_MIN, INT32_MAX)));
    LayerPtr layer = Layer::Create();
    if (!layer) return nullptr;
    if (m_stagedController->InsertLayer(at, layer) < 0) {
        // A layer the document refused has no owner there to let it go later, so its hold on
        // itself is given back here.
        layer->ReleaseSelf();
        return nullptr;
    }
    layer->SetParent(parent);
    layer->stName = name;
    if (!FinishNewLayer(layer, layoutClass)) return nullptr;
    // The body is made last, when the layer has its place, parent and layout. Without a parent no
    // world is looked up and world is null.
    if (Physics2DWorldResource* world = parent ? Physics2DWorldResource::WorldOf(*parent) : nullptr)
        world->CreateBody(*layer);
    return layer;
}

void Player::SetLayerOrder(Layer* layer, std::int64_t position, Layer* parent) {
    if (!layer || !IsStaging()) return;
    std::lock_guard lock(m_lock);
    // This hold keeps the layer alive for the whole move, whatever the controller does with its
    // own reference meanwhile.
    LayerPtr moved = layer->Self();
    // A layer that is not in the staged document is turned away, so moving cannot be used to bring
    // in a deleted layer or one from another document.
    if (!moved || m_stagedController->IndexOf(layer) < 0) return;
    // The layer is still in the list while its place is worked out, so it is counted: with five
    // layers and no parent, position 9 gives 5.
    const int at = PlaceOf(*this, parent, SQInteger(std::clamp<std::int64_t>(
                                              position, INT32_MIN, INT32_MAX)));
    m_stagedController->InsertLayer(at, moved);
    layer->SetParent(parent);
}

ResourcePtr Player::CreateScriptResource(const std::string& className) {
    if (!IsStaging()) return nullptr;
    // The name can be that of a serializable class that is no resource. In that case the cast
    // below gives null and the object goes with its smart pointer on return.
    SerializablePtr object = CreateByName(className);
    if (!object) return nullptr;
    // The abstract bases answer no QueryInterface: the type system tells a resource.
    auto* resource = dynamic_cast<Resource*>(object.get());
    if (!resource) return nullptr;
    // The smart pointer gives the object up before the shared hold is taken, otherwise both would
    // try to destroy it.
    object.release();
    ResourcePtr held = resource->Self();
    // The owner's count goes to the staged document; one it refuses goes with this hold.
    if (m_stagedController->AddResource(held) < 0) {
        resource->ReleaseSelf();
        return nullptr;
    }
    resource->stName.clear();
    // Reached only once the staged document has taken the resource, so a refused one does not
    // enter the script's resource table.
    resource->AddToTable(m_environment.GetSlot("resource"), "");
    NoteMade(held);
    return held;
}

// May be called again for the same VM: a class that is already known ends the call with 0 before
// anything is bound twice.
HRESULT Player::RegisterClass(HSQUIRRELVM vm) {
    if (!vm) return E_INVALIDARG;
    Layer::SetFocusHandler(&FocusHandler);
    const SQInteger top = sq_gettop(vm);
    const bool known = Sqrat::ClassType<Player>::PushClass(vm);
    // Drops whatever PushClass left on the stack, so both the early return and the registration
    // below start from the caller's stack.
    sq_settop(vm, top);
    if (known) return 0;
    // Layers are what several of the methods below return or take, so their class has to be
    // registered before the player's.
    if (Layer::RegisterClass(vm) != 0) return E_FAIL;
    try {
        PlayerClass c(vm, "Mise::Player");
        c.Doc("plays a document: its table's pl; staging makes a working copy whose layers, "
              "resources and scripts run each update");
        // Methods with plain arguments and results are bound directly. Those that pass layers or
        // resources are natives further down, which read the VM's stack themselves.
        c.Func("SetCurrentTime", &Player::SetCurrentTime,
               "(ms) SetCurrentFrame(ms / resolutionMs), with its result")
            .Func("SetCurrentFrame", &Player::SetCurrentFrame,
                  "(frame) makes it the current frame and seeks every layer to it; 0 while a "
                  "layer goes on. Once every layer is past its last key frame (a layer showing no "
                  "resource, such as text, always is, and a layer a script made counts as past "
                  "it), a document that does not loop answers E_FAIL (-2147467259), its time "
                  "moved all the same; a looping one goes back to "
                  "frame 0 and answers 0, or 1 when every layer is past its end at frame 0 too: a "
                  "looping document of text layers alone answers 1 at every step and stays at "
                  "frame 0")
            .Func("IncrementFrame", &Player::IncrementFrame,
                  "SetCurrentFrame of the next frame, with its result; a staged document's time "
                  "moves only by this, SetCurrentFrame and SetCurrentTime")
            .Func("GetCurrentTime", &Player::GetCurrentTime,
                  "the current time, in milliseconds: the frame times resolutionMs")
            .Func("GetCurrentFrame", &Player::GetCurrentFrame,
                  "the current frame: where BeginStage put it (0) until a script calls "
                  "IncrementFrame, SetCurrentFrame or SetCurrentTime; always 0 in a looping "
                  "document of text layers alone (see SetCurrentFrame)")
            .Func("BeginStage", &Player::BeginStage,
                  "(time) stages the document from time: makes the copy, binds its scripts, calls "
                  "their Init; 0 when done")
            .Func("EndStage", &Player::EndStage,
                  "ends the stage: nothing of the staged copy is run or drawn from then on, and "
                  "the resources scripts made for it leave it, their pictures given back; 0 when "
                  "done")
            .Func("SwapLayer", &Player::SwapLayer,
                  "(i, j) swaps two staged layers in the drawing order")
            .Func("CreatePixelShader", &Player::CreatePixelShader,
                  "(source) assembles a pixel shader (ps 1.x to 2.0); its index, -1 when it does "
                  "not assemble")
            .Func("ReleasePixelShader", &Player::ReleasePixelShader, "(index) lets the shader go")
            .Func("SetCurrentPixelShader", &Player::SetCurrentPixelShader,
                  "(index) the shader the document draws with (negative: none); the previous index")
            .Func("SleepTo", &Player::SleepTo,
                  "(ms) the document's scripts pause for ms milliseconds; the time they wake")
            .Func("Suspend", &Player::Suspend, "lets the document's pictures go until Resume")
            .Func("Resume", &Player::Resume, "loads its pictures again after Suspend")
            .Func("IsActive", &Player::IsActive, "staged and not suspended");
        // A `this` that is no player gets the player's own texts.
        c.NativesCheckSelf().SquirrelFunc(
             "CreateLayer2D",
             [](HSQUIRRELVM v) -> SQInteger { return ScriptCreateLayer2D(v, false); },
             "(name, atFront) -> Mise::Layer: a new staged layer showing a sprite layout (the "
             "picture of AssociateResource), first (atFront) or last in the drawing order; null "
             "when not staging. It shows from the update it is made in until DeleteLayer or "
             "EndStage, whatever the document's time does: its one key frame lasts from frame 0 "
             "on, and it keeps the document from no end (see SetCurrentFrame)")
            .SquirrelFunc(
                "CreateLayerString",
                [](HSQUIRRELVM v) -> SQInteger { return ScriptCreateLayer2D(v, true); },
                "(name, atFront) -> Mise::Layer: a new staged layer showing a text layout "
                "(layer.layout.SetText); null when not staging. It shows as long as a layer of "
                "CreateLayer2D does")
            .SquirrelFunc(
                "GetLayerOrder",
                [](HSQUIRRELVM v) -> SQInteger {
                    Player* player = Checked(v, 1);
                    if (!player) return WrongArguments(v);
                    // LayerAt's result goes straight in, so a null layer is left to GetLayerOrder
                    // to answer.
                    sq_pushinteger(v, player->GetLayerOrder(LayerAt(v, 2)));
                    return 1;
                },
                "(layer) -> integer: the layer's place in the drawing order, -1 when absent")
            .SquirrelFunc(
                "CreateLayer", &ScriptCreateLayer,
                "(layoutClass, name, position, parent) -> Mise::Layer: a new layer showing a new "
                "layout of that class, at position under parent (null: the top); it shows as "
                "long as a layer of CreateLayer2D does")
            .SquirrelFunc(
                "DeleteLayer",
                [](HSQUIRRELVM v) -> SQInteger {
                    Player* player = Checked(v, 1);
                    if (!player) return WrongArguments(v);
                    player->DeleteLayer(LayerAt(v, 2));
                    return 0;
                },
                "(layer) the layer and its children leave the document")
            .SquirrelFunc("SetLayerOrder", &ScriptSetLayerOrder,
                          "(layer, position, parent) moves the layer to position under parent")
            .SquirrelFunc(
                "DrawLine",
                [](HSQUIRRELVM v) -> SQInteger {
                    // The arguments are still counted, so a wrong call raises the same error as it
                    // does for the methods around it.
                    if (!Checked(v, 5)) return WrongArguments(v);
                    return 0;
                },
                "(x0, y0, x1, y1, colour) draws nothing")
            .SquirrelFunc(
                "SetRenderTarget",
                [](HSQUIRRELVM v) -> SQInteger {
                    Player* player = Checked(v, 1);
                    if (!player) return WrongArguments(v);
                    Resource* resource = Resource::FromInstance(v, 2);
                    // QueryInterface is asked for RenderTarget exactly, which is what makes the
                    // static_cast from void* below valid. A resource that is no render target
                    // leaves target null, and the player then goes back to drawing without a
                    // target of its own, just as for a null argument. The result is true in each
                    // case.
                    void* target = nullptr;
                    if (resource) resource->QueryInterface(typeid(RenderTarget), &target);
                    sq_pushbool(v, player->SetRenderTarget(static_cast<RenderTarget*>(target)));
                    return 1;
                },
                "(target) -> bool: the Mise::RenderTarget the document draws into (null: the "
                "screen)")
            .SquirrelFunc(
                "CreateResource", &ScriptCreateResource,
                "(className) -> resource: a new resource of that class in the staged document")
            .SquirrelFunc(
                "CreateResource2D",
                [](HSQUIRRELVM v) -> SQInteger {
                    Player* player = Checked(v, 1);
                    if (!player) return WrongArguments(v);
                    const std::string name = StringAt(v, 2);
                    // The shared pointer returned by the player is a temporary that lives to the
                    // end of this statement, so the raw pointer stays valid while PushResource
                    // uses it.
                    return PushResource(v, player->CreateResource2D(name.c_str()).get());
                },
                "(path) -> Mise::ImageResource: a new image resource of that picture; null when it "
                "does not load. DeleteResource or EndStage gives its picture back")
            .SquirrelFunc(
                "CreateBackbufferSnap",
                [](HSQUIRRELVM v) -> SQInteger {
                    Player* player = Checked(v, 0);
                    if (!player) return WrongArguments(v);
                    // Null reaches the script when the player is not staging, when the document
                    // refuses the resource or when the back buffer cannot be captured.
                    return PushResource(v, player->CreateBackbufferSnap().get());
                },
                "() -> Mise::RenderTarget: a picture that copies the screen at the next draw")
            .SquirrelFunc(
                "CreateLayerSnap",
                [](HSQUIRRELVM v) -> SQInteger {
                    Player* player = Checked(v, 1);
                    if (!player) return WrongArguments(v);
                    // A null layer, one without key frames and one whose first key frame has no
                    // layout all give the script null, not an error.
                    return PushResource(v, player->CreateLayerSnap(LayerAt(v, 2)).get());
                },
                "(layer) -> Mise::RenderTarget: a picture of what the layer draws")
            .SquirrelFunc(
                "DeleteResource",
                [](HSQUIRRELVM v) -> SQInteger {
                    Player* player = Checked(v, 1);
                    if (!player) return WrongArguments(v);
                    player->DeleteResource(Resource::FromInstance(v, 2));
                    return 0;
                },
                "(resource) the resource leaves the staged document and its name the document's "
                "resource table; its picture is given back, also while a script still holds "
                "it");
        // The shape queue supplies its own list of methods, so one added there appears on the
        // player without a change here.
        for (const ShapeQueue::ScriptMethod& method : ShapeQueue::ScriptMethods<&PlayerQueue>())
            c.SquirrelFunc(method.name, method.call, method.text);
        c.Var("staging", &Player::m_staging, "whether the document is staged");
        using P = DocumentProperties;
        DocumentProperty<&P::marginLeft>(
            vm, c, "marginLeft", "the staged document's left margin (null while not staging)");
        DocumentProperty<&P::marginRight>(vm, c, "marginRight", "its right margin");
        DocumentProperty<&P::marginTop>(vm, c, "marginTop", "its top margin");
        DocumentProperty<&P::marginBottom>(vm, c, "marginBottom", "its bottom margin");
        DocumentProperty<&P::offsetX>(vm, c, "offsetX", "where the document is drawn, x");
        DocumentProperty<&P::offsetY>(vm, c, "offsetY", "where it is drawn, y");
        DocumentProperty<&P::visible>(vm, c, "visible", "whether it is drawn");
        DocumentProperty<&P::resolutionMs>(vm, c, "resolutionMs", "the milliseconds of one frame");
        DocumentProperty<&P::screenWidth>(vm, c, "screenWidth", "the screen width it was made for");
        DocumentProperty<&P::screenHeight>(vm, c, "screenHeight",
                                           "the screen height it was made for");
        DocumentProperty<&P::stName>(vm, c, "stName", "its name");
        DocumentProperty<&P::templateLayerID>(vm, c, "templateLayerID",
                                              "the id of its template layer");
    } catch (const Sqrat::Exception&) {
        // A binding error can leave half-built values on the stack. They are dropped, and the
        // exception becomes a result code so that it does not travel on into the caller.
        sq_settop(vm, top);
        return E_FAIL;
    }
    return 0;
}

} // namespace Mise
