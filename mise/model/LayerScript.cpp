// The script side of a layer: its script class, binding into a document's environment, the
// menu events, the blits its script queues and the lookup that reaches children and the current
// layout as members.
#include "mise/binder/FlexibleClass.h"
#include "mise/binder/LocalScript.h"
#include "mise/binder/TableEx.h"
#include "mise/model/Layer.h"

#include <atomic>
#include <cstring>

namespace Mise {
namespace {

using port::d3d9::E_FAIL;
using port::d3d9::E_INVALIDARG;

// Scripts never own a layer: its instances only point at it.
struct LayerInstances {
    static SQInteger Delete(SQUserPointer, SQInteger) { return 0; }
};

using LayerClass = SqratEx::FlexibleClass<Layer, LayerInstances>;

std::atomic<Layer::FocusHandler> g_focusHandler{nullptr};

constexpr const char* InvalidArguments = "Invalid arguments.";

// A stored field as a member of Layer, which is the class the script class checks for.
template <class V> V Layer::*Own(V LayerData::*member) {
    // The conversion is needed because &Layer::dst_x still has the type float LayerData::*: C++
    // names the class that declares the member. A pointer to a base's member converts implicitly
    // to one of the derived class.
    return member;
}

// instance.name := value, for the plain members every layer instance has.
void SetMember(const Sqrat::Object& instance, const char* name, const Sqrat::Object& value) {
    // On the stack the instance ends up at -3, the name at -2 and the value at -1, which is the
    // order sq_set expects. An instance cannot gain slots, so a name has to be declared in
    // RegisterClass with Member; otherwise the set fails, its error is cleared and nothing
    // changes. The final sq_settop leaves the stack as it was on both paths.
    HSQUIRRELVM vm = instance.GetVM();
    if (!vm || instance.GetType() != OT_INSTANCE) return;
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, instance.GetObject());
    sq_pushstring(vm, name, -1);
    sq_pushobject(vm, value.GetObject());
    if (SQ_FAILED(sq_set(vm, -3))) sq_reseterror(vm);
    sq_settop(vm, top);
}

// The layer an instance at idx points at; null for any other value or a layer that is gone.
Layer* LayerAt(HSQUIRRELVM vm, SQInteger idx) {
    return Sqrat::ClassType<Layer>::Find(vm, idx);
}

// Handed to ShapeQueue::ScriptMethods in RegisterClass, so the blit functions find the queue of
// the layer they are called on. Null when `this` is not a live layer.
ShapeQueue* LayerQueue(HSQUIRRELVM vm) {
    Layer* layer = LayerAt(vm, 1);
    return layer ? &layer->GetShapeQueue() : nullptr;
}

SQInteger ScriptGetChildCount(HSQUIRRELVM vm) {
    Layer* layer = LayerAt(vm, 1);
    // Slot 1 holds `this`, so a call without arguments has a top of 1.
    if (sq_gettop(vm) != 1 || !layer) return sq_throwerror(vm, InvalidArguments);
    // Entries of layers that are gone are counted too, which keeps the count in step with the
    // indices GetChild takes.
    sq_pushinteger(vm, SQInteger(layer->children.size()));
    return 1;
}

SQInteger ScriptAssociateResource(HSQUIRRELVM vm) {
    Layer* layer = LayerAt(vm, 1);
    if (sq_gettop(vm) != 2 || !layer) return sq_throwerror(vm, InvalidArguments);
    Resource* resource = nullptr;
    // Script null clears the link; a value that is neither null nor a resource is an error and
    // leaves the layer as it was.
    if (sq_gettype(vm, 2) != OT_NULL) {
        resource = Resource::FromInstance(vm, 2);
        if (!resource) return sq_throwerror(vm, InvalidArguments);
    }
    layer->AssociateResource(resource);
    return 0;
}

SQInteger ScriptSetFocus(HSQUIRRELVM vm) {
    if (sq_gettop(vm) != 1) return sq_throwerror(vm, InvalidArguments);
    Layer* layer = LayerAt(vm, 1);
    if (!layer) return sq_throwerror(vm, "Faild to libmise::SetFocus. Invalid args.");
    const Sqrat::Object table = layer->GetScriptTable();
    if (table.IsNull()) return 0;
    const Sqrat::Object player = table.GetSlot("pl");
    // Loaded once, so the pointer that is tested is the one that is called even if SetFocusHandler
    // runs on another thread in between.
    Layer::FocusHandler handler = g_focusHandler.load();
    if (handler && !player.IsNull()) handler(player, *layer);
    return 0;
}

// Names an instance lacks: its children by name, then the members of the layout its current key
// frame shows (functions bound to that layout), then the class's own properties. The free
// variable is the class's table of property readers.
SQInteger LayerGet(HSQUIRRELVM vm) {
    // The three are `this`, the name and the closure's free variable, which Squirrel pushes after
    // the arguments.
    if (sq_gettop(vm) != 3) return Sqrat::detail::WrongCount(vm);
    Layer* layer = LayerAt(vm, 1);
    const SQChar* name = nullptr;
    if (layer && sq_gettype(vm, 2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(vm, 2, &name))) {
        const std::size_t length = std::size_t(sq_getsize(vm, 2));
        for (const std::weak_ptr<Layer>& weak : layer->children) {
            LayerPtr child = weak.lock();
            // Lengths are compared first, so "arm" does not match a child called "armor". Of two
            // children with the same name the earlier one is found.
            if (!child || child->stName.size() != length ||
                std::memcmp(child->stName.data(), name, length) != 0)
                continue;
            // A child that has not been bound yet has a null instance, so it reads as null and
            // still hides a layout member of the same name.
            sq_pushobject(vm, child->instance.GetObject());
            return 1;
        }
        const int key = layer->CurrentKey();
        // CurrentKey is -1 until a key frame has been applied, so before that no layout member is
        // found this way and the read goes on to the class's properties.
        if (key >= 0 && std::size_t(key) < layer->keyFrames.size() &&
            layer->keyFrames[std::size_t(key)]->layout) {
            const Sqrat::Object layout = layer->GetScriptTable().GetSlot("layout");
            const Sqrat::Object member = layout.IsNull() ? Sqrat::Object() : layout.GetSlot(name);
            if (!member.IsNull()) {
                sq_pushobject(vm, member.GetObject());
                const SQObjectType type = member.GetType();
                // Called as layer.SetText(...), the function would get the layer as its `this`.
                // sq_bindenv takes the layout off the stack and pushes a bound copy of the
                // function; the unbound one beneath it is then removed, so that one value is
                // returned.
                if (type == OT_CLOSURE || type == OT_NATIVECLOSURE) {
                    sq_pushobject(vm, layout.GetObject());
                    if (SQ_FAILED(sq_bindenv(vm, -2))) return SQ_ERROR;
                    sq_remove(vm, -2);
                }
                return 1;
            }
        }
    }
    // Also reached when the key is not a string or the layer is gone.
    return Sqrat::detail::PropGet(vm);
}

} // namespace

