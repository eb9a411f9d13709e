// The interpreter loop. Every operand was checked against its function when the function was
// compiled or loaded (registers below the stack size, literals, nested functions, outer variables,
// jump targets); what depends on values at run time is checked here.
#include "SQClass.h"
#include "SQGenerator.h"
#include "SQVM.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

// These forms go through the VM's own _stackbase, so in ForeachStep a register name follows the
// running frame. Execute defines STK and TARGET again over a cached pointer, where the same name
// stays with the old frame until RELOAD. LIT reads through ci in both places and needs no reload.
#define STK(a) _stack[_stackbase + (a)]
#define TARGET STK(_i_._arg0)
#define LIT(a) ci->_literals[a]

namespace {

// Signed overflow is undefined in C++, so the sum is taken on unsigned values, where it wraps, and
// cast back. The largest SQInteger plus 1 becomes the smallest one. WrapSub and WrapMul work the
// same way.
inline SQInteger WrapAdd(SQInteger a, SQInteger b) {
    return (SQInteger)((SQUnsignedInteger)a + (SQUnsignedInteger)b);
}
inline SQInteger WrapSub(SQInteger a, SQInteger b) {
    return (SQInteger)((SQUnsignedInteger)a - (SQUnsignedInteger)b);
}
inline SQInteger WrapMul(SQInteger a, SQInteger b) {
    return (SQInteger)((SQUnsignedInteger)a * (SQUnsignedInteger)b);
}
// LOADFLOAT and APPENDARRAY carry a float as the raw bits of a 32-bit operand. memcpy reinterprets
// the bits without breaking aliasing rules, and since it reads sizeof(f) bytes from bits, SQFloat
// must not be wider than 32 bits.
inline SQFloat FloatBits(SQInt32 bits) {
    SQFloat f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}
// A size hint from the code: only a hint, so a hostile one costs nothing.
inline SQInteger SizeHint(SQInt32 n) {
    // Clamps to the range 0 to 65536: -5 gives 0, 100 stays 100 and 100000 gives 65536. Containers
    // still grow past the hint as elements arrive.
    return n < 0 ? 0 : std::min<SQInteger>(n, 1 << 16);
}
// The default case answers "less or equal", so a three-way comparison must not get here: JCMP
// sends CMP_3W to CmpOp, and CMP works it out before calling this.
inline bool IntCompare(unsigned op, SQInteger a, SQInteger b) {
    switch (op) {
    case CMP_G:
        return a > b;
    case CMP_GE:
        return a >= b;
    case CMP_L:
        return a < b;
    default:
        return a <= b;
    }
}

// The slot of an instance's field that holds an integer: arithmetic on it needs no metamethod
// and can change it in place.
inline SQObjectPtr* IntField(const SQObjectPtr& self, const SQObjectPtr& key,
                             SQMemberSlot* memberslot) {
    // A null result means "take the general path", whether self is no instance, the field was not
    // found or it holds something other than an integer. Callers write through the pointer at
    // once, before running anything that could change the instance.
    if (type(self) != OT_INSTANCE) return nullptr;
    SQObjectPtr* slot = _instance(self)->Field(key, memberslot);
    return slot && type(*slot) == OT_INTEGER ? slot : nullptr;
}

// Values whose only members are those of their default delegate: a string key read from one
// finds nothing else first (arrays and strings index by number alone) and has no _get to go to.
inline bool NamesOnlyDelegate(SQObjectType t) {
    // Tables, classes, instances and userdata fall to false, because a string key can name a
    // member of their own or reach a metamethod. Adding a type here lets PREPCALL go straight to
    // the default delegate for it.
    switch (t) {
    case OT_ARRAY:
    case OT_STRING:
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_BOOL:
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
    case OT_GENERATOR:
    case OT_THREAD:
    case OT_WEAKREF:
        return true;
    default:
        return false;
    }
}

} // namespace

// The operator is a template argument, so the integer case compiles to a tag test and one wrapped
// operation. ORing the two tags tests both operands with a single comparison. Both integers are
// read before trg is assigned, so trg may be the same register as an operand.
template <SQInteger (*IntOp)(SQInteger, SQInteger)>
inline void SQVM::IntFirstArith(unsigned op, SQObjectPtr& trg, const SQObjectPtr& o1,
                                const SQObjectPtr& o2) {
    if ((type(o1) | type(o2)) == OT_INTEGER)
        trg = IntOp(_integer(o1), _integer(o2));
    else
        ArithOp(op, trg, o1, o2);
}

// Advances a foreach by one step and returns how far Execute must move ip. Registers kb, kb+1 and
// kb+2 hold key, value and iterator, and c holds the container. The result 1 skips the POSTFOREACH
// that follows and enters the body, exitpos leaves the loop, and 0 means a generator's frame was
// entered, so the caller must reload instead of jumping.
SQInteger SQVM::ForeachStep(SQInteger c, SQInteger kb, SQInteger exitpos) {
    SQObjectPtr& o = STK(c);
    SQObjectPtr& itr = STK(kb + 2);
    switch (type(o)) {
    case OT_ARRAY:
    case OT_TABLE:
    case OT_STRING:
    case OT_CLASS: {
        // the iterator register holds a position; code may have stored anything there
        if (type(itr) != OT_NULL && type(itr) != OT_INTEGER)
            Raise_Error("foreach iterator is a %s, not an integer", sq_typename(itr));
        // A null iterator marks the first pass. Later passes find the position stored by the pass
        // before, which already points at the next element.
        SQInteger idx = type(itr) == OT_NULL ? 0 : _integer(itr);
        if (idx < 0) return exitpos; // as an unsigned position: past every end
        if (type(o) == OT_ARRAY) {
            SQArray* a = _array(o);
            // The size is read again on each step, so an array that shrinks inside the loop body
            // ends the loop instead of being read past its end.
            if (idx >= a->Size()) return exitpos;
            STK(kb) = idx;
            // A weak reference stored in the array is handed out as the object it refers to, as
            // GET does for an indexed read.
            STK(kb + 1) = _realval(a->_values[idx]);
            itr = idx + 1;
            return 1;
        }
        if (type(o) == OT_TABLE) {
            // Next takes the old position from itr, fills key and value, and returns the position
            // for the following step, or -1 at the end. itr is updated only on success.
            SQInteger n = _table(o)->Next(false, itr, STK(kb), STK(kb + 1));
            if (n == -1) return exitpos;
            itr = n;
            return 1;
        }
        // Strings and classes have had their iterator checked above, but their step itself is left
        // to FOREACH_OP below.
        break;
    }
    case OT_GENERATOR: {
        SQGenerator* g = _generator(o);
        // A dead generator ends the loop quietly, while one that is neither dead nor suspended,
        // such as a generator iterating over itself while it runs, is an error.
        if (g->_state == SQGenerator::eDead) return exitpos;
        if (g->_state != SQGenerator::eSuspended) Raise_Error("cannot iterate %s", sq_typename(o));
        // The key of a generator loop is a plain counter: null gives 0, then 0 gives 1, and so on.
        // Key and iterator are stored before Enter, because afterwards STK would name registers of
        // the generator's frame.
        SQInteger idx = type(itr) == OT_INTEGER ? WrapAdd(_integer(itr), 1) : 0;
        STK(kb) = idx;
        itr = idx;
        // runs as a frame of this execution; what it yields lands in the value register, and
        // OP_POSTFOREACH ends the loop once it has returned
        if (!g->Enter(this, kb + 1)) throw SQRaise{};
        return 0;
    }
    default:
        break;
    }
    // FOREACH_OP works on copies, which also keep the container alive while it runs. An error
    // thrown from it skips the three stores below.
    SQObjectPtr o1 = o, o2 = STK(kb), o3 = STK(kb + 1), o4 = itr;
    int jump = 0;
    FOREACH_OP(o1, o2, o3, o4, kb, (int)exitpos, jump);
    STK(kb) = std::move(o2);
    STK(kb + 1) = std::move(o3);
    STK(kb + 2) = std::move(o4);
    // A jump left at 0 is turned into 1, since 0 is reserved for telling Execute that a
    // generator's frame was entered.
    return jump == 0 ? 1 : jump;
}

