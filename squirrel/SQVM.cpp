/*
 * Carries out the virtual machine's work on dynamic values: frames and calls, raising errors, and
 * the meaning of the language's operators. Arguments are pushed at the top of one shared stack,
 * the callee runs with its base at the first of them, and the side that pushed them pops them. A
 * failure is recorded in _lasterror and usually thrown as SQRaise, so code after a raising helper
 * does not run; the native branch of Call turns the throw into a false result. Operators try a
 * value's own data first and then its metamethods through TryMetaMethod, whose three answers tell
 * a missing method from a failed one. A metamethod can run script that changes registers or moves
 * the stack, so values needed afterwards are held in locals.
 */
#include "SQVM.h"

#include "SQClass.h"
#include "SQGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#define STK(a) _stack[_stackbase + (a)]
#define TARGET STK(_i_._arg0)

// ---- construction -----------------------------------------------------------------------

SQVM::SQVM(SQSharedState* ss) : SQCollectable(ss) {}

SQVM::~SQVM() {
    Finalize();
}

// A request below 64 slots is raised to 64. A thread made from a friend refers to the same root
// table, so both see the same globals; the handler and hooks are taken as they are now, and later
// changes in the friend do not follow.
bool SQVM::Init(SQVM* friendvm, SQInteger stacksize) {
    if (stacksize < 64) stacksize = 64;
    _stack.Init((size_t)stacksize, SQ_MAX_STACK_SIZE);
    _callsstack.reserve(16);
    if (friendvm) {
        _roottable = friendvm->_roottable;
        _errorhandler = friendvm->_errorhandler;
        _debughook = friendvm->_debughook;
        _debughook_native = friendvm->_debughook_native;
    } else {
        _roottable = SQObjectPtr(SQTable::Create(_sharedstate, 0));
    }
    return true;
}

void SQVM::Destroy() {
    delete this;
}

// Only slots below _top are reported, so a value left above it is not kept reachable by this
// thread.
void SQVM::EnumRefs(void (*f)(SQObject&, void*), void* ud) {
    f(_roottable, ud);
    f(_lasterror, ud);
    f(_errorhandler, ud);
    f(_debughook, ud);
    for (SQInteger i = 0; i < _top; i++)
        f(_stack[i], ud);
    for (auto& c : _callsstack)
        f(c._closure, ud);
}

// Drops what the thread refers to. It may run more than once, since the destructor calls it again:
// a second pass finds the frames gone and the slots already null.
void SQVM::Finalize() {
    _callsstack.clear();
    ci = nullptr;
    _roottable.Null();
    _lasterror.Null();
    _errorhandler.Null();
    _debughook.Null();
    // Has to come before the slots are nulled: a captured variable still open reads its value from
    // its slot, and would otherwise be closed over null.
    CloseOuters(_stack.data());
    for (auto& o : _stack)
        o.Null();
    _top = 0;
    _stackbase = 0;
}

// ---- errors -----------------------------------------------------------------------------

void SQVM::SetErrorV(const SQChar* fmt, va_list args) {
    // Messages longer than 1023 bytes are cut to fit, with the terminator kept.
    char buf[1024];
    vsnprintf(buf, sizeof(buf), fmt, args);
    _lasterror = SQObjectPtr(_ss(this)->Str(buf));
    // A new error has not been reported yet, so the next CallErrorHandler will not skip it.
    _errorhandled = false;
}

// Records the error without unwinding. The constant false lets a function that reports failure by
// its result return this call directly.
bool SQVM::SetError(const SQChar* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    SetErrorV(fmt, ap);
    va_end(ap);
    return false;
}

// The text is formatted into its own string before the throw, so arguments may point into locals
// of the caller that the unwinding destroys, as the type list in Raise_ParamTypeError does.
void SQVM::Raise_Error(const SQChar* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    SetErrorV(fmt, ap);
    va_end(ap);
    throw SQRaise{};
}

// Uses a value that already exists in the shared state, because building a message here would need
// memory that has just run out.
void SQVM::OutOfMemory() {
    _lasterror = _ss(this)->_outofmemory;
    _errorhandled = false;
}

// The thrown value can be of any type. Null has a meaning of its own inside _get and _set, see
// NoMatchIfNullThrown.
void SQVM::Raise_ErrorObj(const SQObjectPtr& desc) {
    _lasterror = desc;
    _errorhandled = false;
    throw SQRaise{};
}

// Gives the text used for a value in error messages. Unlike ToString it runs no _tostring, so
// building a message cannot start script or raise a second error; types other than strings and
// numbers give just their type name. Floats keep 14 digits: 0.1 held in 32 bits reads
// 0.10000000149012 here but 0.1 in ToString.
SQString* SQVM::PrintObjVal(const SQObjectPtr& o) {
    char buf[64];
    switch (type(o)) {
    case OT_STRING:
        return _string(o);
    case OT_INTEGER:
        snprintf(buf, sizeof(buf), "%d", _integer(o));
        return _ss(this)->Str(buf);
    case OT_FLOAT:
        snprintf(buf, sizeof(buf), "%.14g", (double)_float(o));
        return _ss(this)->Str(buf);
    default:
        return _ss(this)->Str(sq_typename(o));
    }
}

// The local holds the string until the message is formatted, and at most 50 bytes of it are shown.
void SQVM::Raise_IdxError(const SQObject& o) {
    SQObjectPtr oval(PrintObjVal(SQObjectPtr(o)));
    Raise_Error("the index '%.50s' does not exist", _stringval(oval));
}

void SQVM::Raise_CompareError(const SQObject& o1, const SQObject& o2) {
    SQObjectPtr oval1(PrintObjVal(SQObjectPtr(o1))), oval2(PrintObjVal(SQObjectPtr(o2)));
    Raise_Error("comparison between '%.50s' and '%.50s'", _stringval(oval1), _stringval(oval2));
}

// Turns the mask into a list by testing its bits from the lowest up. A mask with bits 1 and 4 set
// gives the two matching type names, bit 1's first, with "|" between them.
void SQVM::Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type) {
    std::string exptypes;
    // every raw type bit up to weakrefs; closures and native closures both read "function"
    for (SQInteger i = 0; i <= 16; i++) {
        SQInteger mask = (SQInteger)(1u << i);
        if (!(typemask & mask)) continue;
        if (!exptypes.empty()) exptypes += "|";
        exptypes += sq_typename((SQObjectType)mask);
    }
    Raise_Error("parameter %d has an invalid type '%s' ; expected: '%s'", nparam,
                sq_typename((SQObjectType)type), exptypes.c_str());
}