// Measures the first key frame, not the current one, so the answer does not change as Seek moves
// through the key frames.
float Layer::GetWidth() const {
    float width = 0.0f, height = 0.0f;
    if (!keyFrames.empty() && keyFrames.front()->layout)
        keyFrames.front()->layout->GetLayerSize(width, height);
    return width;
}

float Layer::GetHeight() const {
    float width = 0.0f, height = 0.0f;
    if (!keyFrames.empty() && keyFrames.front()->layout)
        keyFrames.front()->layout->GetLayerSize(width, height);
    return height;
}

void Layer::SetFocusHandler(FocusHandler handler) {
    g_focusHandler.store(handler);
}

HRESULT Layer::RegisterClass(HSQUIRRELVM vm) {
    if (!vm) return E_INVALIDARG;
    const SQInteger top = sq_gettop(vm);
    // PushClass may leave the class on the stack, hence the reset. A class already known in this
    // VM ends the work here, which lets BindScript call this for every layer it binds.
    const bool known = Sqrat::ClassType<Layer>::PushClass(vm);
    sq_settop(vm, top);
    if (known) return 0;
    try {
        LayerClass c(vm, "Mise::Layer");
        c.Doc("a layer of a document; reading a name it lacks gives a child layer of that name, "
              "then a member of its current key frame's layout, which a layer has only when it "
              "shows a resource and its staged document's time has been set since: so reach a "
              "layout as layer.layout (layer.layout.SetText)");
        // A `this` that is no layer (or a layer that is gone) gets the layer's own texts.
        c.NativesCheckSelf()
            .SquirrelFunc("AssociateResource", &ScriptAssociateResource,
                       "(resource) the layer shows that resource (null: none)")
            .SquirrelFunc("GetChildCount", &ScriptGetChildCount,
                          "() -> integer: the number of child layers")
            .SquirrelFunc(
                "GetChild",
                [](HSQUIRRELVM v) -> SQInteger {
                    Layer* layer = LayerAt(v, 1);
                    SQInteger i = 0;
                    if (sq_gettop(v) != 2 || !layer || SQ_FAILED(sq_getinteger(v, 2, &i)))
                        return sq_throwerror(v, InvalidArguments);
                    // With two children, 0 and 1 are valid while -1 and 2 give null; an argument
                    // that cannot be read as an integer, such as a string, is an error instead.
                    if (i < 0 || std::size_t(i) >= layer->children.size()) {
                        sq_pushnull(v);
                        return 1;
                    }
                    LayerPtr child = layer->children[std::size_t(i)].lock();
                    // An entry whose layer is gone keeps its index and reads as null, so the
                    // children after it do not shift.
                    if (!child) {
                        sq_pushnull(v);
                        return 1;
                    }
                    // The temporary object holds the instance until the push has given the stack
                    // its own reference.
                    sq_pushobject(v, child->ScriptInstance(v).GetObject());
                    return 1;
                },
                "(index) -> Mise::Layer: child layer index; null outside")
            .SquirrelFunc("SetFocus", &ScriptSetFocus,
                          "() makes it the focused layer of its document, which menu events reach");
        for (const ShapeQueue::ScriptMethod& method : ShapeQueue::ScriptMethods<&LayerQueue>())
            c.SquirrelFunc(method.name, method.call, method.text);
        // Several names may share one field: x and dst_x both reach dst_x, so a write through one
        // is seen through the other.
        c.Var("resourceID", Own(&LayerData::resourceID), "the id of the resource it shows")
            .Var("layerID", Own(&LayerData::layerID), "its id in the document")
            .Var("parentID", Own(&LayerData::parentID),
                 "the layerID of its parent layer (-1: none)")
            .Var("sampling_filter", Own(&LayerData::sampling_filter),
                 "the texture filter it is drawn with")
            .Var("stName", Own(&LayerData::stName), "its name")
            .Var("visible", Own(&LayerData::visible), "whether it is drawn")
            .Var("debugOnly", Own(&LayerData::debugOnly), "drawn only in debug runs")
            .Var("dst_x", Own(&LayerData::dst_x), "its position x")
            .Var("dst_y", Own(&LayerData::dst_y), "its position y")
            .Var("dst_z", Own(&LayerData::dst_z), "its position z")
            .Var("x", Own(&LayerData::dst_x), "another name of dst_x")
            .Var("y", Own(&LayerData::dst_y), "another name of dst_y")
            .Var("z", Own(&LayerData::dst_z), "another name of dst_z")
            .Var("prev_x", Own(&LayerData::prev_x), "its x before the current update")
            .Var("prev_y", Own(&LayerData::prev_y), "its y before the current update")
            .Var("prev_z", Own(&LayerData::prev_z), "its z before the current update")
            .Var("xPrev", Own(&LayerData::prev_x), "another name of prev_x")
            .Var("yPrev", Own(&LayerData::prev_y), "another name of prev_y")
            .Var("zPrev", Own(&LayerData::prev_z), "another name of prev_z")
            .Var("ox", Own(&LayerData::ox), "its x when its script was bound")
            .Var("oy", Own(&LayerData::oy), "its y when its script was bound")
            .Var("oz", Own(&LayerData::oz), "its z when its script was bound");
        // These go through the pointers in AliasPtr, not to values in the layer, so the same
        // property follows whichever layout has bound itself last.
        c.AliasProp("roll_x", &AliasPtr::roll_x,
                    "the rotation about x its key frame gives (null without one)")
            .AliasProp("roll_y", &AliasPtr::roll_y, "the rotation about y")
            .AliasProp("roll_z", &AliasPtr::roll_z, "the rotation about z")
            .AliasProp("cor_x", &AliasPtr::cor_x, "the pivot x of its key frame")
            .AliasProp("cor_y", &AliasPtr::cor_y, "the pivot y")
            .AliasProp("cor_z", &AliasPtr::cor_z, "the pivot z")
            .AliasProp("scale_x", &AliasPtr::scale_x, "the scale x of its key frame")
            .AliasProp("scale_y", &AliasPtr::scale_y, "the scale y")
            .AliasProp("scale_z", &AliasPtr::scale_z, "the scale z")
            .AliasProp("cos_x", &AliasPtr::cos_x, "the offset x of its key frame")
            .AliasProp("cos_y", &AliasPtr::cos_y, "the offset y")
            .AliasProp("cos_z", &AliasPtr::cos_z, "the offset z")
            .AliasProp("alpha", &AliasPtr::alpha, "its key frame's opacity")
            .AliasProp("blend", &AliasPtr::blend, "its key frame's blend mode")
            .AliasProp("colorR", &AliasPtr::colorR, "its key frame's red (for text: the blue part)")
            .AliasProp("colorG", &AliasPtr::colorG, "its key frame's green")
            .AliasProp("colorB", &AliasPtr::colorB,
                       "its key frame's blue (for text: the red part)");
        c.Prop("width", &Layer::GetWidth, "the width of its first key frame's layout")
            .Prop("height", &Layer::GetHeight, "the height of its first key frame's layout");
        // Declared here because SetMember can fill just those slots the class already has; each
        // instance holds its own values.
        c.Member("script", "its script table")
            .Member("layout", "the script instance of its first key frame's layout (a text "
                              "layer's Mise::StringLayout: layer.layout.SetText)")
            .Member("resource", "null; kept for scripts")
            .Member("physics",
                    "its body in the physics world resource of its parent, a "
                    "Mise::Physics2DWorldResource::ObjectParameter; null outside one, and null "
                    "until the player's first update has made the bodies (after the document's "
                    "update function has run once), so a document's update sees it from its "
                    "second call; a layer the player makes under the world layer has it at once. "
                    "Bodies start static: set physics.is_static = 0 to let one fall");
        // The new _get takes the place of the class's own reader, so the table of property readers
        // travels along as its one free variable; without it LayerGet could not fall back to names
        // such as dst_x. This has to happen before the first instance is made, since Squirrel
        // locks a class once it has been instantiated.
        const Sqrat::Object getters = c.GetSlot("__getTable");
        Sqrat::detail::NewSlot(vm, c.GetObject(), "_get", false, [&] {
            sq_pushobject(vm, getters.GetObject());
            sq_newclosure(vm, &LayerGet, 1);
        });
    } catch (const Sqrat::Exception&) {
        // A throw can leave values on the stack in the middle of the registration, so the height
        // from the start is restored before the failure is reported.
        sq_settop(vm, top);
        return E_FAIL;
    }
    return 0;
}

