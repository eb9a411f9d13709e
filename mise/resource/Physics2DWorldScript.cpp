// The script side of the physics world: its own class with HitTest, and the class of the
// layers' `physics` members, through which scripts tune a body.
#include "mise/binder/FlexibleClass.h"
#include "mise/layout/LayoutScript.h"
#include "mise/model/Layer.h"
#include "mise/resource/Physics2DWorldResource.h"

namespace Mise {
namespace {

using port::d3d9::E_FAIL;
using port::d3d9::E_INVALIDARG;

constexpr const char* HitTestFailed = "Faild to HitTest. Invalid arguments.";
constexpr const char* InvalidArguments = "Invalid arguments.";
constexpr const char* LayerGone = "Faild to access ObjectParameter. The layer is gone.";

// What a `physics` member holds: the parameters of a body it does not keep alive. Once the
// layer, and with it the body, is gone, every access is a script error.
struct ParameterRef {
    // The layer's record owns the body, and a script may keep its copy of this reference longer
    // than the layer lives. Being weak, the pointer neither prolongs the body's life nor dangles.
    std::weak_ptr<PhysicsBody> body;

    PhysicsParameters& Parameters() const {
        PhysicsBody* alive = body.lock().get();
        if (!alive) throw Sqrat::Exception(LayerGone);
        // The layer holds the body; the script runs on the thread that would delete it.
        return alive->parameters;
    }
    // The field is a template argument, so `Get<&PhysicsParameters::mass>` is a member function of
    // its own that a property can bind without stored state. The `auto` return type hands back a
    // copy, not a reference into the body.
    template <auto Field> auto Get() const { return Parameters().*Field; }
    // The value's type follows the field: `is_static` takes a 32-bit integer, `friction` a float.
    // The reference that `.*` yields on an lvalue is stripped so that the setter takes its
    // argument by value.
    template <auto Field>
    void Set(std::remove_reference_t<decltype(std::declval<PhysicsParameters&>().*Field)> value) {
        // This changes the wanted value alone; the Box2D body is not touched here and takes the
        // value at the next sync.
        Parameters().*Field = value;
    }
};

// Scripts receive parameter blocks from the world; they cannot make them.
using ParameterClass = Sqrat::Class<ParameterRef, Sqrat::CopyOnly<ParameterRef>>;

template <auto Field> void AddParameter(ParameterClass& c, const char* name, const char* text) {
    c.Prop(name, &ParameterRef::Get<Field>, &ParameterRef::Set<Field>, text);
}

// Can be called repeatedly for one VM: a class that is already known counts as success.
// RegisterClass and SetPhysicsMember both rely on this, so the order in which they run does not
// matter.
HRESULT RegisterParameterClass(HSQUIRRELVM vm) {
    const SQInteger top = sq_gettop(vm);
    const bool known = Sqrat::ClassType<ParameterRef>::PushClass(vm);
    // The lookup may leave the class on the stack, so the old height is restored before either way
    // out.
    sq_settop(vm, top);
    if (known) return 0;
    try {
        ParameterClass c(vm, "Mise::Physics2DWorldResource::ObjectParameter");
        c.Doc("the body of a layer in a physics world: a layer's physics member, there from the "
              "player's first update on; a script error once the layer is gone. A body starts "
              "static: a script sets is_static to 0 to let it fall");
        AddParameter<&PhysicsParameters::is_static>(
            c, "is_static", "1 (as it starts): the body never moves; 0: it falls and collides");
        AddParameter<&PhysicsParameters::shape_type>(
            c, "shape_type", "-2: its box is built at the next update; 0: it has one; -1: none");
        AddParameter<&PhysicsParameters::is_active>(c, "is_active",
                                                    "1: it takes part in the simulation");
        AddParameter<&PhysicsParameters::is_awake>(c, "is_awake", "1: it is awake");
        AddParameter<&PhysicsParameters::restitution>(c, "restitution", "its bounciness");
        AddParameter<&PhysicsParameters::mass>(c, "mass", "its mass");
        AddParameter<&PhysicsParameters::friction>(c, "friction", "its friction");
    } catch (const Sqrat::Exception&) {
        // A failed registration may stop with values still pushed; the caller gets its stack back
        // at the height it had, and an error code instead of an exception.
        sq_settop(vm, top);
        return E_FAIL;
    }
    return 0;
}

// A raw Squirrel function: slot 1 holds the world, slot 2 the layer, slots 3 and 4 the point.
// Returning 0 gives the script null, returning 1 gives it the value on top of the stack.
SQInteger ScriptHitTest(HSQUIRRELVM vm) {
    if (sq_gettype(vm, 1) != OT_INSTANCE) return 0;
    // The height counts the world itself, so `world.HitTest(layer, 10, 20)` makes 4. With another
    // number of arguments the layer stays null and the call ends in the error below.
    Layer* layer = sq_gettop(vm) == 4 ? Sqrat::ClassType<Layer>::Find(vm, 2) : nullptr;
    SQFloat x = 0.0f, y = 0.0f;
    // sq_getfloat also converts integers, so whole pixel coordinates need no cast in the script.
    if (!layer || SQ_FAILED(sq_getfloat(vm, 3, &x)) || SQ_FAILED(sq_getfloat(vm, 4, &y)))
        return sq_throwerror(vm, HitTestFailed);
    Physics2DWorldResource* world = Sqrat::ClassType<Physics2DWorldResource>::Find(vm, 1);
    if (!world) return 0;
    const LayerPtr hit = world->HitTest(*layer, x, y);
    // Without a hit the object is a default one, which holds null, so a miss and a hit share the
    // same push and return.
    const Sqrat::Object table = hit ? hit->GetScriptTable() : Sqrat::Object();
    sq_pushobject(vm, table.GetObject());
    return 1;
}

} // namespace

// The parameter class goes first, and if it fails the world's class is not registered. `ptm` is
// bound through accessors rather than as a plain variable so that script writes pass the check in
// SetScriptPtm.
HRESULT Physics2DWorldResource::RegisterClass(HSQUIRRELVM vm) {
    if (!vm) return E_INVALIDARG;
    if (RegisterParameterClass(vm) < 0) return E_FAIL;
    try {
        SqratEx::FlexibleClass<Physics2DWorldResource,
                               SqratEx::MiseResourceAllocator<Physics2DWorldResource>>(
            vm, "Mise::Physics2DWorldResource")
            .Doc("a rigid-body world that moves the sprite layers below the layer linked to it, "
                 "a sixtieth of a second each update; each such layer gets a static body at the "
                 "player's first update, boxed by its picture (a layer whose picture did not "
                 "load gets no box and stays where it is placed)")
            .SquirrelFunc("HitTest", &ScriptHitTest,
                          "(layer, x, y) -> table: the script table of the first child of layer "
                          "whose box holds the point; null when none does")
            .Var("resourceID", ScriptMember<Physics2DWorldResource>(&Resource::resourceID),
                 "its id in the document")
            .Var("stName", ScriptMember<Physics2DWorldResource>(&Resource::stName), "its name")
            .Prop("ptm", &Physics2DWorldResource::GetScriptPtm,
                  &Physics2DWorldResource::SetScriptPtm,
                  "pixels per metre; a scale that is not usable is an error");
    } catch (const Sqrat::Exception&) {
        return E_FAIL;
    }
    return 0;
}

void Physics2DWorldResource::SetScriptPtm(float value) {
    // The check comes before the assignment, so a refused scale such as 0, -5 or NaN leaves the
    // previous one in force.
    if (!IsUsableScale(value)) throw Sqrat::Exception(InvalidArguments);
    ptm = value;
}

// Does nothing when the layer's instance has no VM or the parameter class cannot be registered;
// the layer then keeps whatever member it had. The new instance holds a weak reference to body, so
// the caller must keep body owned elsewhere.
void Physics2DWorldResource::SetPhysicsMember(Layer& layer,
                                              const std::shared_ptr<PhysicsBody>& body) {
    HSQUIRRELVM vm = layer.instance.GetVM();
    if (!vm || RegisterParameterClass(vm) < 0) return;
    const SQInteger top = sq_gettop(vm);
    try {
        Sqrat::ClassType<ParameterRef>::PushCopy(vm, ParameterRef{body});
    } catch (const Sqrat::Exception&) {
        sq_settop(vm, top);
        return;
    }
    // The instance is taken into an object before the stack is cut back, as the cut removes the
    // stack's own hold on it.
    const Sqrat::Object member = Sqrat::Object::FromStack(vm, -1);
    sq_settop(vm, top);
    SetLayerMember(layer, "physics", member);
    if (Sqrat::TakingNotes())
        Sqrat::Describe(layer.GetScriptTable().GetObject(), "physics",
                        "the layer's body in the physics world of its parent");
}

} // namespace Mise