// Offers an error to the handler at most once: the flag goes up before anything else and comes
// down when a new error is recorded. The handler gets the root table as `this` and the error as
// its argument; its result and its own failure are dropped.
void SQVM::CallErrorHandler(SQObjectPtr& error) {
    if (_errorhandled) return;
    _errorhandled = true;
    // An error raised while a handler runs, in any thread, goes to no handler: a handler that
    // calls threads which fail would otherwise run again inside itself, once for every failure of
    // every run, without bound near the native nesting limit. Errors a handler meets are its own
    // to catch.
    SQSharedState* ss = _ss(this);
    if (type(_errorhandler) != OT_NULL && !ss->_errorhandling) {
        // The handler runs in the room kept past the limits: the error may be that the stack is
        // full. Once it has run, the stack gives that room back, so that the next overflow
        // finds it again.
        ss->_errorhandling = true;
        // Undoes the handler state on every way out of the block, the early returns below and an
        // exception included.
        struct Done {
            SQVM& vm;
            ~Done() {
                // Must be cleared before StackLimit is asked: while it is set, StackLimit answers
                // with the full ceiling and the reserve would not be given back.
                _ss(&vm)->_errorhandling = false;
                // The stack never shrinks below the live slots plus some headroom, even if those
                // reach past the ordinary limit.
                const SQInteger keep =
                    std::max(vm.StackLimit(), vm._top + SQ_MIN_STACK_OVERHEAD * 4);
                if ((SQInteger)vm._stack.size() > keep) vm._stack.Shrink((size_t)keep);
            }
        } done{*this};
        SQObjectPtr out;
        SQObjectPtr handler = _errorhandler;
        // The parameter may be _lasterror itself, as it is when Call passes it, and an error
        // inside the handler would overwrite it.
        SQObjectPtr saved = error;
        try {
            // Without room for the two pushes and the call, the handler is skipped and the
            // original error stands.
            if (!EnsureStack(_top + 2 + SQ_MIN_STACK_OVERHEAD)) return;
        } catch (const std::bad_alloc&) {
            return;
        }
        Push(_roottable);
        Push(error);
        Call(handler, 2, _top - 2, out, false);
        Pop(2);
        // The caller goes on to deal with the error that was reported, not with one the handler
        // met and caught.
        _lasterror = saved;
    }
}

// Tells the hook about an event in the current frame, which must belong to a script closure since
// its prototype is read. A native hook takes precedence over a script one. A forcedline of 0 means
// the line is worked out from the frame's instruction pointer.
void SQVM::CallDebugHook(SQInteger event, SQInteger forcedline) {
    _debughooking = true;
    SQFunctionProto* func = _closure(ci->_closure)->Proto();
    if (_debughook_native) {
        const SQChar* src =
            type(func->_sourcename) == OT_STRING ? _stringval(func->_sourcename) : nullptr;
        const SQChar* name = type(func->_name) == OT_STRING ? _stringval(func->_name) : nullptr;
        _debughook_native(this, event, src, forcedline ? forcedline : func->GetLine(ci->_ip), name);
        _debughooking = false;
        return;
    }
    // The copy keeps the hook alive should it replace _debughook while it runs. A failure in it is
    // ignored, so a broken hook does not stop the program being traced.
    SQObjectPtr hook = _debughook, out;
    Push(_roottable);
    Push(SQObjectPtr(event));
    Push(func->_sourcename);
    Push(SQObjectPtr(forcedline ? forcedline : func->GetLine(ci->_ip)));
    Push(func->_name);
    Call(hook, 5, _top - 5, out, false);
    Pop(5);
    _debughooking = false;
}

// ---- stack and frames -------------------------------------------------------------------

SQInteger SQVM::StackLimit() {
    // Ordinary code stops short of the real ceiling so that an error handler still has room after
    // an overflow. The reserve is at most a quarter: with a ceiling of 1000 slots ordinary code
    // can use at least 750, and a running handler all 1000.
    const size_t limit = _stack.limit();
    if (_ss(this)->_errorhandling) return (SQInteger)limit;
    return (SQInteger)(limit - std::min<size_t>(SQ_HANDLER_STACK, limit / 4));
}

// Makes sure the stack has at least `needed` slots, and answers false, changing nothing, when that
// passes the current limit. Far from the limit, a stack of 64 asked for 70 grows to 128, and asked
// for 300 grows to exactly 300. Do not rely on references into the stack across this call.
bool SQVM::EnsureStack(SQInteger needed) {
    if (needed <= (SQInteger)_stack.size()) return true;
    const SQInteger limit = StackLimit();
    if (needed > limit) return false;
    // grow by doubling, so deep recursion makes slots in few steps
    size_t newsize = std::max((size_t)needed, std::min(_stack.size() * 2, (size_t)limit));
    return _stack.Grow(newsize);
}

// For use once the ordinary call limit has been reached: outside an error handler it raises
// whatever the depth, and within one it allows SQ_HANDLER_CALLS further frames.
void SQVM::CheckHandlerCallRoom() {
    if (!_ss(this)->_errorhandling || _callsstack.size() >= SQ_MAX_CALLS + SQ_HANDLER_CALLS)
        Raise_Error("stack overflow");
}

// Takes one slot out and closes the gap. A positive n counts from 1 at the frame's base, a
// negative one back from the top: with base 10 and top 15, 2 means slot 11 and -1 means slot 14.
void SQVM::Remove(SQInteger n) {
    n = (n >= 0) ? n + _stackbase - 1 : _top + n;
    for (SQInteger i = n; i < _top - 1; i++)
        _stack[i] = std::move(_stack[i + 1]);
    // Clears the slot left over at the end. When the last slot was the one to go, the loop moved
    // nothing and this line does the removing.
    _stack[_top - 1].Null();
    _top--;
}

// Asks for headroom beyond the frame's own registers, so that arguments pushed above its top for
// metamethods and hooks have slots to land in.
void SQVM::GrowForFrame(SQInteger newtop) {
    if (!EnsureStack(newtop + SQ_MIN_STACK_OVERHEAD * 4)) Raise_Error("stack overflow");
}

// ---- outers -----------------------------------------------------------------------------

void SQVM::FindOuter(SQObjectPtr& target, SQObjectPtr* stackindex) {
    // The open list is ordered from the highest slot to the lowest with one entry per slot, so
    // closures that capture the same variable share it. With entries for slots 30, 20 and 10,
    // looking for 20 finds the second, while 25 stops at 20 and is linked in before it. Keeping
    // the address of the link, not the node, makes insertion at the head no special case.
    SQOuter** pp = &_openouters;
    SQOuter* p;
    while ((p = *pp) != nullptr && p->_valptr >= stackindex) {
        if (p->_valptr == stackindex) {
            target = SQObjectPtr(p);
            return;
        }
        pp = &p->_next;
    }
    SQOuter* otr = SQOuter::Create(_ss(this), stackindex);
    otr->_next = *pp;
    otr->_uiRef++; // the open list holds one reference
    *pp = otr;
    target = SQObjectPtr(otr);
}

// Detaches the captured variables at or above a slot before that part of the stack is given up.
// The list's descending order lets the walk stop at the first one below.
void SQVM::CloseOutersFrom(SQObjectPtr* stackindex) {
    SQOuter* p;
    while ((p = _openouters) != nullptr && p->_valptr >= stackindex) {
        // The outer takes over the value and then points at its own copy, so code that reads
        // through _valptr need not know whether the variable is still on the stack.
        p->_value = *p->_valptr;
        p->_valptr = &p->_value;
        _openouters = p->_next;
        p->_next = nullptr;
        // Gives up the list's reference, which may destroy an outer no closure holds any more. It
        // therefore comes last, after the node is unlinked.
        sq_objrelease(OT_OUTER, SQObjectValue{.pOuter = p});
    }
}

// ---- calls ------------------------------------------------------------------------------