Sqrat::Object Layer::NewInstance(HSQUIRRELVM vm) {
    return m_instances.Make(vm, this);
}

Sqrat::Object Layer::ScriptInstance(HSQUIRRELVM vm) {
    // An object of one VM means nothing in another, so the bound instance is handed out just to
    // the VM it came from; otherwise a new instance of the same layer is made.
    if (!instance.IsNull() && Sqrat::SameVM(instance.GetVM(), vm)) return instance;
    return NewInstance(vm);
}

void Layer::DetachInstances() {
    m_instances.DetachAll();
}

HRESULT Layer::BindScript(const Sqrat::Object& env) {
    HSQUIRRELVM vm = env.GetVM();
    if (!vm || env.IsNull()) return E_FAIL;
    // If A has B as a child and B has A, binding A binds B, which asks A again; that inner call
    // ends here and B's result for it is ignored.
    if (m_binding) return E_FAIL;
    // Clears the flag on every way out, a script error thrown as an exception included, so the
    // layer can be bound again later.
    struct Binding {
        bool& flag;
        explicit Binding(bool& f) : flag(f) { flag = true; }
        ~Binding() { flag = false; }
    } binding(m_binding);

    // Taken before any script code runs, so ox, oy and oz hold the place the layer had before its
    // script moved it.
    ox = dst_x;
    oy = dst_y;
    oz = dst_z;
    if (RegisterClass(vm) != 0) return E_FAIL;
    Sqrat::Object own = NewInstance(vm);
    SqratEx::TableEx(env).SetSlot(stName.c_str(), own);
    // Set before the layer's layout binds, because a layout takes its VM from this instance and
    // stores itself in it.
    instance = own;

    SqratEx::TableEx table{Sqrat::Table(vm)};
    SetMember(own, "script", table);
    // Names the table lacks are looked up in env. Children get this table as their env, so a
    // grandchild's script sees its own table first, then its parent's, and so on up to the
    // document's.
    table.SetDelegate(env);
    for (const std::weak_ptr<Layer>& weak : children) {
        LayerPtr child = weak.lock();
        if (!child) continue;
        // An E_FAIL from a child is passed over and the others still bind, but an exception from
        // its script leaves this function at once, before this layer's own script has run.
        child->BindScript(table);
        // A layout is bound by the parent, once the child has an instance and a table to put it
        // in. This layer's own layout is therefore not bound here; that falls to whoever binds
        // this layer.
        if (!child->keyFrames.empty() && child->keyFrames.front()->layout)
            child->keyFrames.front()->layout->BindScript();
    }
    // A second instance rather than own: own already refers to the table through its script
    // member, so storing it in the table would close a reference cycle.
    table.SetSlot("layer", NewInstance(vm));
    Sqrat::Describe(table.GetObject(), "layer", "the layer itself");
    // A layer read from a file goes by that file's name; one made in memory by its own.
    if (script.GetLabel().empty()) script.SetLabel(stName);
    // Comes last, so the script's top-level code already finds the children and "layer" in its
    // table.
    script.Bind(table);
    return 0;
}

