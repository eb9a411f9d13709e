/*
 * Both operations push the table and their arguments on the Squirrel stack, make the raw call and
 * restore the saved top, so the stack ends level on success and failure alike.
 */
#include "mise/binder/TableEx.h"

namespace Mise::SqratEx {

bool TableEx::SetDelegate(const Sqrat::Object& delegate) {
    if (!vm_ || GetType() != OT_TABLE) return false;
    const SQInteger top = sq_gettop(vm_);
    sq_pushobject(vm_, obj_);
    sq_pushobject(vm_, delegate.GetObject());
    const bool set = SQ_SUCCEEDED(sq_setdelegate(vm_, -2));
    if (!set) sq_reseterror(vm_);
    sq_settop(vm_, top);
    return set;
}

bool TableEx::SetSlot(const char* name, const Sqrat::Object& value) {
    if (!vm_ || !name || IsNull()) return false;
    const SQInteger top = sq_gettop(vm_);
    sq_pushobject(vm_, obj_);
    sq_pushstring(vm_, name, -1);
    sq_pushobject(vm_, value.GetObject());
    // Index -3 is the table, lying beneath the key and the value.
    const bool set = SQ_SUCCEEDED(sq_newslot(vm_, -3, SQFalse));
    if (!set) sq_reseterror(vm_);
    sq_settop(vm_, top);
    return set;
}

} // namespace Mise::SqratEx
