#include "mise/layout/LayoutScript.h"

#include "mise/binder/TableEx.h"
#include "mise/model/Layer.h"

namespace Mise {

void SetLayoutInstance(Layer& layer, const Sqrat::Object& layoutInstance) {
    const Sqrat::Object& instance = layer.instance;
    HSQUIRRELVM vm = instance.GetVM();
    if (!vm || instance.GetType() != OT_INSTANCE) return;
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, instance.GetObject());
    sq_pushstring(vm, "layout", -1);
    sq_pushobject(vm, layoutInstance.GetObject());
    if (SQ_FAILED(sq_set(vm, -3))) sq_reseterror(vm);
    sq_settop(vm, top);
    SqratEx::TableEx table(layer.GetScriptTable());
    if (table.GetType() == OT_TABLE) table.SetSlot("layout", layoutInstance);
}

} // namespace Mise
