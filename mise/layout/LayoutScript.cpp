#include "mise/layout/LayoutScript.h"

#include "mise/binder/TableEx.h"
#include "mise/model/Layer.h"

namespace Mise {

void SetLayoutInstance(Layer& layer, const Sqrat::Object& layoutInstance) {
    SetLayerMember(layer, "layout", layoutInstance);
}

void SetLayerMember(Layer& layer, const char* name, const Sqrat::Object& value) {
    const Sqrat::Object& instance = layer.instance;
    HSQUIRRELVM vm = instance.GetVM();
    if (!vm || instance.GetType() != OT_INSTANCE) return;
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, instance.GetObject());
    sq_pushstring(vm, name, -1);
    sq_pushobject(vm, value.GetObject());
    if (SQ_FAILED(sq_set(vm, -3))) sq_reseterror(vm);
    sq_settop(vm, top);
    SqratEx::TableEx table(layer.GetScriptTable());
    if (table.GetType() == OT_TABLE) table.SetSlot(name, value);
}

} // namespace Mise
