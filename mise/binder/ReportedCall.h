#pragma once
// Calls into document scripts whose failures are reported, not raised: the call runs on a
// thread of the VM kept for this purpose, whose error handler notes where a failing script
// stopped (the innermost script frame with a line), so the caller can say which script failed,
// where and why. Nothing of the VM's own error handler changes.
#include "sqrat/Object.h"

#include <string>

namespace Mise::SqratEx {

struct ScriptFailure {
    std::string message;
    // Empty, with line 0, when no script frame was running (wrong number of parameters, say).
    std::string source;
    SQInteger line = 0;
};

// Calls fn with env as `this` and no arguments. False, with failure filled when given, when the
// call fails; the VM's stack is as it was either way.
bool CallReported(const Sqrat::Object& fn, const Sqrat::Object& env, ScriptFailure* failure);

} // namespace Mise::SqratEx
