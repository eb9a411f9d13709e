// A VM (and a thread: threads are VMs sharing their creator's state) running register bytecode.
#pragma once

#include <cstdarg>
#include <new>
#include <string>

#include "SQClosure.h"
#include "SQSharedState.h"
#include "SQValueStack.h"

#define SQ_MAX_NATIVE_CALLS 100
#define SQ_MAX_STACK_SIZE (1 << 20)
#define SQ_MIN_STACK_OVERHEAD 15
#define SQ_MAX_CALLS 20000
// Room kept past the limits for the error handler, as Lua keeps room for its message handler: an
// error raised at a limit (a stack overflow) still reaches the handler, which needs frames and
// slots of its own to run. Only a running handler may take it.
#define SQ_HANDLER_CALLS 200
#define SQ_HANDLER_STACK 16384

struct SQGenerator;

// Thrown inside the VM to unwind to the nearest handler; never leaves the library.
struct SQRaise {};

struct SQExceptionTrap {
    SQInteger _stackbase;
    SQInteger _stacksize;
    SQInstruction* _ip;
    SQInteger _extarget;
};

struct SQCallInfo {
    SQInstruction* _ip = nullptr;
    SQObjectPtr* _literals = nullptr;
    SQMemberSlot* _slots = nullptr;         // the function's member slots, null until it has them
    const SQInstruction* _code = nullptr;   // its first instruction, for the slot of an ip
    SQObjectPtr _closure;
    SQGenerator* _generator = nullptr;
    SQInt32 _etraps = 0;
    SQInt32 _prevstkbase = 0;
    SQInt32 _prevtop = 0;
    SQInt32 _target = -1;
    SQInt32 _ncalls = 1;
    bool _root = false; // the frame an Execute started with: returning from it leaves Execute
};

struct SQVM : public SQCollectable {
    enum ExecutionType { ET_CALL, ET_RESUME_GENERATOR, ET_RESUME_VM, ET_RESUME_THROW_VM };

    SQVM(SQSharedState* ss);
    ~SQVM() override;
    bool Init(SQVM* friendvm, SQInteger stacksize);
    void Destroy() override;
    void EnumRefs(void (*f)(SQObject&, void*), void* ud) override;
    void Finalize() override;
    SQObjectType GetType() override { return OT_THREAD; }

