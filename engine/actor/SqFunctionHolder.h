#pragma once
// A script closure shared by the tasks and controller hooks that call it, with the environment
// it runs in as `this`. The closure is counted and handed back through the System's release
// when the last owner lets go; the environment is held weakly, so a temporary table given as
// environment cannot dangle: once it has gone, a call is not made and counts as failed. Holders
// come from one locked pool. Game thread only, apart from the pool.
#include "engine/actor/ScriptFunction.h"

#include <memory>

namespace Tarn {

class ISystem;

class SqFunctionHolder {
public:
    // Any value is kept: a non-closure fails (reported) when called.
    static std::shared_ptr<SqFunctionHolder> Make(HSQUIRRELVM vm, const HSQOBJECT& closure,
                                                  const HSQOBJECT& environment,
                                                  std::weak_ptr<ISystem> system);

    SqFunctionHolder(HSQUIRRELVM vm, const HSQOBJECT& closure, const HSQOBJECT& environment,
                     std::weak_ptr<ISystem> system);
    ~SqFunctionHolder();
    SqFunctionHolder(const SqFunctionHolder&) = delete;
    SqFunctionHolder& operator=(const SqFunctionHolder&) = delete;

    // Calls with no arguments; false when the call failed (the VM's error handler has seen it).
    bool CallVoid() const;
    // As CallVoid; truth receives the result by the script truth rules (nothing returned is
    // false).
    bool CallBool(bool& truth) const;

private:
    bool Call(bool* truth) const;

    std::weak_ptr<ISystem> system_;
    HSQUIRRELVM vm_;
    ScriptFunction function_;
};

} // namespace Tarn