// Fits the arguments of a call to the function's parameters: collects the extra ones into
// `vargv`, or fills missing ones from the default values.
void SQVM::AdjustArgs(SQClosure* closure, SQInteger nargs, SQInteger stackbase) {
    SQObjectPtr keep(OT_CLOSURE, closure); // the arguments may overwrite its register
    SQFunctionProto* func = closure->Proto();
    SQInteger paramssize = (SQInteger)func->_parameters.size();
    if (func->_varparams) {
        // The last parameter is `vargv` itself and takes no argument of its own. For parameters
        // this, a, vargv and five arguments, paramssize becomes 2, the three from slot 2 on move
        // into the array, and the array takes slot 2.
        paramssize--;
        if (nargs < paramssize) Raise_Error("wrong number of parameters");
        SQInteger nvargs = nargs - paramssize;
        SQArray* arr = SQArray::Create(_ss(this), nvargs);
        for (SQInteger n = 0; n < nvargs; n++)
            arr->_values[n] = std::move(_stack[stackbase + paramssize + n]);
        _stack[stackbase + paramssize] = SQObjectPtr(arr);
        return;
    }
    SQInteger ndef = (SQInteger)func->_defaultparams.size();
    SQInteger diff = paramssize - nargs;
    // Callers come here only when the counts differ; with no defaults, even a matching count would
    // raise. With four parameters, two defaults and three arguments, diff is 1 and only the last
    // default is copied, into slot 3.
    if (!ndef || nargs > paramssize || diff > ndef) Raise_Error("wrong number of parameters");
    for (SQInteger n = ndef - diff; n < ndef; n++)
        _stack[stackbase + nargs++] = closure->_defaultparams[n];
}

// Sets up the frame for a script function whose arguments already lie at stackbase. True means the
// frame is ready to be executed; false means the function is a generator, and the generator object
// is the call's result, with no body code run yet.
bool SQVM::StartCallFull(SQClosure* closure, SQInteger target, SQInteger args, SQInteger stackbase,
                         bool tailcall, SQObjectPtr* made) {
    SQFunctionProto* func = closure->Proto();
    SQInteger newtop = stackbase + func->_stacksize;
    // Room is needed for the larger of the two: a call with variable arguments may bring more
    // arguments than the function has registers.
    if (std::max(newtop, stackbase + args) + SQ_MIN_STACK_OVERHEAD > (SQInteger)_stack.size() &&
        !EnsureStack(std::max(newtop, stackbase + args) + SQ_MIN_STACK_OVERHEAD))
        Raise_Error("stack overflow");
    if (func->_varparams || (SQInteger)func->_parameters.size() != args) [[unlikely]]
        AdjustArgs(closure, args, stackbase);
    // the frame holds the closure before any register changes: the register the caller took
    // it from may be one of them
    EnterFrame(stackbase, newtop, tailcall);
    ci->_closure = SQObjectPtr(OT_CLOSURE, closure);
    // A bound closure ignores the `this` it was called with. This follows AdjustArgs and
    // EnterFrame because it writes to the new frame's first register.
    if (closure->_env) _stack[stackbase] = closure->_env->_obj;
    ci->_literals = func->_literals.data();
    ci->_ip = func->_instructions.data();
    ci->_code = ci->_ip;
    ci->_slots = func->_memberslots;
    ci->_target = (SQInt32)target;
    if (DebugHookActive()) [[unlikely]]
        CallDebugHook('c');
    if (func->_bgenerator) [[unlikely]] {
        // the generator starts suspended, holding the arguments
        SQObjectPtr gen(SQGenerator::Create(_ss(this), closure));
        _generator(gen)->Yield(this, func->_stacksize);
        // The target is a register of the caller, so this relies on Yield having taken the new
        // frame off and put _stackbase back. A target of -1 means no register wants the result.
        if (target != -1) _stack[_stackbase + target] = gen;
        if (made) *made = std::move(gen);
        return false;
    }
    return true;
}

// Makes the prototype's table of member slots on first need, one entry per instruction, shared by
// all frames that run the function. Null means there was no memory for it, and the caller has to
// do without.
SQMemberSlot* SQVM::MakeMemberSlots(const SQInstruction* ip) {
    SQFunctionProto* func = _closure(ci->_closure)->Proto();
    if (!func->_memberslots) {
        func->_memberslots = new (std::nothrow) SQMemberSlot[func->_instructions.size()];
        if (!func->_memberslots) return nullptr;
    }
    // This frame may have been entered before the table existed, for instance in a recursive call,
    // so its own pointer is set even when the table was found ready.
    ci->_slots = func->_memberslots;
    // ip already points past the instruction being executed: for instruction 5 it stands at 6, and
    // entry 5 is returned.
    return &ci->_slots[ip - 1 - ci->_code];
}

// Runs a native on the arguments at newbase, and either returns true with retval set or throws.
// The checks come before EnterFrame, so a call refused by them leaves no frame behind; `suspend`
// is written only after the native has returned.
bool SQVM::CallNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger newbase,
                      SQObjectPtr& retval, bool& suspend) {
    SQInteger nparamscheck = nclosure->_nparamscheck;
    // The shared count is tested, not the thread's own, because threads that wake each other from
    // natives all use the same native stack.
    if (_ss(this)->_nnativecalls + 1 > SQ_MAX_NATIVE_CALLS) Raise_Error("Native stack overflow");
    // A positive count must match exactly, a negative one is a minimum, and 0 accepts any number.
    // `this` is counted: -2 asks for `this` and at least one argument.
    if ((nparamscheck > 0 && nparamscheck != nargs) ||
        (nparamscheck < 0 && nargs < -nparamscheck)) {
        Raise_Error("wrong number of parameters");
    }
    SQInteger tcs = (SQInteger)nclosure->_typecheck.size();
    if (tcs) {
        for (SQInteger i = 0; i < nargs && i < tcs; i++) {
            SQInteger tc = nclosure->_typecheck[i];
            // A mask of -1 accepts any type, and arguments beyond the end of the mask list are not
            // checked. Index 0 is `this`.
            if (tc != -1 && !(type(_stack[newbase + i]) & tc)) {
                Raise_ParamTypeError(i, tc, type(_stack[newbase + i]));
            }
        }
    }
    SQInteger nouters = (SQInteger)nclosure->_outervalues.size();
    // The captured values follow the arguments within the frame, so the native finds them as
    // further stack slots: with two arguments and one captured value, the latter is the third
    // slot.
    EnterFrame(newbase, newbase + nargs + nouters, false);
    ci->_closure = SQObjectPtr(OT_NATIVECLOSURE, nclosure); // holds it until the frame is left
    for (SQInteger i = 0; i < nouters; i++)
        _stack[newbase + nargs + i] = nclosure->_outervalues[i];
    if (nclosure->_env) _stack[newbase] = nclosure->_env->_obj;
    SQSharedState* ss = _ss(this);
    _nnativecalls++;
    ss->_nnativecalls++;
    SQInteger ret;
    try {
        ret = (nclosure->_function)(this);
    } catch (const std::bad_alloc&) {
        // the native failed where it ran out of memory
        OutOfMemory();
        ret = SQ_ERROR;
    }
    // Both counts come down before the result is examined, so the throw for a negative result
    // leaves them balanced.
    _nnativecalls--;
    ss->_nnativecalls--;
    suspend = false;
    if (ret == SQ_SUSPEND_FLAG) {
        // the value handed to the waking caller is the top of the native's frame: its last
        // argument, or `this` when it has none
        suspend = true;
        retval = _stack[_top - 1];
        LeaveFrame();
        return true;
    } else if (ret < 0) {
        LeaveFrame();
        // A negative result promises that the error is already in _lasterror; nothing is recorded
        // here.
        throw SQRaise{};
    }
    // A positive result means the return value is on top of the native's stack. It is copied out
    // before LeaveFrame gives up the slot.
    if (ret > 0)
        retval = _stack[_top - 1];
    else
        retval.Null();
    LeaveFrame();
    return true;
}