    // Calls closure with nparams arguments at stackbase; the result goes to outres.
    bool Call(SQObjectPtr& closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr& outres,
              bool raiseerror);
    bool Execute(SQObjectPtr& closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
                 bool raiseerror, ExecutionType et = ET_CALL);
    bool CallNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger newbase,
                    SQObjectPtr& retval, bool& suspend);
    // Enters the frame of a script function called with nargs arguments at stackbase; its result
    // will go to register target of the calling frame (-1: dropped). A generator function enters
    // no frame: the call makes the generator at once, stores it at target and in *made, and
    // returns false.
    bool StartCall(SQClosure* closure, SQInteger target, SQInteger nargs, SQInteger stackbase,
                   bool tailcall, SQObjectPtr* made = nullptr) {
        // the common call (arguments matching the parameters, no bound environment, not a
        // generator, room on the stack) enters its frame here; StartCallFull does everything
        SQFunctionProto* func = closure->Proto();
        SQInteger newtop = stackbase + func->_stacksize;
        if (func->_varparams || func->_bgenerator || closure->_env ||
            (SQInteger)func->_parameters.size() != nargs || nargs > func->_stacksize ||
            newtop + SQ_MIN_STACK_OVERHEAD > (SQInteger)_stack.size()) [[unlikely]]
            return StartCallFull(closure, target, nargs, stackbase, tailcall, made);
        EnterFrame(stackbase, newtop, tailcall);
        ci->_closure = SQObjectPtr(OT_CLOSURE, closure);
        ci->_literals = func->_literals.data();
        ci->_ip = func->_instructions.data();
        ci->_code = ci->_ip;
        ci->_slots = func->_memberslots;
        ci->_target = (SQInt32)target;
        if (DebugHookActive()) [[unlikely]]
            CallDebugHook('c');
        return true;
    }
    bool StartCallFull(SQClosure* closure, SQInteger target, SQInteger nargs, SQInteger stackbase,
                       bool tailcall, SQObjectPtr* made);
    // The member slot of the running frame's instruction that ends at ip; null when the slots
    // cannot be made (no memory), which only means nothing is remembered.
    SQMemberSlot* MemberSlot(const SQInstruction* ip) {
        if (ci->_slots) [[likely]]
            return &ci->_slots[ip - 1 - ci->_code];
        return MakeMemberSlots(ip);
    }
    SQMemberSlot* MakeMemberSlots(const SQInstruction* ip);
    void AdjustArgs(SQClosure* closure, SQInteger nargs, SQInteger stackbase);
    bool CallMetaMethod(SQObjectPtr& closure, SQMetaMethod mm, SQInteger nparams,
                        SQObjectPtr& outres);
    // What a metamethod or another fallback of the object protocol came to.
    enum Fallback { FALLBACK_OK, FALLBACK_NO_MATCH, FALLBACK_ERROR };
    // Calls the metamethod mm of self (a table, user data or instance) with self and args as its
    // arguments, the result going to res. FALLBACK_NO_MATCH when self has no such metamethod,
    // FALLBACK_ERROR when it raised (the last error says what).
    template <class... Args>
    Fallback TryMetaMethod(const SQObjectPtr& self, SQMetaMethod mm, SQObjectPtr& res,
                           const Args&... args);
    Fallback NoMatchIfNullThrown(Fallback r);
    // Whether a fallback found the value (true) or found nothing (false); one that raised
    // unwinds to the nearest handler with its error.
    static bool Answered(int fallback);

    // Raise_* record the error as the last error and unwind to the nearest handler.
    [[noreturn]] void Raise_Error(const SQChar* fmt, ...);
    [[noreturn]] void Raise_ErrorObj(const SQObjectPtr& desc);
    [[noreturn]] void Raise_IdxError(const SQObject& o);
    [[noreturn]] void Raise_CompareError(const SQObject& o1, const SQObject& o2);
    [[noreturn]] void Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type);
    // Records a failed allocation (std::bad_alloc) as the last error; needs no memory itself.
    void OutOfMemory();
    // The error-returning forms for natives: set the last error, return false.
    bool SetError(const SQChar* fmt, ...);
    // The last error becomes the printf-formatted text (at most 1023 bytes).
    void SetErrorV(const SQChar* fmt, va_list args);
    void CallErrorHandler(SQObjectPtr& e);
    // The debug hook: 'c' on entering a script function, 'r' on leaving it (once for every call a
    // tail call replaced), 'l' at each OP_LINE. Never for the hook itself or from inside it.
    bool DebugHookActive() const {
        return (type(_debughook) != OT_NULL || _debughook_native) && !_debughooking && ci &&
               _rawval(_debughook) != _rawval(ci->_closure);
    }
    void CallDebugHook(SQInteger event, SQInteger forcedline = 0);
    // The 'r' events of the frame being left, one per call it stands for.
    void ReturnHooks() {
        if (DebugHookActive())
            for (SQInteger i = 0; i < ci->_ncalls; i++)
                CallDebugHook('r');
    }

    // Object protocol, raising on failure unless noted.
    bool Get(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw,
             SQInteger selfidx);
    // What Get does once self's own members have not got key.
    bool GetNotOwn(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw,
                   SQInteger selfidx);
    bool InvokeDefaultDelegate(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest);
    int FallBackGet(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest);
    bool Set(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val,
             SQInteger selfidx);
    // What Set does once self's own members have not got key (self a table, instance or user data).
    bool SetNotOwn(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val,
                   SQInteger selfidx);
    int FallBackSet(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val);
    bool NewSlot(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val,
                 bool bstatic);
    bool NewSlotA(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val,
                  const SQObjectPtr& attrs, bool bstatic, bool raw);
    bool DeleteSlot(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& res);
    bool Clone(const SQObjectPtr& self, SQObjectPtr& target);
    bool ObjCmp(const SQObjectPtr& o1, const SQObjectPtr& o2, SQInteger& res);
    bool IsEqual(const SQObjectPtr& o1, const SQObjectPtr& o2, bool& res);
    bool ToString(const SQObjectPtr& o, SQObjectPtr& res);
    SQString* PrintObjVal(const SQObjectPtr& o);
    bool TypeOf(const SQObjectPtr& obj1, SQObjectPtr& dest);
    bool FOREACH_OP(SQObjectPtr& o1, SQObjectPtr& o2, SQObjectPtr& o3, SQObjectPtr& o4,
                    SQInteger arg_2, int exitpos, int& jump);
    // One step of OP_FOREACH over the container in register c: the key, value and iterator
    // registers start at kb. Returns how far to jump: exitpos at the end, 1 past the following
    // OP_POSTFOREACH, 0 onto it after resuming a generator.
    SQInteger ForeachStep(SQInteger c, SQInteger kb, SQInteger exitpos);
    void ArithOp(unsigned op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2);
    // The interpreter's + - *: IntOp when both operands are integers (the common case, kept
    // inline), ArithOp for everything else.
    template <SQInteger (*IntOp)(SQInteger, SQInteger)>
    void IntFirstArith(unsigned op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2);
    void ArithMetaOp(unsigned op, const SQObjectPtr& o1, const SQObjectPtr& o2, SQObjectPtr& dest);
    void BitwiseOp(unsigned op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2);
    void StringCat(const SQObjectPtr& str, const SQObjectPtr& obj, SQObjectPtr& dest);
    void NegOp(SQObjectPtr& trg, const SQObjectPtr& o1);
    void CmpOp(unsigned op, const SQObjectPtr& o1, const SQObjectPtr& o2, SQObjectPtr& res);
    void DerefInc(unsigned op, SQObjectPtr& target, SQObjectPtr& self, SQObjectPtr& key,
                  SQObjectPtr& incr, bool postfix, SQInteger selfidx);
    void CreateClass(SQClass* base, const SQObjectPtr& attrs, SQObjectPtr& target);
    void CreateClassInstance(SQClass* theclass, SQObjectPtr& inst, SQObjectPtr& constructor);

    // Outer variables.
    void FindOuter(SQObjectPtr& target, SQObjectPtr* stackindex);
    void CloseOuters(SQObjectPtr* stackindex) {
        if (_openouters && _openouters->_valptr >= stackindex) [[unlikely]]
            CloseOutersFrom(stackindex);
    }
    void CloseOutersFrom(SQObjectPtr* stackindex);

    // Stack.
    void Push(const SQObjectPtr& o) { _stack[_top++] = o; }
    void Pop() { _stack[--_top].Null(); }
    void Pop(SQInteger n) {
        for (SQInteger i = 0; i < n; i++)
            _stack[--_top].Null();
    }
    void Remove(SQInteger n);
    SQObjectPtr& Top() { return _stack[_top - 1]; }
    SQObjectPtr& PopGet() { return _stack[--_top]; }
    SQObjectPtr& GetUp(SQInteger n) { return _stack[_top + n]; }
    SQObjectPtr& GetAt(SQInteger n) { return _stack[n]; }
    bool EnsureStack(SQInteger needed);  // false: stack overflow; slots never move
    void GrowForFrame(SQInteger newtop); // raises "stack overflow" when the stack is full
    // The most slots the stack may have: its whole room while an error handler runs, else that
    // less the handler's room.
    SQInteger StackLimit();
    // Raises "stack overflow" unless a running error handler may still take one more frame.
    void CheckHandlerCallRoom();
    // Both run on every call; the stack grows before the frame exists, so a failure leaves the
    // caller's frame as it was. Slots never move, so it may grow under any caller.
    void EnterFrame(SQInteger newbase, SQInteger newtop, bool tailcall) {
        if (newtop + SQ_MIN_STACK_OVERHEAD > (SQInteger)_stack.size()) [[unlikely]]
            GrowForFrame(newtop);
        if (!tailcall) {
            if (_callsstack.size() >= SQ_MAX_CALLS) [[unlikely]]
                CheckHandlerCallRoom();
            _callsstack.emplace_back();
            ci = &_callsstack.back();
            ci->_prevstkbase = (SQInt32)_stackbase;
            ci->_prevtop = (SQInt32)_top;
        } else {
            ci->_ncalls++;
        }
        _stackbase = newbase;
        _top = newtop;
    }
    void LeaveFrame() {
        SQInteger last_top = _top;
        SQInteger last_stackbase = _stackbase;
        for (SQInteger etraps = ci->_etraps; etraps > 0; etraps--)
            _etraps.pop_back();
        _stackbase = ci->_prevstkbase;
        _top = ci->_prevtop;
        _callsstack.pop_back();
        ci = _callsstack.empty() ? nullptr : &_callsstack.back();
        CloseOuters(&_stack[last_stackbase]);
        // the whole frame, arguments included, is dead now: drop its references at once so that
        // reference counts stay exact
        while (last_top > last_stackbase)
            _stack[--last_top].Null();
    }

    SQValueStack _stack;
    SQInteger _top = 0;
    SQInteger _stackbase = 0;
    SQOuter* _openouters = nullptr;
    SQObjectPtr _roottable;
    SQObjectPtr _lasterror;
    SQObjectPtr _errorhandler;
    SQObjectPtr _debughook;
    SQDEBUGHOOK _debughook_native = nullptr; // a C hook, set instead of _debughook
    bool _errorhandled = false;              // the handler already saw _lasterror
    std::vector<SQExceptionTrap> _etraps;
    std::vector<SQCallInfo> _callsstack;
    SQInteger _callsstacksize = 0;
    SQCallInfo* ci = nullptr;
    SQUserPointer _foreignptr = nullptr;
    SQInteger _nnativecalls = 0; // this thread's share of the shared state's count
    SQInteger _nmetamethodscall = 0;
    bool _suspended = false;
    bool _suspended_root = false;
    SQInteger _suspended_target = -1;
    SQInteger _suspended_traps = 0;
    size_t _suspended_rootdepth = 0; // first frame of the suspended execution
    SQObjectPtr _wakeupval;          // what suspend() returns when the thread wakes up
    SQBool _debughooking = false;
};

struct SQAutoDec {
    explicit SQAutoDec(SQInteger* n) : _n(n) {}
    ~SQAutoDec() { (*_n)--; }
    SQInteger* _n;
};

// Helpers shared by the API and the libraries.
bool sq_compiletypemask(std::vector<SQInteger>& res, const SQChar* typemask);
SQRESULT sq_registerbaselib(HSQUIRRELVM v);
SQObjectPtr& stack_get(HSQUIRRELVM v, SQInteger idx);
#define _fs(f) _funcproto(f)
