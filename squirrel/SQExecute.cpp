// The interpreter loop. Every operand was checked against its function when the function was
// compiled or loaded (registers below the stack size, literals, nested functions, outer variables,
// jump targets); what depends on values at run time is checked here.
#include "SQClass.h"
#include "SQGenerator.h"
#include "SQVM.h"

#include <algorithm>
#include <cstring>

#define STK(a) _stack[_stackbase + (a)]
#define TARGET STK(_i_._arg0)
#define LIT(a) ci->_literals[a]

namespace {

inline SQInteger WrapAdd(SQInteger a, SQInteger b) {
    return (SQInteger)((SQUnsignedInteger)a + (SQUnsignedInteger)b);
}
inline SQInteger WrapSub(SQInteger a, SQInteger b) {
    return (SQInteger)((SQUnsignedInteger)a - (SQUnsignedInteger)b);
}
inline SQInteger WrapMul(SQInteger a, SQInteger b) {
    return (SQInteger)((SQUnsignedInteger)a * (SQUnsignedInteger)b);
}
inline SQFloat FloatBits(SQInt32 bits) {
    SQFloat f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}
// A size hint from the code: only a hint, so a hostile one costs nothing.
inline SQInteger SizeHint(SQInt32 n) {
    return n < 0 ? 0 : std::min<SQInteger>(n, 1 << 16);
}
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

} // namespace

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
        SQInteger idx = type(itr) == OT_NULL ? 0 : _integer(itr);
        if (idx < 0) return exitpos; // as an unsigned position: past every end
        if (type(o) == OT_ARRAY) {
            SQArray* a = _array(o);
            if (idx >= a->Size()) return exitpos;
            STK(kb) = idx;
            STK(kb + 1) = _realval(a->_values[idx]);
            itr = idx + 1;
            return 1;
        }
        if (type(o) == OT_TABLE) {
            SQInteger n = _table(o)->Next(false, itr, STK(kb), STK(kb + 1));
            if (n == -1) return exitpos;
            itr = n;
            return 1;
        }
        break;
    }
    case OT_GENERATOR: {
        SQGenerator* g = _generator(o);
        if (g->_state == SQGenerator::eDead) return exitpos;
        if (g->_state != SQGenerator::eSuspended) Raise_Error("cannot iterate %s", sq_typename(o));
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
    SQObjectPtr o1 = o, o2 = STK(kb), o3 = STK(kb + 1), o4 = itr;
    int jump = 0;
    FOREACH_OP(o1, o2, o3, o4, kb, (int)exitpos, jump);
    STK(kb) = std::move(o2);
    STK(kb + 1) = std::move(o3);
    STK(kb + 2) = std::move(o4);
    return jump == 0 ? 1 : jump;
}

