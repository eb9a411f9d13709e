/*
 * Hands native contact points to a script callback in two stages. Fill copies them into a script
 * array that this object holds by a counted reference, then a ContactReport carries that array to
 * Push, which puts the actors and the array on the stack in parameter order. Both leave script
 * errors behind them instead of throwing to the caller.
 */
#include "engine/actor/ContactPoints.h"

#include "engine/actor/Actor2D.h"
#include "engine/script/SqIndexVector3.h"
#include "sqrat/ClassType.h"

namespace Tarn {

SQInteger ContactReport::Push(HSQUIRRELVM vm, void* report) {
    const auto& r = *static_cast<const ContactReport*>(report);
    // Values already pushed are left on the stack on an early return: ScriptFunction::Call sees a
    // count below the one it asked for and restores the top itself.
    if (!r.first->PushInstance(vm)) return 0;
    if (r.second && !r.second->PushInstance(vm)) return 1;
    sq_pushobject(vm, r.points);
    return r.second ? 3 : 2;
}

ContactPoints::ContactPoints() {
    sq_resetobject(&array_);
}

ContactPoints::~ContactPoints() {
    // Made and dropped within one call from the VM's own thread, while the VM is open.
    if (vm_) sq_release(vm_, &array_);
}

bool ContactPoints::Fill(HSQUIRRELVM vm, const ContactPoint* points, std::uint32_t count) {
    const SQInteger top = sq_gettop(vm);
    if (!vm_) {
        sq_newarray(vm, 0);
        sq_getstackobj(vm, -1, &array_);
        // The stack slot is dropped just below, so without this reference the new array would be
        // freed at once.
        sq_addref(vm, &array_);
        vm_ = vm;
        sq_settop(vm, top);
    }
    sq_pushobject(vm, array_);
    if (SQ_FAILED(sq_arrayresize(vm, -1, SQInteger(count)))) {
        sq_reseterror(vm);
        sq_settop(vm, top);
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        SqIndexVector3 value;
        value.x = points[i].x;
        value.y = points[i].y;
        value.z = points[i].z;
        value.index = points[i].index;
        sq_pushinteger(vm, SQInteger(i));
        try {
            Sqrat::ClassType<SqIndexVector3>::PushCopy(vm, value);
        } catch (const Sqrat::Exception&) {
            // A VM without the value class still gets the right length.
            sq_pushnull(vm);
        }
        if (SQ_FAILED(sq_set(vm, -3))) sq_reseterror(vm);
    }
    sq_settop(vm, top);
    return true;
}

} // namespace Tarn
