#include "engine/anim/AnimationScriptSupport.h"

#include "engine/system/ISystem.h"

namespace Tarn::AnimationScript {

SQInteger CallBackNow(HSQUIRRELVM v, ISystem* system, SQInteger callback) {
    if (sq_gettop(v) < callback || sq_gettype(v, callback) != OT_CLOSURE) return 0;
    SQUnsignedInteger params = 0, frees = 0;
    sq_getclosureinfo(v, callback, &params, &frees);
    if (params != 2) return sq_throwerror(v, "wrong number of parameters");
    sq_push(v, callback);
    if (system && !system->GetScriptTable().IsNull())
        sq_pushobject(v, system->GetScriptTable().GetObject());
    else
        sq_pushroottable(v);
    sq_pushbool(v, SQFalse);
    if (SQ_FAILED(sq_call(v, 2, SQFalse, SQTrue))) {
        sq_pop(v, 1);
        return SQ_ERROR;
    }
    sq_pop(v, 1);
    return 0;
}

} // namespace Tarn::AnimationScript
