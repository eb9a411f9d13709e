#pragma once
// What every layout's script side does: its script class, registered once per VM, and
// BindScript's step on the layer's side.
#include "mise/binder/FlexibleClass.h"
#include "mise/binder/InstanceList.h"
#include "port/d3d9/D3D9Types.h"
#include "sqrat/Object.h"

#include <memory>

namespace Mise {

struct AliasPtr;
class Layer;
class LayerLayout;

// The layout's owner layer and the VM of the layer's script instance: E_FAIL without the owner
// or its instance, E_INVALIDARG without a VM.
port::d3d9::HRESULT OwnerScriptVM(const LayerLayout& layout, std::shared_ptr<Layer>& owner,
                                  HSQUIRRELVM& vm);
// The layout's script instance becomes the `layout` member of the layer's instance and
// "layout" in the layer's script table.
void SetLayoutInstance(Layer& layer, const Sqrat::Object& layoutInstance);
// The member name of the layer's instance and the slot name of its script table := value.
void SetLayerMember(Layer& layer, const char* name, const Sqrat::Object& value);

// The layer's alias properties, whose alpha reaches alpha from now on.
AliasPtr& PointLayerAlpha(Layer& layer, float& alpha);
// A layout's going: the script instances made for it point at nothing, and its owner's alias
// properties are cleared while the owner's alpha alias is aliasedAlpha (when not null).
void DetachLayoutScripts(const LayerLayout& layout, SqratEx::InstanceList& instances,
                         const float* aliasedAlpha);

// Scripts never own a layout: its key frame does.
struct UnownedLayoutInstances {
    static SQInteger Delete(SQUserPointer, SQInteger) { return 0; }
};

// Registers L's script class under name in vm unless the VM knows it; fill adds the members.
// E_INVALIDARG for a null VM, E_FAIL when registration fails.
template <class L, class Fill>
port::d3d9::HRESULT RegisterLayoutClass(HSQUIRRELVM vm, const char* name, Fill fill) {
    if (!vm) return port::d3d9::E_INVALIDARG;
    const SQInteger top = sq_gettop(vm);
    const bool known = Sqrat::ClassType<L>::PushClass(vm);
    sq_settop(vm, top);
    if (known) return 0;
    try {
        SqratEx::FlexibleClass<L, UnownedLayoutInstances> c(vm, name);
        fill(c);
    } catch (const Sqrat::Exception&) {
        sq_settop(vm, top);
        return port::d3d9::E_FAIL;
    }
    return 0;
}

} // namespace Mise
