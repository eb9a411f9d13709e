/*
 * Nulls the native pointer in each remembered script instance that still has a VM, then drops the
 * list's references to them.
 */
#include "mise/binder/InstanceList.h"

namespace Mise::SqratEx {

void InstanceList::DetachAll() {
    for (Sqrat::Object& made : m_instances) {
        HSQUIRRELVM vm = made.GetVM();
        if (!vm || made.GetType() != OT_INSTANCE) continue;
        const SQInteger top = sq_gettop(vm);
        sq_pushobject(vm, made.GetObject());
        // The script object itself stays; only its link to the native object goes.
        sq_setinstanceup(vm, -1, nullptr);
        sq_settop(vm, top);
    }
    m_instances.clear();
}

} // namespace Mise::SqratEx
