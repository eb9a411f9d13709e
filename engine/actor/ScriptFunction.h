#pragma once
// A script closure that an actor or a group keeps and calls later with an environment as `this`.
// The closure is counted; the environment is held only weakly, so an environment that refers
// back to the keeper (an actor's own instance, say) makes no cycle, and a call whose environment
// has gone is simply not made. Parameter counts are compared before a call, exactly as the
// closure declares them; a mismatch is reported as the script error "wrong number of parameters"
// through the VM's error handler and the closure is not run. Game thread only.
#include "squirrel/include/squirrel.h"

#include <cstddef>

namespace Tarn {

class ISystem;

class ScriptFunction {
public:
    ScriptFunction();
    ~ScriptFunction();
    ScriptFunction(const ScriptFunction&) = delete;
    ScriptFunction& operator=(const ScriptFunction&) = delete;

    // Keeps closure with environment; anything but a script closure only empties the function.
    // The previous handles go back through the system's release (or are forgotten without one).
    void Set(HSQUIRRELVM vm, const HSQOBJECT& closure, const HSQOBJECT& environment,
             ISystem* system);
    // The value at stack index idx as closure, with environment.
    void SetFromStack(HSQUIRRELVM vm, SQInteger idx, const HSQOBJECT& environment,
                      ISystem* system);
    // Hands both handles to the system's release (which only forgets them after its shutdown);
    // without a system the handles are forgotten, never released into a VM that may be closed.
    void Release(ISystem* system);

    bool IsSet() const { return vm_ != nullptr; }
    HSQUIRRELVM GetVM() const { return vm_; }
    const HSQOBJECT& Closure() const { return closure_; }

    // Pushes arguments for a call; returns how many it pushed.
    using PushArguments = SQInteger (*)(HSQUIRRELVM vm, void* context);

    // Calls the closure with `arguments` parameters besides `this` (pushed by push), with the
    // VM's error reporting on. truth (when given) receives the result's truth value, false for a
    // closure that returns nothing. False when the function is empty, its environment has gone,
    // the parameter count differs (reported) or the call fails (reported by the VM).
    bool Call(SQInteger arguments, PushArguments push, void* context, bool* truth = nullptr) const;
    bool Call(bool* truth = nullptr) const { return Call(0, nullptr, nullptr, truth); }

    // Reports "wrong number of parameters" through the VM's error handler, as a failing native
    // called from native code would.
    static void ReportWrongCount(HSQUIRRELVM vm);
    // Reports one of the fixed texts below through the VM's error handler, at any call depth.
    static void ReportError(HSQUIRRELVM vm, const char* text);
    static constexpr const char* kWrongCount = "wrong number of parameters";
    static constexpr const char* kNotClosure = "the callback is not a closure";
    // Whether the closure at stack index idx declares exactly `arguments` parameters besides
    // `this`.
    static bool TakesArguments(HSQUIRRELVM vm, SQInteger idx, SQInteger arguments);

private:
    // Pushes the environment; false (nothing pushed) when it has gone.
    bool PushEnvironment() const;

    HSQUIRRELVM vm_ = nullptr;
    HSQOBJECT closure_;
    // A weak reference to a counted environment, or the environment itself when it is a value
    // that is not counted (null, a number).
    HSQOBJECT environment_;
};

} // namespace Tarn