// Calls a closure, native or class on arguments that already lie at stackbase, and leaves them
// there for the caller to pop. False means the call failed with the error in _lasterror.
bool SQVM::Call(SQObjectPtr& closure_in, SQInteger nparams, SQInteger stackbase,
                SQObjectPtr& outres, bool raiseerror) {
    // The callee may have come from a register that the call itself overwrites, so a copy keeps it
    // alive.
    SQObjectPtr closure = closure_in;
    switch (type(closure)) {
    case OT_CLOSURE:
        return Execute(closure, nparams, stackbase, outres, raiseerror);
    case OT_NATIVECLOSURE: {
        bool suspend;
        size_t depth = _callsstack.size();
        try {
            return CallNative(_nativeclosure(closure), nparams, stackbase, outres, suspend);
        } catch (const SQRaise&) {
        } catch (const std::bad_alloc&) {
            OutOfMemory();
        }
        // A throw can leave the native's frame in place; frames entered since this call began are
        // removed so that the caller finds its own again.
        while (_callsstack.size() > depth)
            LeaveFrame();
        // The handler is told only when no frame was active before this call. Deeper down, the
        // false result lets an outer caller deal with the error first.
        if (raiseerror && depth == 0) CallErrorHandler(_lasterror);
        return false;
    }
    case OT_CLASS: {
        SQObjectPtr constr;
        SQObjectPtr temp;
        try {
            CreateClassInstance(_class(closure), outres, constr);
        } catch (const std::bad_alloc&) {
            OutOfMemory();
            return false;
        }
        // The instance is the result of calling a class. The constructor receives it as `this`,
        // and what the constructor returns goes into temp and is dropped.
        if (type(constr) != OT_NULL) {
            _stack[stackbase] = outres;
            return Call(constr, nparams, stackbase, temp, raiseerror);
        }
        return true;
    }
    default:
        SetError("attempt to call '%s'", sq_typename(closure));
        return false;
    }
}

// Expects its arguments to be the last ones pushed, and pops them whether or not the call
// succeeds. Errors are left to the caller, without a report to the handler; the counter is put
// back by the guard even when an exception passes.
bool SQVM::CallMetaMethod(SQObjectPtr& closure, SQMetaMethod, SQInteger nparams,
                          SQObjectPtr& outres) {
    _nmetamethodscall++;
    SQAutoDec ad(&_nmetamethodscall);
    bool ok = Call(closure, nparams, _top - nparams, outres, false);
    Pop(nparams);
    return ok;
}

void SQVM::CreateClass(SQClass* base, const SQObjectPtr& attrs, SQObjectPtr& target) {
    SQObjectPtr cls(SQClass::Create(_ss(this), base));
    SQObjectPtr mm;
    if (_class(cls)->GetMetaMethod(MT_INHERITED, mm)) {
        // `this` is the new class, the argument its attributes; whatever the hook returns or
        // throws, the class is made, and it gets its attributes only afterwards
        SQObjectPtr ret;
        Push(cls);
        Push(attrs);
        Call(mm, 2, _top - 2, ret, false);
        Pop(2);
    }
    _class(cls)->_attributes = attrs;
    target = std::move(cls);
}

// A null constructor is the sign that the class has none, and Call then skips that step.
void SQVM::CreateClassInstance(SQClass* theclass, SQObjectPtr& inst, SQObjectPtr& constructor) {
    inst = SQObjectPtr(theclass->CreateInstance());
    if (!theclass->GetConstructor(constructor)) constructor.Null();
}

// ---- object protocol --------------------------------------------------------------------

template <class... Args>
SQVM::Fallback SQVM::TryMetaMethod(const SQObjectPtr& self, SQMetaMethod mm, SQObjectPtr& res,
                                   const Args&... args) {
    // Answers no match with nothing pushed, success with the result in res, or error with
    // _lasterror set. Self goes first and the arguments follow in order, so a call with a key and
    // a value passes three. The cast is unchecked: self must be a table, userdata or instance.
    SQObjectPtr closure;
    if (!_delegable(self)->GetMetaMethod(this, mm, closure)) return FALLBACK_NO_MATCH;
    Push(self);
    (Push(args), ...);
    return CallMetaMethod(closure, mm, 1 + (SQInteger)sizeof...(Args), res) ? FALLBACK_OK
                                                                            : FALLBACK_ERROR;
}

// Looks in the value itself, then in what GetNotOwn offers. False means not found and leaves
// raising to the caller, but a numeric index out of range on an array or string raises here unless
// selfidx is -2. With raw set, metamethods and default delegates are passed over.
bool SQVM::Get(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw,
               SQInteger selfidx) {
    switch (type(self)) {
    case OT_TABLE:
        if (_table(self)->Get(key, dest)) return true;
        break;
    case OT_ARRAY:
        // A number is always taken as an index and goes no further. Other keys, such as method
        // names, fall through to the default delegate.
        if (sq_isnumeric(key)) {
            if (_array(self)->Get(tointeger(key), dest)) return true;
            if (selfidx != -2) Raise_IdxError(key);
            return false;
        }
        break;
    case OT_INSTANCE:
        if (_instance(self)->Get(key, dest)) return true;
        break;
    case OT_CLASS:
        if (_class(self)->Get(key, dest)) return true;
        break;
    case OT_STRING:
        if (sq_isnumeric(key)) {
            SQInteger n = tointeger(key);
            SQInteger len = _string(self)->_len;
            // Negative positions count from the end: in a string of length 3, -1 reads the last
            // byte, while -4 becomes -1 and is out of range.
            if (n < 0) n += len;
            if (n >= 0 && n < len) {
                // Bytes read as signed, so 0xE9 gives -23 and not 233.
                dest = SQObjectPtr((SQInteger)(signed char)_stringval(self)[n]);
                return true;
            }
            if (selfidx != -2) Raise_IdxError(key);
            return false;
        }
        break;
    default:
        break;
    }
    return GetNotOwn(self, key, dest, raw, selfidx);
}

bool SQVM::GetNotOwn(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw,
                     SQInteger selfidx) {
    if (!raw) {
        if (Answered(FallBackGet(self, key, dest))) return true;
        if (InvokeDefaultDelegate(self, key, dest)) return true;
    }
    // Globals are tried last, so a member found by any earlier step hides a global of the same
    // name. A raw lookup reaches them too when selfidx is 0.
    if (selfidx == 0) {
        if (_table(_roottable)->Get(key, dest)) return true;
    }
    return false;
}

// Despite its name it calls nothing: it only looks the key up in the table of built-in members for
// the value's type.
bool SQVM::InvokeDefaultDelegate(const SQObjectPtr& self, const SQObjectPtr& key,
                                 SQObjectPtr& dest) {
    const SQObjectPtr* del = _ss(this)->DefaultDelegate(type(self));
    if (!del) return false;
    SQTable* ddel = _table(*del);
    return ddel && ddel->Get(key, dest);
}

// A _get or _set that throws null means "no such slot".
SQVM::Fallback SQVM::NoMatchIfNullThrown(Fallback r) {
    return r == FALLBACK_ERROR && type(_lasterror) == OT_NULL ? FALLBACK_NO_MATCH : r;
}

