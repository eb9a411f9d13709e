#include "mise/binder/ReportedCall.h"

namespace Mise::SqratEx {
namespace {

// Key of the reporting thread in the registry table, which all threads of a VM share.
const char kThreadKey = 0;

// The failure the innermost reported call in progress on this OS thread fills.
thread_local ScriptFailure* t_failure = nullptr;
thread_local bool t_located = false;

void Locate(HSQUIRRELVM vm, ScriptFailure& failure) {
    SQStackInfos info{};
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(vm, level, &info)); ++level) {
        if (info.line > 0 && info.source) {
            failure.source = info.source;
            failure.line = info.line;
            return;
        }
    }
}

std::string ErrorText(HSQUIRRELVM vm, SQInteger idx) {
    const SQInteger top = sq_gettop(vm);
    const SQChar* text = nullptr;
    std::string message;
    if (SQ_SUCCEEDED(sq_tostring(vm, idx)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &text)) && text)
        message = text;
    sq_settop(vm, top);
    return message;
}

// Runs while the failing frames still stand. An error passing through several native calls
// reaches it once per level, and the first of those saw where it began; an error that a native
// caught and handled may come before, with another message, and is replaced.
SQInteger NoteError(HSQUIRRELVM vm) {
    if (!t_failure || sq_gettop(vm) < 2) return 0;
    std::string message = ErrorText(vm, 2);
    if (t_located && message == t_failure->message) return 0;
    t_located = true;
    t_failure->message = std::move(message);
    t_failure->source.clear();
    t_failure->line = 0;
    Locate(vm, *t_failure);
    return 0;
}

HSQUIRRELVM ReportingThread(HSQUIRRELVM vm) {
    const SQInteger top = sq_gettop(vm);
    sq_pushregistrytable(vm);
    sq_pushuserpointer(vm, const_cast<char*>(&kThreadKey));
    HSQUIRRELVM thread = nullptr;
    if (SQ_SUCCEEDED(sq_rawget(vm, -2))) {
        if (SQ_FAILED(sq_getthread(vm, -1, &thread))) thread = nullptr;
        sq_settop(vm, top);
        return thread;
    }
    sq_reseterror(vm);
    sq_settop(vm, top);

    sq_pushregistrytable(vm);
    sq_pushuserpointer(vm, const_cast<char*>(&kThreadKey));
    thread = sq_newthread(vm, 1024);
    if (!thread || SQ_FAILED(sq_rawset(vm, -3))) {
        sq_reseterror(vm);
        sq_settop(vm, top);
        return nullptr;
    }
    sq_settop(vm, top);
    sq_newclosure(thread, &NoteError, 0);
    sq_seterrorhandler(thread);
    return thread;
}

// Restores the failure of an enclosing reported call when a nested one ends.
struct FailureScope {
    explicit FailureScope(ScriptFailure* failure) : outer(t_failure), outerLocated(t_located) {
        t_failure = failure;
        t_located = false;
    }
    ~FailureScope() {
        t_failure = outer;
        t_located = outerLocated;
    }
    FailureScope(const FailureScope&) = delete;
    FailureScope& operator=(const FailureScope&) = delete;

    ScriptFailure* outer;
    bool outerLocated;
};

} // namespace

bool CallReported(const Sqrat::Object& fn, const Sqrat::Object& env, ScriptFailure* failure) {
    HSQUIRRELVM vm = fn.GetVM() ? fn.GetVM() : env.GetVM();
    if (!vm) {
        if (failure) *failure = ScriptFailure{"no script VM", {}, 0};
        return false;
    }
    HSQUIRRELVM thread = ReportingThread(vm);
    if (!thread) thread = vm;

    ScriptFailure local;
    FailureScope scope(&local);
    const SQInteger top = sq_gettop(thread);
    sq_pushobject(thread, fn.GetObject());
    if (env.IsNull())
        sq_pushroottable(thread);
    else
        sq_pushobject(thread, env.GetObject());
    const bool ok = SQ_SUCCEEDED(sq_call(thread, 1, SQFalse, SQTrue));
    if (!ok && failure) {
        // The place noted belongs to this failure only when the messages agree.
        const std::string message = Sqrat::LastErrorString(thread);
        if (message != local.message) local = ScriptFailure{message, {}, 0};
        *failure = std::move(local);
    }
    if (!ok) sq_reseterror(thread);
    sq_settop(thread, top);
    return ok;
}

} // namespace Mise::SqratEx