bool SQVM::Execute(SQObjectPtr& closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
                   bool raiseerror, ExecutionType et) {
    if (_nnativecalls + 1 > SQ_MAX_NATIVE_CALLS) {
        SetError("Native stack overflow");
        return false;
    }
    _nnativecalls++;
    SQAutoDec ad(&_nnativecalls);
    size_t rootdepth = _callsstack.size();
    SQObjectPtr clo = closure;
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
            rootdepth = _suspended_rootdepth;
            _suspended = false;
            if (_suspended_target != -1) STK(_suspended_target) = _wakeupval;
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
    if (!started) {
        while (_callsstack.size() > rootdepth)
            LeaveFrame();
        // a call that could not start is reported by the code that made it, unless nothing did
        if (raiseerror && _callsstack.empty()) CallErrorHandler(_lasterror);
        return false;
    }

    for (;;) {
        try {
            if (throwonresume) {
                throwonresume = false;
                throw SQRaise{};
            }
            for (;;) {
                const SQInstruction _i_ = *ci->_ip++;
                switch (_i_.op) {
                case OP_LINE:
                    if (DebugHookActive()) CallDebugHook('l', _i_._arg1);
                    continue;
                case OP_LOAD:
                    TARGET = LIT(_i_._arg1);
                    continue;
                case OP_LOADINT:
                    TARGET = (SQInteger)_i_._arg1;
                    continue;
                case OP_LOADFLOAT:
                    TARGET = FloatBits(_i_._arg1);
                    continue;
                case OP_DLOAD:
                    TARGET = LIT(_i_._arg1);
                    STK(_i_._arg2) = LIT(_i_._arg3);
                    continue;
                case OP_TAILCALL: {
                    SQObjectPtr t = STK(_i_._arg1);
                    // a frame with handlers installed keeps running under them, and a generator's
                    // frame stays until its own return kills it: both make a plain call
                    if (type(t) == OT_CLOSURE && !_closure(t)->Proto()->_bgenerator &&
                        ci->_etraps == 0 && !ci->_generator) {
                        // the caller's captured variables keep the values they have now, before
                        // the arguments move down over them
                        CloseOuters(&STK(0));
                        SQInteger last_top = _top;
                        for (SQInteger i = 0; i < _i_._arg3; i++)
                            STK(i) = STK(_i_._arg2 + i);
                        StartCall(_closure(t), ci->_target, _i_._arg3, _stackbase, true);
                        // the caller's other registers stay as they were until the frame
                        // returns, as in 3.0: what they hold (a weakly bound environment, say)
                        // lives as long as the call
                        if (_top < last_top) _top = last_top;
                        continue;
                    }
                }
                    [[fallthrough]];
                case OP_CALL: {
                    SQObjectPtr clo = STK(_i_._arg1);
                    SQInteger target = _i_._arg0 == 0xFF ? -1 : _i_._arg0;
                    switch (type(clo)) {
                    case OT_CLOSURE:
                        StartCall(_closure(clo), target, _i_._arg3, _stackbase + _i_._arg2, false);
                        continue;
                    case OT_NATIVECLOSURE: {
                        bool suspend;
                        SQObjectPtr ret;
                        CallNative(_nativeclosure(clo), _i_._arg3, _stackbase + _i_._arg2, ret,
                                   suspend);
                        if (suspend) {
                            // the thread stops here; sq_wakeupvm continues with this frame
                            _suspended = true;
                            _suspended_target = target;
                            _suspended_rootdepth = rootdepth;
                            outres = ret;
                            return true;
                        }
                        if (target != -1) STK(target) = std::move(ret);
                    }
                        continue;
                    case OT_CLASS: {
                        SQObjectPtr inst, ctor;
                        CreateClassInstance(_class(clo), inst, ctor);
                        if (target != -1) STK(target) = inst;
                        SQInteger base = _stackbase + _i_._arg2;
                        if (type(ctor) == OT_CLOSURE) {
                            _stack[base] = inst;
                            StartCall(_closure(ctor), -1, _i_._arg3, base, false);
                        } else if (type(ctor) == OT_NATIVECLOSURE) {
                            _stack[base] = inst;
                            bool suspend;
                            SQObjectPtr ret;
                            CallNative(_nativeclosure(ctor), _i_._arg3, base, ret, suspend);
                        }
                    }
                        continue;
                    case OT_TABLE:
                    case OT_USERDATA:
                    case OT_INSTANCE: {
                        SQObjectPtr mm;
                        if (_delegable(clo)->GetMetaMethod(this, MT_CALL, mm)) {
                            Push(clo);
                            for (SQInteger i = 0; i < _i_._arg3; i++)
                                Push(STK(_i_._arg2 + i));
                            SQObjectPtr res;
                            if (!CallMetaMethod(mm, MT_CALL, _i_._arg3 + 1, res)) throw SQRaise{};
                            if (target != -1) STK(target) = std::move(res);
                            continue;
                        }
                    }
                        [[fallthrough]];
                    default:
                        Raise_Error("attempt to call '%s'", sq_typename(clo));
                    }
                }
                case OP_PREPCALLK:
                case OP_PREPCALL: {
                    SQObjectPtr key = _i_.op == OP_PREPCALLK ? LIT(_i_._arg1) : STK(_i_._arg1);
                    SQObjectPtr o = STK(_i_._arg2);
                    SQObjectPtr tmp;
                    if (!Get(o, key, tmp, false, _i_._arg2)) Raise_IdxError(key);
                    STK(_i_._arg3) = std::move(o);
                    TARGET = std::move(tmp);
                }
                    continue;
                case OP_GETK: {
                    const SQObjectPtr& self = STK(_i_._arg2);
                    if (type(self) == OT_TABLE && _table(self)->Get(LIT(_i_._arg1), TARGET))
                        continue;
                    SQObjectPtr o = self, tmp;
                    if (!Get(o, LIT(_i_._arg1), tmp, false, _i_._arg2))
                        Raise_IdxError(LIT(_i_._arg1));
                    TARGET = std::move(tmp);
                }
                    continue;
                case OP_MOVE:
                    TARGET = STK(_i_._arg1);
                    continue;
                case OP_NEWSLOT: {
                    // a table without a delegate takes the slot directly
                    if (type(STK(_i_._arg1)) == OT_TABLE && !_table(STK(_i_._arg1))->_delegate &&
                        _table(STK(_i_._arg1))->NewSlot(STK(_i_._arg2), STK(_i_._arg3))) {
                        if (_i_._arg0 != 0xFF) TARGET = STK(_i_._arg3);
                        continue;
                    }
                    SQObjectPtr self = STK(_i_._arg1), key = STK(_i_._arg2), val = STK(_i_._arg3);
                    NewSlot(self, key, val, false);
                    if (_i_._arg0 != 0xFF) TARGET = std::move(val);
                }
                    continue;
                case OP_DELETE: {
                    SQObjectPtr self = STK(_i_._arg1), key = STK(_i_._arg2), res;
                    DeleteSlot(self, key, res);
                    TARGET = std::move(res);
                }
                    continue;
                case OP_SET: {
                    const SQObjectPtr& self = STK(_i_._arg1);
                    if (type(self) == OT_ARRAY && type(STK(_i_._arg2)) == OT_INTEGER &&
                        _array(self)->Set(_integer(STK(_i_._arg2)), STK(_i_._arg3))) {
                    } else if (!(type(self) == OT_TABLE &&
                                 _table(self)->Set(STK(_i_._arg2), STK(_i_._arg3)))) {
                        SQObjectPtr s = self, key = STK(_i_._arg2), val = STK(_i_._arg3);
                        if (!Set(s, key, val, _i_._arg1)) Raise_IdxError(key);
                    }
                    if (_i_._arg0 != 0xFF) TARGET = STK(_i_._arg3);
                }
                    continue;
                case OP_GET: {
                    const SQObjectPtr& self = STK(_i_._arg1);
                    const SQObjectPtr& key = STK(_i_._arg2);
                    if (type(self) == OT_ARRAY && type(key) == OT_INTEGER) {
                        SQInteger idx = _integer(key);
                        SQArray* a = _array(self);
                        if (idx >= 0 && idx < a->Size()) {
                            TARGET = _realval(a->_values[idx]);
                            continue;
                        }
                    }
                    if (type(self) == OT_TABLE && _table(self)->Get(key, TARGET)) continue;
                    SQObjectPtr s = self, k = key, tmp;
                    if (!Get(s, k, tmp, false, _i_._arg1)) Raise_IdxError(k);
                    TARGET = std::move(tmp);
                }
                    continue;
                case OP_EQ:
                case OP_NE: {
                    bool res;
                    IsEqual(STK(_i_._arg2), _i_._arg3 ? LIT(_i_._arg1) : STK(_i_._arg1), res);
                    TARGET = _i_.op == OP_EQ ? res : !res;
                }
                    continue;
                case OP_ADD: {
                    const SQObjectPtr &o1 = STK(_i_._arg2), &o2 = STK(_i_._arg1);
                    if ((type(o1) | type(o2)) == OT_INTEGER)
                        TARGET = WrapAdd(_integer(o1), _integer(o2));
                    else
                        ArithOp('+', TARGET, o1, o2);
                }
                    continue;
                case OP_SUB: {
                    const SQObjectPtr &o1 = STK(_i_._arg2), &o2 = STK(_i_._arg1);
                    if ((type(o1) | type(o2)) == OT_INTEGER)
                        TARGET = WrapSub(_integer(o1), _integer(o2));
                    else
                        ArithOp('-', TARGET, o1, o2);
                }
                    continue;
                case OP_MUL: {
                    const SQObjectPtr &o1 = STK(_i_._arg2), &o2 = STK(_i_._arg1);
                    if ((type(o1) | type(o2)) == OT_INTEGER)
                        TARGET = WrapMul(_integer(o1), _integer(o2));
                    else
                        ArithOp('*', TARGET, o1, o2);
                }
                    continue;
                case OP_DIV:
                    ArithOp('/', TARGET, STK(_i_._arg2), STK(_i_._arg1));
                    continue;
                case OP_MOD:
                    ArithOp('%', TARGET, STK(_i_._arg2), STK(_i_._arg1));
                    continue;
                case OP_BITW:
                    BitwiseOp(_i_._arg3, TARGET, STK(_i_._arg2), STK(_i_._arg1));
                    continue;
                case OP_RETURN: {
                    SQObjectPtr retval;
                    if (_i_._arg0 != 0xFF) retval = STK(_i_._arg1);
                    if (ci->_generator) ci->_generator->Kill();
                    ReturnHooks();
                    bool root = ci->_root;
                    SQInteger target = ci->_target;
                    LeaveFrame();
                    if (root) {
                        outres = std::move(retval);
                        return true;
                    }
                    if (target != -1) STK(target) = std::move(retval);
                }
                    continue;
                case OP_LOADNULLS:
                    for (SQInt32 n = 0; n < _i_._arg1; n++)
                        STK(_i_._arg0 + n).Null();
                    continue;
                case OP_LOADROOT:
                    TARGET = _roottable;
                    continue;
                case OP_LOADBOOL:
                    TARGET = _i_._arg1 != 0;
                    continue;
                case OP_DMOVE:
                    STK(_i_._arg0) = STK(_i_._arg1);
                    STK(_i_._arg2) = STK(_i_._arg3);
                    continue;
                case OP_JMP:
                    ci->_ip += _i_._arg1;
                    continue;
                case OP_JCMP: {
                    const SQObjectPtr &o1 = STK(_i_._arg2), &o2 = STK(_i_._arg0);
                    bool r;
                    if (type(o1) == OT_INTEGER && type(o2) == OT_INTEGER &&
                        _i_._arg3 != CMP_3W) {
                        r = IntCompare(_i_._arg3, _integer(o1), _integer(o2));
                    } else {
                        SQObjectPtr res;
                        CmpOp(_i_._arg3, o1, o2, res);
                        r = !sq_isfalse(res);
                    }
                    if (!r) ci->_ip += _i_._arg1;
                }
                    continue;
                case OP_JZ:
                    if (sq_isfalse(STK(_i_._arg0))) ci->_ip += _i_._arg1;
                    continue;
                case OP_SETOUTER: {
                    SQObjectPtr& otr =
                        *_outer(_closure(ci->_closure)->_outervalues[_i_._arg1])->_valptr;
                    otr = STK(_i_._arg2);
                    if (_i_._arg0 != 0xFF) TARGET = STK(_i_._arg2);
                }
                    continue;
                case OP_GETOUTER:
                    TARGET = *_outer(_closure(ci->_closure)->_outervalues[_i_._arg1])->_valptr;
                    continue;
                case OP_NEWOBJ:
                    switch (_i_._arg3) {
                    case NOT_TABLE:
                        TARGET = SQObjectPtr(SQTable::Create(_ss(this), SizeHint(_i_._arg1)));
                        continue;
                    case NOT_ARRAY: {
                        SQArray* a = SQArray::Create(_ss(this), 0);
                        a->_values.reserve((size_t)SizeHint(_i_._arg1));
                        TARGET = SQObjectPtr(a);
                    }
                        continue;
                    case NOT_CLASS: {
                        SQClass* base = nullptr;
                        if (_i_._arg1 != -1) {
                            if (type(STK(_i_._arg1)) != OT_CLASS)
                                Raise_Error("trying to inherit from a %s",
                                            sq_typename(STK(_i_._arg1)));
                            base = _class(STK(_i_._arg1));
                        }
                        SQObjectPtr attrs, cls;
                        if (_i_._arg2 != 0xFF) attrs = STK(_i_._arg2);
                        CreateClass(base, attrs, cls);
                        TARGET = cls;
                    }
                        continue;
                    default:
                        Raise_Error("internal vm error: bad object kind");
                    }
                case OP_APPENDARRAY: {
                    SQObjectPtr val;
                    switch (_i_._arg2) {
                    case AAT_STACK:
                        val = STK(_i_._arg1);
                        break;
                    case AAT_LITERAL:
                        val = LIT(_i_._arg1);
                        break;
                    case AAT_INT:
                        val = (SQInteger)_i_._arg1;
                        break;
                    case AAT_FLOAT:
                        val = FloatBits(_i_._arg1);
                        break;
                    default:
                        val = _i_._arg1 != 0;
                        break;
                    }
                    if (type(TARGET) != OT_ARRAY)
                        Raise_Error("appending to a %s, not an array", sq_typename(TARGET));
                    _array(TARGET)->_values.push_back(std::move(val));
                }
                    continue;
                case OP_COMPARITH: {
                    SQInteger selfidx = (SQInteger)(((SQUnsignedInteger)_i_._arg1 >> 16) & 0xFFFF);
                    SQObjectPtr val = STK(_i_._arg1 & 0xFFFF), self = STK(selfidx),
                                key = STK(_i_._arg2), res;
                    DerefInc(_i_._arg3, res, self, key, val, false, selfidx);
                    TARGET = std::move(res);
                }
                    continue;
                case OP_INC:
                case OP_PINC: {
                    SQObjectPtr incr((SQInteger)(signed char)_i_._arg3);
                    SQObjectPtr self = STK(_i_._arg1), key = STK(_i_._arg2), res;
                    DerefInc('+', res, self, key, incr, _i_.op == OP_PINC, _i_._arg1);
                    TARGET = std::move(res);
                }
                    continue;
                case OP_INCL: {
                    SQObjectPtr& a = STK(_i_._arg1);
                    if (type(a) == OT_INTEGER) {
                        a._unVal.nInteger = WrapAdd(_integer(a), (signed char)_i_._arg3);
                    } else {
                        SQObjectPtr incr((SQInteger)(signed char)_i_._arg3), res;
                        ArithOp('+', res, a, incr);
                        STK(_i_._arg1) = std::move(res);
                    }
                }
                    continue;
                case OP_PINCL: {
                    SQObjectPtr& a = STK(_i_._arg1);
                    if (type(a) == OT_INTEGER) {
                        SQInteger old = _integer(a);
                        TARGET = old;
                        STK(_i_._arg1) = WrapAdd(old, (signed char)_i_._arg3);
                    } else {
                        SQObjectPtr incr((SQInteger)(signed char)_i_._arg3), res, old = a;
                        ArithOp('+', res, old, incr);
                        TARGET = std::move(old);
                        STK(_i_._arg1) = std::move(res);
                    }
                }
                    continue;
                case OP_CMP: {
                    const SQObjectPtr &o1 = STK(_i_._arg2), &o2 = STK(_i_._arg1);
                    if (type(o1) == OT_INTEGER && type(o2) == OT_INTEGER &&
                        _i_._arg3 != CMP_3W) {
                        TARGET = IntCompare(_i_._arg3, _integer(o1), _integer(o2));
                    } else {
                        SQObjectPtr res;
                        CmpOp(_i_._arg3, o1, o2, res);
                        TARGET = std::move(res);
                    }
                }
                    continue;
                case OP_EXISTS: {
                    SQObjectPtr self = STK(_i_._arg1), key = STK(_i_._arg2), tmp;
                    TARGET = Get(self, key, tmp, true, -2);
                }
                    continue;
                case OP_INSTANCEOF: {
                    if (type(STK(_i_._arg1)) != OT_CLASS)
                        Raise_Error("cannot apply instanceof between a %s and a %s",
                                    sq_typename(STK(_i_._arg1)), sq_typename(STK(_i_._arg2)));
                    bool r = type(STK(_i_._arg2)) == OT_INSTANCE &&
                             _instance(STK(_i_._arg2))->InstanceOf(_class(STK(_i_._arg1)));
                    TARGET = r;
                }
                    continue;
                case OP_AND:
                    if (sq_isfalse(STK(_i_._arg2))) {
                        TARGET = STK(_i_._arg2);
                        ci->_ip += _i_._arg1;
                    }
                    continue;
                case OP_OR:
                    if (!sq_isfalse(STK(_i_._arg2))) {
                        TARGET = STK(_i_._arg2);
                        ci->_ip += _i_._arg1;
                    }
                    continue;
                case OP_NEG: {
                    SQObjectPtr o = STK(_i_._arg1), res;
                    NegOp(res, o);
                    TARGET = std::move(res);
                }
                    continue;
                case OP_NOT:
                    TARGET = sq_isfalse(STK(_i_._arg1));
                    continue;
                case OP_BWNOT:
                    if (type(STK(_i_._arg1)) == OT_INTEGER) {
                        TARGET = (SQInteger)~_integer(STK(_i_._arg1));
                        continue;
                    }
                    Raise_Error("attempt to perform a bitwise op on a %s",
                                sq_typename(STK(_i_._arg1)));
                case OP_CLOSURE: {
                    SQClosure* c = _closure(ci->_closure);
                    SQFunctionProto* fp = _funcproto(c->Proto()->_functions[_i_._arg1]);
                    SQObjectPtr ncp(SQClosure::Create(_ss(this), fp));
                    SQClosure* nc = _closure(ncp);
                    for (size_t i = 0; i < fp->_outervalues.size(); i++) {
                        const SQOuterVarInfo& v = fp->_outervalues[i];
                        if (v._type == otLOCAL)
                            FindOuter(nc->_outervalues[i], &STK(v._src));
                        else
                            nc->_outervalues[i] = c->_outervalues[v._src];
                    }
                    for (size_t i = 0; i < fp->_defaultparams.size(); i++)
                        nc->_defaultparams[i] = STK(fp->_defaultparams[i]);
                    TARGET = std::move(ncp);
                }
                    continue;
                case OP_YIELD: {
                    SQGenerator* gen = ci->_generator;
                    if (!gen)
                        Raise_Error("trying to yield a '%s',only genenerator can be yielded",
                                    sq_typename(OT_GENERATOR));
                    SQObjectPtr retval;
                    if (_i_._arg0 != 0xFF) retval = STK(_i_._arg1);
                    bool root = ci->_root;
                    SQInteger target = ci->_target;
                    gen->Yield(this, _i_._arg2);
                    if (root) {
                        outres = std::move(retval);
                        return true;
                    }
                    if (target != -1) STK(target) = std::move(retval);
                }
                    continue;
                case OP_RESUME: {
                    if (type(STK(_i_._arg1)) != OT_GENERATOR)
                        Raise_Error("trying to resume a '%s',only genenerator can be resumed",
                                    sq_typename(STK(_i_._arg1)));
                    // the generator runs as a frame of this execution, so generators resuming
                    // generators nest as deep as calls do
                    SQObjectPtr gen = STK(_i_._arg1);
                    if (!_generator(gen)->Enter(this, _i_._arg0)) throw SQRaise{};
                }
                    continue;
                case OP_FOREACH: {
                    SQInteger jump = ForeachStep(_i_._arg0, _i_._arg2, _i_._arg1);
                    ci->_ip += jump;
                }
                    continue;
                case OP_POSTFOREACH:
                    if (type(STK(_i_._arg0)) == OT_GENERATOR &&
                        _generator(STK(_i_._arg0))->_state == SQGenerator::eDead)
                        ci->_ip += (SQInteger)_i_._arg1 - 1;
                    continue;
                case OP_CLONE: {
                    SQObjectPtr o = STK(_i_._arg1), res;
                    Clone(o, res);
                    TARGET = std::move(res);
                }
                    continue;
                case OP_TYPEOF: {
                    SQObjectPtr o = STK(_i_._arg1), res;
                    TypeOf(o, res);
                    TARGET = std::move(res);
                }
                    continue;
                case OP_PUSHTRAP:
                    _etraps.push_back(
                        SQExceptionTrap{_stackbase, _top, ci->_ip + _i_._arg1, _i_._arg0});
                    ci->_etraps++;
                    continue;
                case OP_POPTRAP:
                    if (_i_._arg0 > ci->_etraps)
                        Raise_Error("internal vm error: removing %d handlers of %d", _i_._arg0,
                                    ci->_etraps);
                    for (SQInteger i = 0; i < _i_._arg0; i++) {
                        _etraps.pop_back();
                        ci->_etraps--;
                    }
                    continue;
                case OP_THROW: {
                    SQObjectPtr e = STK(_i_._arg0);
                    Raise_ErrorObj(e);
                }
                case OP_NEWSLOTA: {
                    SQObjectPtr self = STK(_i_._arg1), key = STK(_i_._arg2), val = STK(_i_._arg3);
                    SQObjectPtr attrs;
                    if (_i_._arg0 & NEW_SLOT_ATTRIBUTES_FLAG) attrs = STK(_i_._arg2 - 1);
                    NewSlotA(self, key, val, attrs, (_i_._arg0 & NEW_SLOT_STATIC_FLAG) != 0,
                             false);
                }
                    continue;
                case OP_GETBASE: {
                    SQClosure* c = _closure(ci->_closure);
                    if (c->_base)
                        TARGET = SQObjectPtr(c->_base);
                    else
                        TARGET.Null();
                }
                    continue;
                case OP_CLOSE:
                    CloseOuters(&STK(_i_._arg1));
                    continue;
                default:
                    Raise_Error("internal vm error: bad opcode");
                }
            }
        } catch (const SQRaise&) {
        } catch (const std::bad_alloc&) {
            OutOfMemory();
        }
        // an error: find a handler among the frames this Execute owns
        SQObjectPtr currerror = _lasterror;
        bool hastrap = false;
        for (size_t i = rootdepth; i < _callsstack.size(); i++)
            if (_callsstack[i]._etraps > 0) hastrap = true;
        if (_ss(this)->_notifyallexceptions || (!hastrap && raiseerror))
            CallErrorHandler(currerror);
        bool resumed = false;
        while (_callsstack.size() > rootdepth) {
            if (ci->_etraps > 0) {
                SQExceptionTrap et = _etraps.back();
                _etraps.pop_back();
                ci->_etraps--;
                SQInteger last_top = _top;
                ci->_ip = et._ip;
                _top = et._stacksize;
                _stackbase = et._stackbase;
                CloseOuters(&_stack[_stackbase + et._extarget]);
                _stack[_stackbase + et._extarget] = currerror;
                while (last_top > _top)
                    _stack[--last_top].Null();
                resumed = true;
                break;
            }
            ReturnHooks(); // unwinding counts as returning for the debugger
            if (ci->_generator) ci->_generator->Kill();
            LeaveFrame();
        }
        if (resumed) continue;
        _lasterror = currerror;
        return false;
    }
}