// Lets a search go on only when nothing answered. An error leaves at once, so a failing metamethod
// is not hidden by a match further along.
bool SQVM::Answered(int fallback) {
    if (fallback == FALLBACK_ERROR) throw SQRaise{};
    return fallback == FALLBACK_OK;
}

namespace {

// The first `count` tables of a delegate chain below its start, held while metamethods run (as
// a recursion through each table's Get would hold them): a few in place, more on the heap.
class DelegateLevels {
public:
    // The chain must have at least `count` tables, since the walk does not test for null. A count
    // of 0 stores nothing.
    DelegateLevels(SQDelegable* start, SQInteger count) {
        _levels = _inplace;
        // The levels must lie in one run for the index operator, so a fifth table sends all five
        // to the heap.
        if (count > kInPlace) {
            _heap.resize((size_t)count);
            _levels = _heap.data();
        }
        SQTable* t = start->_delegate;
        for (SQInteger i = 0; i < count; i++, t = t->_delegate)
            _levels[i] = SQObjectPtr(t);
    }
    // _levels may point into the object's own array, and a copy would point into the original's.
    DelegateLevels(const DelegateLevels&) = delete;
    DelegateLevels& operator=(const DelegateLevels&) = delete;
    // Level 1 is the start's delegate.
    const SQObjectPtr& operator[](SQInteger level) const { return _levels[level - 1]; }

private:
    static const SQInteger kInPlace = 4;
    SQObjectPtr _inplace[kInPlace];
    std::vector<SQObjectPtr> _heap;
    SQObjectPtr* _levels;
};

} // namespace

// Along a chain self -> d1 -> ... -> dn this does what Get calling itself on each delegate did,
// one step at a time: the delegates' own slots in turn; then dn's default delegate; then, from
// the deepest up, the _get each delegate offers the table above it (self's last), each but
// self's followed by the default delegate. A _get that raises ends the lookup.
int SQVM::FallBackGet(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest) {
    switch (type(self)) {
    case OT_TABLE:
    case OT_USERDATA: {
        SQDelegable* start = _delegable(self);
        if (!start->_delegate) return FALLBACK_NO_MATCH;
        // nothing runs while the slots are searched: the chain stays as it is
        SQInteger n = 0;
        SQTable* deepest = nullptr;
        for (SQTable* t = start->_delegate; t; t = t->_delegate, n++) {
            if (t->Get(key, dest)) return FALLBACK_OK;
            deepest = t;
        }
        if (InvokeDefaultDelegate(SQObjectPtr(deepest), key, dest)) return FALLBACK_OK;
        // For self -> d1 -> d2, n is 2 and only d1 is held. After the slots of d1 and d2 and d2's
        // default delegate, d1 is offered to the _get found through d2, then d1's default delegate
        // is tried, and self's _get comes last.
        DelegateLevels levels(start, n - 1);
        for (SQInteger i = n - 1; i >= 1; i--) {
            if (Answered(NoMatchIfNullThrown(TryMetaMethod(levels[i], MT_GET, dest, key))))
                return FALLBACK_OK;
            if (InvokeDefaultDelegate(levels[i], key, dest)) return FALLBACK_OK;
        }
        // Self's default delegate is not tried here, because GetNotOwn does that after a no match.
        return NoMatchIfNullThrown(TryMetaMethod(self, MT_GET, dest, key));
    }
    case OT_INSTANCE:
        return NoMatchIfNullThrown(TryMetaMethod(self, MT_GET, dest, key));
    default:
        return FALLBACK_NO_MATCH;
    }
}

// Assigns to a slot that exists; new ones are made by NewSlot. A missing key makes the table or
// instance answer false, and the search moves on to delegates and metamethods. A false result
// leaves raising to the caller.
bool SQVM::Set(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val,
               SQInteger selfidx) {
    switch (type(self)) {
    case OT_TABLE:
        if (_table(self)->Set(key, val)) return true;
        break;
    case OT_INSTANCE:
        if (_instance(self)->Set(key, val)) return true;
        break;
    case OT_ARRAY:
        if (!sq_isnumeric(key)) {
            Raise_Error("indexing %s with %s", sq_typename(self), sq_typename(key));
        }
        if (!_array(self)->Set(tointeger(key), val)) Raise_IdxError(key);
        return true;
    case OT_USERDATA:
        break; // only through its delegate's _set
    default:
        // classes too: their members change only through <-, newmember and rawset
        Raise_Error("trying to set '%s'", sq_typename(self));
    }
    return SetNotOwn(self, key, val, selfidx);
}

bool SQVM::SetNotOwn(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val,
                     SQInteger selfidx) {
    if (Answered(FallBackSet(self, key, val))) return true;
    // With selfidx 0 an assignment can reach an existing global, but only after the object's
    // delegates and _set have declined it.
    if (selfidx == 0) {
        if (_table(_roottable)->Set(key, val)) return true;
    }
    return false;
}

// Along a table's chain self -> d1 -> ... -> dn this does what Set calling itself on each
// delegate did, one step at a time: the delegates' own slots in turn, then, from the deepest up,
// the _set each delegate offers the table above it (self's last). A _set that raises ends it.
int SQVM::FallBackSet(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val) {
    SQObjectPtr t;
    switch (type(self)) {
    case OT_TABLE: {
        SQTable* start = _table(self);
        // nothing runs before a slot takes the value: the chain stays as it is
        SQInteger n = 0;
        // The value goes into the delegate's own slot, so other tables with the same delegate see
        // the change.
        for (SQTable* d = start->_delegate; d; d = d->_delegate, n++)
            if (d->Set(key, val)) return FALLBACK_OK;
        // dn has no delegate to offer it a _set
        if (n > 1) {
            // For self -> d1 -> d2 -> d3, n is 3 and d1 and d2 are held. The _set calls are made
            // with d2, then d1, then self as `this`.
            DelegateLevels levels(start, n - 1);
            for (SQInteger i = n - 1; i >= 1; i--) {
                if (Answered(NoMatchIfNullThrown(TryMetaMethod(levels[i], MT_SET, t, key, val))))
                    return FALLBACK_OK;
            }
        }
        return NoMatchIfNullThrown(TryMetaMethod(self, MT_SET, t, key, val));
    }
    case OT_INSTANCE:
    case OT_USERDATA:
        return NoMatchIfNullThrown(TryMetaMethod(self, MT_SET, t, key, val));
    default:
        return FALLBACK_NO_MATCH;
    }
}

bool SQVM::NewSlot(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val,
                   bool bstatic) {
    if (type(key) == OT_NULL) Raise_Error("null cannot be used as index");
    switch (type(self)) {
    case OT_TABLE: {
        bool rawcall = true;
        if (_table(self)->_delegate) {
            SQObjectPtr res;
            // _newslot is asked only about keys the table lacks; for a key it has, the value is
            // replaced directly. A handled call clears rawcall, so the metamethod alone decides
            // whether anything is stored.
            if (!_table(self)->Get(key, res)) {
                Fallback r = TryMetaMethod(self, MT_NEWSLOT, res, key, val);
                if (r == FALLBACK_ERROR) throw SQRaise{};
                rawcall = r == FALLBACK_NO_MATCH;
            }
        }
        if (rawcall) _table(self)->NewSlot(key, val);
    } break;
    case OT_INSTANCE: {
        SQObjectPtr res;
        Fallback r = TryMetaMethod(self, MT_NEWSLOT, res, key, val);
        if (r == FALLBACK_ERROR) throw SQRaise{};
        if (r == FALLBACK_OK) break;
        Raise_Error("class instances do not support the new slot operator");
    }
    case OT_CLASS:
        if (!_class(self)->NewSlot(_ss(this), key, val, bstatic)) {
            // The class answers a single false for two different failures, and the lock tells
            // which message fits.
            if (_class(self)->_locked) {
                Raise_Error("trying to modify a class that has already been instantiated");
            }
            SQObjectPtr oval(PrintObjVal(key));
            Raise_Error("the property '%s' already exists", _stringval(oval));
        }
        break;
    default:
        Raise_Error("indexing %s with %s", sq_typename(self), sq_typename(key));
    }
    return true;
}