// Runs a closure, a generator or a suspended thread until its root frame returns or yields, or a
// native call suspends the thread; it then returns true with the value in outres. An error that no
// handler here catches returns false with the error in _lasterror. Script calls push frames onto
// this same loop instead of nesting Execute, so the _root flag is what tells RETURN and YIELD to
// leave the C++ function.
bool SQVM::Execute(SQObjectPtr& closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
                   bool raiseerror, ExecutionType et) {
    // Threads calling threads nest on the one native stack: the limit counts them all.
    if (_ss(this)->_nnativecalls + 1 > SQ_MAX_NATIVE_CALLS) {
        SetError("Native stack overflow");
        return false;
    }
    _nnativecalls++;
    _ss(this)->_nnativecalls++;
    SQAutoDec ad(&_nnativecalls);
    SQAutoDec adShared(&_ss(this)->_nnativecalls);
    // Frames at this index and above belong to this Execute. Handler search and unwinding stop
    // here, because the frames below are run by an outer Execute or none.
    size_t rootdepth = _callsstack.size();
    // the frame entered holds the closure (or the generator's); what the caller passed is not
    // touched after that
    const SQObjectPtr& clo = closure;
    // Set by ET_RESUME_THROW_VM. The throw waits until the main loop's try block, so that the
    // resumed frames get the ordinary handler search; thrown in the setup below, it would count as
    // a call that never started.
    bool throwonresume = false;
    bool started = true;
    try {
        switch (et) {
        case ET_CALL:
            // a generator function enters no frame: the call returns the generator
            if (!StartCall(_closure(clo), -1, nargs, stackbase, false, &outres)) return true;
            ci->_root = true;
            break;
        case ET_RESUME_GENERATOR:
            _generator(clo)->Enter(this, -1);
            ci->_root = true;
            break;
        case ET_RESUME_VM:
        case ET_RESUME_THROW_VM:
            // The suspended frames are still on the call stack, so its present size is the wrong
            // depth. With 3 frames suspended from depth 0, rootdepth would be 3, and the handler
            // search would treat none of them as its own.
            rootdepth = _suspended_rootdepth;
            _suspended = false;
            // Completes the call that suspended: the wake-up value lands in the register that CALL
            // saved as its target, or is dropped when that target is -1. _wakeupval is then
            // cleared so the VM does not keep the object alive.
            if (_suspended_target != -1) _stack[_stackbase + _suspended_target] = _wakeupval;
            _wakeupval.Null();
            throwonresume = et == ET_RESUME_THROW_VM;
            break;
        }
    } catch (const SQRaise&) {
        started = false;
    } catch (const std::bad_alloc&) {
        OutOfMemory();
        started = false;
    }
    // Frames pushed before the failure are removed here, outside the catch blocks, so a script
    // error and a failed allocation share one cleanup.
    if (!started) {
        while (_callsstack.size() > rootdepth)
            LeaveFrame();
        // a call that could not start is reported by the code that made it, unless nothing did
        if (raiseerror && _callsstack.empty()) CallErrorHandler(_lasterror);
        return false;
    }

    // The running frame's instruction pointer and registers live in locals. ci->_ip is brought
    // up to date as each instruction starts, so everything that looks at a frame's position (an
    // error, the debug hook, a yield, a call made from here) sees the instruction after the one
    // running; both are fetched again whenever another frame may have become the running one.
#define RELOAD() (ip = ci->_ip, stk = _stack.data() + _stackbase)
// Label dispatch with GCC; clang refuses an indirect jump out of a block that holds an object
// with a destructor, so it builds the switch.
#if defined(__GNUC__) && !defined(__clang__)
#define SQ_BAD4 &&L_BAD, &&L_BAD, &&L_BAD, &&L_BAD
#define SQ_BAD16 SQ_BAD4, SQ_BAD4, SQ_BAD4, SQ_BAD4
#define SQ_BAD64 SQ_BAD16, SQ_BAD16, SQ_BAD16, SQ_BAD16
    // Indexed by the opcode byte, so the entries must follow the order of the opcode enumeration;
    // the assertion below checks the count, not the order. The 61 opcodes, 3 single L_BAD entries
    // and three blocks of 64 make 256, so whatever the byte holds, it finds a label.
    static void* const kOps[256] = {
        &&L_LINE,       &&L_LOAD,     &&L_LOADINT,   &&L_LOADFLOAT, &&L_DLOAD,       &&L_TAILCALL,
        &&L_CALL,       &&L_PREPCALL, &&L_PREPCALLK, &&L_GETK,      &&L_MOVE,        &&L_NEWSLOT,
        &&L_DELETE,     &&L_SET,      &&L_GET,       &&L_EQ,        &&L_NE,          &&L_ADD,
        &&L_SUB,        &&L_MUL,      &&L_DIV,       &&L_MOD,       &&L_BITW,        &&L_RETURN,
        &&L_LOADNULLS,  &&L_LOADROOT, &&L_LOADBOOL,  &&L_DMOVE,     &&L_JMP,         &&L_JCMP,
        &&L_JZ,         &&L_SETOUTER, &&L_GETOUTER,  &&L_NEWOBJ,    &&L_APPENDARRAY, &&L_COMPARITH,
        &&L_INC,        &&L_INCL,     &&L_PINC,      &&L_PINCL,     &&L_CMP,         &&L_EXISTS,
        &&L_INSTANCEOF, &&L_AND,      &&L_OR,        &&L_NEG,       &&L_NOT,         &&L_BWNOT,
        &&L_CLOSURE,    &&L_YIELD,    &&L_RESUME,    &&L_FOREACH,   &&L_POSTFOREACH, &&L_CLONE,
        &&L_TYPEOF,     &&L_PUSHTRAP, &&L_POPTRAP,   &&L_THROW,     &&L_NEWSLOTA,    &&L_GETBASE,
        &&L_CLOSE,      &&L_BAD,      &&L_BAD,       &&L_BAD,       SQ_BAD64,        SQ_BAD64,
        SQ_BAD64};
    static_assert(OP_COUNT == 61, "the dispatch table lists every opcode");
    static_assert(offsetof(SQInstruction, _op) == 4 && offsetof(SQInstruction, _arg0) == 5 &&
                      offsetof(SQInstruction, _arg2) == 6 && offsetof(SQInstruction, _arg3) == 7,
                  "the operands are taken out of the instruction word by position");
    static_assert(std::endian::native == std::endian::little, "_arg1 is the word's low half");
#define OPCODE(name) L_##name
// ci->_ip is stored after the increment and before the jump, so an error or call inside the
// handler sees the next instruction. The computed goto runs no destructors. A handler must
// therefore end the block that owns an SQObjectPtr before NEXT, or null the pointer by hand, or a
// reference leaks.
#define NEXT()                                                                                     \
    do {                                                                                           \
        memcpy(&_i_, ip++, 8);                                                                     \
        ci->_ip = ip;                                                                              \
        goto* kOps[OPC];                                                                           \
    } while (0)
#define DISPATCH_BEGIN NEXT();
#define DISPATCH_END
#else
// Each case keeps its label too, for the jumps between instructions that share code.
#pragma GCC diagnostic ignored "-Wunused-label"
#define OPCODE(name)                                                                               \
    case OP_##name:                                                                                \
        L_##name
// A bare continue has to reach the dispatch loop, so this form cannot be wrapped in do-while, and
// NEXT must not be used inside a loop within a handler.
#define NEXT() continue
#define DISPATCH_BEGIN                                                                             \
    for (;;) {                                                                                     \
        memcpy(&_i_, ip++, 8);                                                                     \
        ci->_ip = ip;                                                                              \
        switch (OPC) {
#define DISPATCH_END                                                                               \
    default:                                                                                       \
        goto L_BAD;                                                                                \
        }                                                                                          \
        }
#endif
#undef STK
#undef TARGET
// From here on registers are reached through the local stk. After a frame has been entered or
// left, RELOAD has to come before the next STK or TARGET, or the access hits the old frame.
#define STK(a) stk[(a)]
#define TARGET STK(A0)
// the fields of SQInstruction in the word: _arg1 in the low 32 bits, then _op, _arg0, _arg2, _arg3
#define A1 ((SQInt32)(uint32_t)_i_)
// The word 0x0403020A00000007 gives A1 = 7, OPC = 10, A0 = 2, A2 = 3 and A3 = 4. A1 is signed, so
// jumps can go backwards, while the byte operands are 0 to 255. Where a result register is
// optional, 0xFF stands for none.
#define OPC ((unsigned char)(_i_ >> 32))
#define A0 ((unsigned char)(_i_ >> 40))
#define A2 ((unsigned char)(_i_ >> 48))
#define A3 ((unsigned char)(_i_ >> 56))

    // One pass of this loop lasts until an error. If a handler is found below, the next pass
    // enters the try block again and RELOAD picks up the handler's address and stack base.
    for (;;) {
        try {
            // The flag is cleared before the throw. Otherwise a handler that caught the error
            // would meet the same throw again on the next pass.
            if (throwonresume) {
                throwonresume = false;
                throw SQRaise{};
            }
            // declared in the try block: nothing after a throw reads them, so they can live in
            // registers
            SQInstruction* ip;
            SQObjectPtr* stk;
            uint64_t _i_; // the instruction as one word, its operands taken out as they are used
            RELOAD();
            DISPATCH_BEGIN
            // clang-format off
            OPCODE(LINE) :
                if (DebugHookActive()) CallDebugHook('l', A1);
                NEXT();
            OPCODE(LOAD) :
                TARGET = LIT(A1);
                NEXT();
            OPCODE(LOADINT) :
                TARGET = (SQInteger)A1;
                NEXT();
            OPCODE(LOADFLOAT) :
                TARGET = FloatBits(A1);
                NEXT();
            OPCODE(DLOAD) :
                TARGET = LIT(A1);
                STK(A2) = LIT(A3);
                NEXT();
            OPCODE(TAILCALL) : {
                // A counted copy of the callee, because moving the arguments down can overwrite
                // the register that held its last reference.
                SQObjectPtr t = STK(A1);
                // a frame with handlers installed keeps running under them, and a generator's
                // frame stays until its own return kills it: both make a plain call
                if (type(t) == OT_CLOSURE && !_closure(t)->Proto()->_bgenerator &&
                    ci->_etraps == 0 && !ci->_generator) {
                    // the caller's captured variables keep the values they have now, before
                    // the arguments move down over them
                    CloseOuters(&STK(0));
                    SQInteger last_top = _top;
                    // Copying upwards is right for overlapping ranges, since the destination lies
                    // at or below the source. With A2 = 1 and A3 = 3 the moves are 1 to 0, 2 to 1
                    // and 3 to 2, and a register is read before it is overwritten.
                    for (SQInteger i = 0; i < A3; i++)
                        STK(i) = STK(A2 + i);
                    // The callee takes over this frame's stack base and its _target, so its result
                    // goes straight to the register that this frame's caller is waiting on.
                    StartCall(_closure(t), ci->_target, A3, _stackbase, true);
                    // the caller's other registers stay as they were until the frame
                    // returns, as in 3.0: what they hold (a weakly bound environment, say)
                    // lives as long as the call
                    if (_top < last_top) _top = last_top;
                    RELOAD();
                    // the jump to the next instruction leaves the block without running
                    // destructors, and the new frame holds the callee
                    t.Null();
                    NEXT();
                }
            }
                // t has been released with its block by now. TAILCALL lays out its operands as
                // CALL does, so the same instruction word is simply run again as a plain call.
                goto L_CALL;
            OPCODE(CALL) : {
                // the callee's frame holds its closure before anything can overwrite the
                // register it came from
                const SQObjectPtr& clo = STK(A1);
                // A1 names the callee, A2 the first argument register and A3 the argument count.
                // In StartCall and in a frame's _target, "no result wanted" is written as -1, so
                // 0xFF is translated here.
                SQInteger target = A0 == 0xFF ? -1 : A0;
                switch (type(clo)) {
                case OT_CLOSURE:
                    StartCall(_closure(clo), target, A3, _stackbase + A2, false);
                    // Also right when StartCall made a generator and entered no frame: ci->_ip
                    // already points at the next instruction, so the reload changes nothing.
                    RELOAD();
                    NEXT();
                case OT_NATIVECLOSURE: {
                    bool suspend;
                    SQObjectPtr ret;
                    CallNative(_nativeclosure(clo), A3, _stackbase + A2, ret,
                               suspend);
                    if (suspend) {
                        // the thread stops here; sq_wakeupvm continues with this frame
                        _suspended = true;
                        // The frames stay on the call stack while the thread sleeps. The target
                        // and root depth are locals of this Execute, which is about to return, so
                        // they are saved for the ET_RESUME_VM case.
                        _suspended_target = target;
                        _suspended_rootdepth = rootdepth;
                        outres = ret;
                        return true;
                    }
                    if (target != -1) STK(target) = std::move(ret);
                }
                    NEXT();
                case OT_CLASS: {
                    SQObjectPtr inst, ctor;
                    // The instance, not the constructor's return value, is the result of calling a
                    // class. It is stored in the target before StartCall, while STK still names
                    // the caller's registers, and the constructor runs with target -1. A class
                    // without a constructor ignores the arguments.
                    CreateClassInstance(_class(clo), inst, ctor);
                    if (target != -1) STK(target) = inst;
                    SQInteger base = _stackbase + A2;
                    if (type(ctor) == OT_CLOSURE) {
                        // The first argument slot is the callee's "this", so the new instance
                        // replaces the environment that was prepared for the call.
                        _stack[base] = inst;
                        StartCall(_closure(ctor), -1, A3, base, false);
                        RELOAD();
                    } else if (type(ctor) == OT_NATIVECLOSURE) {
                        _stack[base] = inst;
                        bool suspend;
                        SQObjectPtr ret;
                        CallNative(_nativeclosure(ctor), A3, base, ret, suspend);
                    }
                }
                    NEXT();
                case OT_TABLE:
                case OT_USERDATA:
                case OT_INSTANCE: {
                    SQObjectPtr mm;
                    // The metamethod gets the called object first and then the original arguments,
                    // their "this" included. A call with A3 = 3 therefore passes 4 values. If
                    // there is no such metamethod, control falls through to the error below.
                    if (_delegable(clo)->GetMetaMethod(this, MT_CALL, mm)) {
                        Push(clo);
                        for (SQInteger i = 0; i < A3; i++)
                            Push(STK(A2 + i));
                        SQObjectPtr res;
                        if (!CallMetaMethod(mm, MT_CALL, A3 + 1, res)) throw SQRaise{};
                        if (target != -1) STK(target) = std::move(res);
                        // released by hand: the jump to the next instruction runs no destructors
                        res.Null();
                        mm.Null();
                        NEXT();
                    }
                }
                    [[fallthrough]];
                default:
                    Raise_Error("attempt to call '%s'", sq_typename(clo));
                }
            }
            OPCODE(PREPCALLK) :
            OPCODE(PREPCALL) : {
                // Prepares a method call: the function goes to A0 and the object that will be its
                // "this" to A3. The two opcodes differ in whether A1 is a literal index or a
                // register.
                const SQObjectPtr& key = OPC == OP_PREPCALLK ? LIT(A1) : STK(A1);
                SQObjectPtr& self = STK(A2);
                SQObjectPtr tmp;
                bool instance = type(self) == OT_INSTANCE;
                if (instance ? _instance(self)->Get(key, tmp, MemberSlot(ip))
                             : (type(self) == OT_TABLE && _table(self)->Get(key, tmp)) ||
                                   (type(key) == OT_STRING && NamesOnlyDelegate(type(self)) &&
                                    InvokeDefaultDelegate(self, key, tmp))) {
                    // self refers to a register that may also be the target, so it has to be
                    // copied out before TARGET is written.
                    STK(A3) = self;
                } else {
                    // The general lookup works on copies, and A3 is filled from o after the
                    // lookup, not from the original register. When nothing is found,
                    // Raise_IdxError leaves before A3 or A0 has been changed.
                    SQObjectPtr o = self, k = key;
                    if (!(instance ? GetNotOwn(o, k, tmp, false, A2) : Get(o, k, tmp, false, A2)))
                        Raise_IdxError(k);
                    STK(A3) = std::move(o);
                }
                TARGET = std::move(tmp);
            }
                NEXT();
            OPCODE(GETK) : {
                const SQObjectPtr& self = STK(A2);
                // This NEXT comes before tmp is declared, so no object pointer is alive when the
                // jump leaves the block.
                if (type(self) == OT_TABLE && _table(self)->Get(LIT(A1), TARGET)) NEXT();
                SQObjectPtr tmp;
                if (type(self) == OT_INSTANCE) {
                    // The instance's own lookup comes first, and GetNotOwn continues when that
                    // fails. Calling the full Get there would repeat the part already done.
                    if (!_instance(self)->Get(LIT(A1), tmp, MemberSlot(ip))) {
                        SQObjectPtr o = self;
                        if (!GetNotOwn(o, LIT(A1), tmp, false, A2)) Raise_IdxError(LIT(A1));
                    }
                } else {
                    SQObjectPtr o = self;
                    if (!Get(o, LIT(A1), tmp, false, A2)) Raise_IdxError(LIT(A1));
                }
                TARGET = std::move(tmp);
            }
                NEXT();
            OPCODE(MOVE) :
                TARGET = STK(A1);
                NEXT();
            OPCODE(NEWSLOT) : {
                // a table without a delegate takes the slot directly
                if (type(STK(A1)) == OT_TABLE && !_table(STK(A1))->_delegate &&
                    _table(STK(A1))->NewSlot(STK(A2), STK(A3))) {
                    if (A0 != 0xFF) TARGET = STK(A3);
                    NEXT();
                }
                // Copies keep the object, key and value alive while NewSlot runs. Tables with a
                // delegate come this way, as does a direct insertion that returned false.
                SQObjectPtr self = STK(A1), key = STK(A2), val = STK(A3);
                NewSlot(self, key, val, false);
                if (A0 != 0xFF) TARGET = std::move(val);
            }
                NEXT();
            OPCODE(DELETE) : {
                SQObjectPtr self = STK(A1), key = STK(A2), res;
                DeleteSlot(self, key, res);
                TARGET = std::move(res);
            }
                NEXT();
            OPCODE(SET) : {
                const SQObjectPtr& self = STK(A1);
                // A successful array store needs nothing more, hence the empty body. An index the
                // array refuses falls through to the general Set, whose failure raises the index
                // error.
                if (type(self) == OT_ARRAY && type(STK(A2)) == OT_INTEGER &&
                    _array(self)->Set(_integer(STK(A2)), STK(A3))) {
                } else if (type(self) == OT_INSTANCE) {
                    if (!_instance(self)->Set(STK(A2), STK(A3), MemberSlot(ip))) {
                        SQObjectPtr s = self, key = STK(A2), val = STK(A3);
                        if (!SetNotOwn(s, key, val, A1)) Raise_IdxError(key);
                    }
                } else if (!(type(self) == OT_TABLE &&
                             _table(self)->Set(STK(A2), STK(A3)))) {
                    SQObjectPtr s = self, key = STK(A2), val = STK(A3);
                    if (!Set(s, key, val, A1)) Raise_IdxError(key);
                }
                // An assignment is itself an expression, so its value is copied to the target
                // unless the target is 0xFF.
                if (A0 != 0xFF) TARGET = STK(A3);
            }
                NEXT();
            OPCODE(GET) : {
                const SQObjectPtr& self = STK(A1);
                const SQObjectPtr& key = STK(A2);
                if (type(self) == OT_ARRAY && type(key) == OT_INTEGER) {
                    // Both bounds are tested because the index is signed. For an array of 3
                    // elements, 0 to 2 are answered here, while -1 and 3 go on to the general Get.
                    SQInteger idx = _integer(key);
                    SQArray* a = _array(self);
                    if (idx >= 0 && idx < a->Size()) {
                        TARGET = _realval(a->_values[idx]);
                        NEXT();
                    }
                }
                if (type(self) == OT_TABLE && _table(self)->Get(key, TARGET)) NEXT();
                SQObjectPtr s = self, k = key, tmp;
                if (type(self) == OT_INSTANCE) {
                    if (!_instance(self)->Get(key, tmp, MemberSlot(ip)) &&
                        !GetNotOwn(s, k, tmp, false, A1))
                        Raise_IdxError(k);
                } else if (!Get(s, k, tmp, false, A1)) {
                    Raise_IdxError(k);
                }
                TARGET = std::move(tmp);
            }
                NEXT();
            OPCODE(EQ) :
            OPCODE(NE) : {
                bool res;
                // A3 tells whether the right operand A1 is a literal index or a register. The
                // result is kept in a local first, so the target may be one of the compared
                // registers.
                IsEqual(STK(A2), A3 ? LIT(A1) : STK(A1), res);
                TARGET = OPC == OP_EQ ? res : !res;
            }
                NEXT();
            OPCODE(ADD) :
                IntFirstArith<WrapAdd>('+', TARGET, STK(A2), STK(A1));
                NEXT();
            // The left operand is in A2 and the right one in A1: with 7 in register A2 and 3 in
            // register A1 the target gets 4. The other arithmetic opcodes use the same order.
            OPCODE(SUB) :
                IntFirstArith<WrapSub>('-', TARGET, STK(A2), STK(A1));
                NEXT();
            OPCODE(MUL) :
                IntFirstArith<WrapMul>('*', TARGET, STK(A2), STK(A1));
                NEXT();
            // Integer division has cases the other operators lack, a zero divisor and the smallest
            // integer divided by -1, so DIV and MOD have no inline path and go to ArithOp.
            OPCODE(DIV) :
                ArithOp('/', TARGET, STK(A2), STK(A1));
                NEXT();
            OPCODE(MOD) :
                ArithOp('%', TARGET, STK(A2), STK(A1));
                NEXT();
            OPCODE(BITW) : {
                const SQObjectPtr &o1 = STK(A2), &o2 = STK(A1);
                if ((type(o1) | type(o2)) == OT_INTEGER) {
                    SQInteger a = _integer(o1), b = _integer(o2);
                    switch (A3) {
                    case BW_AND:
                        TARGET = a & b;
                        NEXT();
                    case BW_OR:
                        TARGET = a | b;
                        NEXT();
                    case BW_XOR:
                        TARGET = a ^ b;
                        NEXT();
                    case BW_SHIFTL:
                        // Shift counts are reduced to their low five bits, since a count as large
                        // as the operand's width or larger is undefined in C++. Thus 1 << 33
                        // becomes 1 << 1, which is 2. The left shift is done unsigned to keep the
                        // sign bit out of undefined territory.
                        TARGET = (SQInteger)((SQUnsignedInteger)a << ((unsigned)b & 31u));
                        NEXT();
                    case BW_SHIFTR:
                        // This shift copies the sign, so -8 >> 1 is -4. BW_USHIFTR below shifts
                        // the unsigned value and fills with zeros instead.
                        TARGET = a >> ((unsigned)b & 31u);
                        NEXT();
                    case BW_USHIFTR:
                        TARGET = (SQInteger)((SQUnsignedInteger)a >> ((unsigned)b & 31u));
                        NEXT();
                    default:
                        break;
                    }
                }
                BitwiseOp(A3, TARGET, o1, o2);
            }
                NEXT();
            OPCODE(RETURN) : {
                if (ci->_generator) ci->_generator->Kill();
                ReturnHooks();
                // Copied out before LeaveFrame, since ci then refers to the caller or to no frame
                // at all.
                bool root = ci->_root;
                SQInteger target = ci->_target;
                SQObjectPtr retval;
                if (A0 != 0xFF) {
                    // a closure that captured the returned register keeps its value
                    CloseOuters(&STK(0));
                    retval = std::move(STK(A1));
                }
                LeaveFrame();
                if (root) {
                    outres = std::move(retval);
                    return true;
                }
                // The result belongs in a register of the caller, so the caller's frame has to be
                // loaded before STK(target) is used.
                RELOAD();
                if (target != -1) STK(target) = std::move(retval);
            }
                NEXT();
            OPCODE(LOADNULLS) :
                for (SQInt32 n = 0; n < A1; n++)
                    STK(A0 + n).Null();
                NEXT();
            OPCODE(LOADROOT) :
                TARGET = _roottable;
                NEXT();
            OPCODE(LOADBOOL) :
                TARGET = A1 != 0;
                NEXT();
            // The moves run one after the other, not at once. If A3 equals A0, the second one
            // copies the value just written: moving 2 to 1 and then 1 to 3 leaves the old register
            // 2 in all three.
            OPCODE(DMOVE) :
                STK(A0) = STK(A1);
                STK(A2) = STK(A3);
                NEXT();
            // Distances count from the instruction after the jump, because NEXT has already
            // advanced ip. A jump of -3 at position 10 starts from 11 and lands on 8.
            OPCODE(JMP) :
                ip += A1;
                NEXT();
            // With no result to store, A0 names the right operand here and A2 the left. The jump
            // is taken when the comparison fails. A three-way comparison goes through CmpOp and
            // its number is tested as a truth value, so equal operands give 0 and jump.
            OPCODE(JCMP) : {
                const SQObjectPtr &o1 = STK(A2), &o2 = STK(A0);
                bool r;
                if (type(o1) == OT_INTEGER && type(o2) == OT_INTEGER && A3 != CMP_3W) {
                    r = IntCompare(A3, _integer(o1), _integer(o2));
                } else {
                    SQObjectPtr res;
                    CmpOp(A3, o1, o2, res);
                    r = !sq_isfalse(res);
                }
                if (!r) ip += A1;
            }
                NEXT();
            OPCODE(JZ) :
                if (sq_isfalse(STK(A0))) ip += A1;
                NEXT();
            OPCODE(SETOUTER) : {
                // _valptr points at the live register while the variable's frame still holds it,
                // and at the outer's own storage once CloseOuters has run. Going through it serves
                // both states.
                SQObjectPtr& otr = *_outer(_closure(ci->_closure)->_outervalues[A1])->_valptr;
                otr = STK(A2);
                if (A0 != 0xFF) TARGET = STK(A2);
            }
                NEXT();
            OPCODE(GETOUTER) :
                TARGET = *_outer(_closure(ci->_closure)->_outervalues[A1])->_valptr;
                NEXT();
            // A3 picks the kind of object and with it the meaning of A1: a size hint for tables
            // and arrays, and for classes the register of the base class, or -1 for none.
            OPCODE(NEWOBJ) :
                switch (A3) {
                case NOT_TABLE:
                    TARGET = SQObjectPtr(SQTable::Create(_ss(this), SizeHint(A1)));
                    NEXT();
                case NOT_ARRAY: {
                    SQArray* a = SQArray::Create(_ss(this), 0);
                    // Only capacity is reserved. The array's length stays 0, and APPENDARRAY adds
                    // the elements one by one.
                    a->_values.reserve((size_t)SizeHint(A1));
                    TARGET = SQObjectPtr(a);
                }
                    NEXT();
                case NOT_CLASS: {
                    SQClass* base = nullptr;
                    if (A1 != -1) {
                        if (type(STK(A1)) != OT_CLASS)
                            Raise_Error("trying to inherit from a %s", sq_typename(STK(A1)));
                        base = _class(STK(A1));
                    }
                    SQObjectPtr attrs, cls;
                    if (A2 != 0xFF) attrs = STK(A2);
                    CreateClass(base, attrs, cls);
                    TARGET = cls;
                }
                    NEXT();
                default:
                    Raise_Error("internal vm error: bad object kind");
                }
            // A2 says how to read A1: as a register, a literal index, an integer, float bits or,
            // by default, a boolean. With A1 = 1, AAT_INT appends the integer 1 and the default
            // case appends true.
            OPCODE(APPENDARRAY) : {
                SQObjectPtr val;
                switch (A2) {
                case AAT_STACK:
                    val = STK(A1);
                    break;
                case AAT_LITERAL:
                    val = LIT(A1);
                    break;
                case AAT_INT:
                    val = (SQInteger)A1;
                    break;
                case AAT_FLOAT:
                    val = FloatBits(A1);
                    break;
                default:
                    val = A1 != 0;
                    break;
                }
                if (type(TARGET) != OT_ARRAY)
                    Raise_Error("appending to a %s, not an array", sq_typename(TARGET));
                _array(TARGET)->_values.push_back(std::move(val));
            }
                NEXT();
            OPCODE(COMPARITH) : {
                // A1 packs two register numbers, the object in the high half and the right-hand
                // value in the low half. For 0x00030005 the object is in register 3 and the value
                // in register 5.
                SQInteger selfidx = (SQInteger)(((SQUnsignedInteger)A1 >> 16) & 0xFFFF);
                const SQObjectPtr& v = STK(A1 & 0xFFFF);
                if (SQObjectPtr* slot = IntField(STK(selfidx), STK(A2), MemberSlot(ip));
                    slot && type(v) == OT_INTEGER) {
                    SQInteger a = _integer(*slot), b = _integer(v), r;
                    switch (A3) {
                    case '+':
                        r = WrapAdd(a, b);
                        break;
                    case '-':
                        r = WrapSub(a, b);
                        break;
                    case '*':
                        r = WrapMul(a, b);
                        break;
                    default:
                        // Division, modulo and other operators have no in-place form here and join
                        // the general path, with the field still unchanged.
                        goto comparith_slow;
                    }
                    // The slot already carries the integer tag and integers are not reference
                    // counted, so replacing the payload is enough.
                    slot->_unVal = sq_intvalue(r);
                    TARGET = r;
                    NEXT();
                }
            comparith_slow:
                SQObjectPtr val = v, self = STK(selfidx), key = STK(A2), res;
                DerefInc(A3, res, self, key, val, false, selfidx);
                TARGET = std::move(res);
            }
                NEXT();
            OPCODE(INC) :
            OPCODE(PINC) : {
                if (SQObjectPtr* slot = IntField(STK(A1), STK(A2), MemberSlot(ip))) {
                    SQInteger old = _integer(*slot);
                    // A3 holds the step as a signed byte, so 255 means -1. For a field holding 5
                    // the new value is 4; INC yields that 4, while PINC yields the old 5.
                    SQInteger now = WrapAdd(old, (signed char)A3);
                    slot->_unVal = sq_intvalue(now);
                    TARGET = OPC == OP_PINC ? old : now;
                    NEXT();
                }
                SQObjectPtr incr((SQInteger)(signed char)A3);
                SQObjectPtr self = STK(A1), key = STK(A2), res;
                DerefInc('+', res, self, key, incr, OPC == OP_PINC, A1);
                TARGET = std::move(res);
            }
                NEXT();
            OPCODE(INCL) : {
                SQObjectPtr& a = STK(A1);
                if (type(a) == OT_INTEGER) {
                    a._unVal = sq_intvalue(WrapAdd(_integer(a), (signed char)A3));
                } else {
                    SQObjectPtr incr((SQInteger)(signed char)A3), res;
                    // The sum goes to a separate res, so the variable keeps its old value if
                    // ArithOp raises an error.
                    ArithOp('+', res, a, incr);
                    STK(A1) = std::move(res);
                }
            }
                NEXT();
            OPCODE(PINCL) : {
                SQObjectPtr& a = STK(A1);
                if (type(a) == OT_INTEGER) {
                    // The old value goes to the target before the variable is updated. For x = 5
                    // and a step of 1, the target gets 5 and x becomes 6; if both are the same
                    // register, the incremented value is what stays.
                    SQInteger old = _integer(a);
                    TARGET = old;
                    STK(A1) = WrapAdd(old, (signed char)A3);
                } else {
                    SQObjectPtr incr((SQInteger)(signed char)A3), res, old = a;
                    ArithOp('+', res, old, incr);
                    TARGET = std::move(old);
                    STK(A1) = std::move(res);
                }
            }
                NEXT();
            OPCODE(CMP) : {
                const SQObjectPtr &o1 = STK(A2), &o2 = STK(A1);
                if (type(o1) == OT_INTEGER && type(o2) == OT_INTEGER) {
                    SQInteger a = _integer(o1), b = _integer(o2);
                    // The three-way form yields an integer instead of a boolean: 2 against 5 gives
                    // -1, equal values give 0, and 5 against 2 gives 1.
                    if (A3 == CMP_3W)
                        TARGET = (SQInteger)(a < b ? -1 : a == b ? 0 : 1);
                    else
                        TARGET = IntCompare(A3, a, b);
                } else {
                    SQObjectPtr res;
                    CmpOp(A3, o1, o2, res);
                    TARGET = std::move(res);
                }
            }
                NEXT();
            OPCODE(EXISTS) : {
                SQObjectPtr self = STK(A1), key = STK(A2), tmp;
                // Only whether Get succeeded matters, and the fetched value is dropped. A key that
                // is not found gives false, where GET would raise an index error.
                TARGET = Get(self, key, tmp, true, -2);
            }
                NEXT();
            OPCODE(INSTANCEOF) : {
                if (type(STK(A1)) != OT_CLASS)
                    Raise_Error("cannot apply instanceof between a %s and a %s",
                                sq_typename(STK(A1)), sq_typename(STK(A2)));
                // A left operand that is not an instance gives false, while a right operand that
                // is not a class is an error. The answer is kept in r because the target may be
                // one of these registers.
                bool r = type(STK(A2)) == OT_INSTANCE &&
                         _instance(STK(A2))->InstanceOf(_class(STK(A1)));
                TARGET = r;
            }
                NEXT();
            // The result is the deciding operand itself, not a boolean: with 0 on the left, the
            // target gets 0 and the jump skips the right side. Otherwise the target is left alone
            // and the right side runs next. OR does the reverse.
            OPCODE(AND) :
                if (sq_isfalse(STK(A2))) {
                    TARGET = STK(A2);
                    ip += A1;
                }
                NEXT();
            OPCODE(OR) :
                if (!sq_isfalse(STK(A2))) {
                    TARGET = STK(A2);
                    ip += A1;
                }
                NEXT();
            OPCODE(NEG) : {
                SQObjectPtr o = STK(A1), res;
                NegOp(res, o);
                TARGET = std::move(res);
            }
                NEXT();
            OPCODE(NOT) :
                TARGET = sq_isfalse(STK(A1));
                NEXT();
            OPCODE(BWNOT) :
                if (type(STK(A1)) == OT_INTEGER) {
                    TARGET = (SQInteger)~_integer(STK(A1));
                    NEXT();
                }
                Raise_Error("attempt to perform a bitwise op on a %s", sq_typename(STK(A1)));
            OPCODE(CLOSURE) : {
                SQClosure* c = _closure(ci->_closure);
                SQFunctionProto* fp = _funcproto(c->Proto()->_functions[A1]);
                SQObjectPtr ncp(SQClosure::Create(_ss(this), fp));
                SQClosure* nc = _closure(ncp);
                // The prototype's list and the closure's list run in parallel. FindOuter ties a
                // captured local to its register, so closures capturing the same live variable
                // share it. A variable from further out is taken over from the enclosing closure's
                // own list.
                for (size_t i = 0; i < fp->_outervalues.size(); i++) {
                    const SQOuterVarInfo& v = fp->_outervalues[i];
                    if (v._type == otLOCAL)
                        FindOuter(nc->_outervalues[i], &STK(v._src));
                    else
                        nc->_outervalues[i] = c->_outervalues[v._src];
                }
                // Default values were computed into registers before this instruction and are
                // copied now, so later calls reuse the values from when the closure was created.
                for (size_t i = 0; i < fp->_defaultparams.size(); i++)
                    nc->_defaultparams[i] = STK(fp->_defaultparams[i]);
                TARGET = std::move(ncp);
            }
                NEXT();
            OPCODE(YIELD) : {
                SQGenerator* gen = ci->_generator;
                if (!gen)
                    Raise_Error("trying to yield a '%s',only genenerator can be yielded",
                                sq_typename(OT_GENERATOR));
                SQObjectPtr retval;
                if (A0 != 0xFF) retval = STK(A1);
                // Read before Yield takes the frame off the call stack. As with RETURN, the value
                // then goes to outres for a root frame, or to a register of whichever frame
                // resumed the generator.
                bool root = ci->_root;
                SQInteger target = ci->_target;
                gen->Yield(this, A2);
                if (root) {
                    outres = std::move(retval);
                    return true;
                }
                RELOAD();
                if (target != -1) STK(target) = std::move(retval);
            }
                NEXT();
            OPCODE(RESUME) : {
                if (type(STK(A1)) != OT_GENERATOR)
                    Raise_Error("trying to resume a '%s',only genenerator can be resumed",
                                sq_typename(STK(A1)));
                // the generator runs as a frame of this execution, so generators resuming
                // generators nest as deep as calls do
                SQObjectPtr gen = STK(A1);
                if (!_generator(gen)->Enter(this, A0)) throw SQRaise{};
                RELOAD();
            }
                NEXT();
            OPCODE(FOREACH) : {
                // A0 is the container, A2 the first of the three loop registers and A1 the
                // distance to the loop's exit. The step 1 passes over the POSTFOREACH that only
                // generator loops need.
                SQInteger jump = ForeachStep(A0, A2, A1);
                // 0: a generator's frame runs now
                if (jump == 0)
                    RELOAD();
                else
                    ip += jump;
            }
                NEXT();
            // A generator's frame comes back here after it yields or returns. If it is dead, the
            // loop exits; the -1 allows for standing one instruction after FOREACH. With distance
            // 10 and FOREACH at 5, FOREACH exits to 6 + 10 and this instruction to 7 + 9, both 16.
            OPCODE(POSTFOREACH) :
                if (type(STK(A0)) == OT_GENERATOR &&
                    _generator(STK(A0))->_state == SQGenerator::eDead)
                    ip += (SQInteger)A1 - 1;
                NEXT();
            OPCODE(CLONE) : {
                SQObjectPtr o = STK(A1), res;
                Clone(o, res);
                TARGET = std::move(res);
            }
                NEXT();
            OPCODE(TYPEOF) : {
                SQObjectPtr o = STK(A1), res;
                TypeOf(o, res);
                TARGET = std::move(res);
            }
                NEXT();
            // _etraps is one stack shared by the frames, and ci->_etraps counts how many of its
            // last entries belong to this frame, so the two must change together. The trap records
            // the stack extent to restore, the handler's address and the register that receives
            // the error.
            OPCODE(PUSHTRAP) :
                _etraps.push_back(SQExceptionTrap{_stackbase, _top, ip + A1, A0});
                ci->_etraps++;
                NEXT();
            // Checking against the frame's own count first keeps the loop from popping handlers
            // that belong to its callers.
            OPCODE(POPTRAP) :
                if (A0 > ci->_etraps)
                    Raise_Error("internal vm error: removing %d handlers of %d", A0,
                                ci->_etraps);
                for (SQInteger i = 0; i < A0; i++) {
                    _etraps.pop_back();
                    ci->_etraps--;
                }
                NEXT();
            OPCODE(THROW) : {
                SQObjectPtr e = STK(A0);
                Raise_ErrorObj(e);
            }
            OPCODE(NEWSLOTA) : {
                SQObjectPtr self = STK(A1), key = STK(A2), val = STK(A3);
                SQObjectPtr attrs;
                // A0 holds flags here, not a target. Attributes, when flagged, sit in the register
                // just below the key, so the key register must be at least 1 in that case.
                if (A0 & NEW_SLOT_ATTRIBUTES_FLAG) attrs = STK(A2 - 1);
                NewSlotA(self, key, val, attrs, (A0 & NEW_SLOT_STATIC_FLAG) != 0, false);
            }
                NEXT();
            OPCODE(GETBASE) : {
                SQClosure* c = _closure(ci->_closure);
                // A closure without a base class yields null, not an error.
                if (c->_base)
                    TARGET = SQObjectPtr(c->_base);
                else
                    TARGET.Null();
            }
                NEXT();
            // Captured variables from register A1 upwards get their own copy of the value, so
            // closures keep what they captured when the registers are reused, for instance by the
            // next pass of a loop.
            OPCODE(CLOSE) :
                CloseOuters(&STK(A1));
                NEXT();
            DISPATCH_END
        L_BAD:
            Raise_Error("internal vm error: bad opcode");
            // clang-format on
        } catch (const SQRaise&) {
        } catch (const std::bad_alloc&) {
            OutOfMemory();
        }
        // an error: find a handler among the frames this Execute owns
        SQObjectPtr currerror = _lasterror;
        // The search covers the owned frames before one is removed, so that CallErrorHandler runs
        // with the failing call stack still in place. An error that will be caught is reported
        // only when _notifyallexceptions is set.
        bool hastrap = false;
        for (size_t i = rootdepth; i < _callsstack.size(); i++)
            if (_callsstack[i]._etraps > 0) hastrap = true;
        if (_ss(this)->_notifyallexceptions || (!hastrap && raiseerror))
            CallErrorHandler(currerror);
        bool resumed = false;
        while (_callsstack.size() > rootdepth) {
            if (ci->_etraps > 0) {
                // The trap is removed before its handler runs, so an error raised inside the
                // handler goes to the next trap outwards instead of back to the same one.
                SQExceptionTrap et = _etraps.back();
                _etraps.pop_back();
                ci->_etraps--;
                SQInteger last_top = _top;
                ci->_ip = et._ip;
                _top = et._stacksize;
                _stackbase = et._stackbase;
                // Variables captured at or above the error's register belong to the abandoned
                // block. They are given their values now, before the error overwrites the first of
                // these registers and the loop below clears the rest.
                CloseOuters(&_stack[_stackbase + et._extarget]);
                _stack[_stackbase + et._extarget] = currerror;
                // Clears the registers above the restored top to release what the abandoned code
                // held. With an old top of 40 and a restored top of 32, slots 39 down to 32 are
                // nulled.
                while (last_top > _top)
                    _stack[--last_top].Null();
                resumed = true;
                break;
            }
            ReturnHooks(); // unwinding counts as returning for the debugger
            // A generator whose frame is unwound cannot be resumed, so it is marked dead before
            // the frame goes.
            if (ci->_generator) ci->_generator->Kill();
            LeaveFrame();
        }
        if (resumed) continue;
        // The error handler and the return hooks may have run other code since the error was
        // copied, so the original is put back for the caller to read.
        _lasterror = currerror;
        return false;
    }
}
