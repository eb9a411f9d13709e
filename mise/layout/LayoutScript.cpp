/*
 * Ties a layout to its owner layer's script side and unties it again. Binding starts with
 * OwnerScriptVM, then SetLayoutInstance stores the layout's instance with the layer, and
 * PointLayerAlpha aims the layer's alpha at the layout's field. DetachLayoutScripts undoes the tie
 * when the layout is destroyed.
 */
#include "mise/layout/LayoutScript.h"

#include "mise/binder/TableEx.h"
#include "mise/model/Layer.h"
#include "mise/model/LayerLayout.h"

namespace Mise {

port::d3d9::HRESULT OwnerScriptVM(const LayerLayout& layout, std::shared_ptr<Layer>& owner,
                                  HSQUIRRELVM& vm) {
    owner = layout.GetLayer();
    if (!owner || owner->instance.IsNull()) return port::d3d9::E_FAIL;
    vm = owner->instance.GetVM();
    return vm ? 0 : port::d3d9::E_INVALIDARG;
}

void SetLayoutInstance(Layer& layer, const Sqrat::Object& layoutInstance) {
    SetLayerMember(layer, "layout", layoutInstance);
    if (Sqrat::TakingNotes())
        Sqrat::Describe(layer.GetScriptTable().GetObject(), "layout",
                        "the script instance of the layer's first key frame's layout");
}

void SetLayerMember(Layer& layer, const char* name, const Sqrat::Object& value) {
    const Sqrat::Object& instance = layer.instance;
    HSQUIRRELVM vm = instance.GetVM();
    if (!vm || instance.GetType() != OT_INSTANCE) return;
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, instance.GetObject());
    sq_pushstring(vm, name, -1);
    sq_pushobject(vm, value.GetObject());
    // A failed set is cleared and not reported, because the script table below is still to receive
    // the value.
    if (SQ_FAILED(sq_set(vm, -3))) sq_reseterror(vm);
    sq_settop(vm, top);
    SqratEx::TableEx table(layer.GetScriptTable());
    if (table.GetType() == OT_TABLE) table.SetSlot(name, value);
}

AliasPtr& PointLayerAlpha(Layer& layer, float& alpha) {
    AliasPtr& alias = layer;
    alias.alpha = &alpha;
    return alias;
}

void DetachLayoutScripts(const LayerLayout& layout, SqratEx::InstanceList& instances,
                         const float* aliasedAlpha) {
    instances.DetachAll();
    // Null means this layout never aimed the aliases. Otherwise they are reset only while the
    // owner's alpha still holds this address, since another layout may have taken them over.
    if (!aliasedAlpha) return;
    // The owner's alias properties must not outlive the fields they point at.
    if (std::shared_ptr<Layer> owner = layout.GetLayer())
        if (owner->alpha == aliasedAlpha) static_cast<AliasPtr&>(*owner) = AliasPtr{};
}

} // namespace Mise