// _delslot is asked first, even for a key the table holds, and its return value becomes the
// result. Without it a table gives back the removed value, and the other types raise.
bool SQVM::DeleteSlot(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& res) {
    switch (type(self)) {
    case OT_TABLE:
    case OT_INSTANCE:
    case OT_USERDATA: {
        SQObjectPtr t;
        Fallback r = TryMetaMethod(self, MT_DELSLOT, t, key);
        if (r == FALLBACK_ERROR) throw SQRaise{};
        if (r == FALLBACK_NO_MATCH) {
            if (type(self) == OT_TABLE) {
                if (_table(self)->Get(key, t))
                    _table(self)->Remove(key);
                else
                    Raise_IdxError(key);
            } else {
                Raise_Error("cannot delete a slot from %s", sq_typename(self));
            }
        }
        // Written last, so res may be the same register as self or key.
        res = t;
    } break;
    default:
        Raise_Error("attempt to delete a slot from a %s", sq_typename(self));
    }
    return true;
}

bool SQVM::Clone(const SQObjectPtr& self, SQObjectPtr& target) {
    SQObjectPtr newobj;
    switch (type(self)) {
    case OT_TABLE:
        newobj = SQObjectPtr(_table(self)->Clone());
        // Tables and instances share the _cloned step below. It runs on the copy with the original
        // as argument; arrays have no such hook.
        goto cloned_mt;
    case OT_INSTANCE: {
        newobj = SQObjectPtr(_instance(self)->Clone(_ss(this)));
    cloned_mt:
        SQObjectPtr tmp;
        if (TryMetaMethod(newobj, MT_CLONED, tmp, self) == FALLBACK_ERROR) throw SQRaise{};
        // The copy is handed over only after _cloned has succeeded, so a failing hook leaves the
        // target as it was.
        target = newobj;
        return true;
    }
    case OT_ARRAY:
        target = SQObjectPtr(_array(self)->Clone());
        return true;
    default:
        Raise_Error("cloning a %s", sq_typename(self));
    }
}

// Two values of one type are equal when they are the same value bit for bit: floats included, so
// 0.0 and -0.0 differ and a NaN equals itself, exactly as table keys match.
static bool SameValue(const SQObject& o1, const SQObject& o2) {
    // Both values must be of one type, as only the first one's type is looked at.
    switch (type(o1)) {
    case OT_INTEGER:
    case OT_BOOL:
        return _integer(o1) == _integer(o2);
    case OT_FLOAT: {
        uint32_t b1, b2;
        memcpy(&b1, &_float(o1), sizeof(b1));
        memcpy(&b2, &_float(o2), sizeof(b2));
        return b1 == b2;
    }
    case OT_NULL:
        return true;
    // Objects match only when they are the very same object. For strings this relies on equal
    // texts sharing one string object.
    default:
        return _rawval(o1) == _rawval(o2);
    }
}

// Orders two values, giving a negative, zero or positive result; it returns true or throws. Values
// of one type compare directly or through _cmp, numbers of mixed type as floats, and null sorts
// below everything else. Other mixed pairs raise.
bool SQVM::ObjCmp(const SQObjectPtr& o1, const SQObjectPtr& o2, SQInteger& result) {
    SQObjectType t1 = type(o1), t2 = type(o2);
    if (t1 == t2) {
        if (SameValue(o1, o2)) {
            result = 0;
            return true;
        }
        switch (t1) {
        case OT_STRING: {
            int r = strcmp(_stringval(o1), _stringval(o2));
            // strcmp promises only the sign, and the number itself can reach scripts through
            // CMP_3W, so it is reduced to -1, 0 or 1.
            result = r < 0 ? -1 : r > 0 ? 1 : 0;
            return true;
        }
        case OT_INTEGER:
            result = _integer(o1) < _integer(o2) ? -1 : 1;
            return true;
        case OT_FLOAT:
            result = _float(o1) < _float(o2) ? -1 : 1;
            return true;
        case OT_TABLE:
        case OT_USERDATA:
        case OT_INSTANCE: {
            SQObjectPtr res;
            Fallback r = TryMetaMethod(o1, MT_CMP, res, o2);
            if (r == FALLBACK_ERROR) throw SQRaise{};
            if (r == FALLBACK_OK) {
                if (type(res) != OT_INTEGER) Raise_Error("_cmp must return an integer");
                result = _integer(res);
                return true;
            }
        }
            [[fallthrough]];
        default:
            // objects order by creation, never by address
            if (ISREFCOUNTED(t1))
                result = _refcounted(o1)->_serial < _refcounted(o2)->_serial ? -1 : 1;
            else
                result = (uintptr_t)_rawval(o1) < (uintptr_t)_rawval(o2) ? -1 : 1;
            return true;
        }
    }
    if (sq_isnumeric(o1) && sq_isnumeric(o2)) {
        if (t1 == OT_INTEGER) {
            // The integer is rounded to a 32-bit float first, so 16777217 compares equal to
            // 16777216.0.
            SQFloat f1 = (SQFloat)_integer(o1);
            result = f1 == _float(o2) ? 0 : f1 < _float(o2) ? -1 : 1;
        } else {
            SQFloat f2 = (SQFloat)_integer(o2);
            result = _float(o1) == f2 ? 0 : _float(o1) < f2 ? -1 : 1;
        }
        return true;
    }
    if (t1 == OT_NULL) {
        result = -1;
        return true;
    }
    if (t2 == OT_NULL) {
        result = 1;
        return true;
    }
    Raise_CompareError(o1, o2);
}

// Runs no metamethod, so _cmp has no say in equality, and types that cannot be ordered are simply
// unequal. Numbers of different types compare by value: 1 equals 1.0.
bool SQVM::IsEqual(const SQObjectPtr& o1, const SQObjectPtr& o2, bool& res) {
    if (type(o1) == type(o2))
        res = SameValue(o1, o2);
    else if (sq_isnumeric(o1) && sq_isnumeric(o2))
        res = tofloat(o1) == tofloat(o2);
    else
        res = false;
    return true;
}

void SQVM::CmpOp(unsigned op, const SQObjectPtr& o1, const SQObjectPtr& o2, SQObjectPtr& res) {
    SQInteger r;
    // Two integers are settled here without the general path. Otherwise ObjCmp either sets r or
    // throws, so r has a value below.
    if (type(o1) == OT_INTEGER && type(o2) == OT_INTEGER) {
        r = _integer(o1) < _integer(o2) ? -1 : _integer(o1) == _integer(o2) ? 0 : 1;
    } else {
        ObjCmp(o1, o2, r);
    }
    bool b = false;
    switch (op) {
    case CMP_3W:
        // The order itself is the result: -1, 0 or 1, or whatever integer a _cmp returned.
        res = r;
        return;
    case CMP_G:
        b = r > 0;
        break;
    case CMP_GE:
        b = r >= 0;
        break;
    case CMP_L:
        b = r < 0;
        break;
    case CMP_LE:
        b = r <= 0;
        break;
    }
    res = b;
}

