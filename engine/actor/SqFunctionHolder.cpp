/*
 * Ties a ScriptFunction to the system that must take its handles back. Make allocates a holder
 * from the pool, the constructor stores the closure, and the two public calls share one private
 * Call. The system is held weakly and locked only while handles are set or released, so a holder
 * does not prolong its life.
 */
#include "engine/actor/SqFunctionHolder.h"

#include "engine/system/ISystem.h"

#include <boost/pool/pool_alloc.hpp>

#include <mutex>

namespace Tarn {

namespace {

using HolderPool = boost::fast_pool_allocator<SqFunctionHolder, boost::default_user_allocator_new_delete,
                                              std::mutex>;

} // namespace

std::shared_ptr<SqFunctionHolder> SqFunctionHolder::Make(HSQUIRRELVM vm, const HSQOBJECT& closure,
                                                         const HSQOBJECT& environment,
                                                         std::weak_ptr<ISystem> system) {
    return std::allocate_shared<SqFunctionHolder>(HolderPool(), vm, closure, environment,
                                                  std::move(system));
}

SqFunctionHolder::SqFunctionHolder(HSQUIRRELVM vm, const HSQOBJECT& closure,
                                   const HSQOBJECT& environment, std::weak_ptr<ISystem> system)
    : system_(std::move(system)), vm_(vm) {
    std::shared_ptr<ISystem> releasing = system_.lock();
    function_.Set(vm, closure, environment, releasing.get());
}

SqFunctionHolder::~SqFunctionHolder() {
    // If the system has gone, this yields null and Release merely forgets the handles.
    std::shared_ptr<ISystem> releasing = system_.lock();
    function_.Release(releasing.get());
}

bool SqFunctionHolder::Call(bool* truth) const {
    if (!vm_) return false;
    // Set keeps nothing for a value that is not a closure, so the mistake surfaces here, on each
    // call, rather than in Make.
    if (!function_.IsSet()) {
        ScriptFunction::ReportError(vm_, ScriptFunction::kNotClosure);
        if (truth) *truth = false;
        return false;
    }
    return function_.Call(truth);
}

bool SqFunctionHolder::CallVoid() const {
    return Call(nullptr);
}

bool SqFunctionHolder::CallBool(bool& truth) const {
    return Call(&truth);
}

} // namespace Tarn