void Layer::UnbindScript() {
    m_shapeQueue.Clear();
    if (!instance.IsNull()) {
        // This local reference keeps the table alive after the instance's script slot is set to
        // null below. The instance itself stays set, but GetScriptTable then gives null and
        // CallEvent answers E_FAIL.
        SqratEx::TableEx table(instance.GetSlot("script"));
        table.SetDelegate(Sqrat::Object());
        const Sqrat::Object none;
        SetMember(instance, "script", none);
        SetMember(instance, "layout", none);
        SetMember(instance, "resource", none);
        if (!table.IsNull()) {
            table.SetDelegate(Sqrat::Object());
            try {
                // Runs the table's built-in clear with the table as `this`. Functions and
                // instances stored in it can refer back to it, and Squirrel counts references, so
                // such a cycle would otherwise outlive the unbinding.
                SqratEx::LocalScript clear(table.GetVM());
                clear.CompileString("clear();", "");
                clear.Run(table);
            } catch (const Sqrat::Exception&) {
                // An emptied table is all that is wanted; there is no one to tell.
            }
        }
    }
    script.Unbind();
}

HRESULT Layer::CallEvent(const char* name) {
    const Sqrat::Object table = GetScriptTable();
    if (table.IsNull()) return E_FAIL;
    const Sqrat::Object function = table.GetSlot(name);
    if (function.IsNull()) return E_FAIL;
    HSQUIRRELVM vm = table.GetVM();
    // The height is noted before the pushes because sq_call takes off its arguments but leaves the
    // function on the stack.
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, function.GetObject());
    sq_pushobject(vm, table.GetObject());
    // The 1 counts `this`, so the event function gets no arguments of its own, and a value it
    // returns is dropped. The locals table and function hold their references during the call, so
    // both last even if the event unbinds the layer.
    if (SQ_FAILED(sq_call(vm, 1, SQFalse, SQTrue))) {
        // The text is fetched before the stack is reset and the exception leaves, so the caller
        // gets the script's own message.
        const std::string error = Sqrat::LastErrorString(vm);
        sq_settop(vm, top);
        throw Sqrat::Exception(error);
    }
    sq_settop(vm, top);
    return 0;
}

} // namespace Mise