// Objects print as the 32-bit build printed their address: "0x" and eight upper-case hex digits.
// The number is the object's creation serial, so no text depends on where memory lies; null prints
// as address zero and a user pointer as the value the host gave it.
static void PrintObjectRef(char* buf, size_t size, const SQObject& o) {
    uint32_t id = 0;
    // Only the low 32 bits of a user pointer are shown. A table with serial 255 prints as (table :
    // 0x000000FF).
    if (type(o) == OT_USERPOINTER)
        id = (uint32_t)(uintptr_t)_userpointer(o);
    else if (ISREFCOUNTED(type(o)))
        id = (uint32_t)_refcounted(o)->_serial;
    snprintf(buf, size, "(%s : 0x%08X)", sq_typename(o), (unsigned)id);
}

// Returns false only when a _tostring fails, with its error in _lasterror; StringCat turns that
// into a throw.
bool SQVM::ToString(const SQObjectPtr& o, SQObjectPtr& res) {
    char buf[64];
    switch (type(o)) {
    case OT_STRING:
        res = o;
        return true;
    case OT_FLOAT:
        // Six significant digits: 1234567.0 becomes 1.23457e+06.
        snprintf(buf, sizeof(buf), "%g", (double)_float(o));
        break;
    case OT_INTEGER:
        snprintf(buf, sizeof(buf), "%d", _integer(o));
        break;
    case OT_BOOL:
        snprintf(buf, sizeof(buf), "%s", _integer(o) ? "true" : "false");
        break;
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE: {
        Fallback r = TryMetaMethod(o, MT_TOSTRING, res);
        if (r == FALLBACK_ERROR) return false;
        // a _tostring that returns something else leaves the default text
        if (r == FALLBACK_OK && type(res) == OT_STRING) return true;
    }
        [[fallthrough]];
    default:
        PrintObjectRef(buf, sizeof(buf), o);
        break;
    }
    res = SQObjectPtr(_ss(this)->Str(buf));
    return true;
}

// Converts the left operand first, then the right, into locals, so dest may be the same register
// as either operand.
void SQVM::StringCat(const SQObjectPtr& str, const SQObjectPtr& obj, SQObjectPtr& dest) {
    SQObjectPtr a, b;
    if (!ToString(str, a)) throw SQRaise{};
    if (!ToString(obj, b)) throw SQRaise{};
    SQInteger l = _string(a)->_len, ol = _string(b)->_len;
    // The lengths are added in 64 bits so that the check sees the true total even where a 32-bit
    // sum would wrap.
    sq_checkblock((uint64_t)l + (uint64_t)ol, 1);
    std::string s;
    s.reserve((size_t)l + (size_t)ol);
    // Appending by length keeps zero bytes inside the strings.
    s.append(_stringval(a), (size_t)l);
    s.append(_stringval(b), (size_t)ol);
    dest = SQObjectPtr(_ss(this)->Str(s.data(), (SQInteger)s.size()));
}

bool SQVM::TypeOf(const SQObjectPtr& obj1, SQObjectPtr& dest) {
    if (type(obj1) == OT_TABLE || type(obj1) == OT_INSTANCE || type(obj1) == OT_USERDATA) {
        Fallback r = TryMetaMethod(obj1, MT_TYPEOF, dest);
        if (r == FALLBACK_ERROR) throw SQRaise{};
        // Whatever _typeof returns is used as it is, even if it is not a string.
        if (r == FALLBACK_OK) return true;
    }
    dest = SQObjectPtr(_ss(this)->Str(sq_typename(obj1)));
    return true;
}

static SQInteger IntArith(SQVM* v, unsigned op, SQInteger a, SQInteger b) {
    // Signed overflow is undefined in C++, so sums, differences and products are taken unsigned
    // and wrap: 2147483647 + 1 gives -2147483648.
    SQUnsignedInteger ua = (SQUnsignedInteger)a, ub = (SQUnsignedInteger)b;
    switch (op) {
    case '+':
        return (SQInteger)(ua + ub);
    case '-':
        return (SQInteger)(ua - ub);
    case '*':
        return (SQInteger)(ua * ub);
    case '/':
        if (b == 0) v->Raise_Error("division by zero");
        // Dividing the smallest integer by -1 overflows and can trap in hardware. Negating
        // unsigned gives the same answer for other values and leaves the smallest unchanged; the
        // remainder below is set apart for the same reason.
        if (b == -1) return (SQInteger)(0u - ua);
        // Rounds toward zero, so -7 / 2 is -3, and -7 % 2 is -1.
        return a / b;
    case '%':
        if (b == 0) v->Raise_Error("modulo by zero");
        if (b == -1) return 0;
        return a % b;
    }
    return 0;
}

void SQVM::ArithOp(unsigned op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2) {
    // The combined tags equal OT_INTEGER only when both operands are integers, so one test settles
    // both types. An integer with a float gives the two tags together, which selects the float
    // branch.
    int tmask = type(o1) | type(o2);
    if (tmask == OT_INTEGER) {
        trg = IntArith(this, op, _integer(o1), _integer(o2));
        return;
    }
    if (tmask == (OT_FLOAT | OT_INTEGER) || tmask == OT_FLOAT) {
        SQFloat f1 = tofloat(o1), f2 = tofloat(o2), r = 0;
        switch (op) {
        case '+':
            r = f1 + f2;
            break;
        case '-':
            r = f1 - f2;
            break;
        case '*':
            r = f1 * f2;
            break;
        case '/':
            // A zero divisor raises no error for floats: the result is an infinity or NaN.
            r = f1 / f2;
            break;
        case '%':
            // The result takes the sign of the left operand: -7.5 % 2 gives -1.5.
            r = fmodf(f1, f2);
            break;
        }
        trg = r;
        return;
    }
    // One string on either side is enough: 1 + "a" gives "1a". This is tested before metamethods,
    // so an object added to a string is joined as text and its _add is not called.
    if (op == '+' && (tmask & _RT_STRING)) {
        SQObjectPtr res;
        StringCat(o1, o2, res);
        trg = std::move(res);
        return;
    }
    // The result is built apart from trg, which may be the same register as an operand.
    SQObjectPtr res;
    ArithMetaOp(op, o1, o2, res);
    trg = std::move(res);
}

void SQVM::ArithMetaOp(unsigned op, const SQObjectPtr& o1, const SQObjectPtr& o2,
                       SQObjectPtr& dest) {
    SQMetaMethod mm;
    switch (op) {
    case '+':
        mm = MT_ADD;
        break;
    case '-':
        mm = MT_SUB;
        break;
    case '/':
        mm = MT_DIV;
        break;
    case '*':
        mm = MT_MUL;
        break;
    default:
        mm = MT_MODULO;
        break;
    }
    // Only the left operand's metamethod is considered: with a _mul on the object, object * 2
    // works, while 2 * object raises.
    if (type(o1) == OT_TABLE || type(o1) == OT_USERDATA || type(o1) == OT_INSTANCE) {
        Fallback r = TryMetaMethod(o1, mm, dest, o2);
        if (r == FALLBACK_ERROR) throw SQRaise{};
        if (r == FALLBACK_OK) return;
    }
    Raise_Error("arith op %c on between '%s' and '%s'", (int)op, sq_typename(o1), sq_typename(o2));
}

void SQVM::BitwiseOp(unsigned op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2) {
    if (type(o1) != OT_INTEGER || type(o2) != OT_INTEGER) {
        Raise_Error("bitwise op between '%s' and '%s'", sq_typename(o1), sq_typename(o2));
    }
    SQInteger i1 = _integer(o1), i2 = _integer(o2), res = 0;
    SQUnsignedInteger u1 = (SQUnsignedInteger)i1;
    // Only the low five bits of the count matter: 33 shifts by 1 and -1 shifts by 31.
    unsigned sh = (unsigned)i2 & 31u; // the hardware's shift count
    switch (op) {
    case BW_AND:
        res = i1 & i2;
        break;
    case BW_OR:
        res = i1 | i2;
        break;
    case BW_XOR:
        res = i1 ^ i2;
        break;
    case BW_SHIFTL:
        res = (SQInteger)(u1 << sh);
        break;
    case BW_SHIFTR:
        // Keeps the sign, so -8 shifted by 1 gives -4; the unsigned shift below fills with zeros
        // and gives 2147483644.
        res = i1 >> sh;
        break;
    case BW_USHIFTR:
        res = (SQInteger)(u1 >> sh);
        break;
    default:
        Raise_Error("internal vm error bitwise op failed");
    }
    trg = res;
}

void SQVM::NegOp(SQObjectPtr& trg, const SQObjectPtr& o) {
    switch (type(o)) {
    case OT_INTEGER:
        // Goes through unsigned so that negating the smallest integer wraps back to itself.
        trg = (SQInteger)(0u - (SQUnsignedInteger)_integer(o));
        return;
    case OT_FLOAT:
        trg = -_float(o);
        return;
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE: {
        SQObjectPtr res;
        Fallback r = TryMetaMethod(o, MT_UNM, res);
        if (r == FALLBACK_ERROR) throw SQRaise{};
        if (r == FALLBACK_OK) {
            trg = res;
            return;
        }
    } break;
    default:
        break;
    }
    Raise_Error("attempt to negate a %s", sq_typename(o));
}

void SQVM::DerefInc(unsigned op, SQObjectPtr& target, SQObjectPtr& self, SQObjectPtr& key,
                    SQObjectPtr& incr, bool postfix, SQInteger selfidx) {
    // Get, the arithmetic and Set can each run metamethods that change registers, so self and key
    // are held as copies and Set writes to the slot that was read.
    SQObjectPtr tmp, tself = self, tkey = key;
    if (!Get(tself, tkey, tmp, false, selfidx)) Raise_IdxError(tkey);
    SQObjectPtr res;
    ArithOp(op, res, tmp, incr);
    if (!Set(tself, tkey, res, selfidx)) Raise_IdxError(tkey);
    // For a slot holding 5 and an increment of 1 the slot becomes 6; the postfix form yields 5 and
    // the prefix form 6.
    if (postfix)
        target = tmp;
    else
        target = res;
}

// Takes one step of a loop over o1: the key goes to o2, the value to o3, and o4 keeps the
// position, null before the first step. `jump` becomes exitpos when the loop is over and 0 when
// there is an element to handle.
bool SQVM::FOREACH_OP(SQObjectPtr& o1, SQObjectPtr& o2, SQObjectPtr& o3, SQObjectPtr& o4, SQInteger,
                      int exitpos, int& jump) {
    // a container's Next gives the iterator after the key and value it stored, -1 at the end
    auto step = [&](SQInteger next) {
        if (next == -1) {
            jump = exitpos;
        } else {
            o4 = next;
            jump = 0;
        }
        return true;
    };
    switch (type(o1)) {
    case OT_TABLE:
        return step(_table(o1)->Next(false, o4, o2, o3));
    case OT_ARRAY:
        return step(_array(o1)->Next(o4, o2, o3));
    case OT_STRING: {
        SQInteger idx = type(o4) == OT_NULL ? 0 : _integer(o4);
        if (idx >= _string(o1)->_len) {
            jump = exitpos;
            return true;
        }
        o2 = idx;
        o3 = (SQInteger)(signed char)_stringval(o1)[idx];
        o4 = idx + 1;
        jump = 0;
        return true;
    }
    case OT_CLASS:
        return step(_class(o1)->Next(o4, o2, o3));
    case OT_USERDATA:
    case OT_INSTANCE: {
        // _nexti gets the previous key, null at first, and returns the next one, or null to end
        // the loop. The values are copied because the call may change the registers they came
        // from.
        SQObjectPtr itr, self = o1, prev = o4;
        Fallback r = TryMetaMethod(self, MT_NEXTI, itr, prev);
        if (r == FALLBACK_ERROR) throw SQRaise{};
        if (r == FALLBACK_OK) {
            if (type(itr) == OT_NULL) {
                jump = exitpos;
                return true;
            }
            SQObjectPtr val;
            // The index -1 keeps globals out of the lookup, so a key that exists only in the root
            // table still counts as invalid.
            if (!Get(self, itr, val, false, -1)) Raise_Error("_nexti returned an invalid idx");
            // the stack may have moved: the caller re-reads the registers
            o4 = itr;
            o2 = itr;
            o3 = val;
            jump = 0;
            return true;
        }
        Raise_Error("_nexti failed");
    }
    case OT_GENERATOR: {
        SQGenerator* g = _generator(o1);
        if (g->_state == SQGenerator::eDead) {
            jump = exitpos;
            return true;
        }
        if (g->_state == SQGenerator::eRunning) Raise_Error("cannot iterate %s", sq_typename(o1));
        // Keeps the generator alive while its code runs, in case the register holding it is
        // overwritten.
        SQObjectPtr gen = o1;
        SQInteger idx = 0;
        // The keys of a generator loop are a running count: 0 on the first step, then one more
        // than the count kept in o4.
        if (type(o4) == OT_INTEGER) idx = _integer(o4) + 1;
        SQObjectPtr res;
        if (!g->Resume(this, res)) throw SQRaise{};
        // The generator may have run to its end in this step. What it then returned is not an
        // element, so the loop ends without storing it.
        if (g->_state == SQGenerator::eDead) {
            jump = exitpos;
            return true;
        }
        o2 = idx;
        o4 = idx;
        o3 = res;
        jump = 0;
        return true;
    }
    default:
        Raise_Error("cannot iterate %s", sq_typename(o1));
    }
}

// Adds a member with its attributes to a class. A _newmember hook takes the whole job over:
// neither the member nor the attributes are stored here after it has run. With raw set the hook is
// passed over.
bool SQVM::NewSlotA(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val,
                    const SQObjectPtr& attrs, bool bstatic, bool raw) {
    if (type(self) != OT_CLASS) Raise_Error("object must be a class");
    SQClass* c = _class(self);
    if (!raw) {
        SQObjectPtr mm;
        if (c->GetMetaMethod(MT_NEWMEMBER, mm)) {
            Push(self);
            Push(key);
            Push(val);
            Push(attrs);
            Push(SQObjectPtr(bstatic));
            SQObjectPtr res;
            if (!CallMetaMethod(mm, MT_NEWMEMBER, 5, res)) throw SQRaise{};
            return true;
        }
    }
    // Raises when the member cannot be added, so attributes are set only for one that was.
    NewSlot(self, key, val, bstatic);
    if (type(attrs) != OT_NULL) c->SetAttributes(key, attrs);
    return true;
}
