// The interpreter loop.
#include "SQClass.h"
#include "SQGenerator.h"
#include "SQVM.h"

#include <cstring>

#define STK(a) _stack[_stackbase + (a)]
#define TARGET STK(_i_._arg0)
#define LIT(a) ci->_literals[a]

static inline SQInteger WrapAdd(SQInteger a, SQInteger b) {
    return (SQInteger)((SQUnsignedInteger)a + (SQUnsignedInteger)b);
}
static inline SQInteger WrapSub(SQInteger a, SQInteger b) {
    return (SQInteger)((SQUnsignedInteger)a - (SQUnsignedInteger)b);
}
static inline SQInteger WrapMul(SQInteger a, SQInteger b) {
    return (SQInteger)((SQUnsignedInteger)a * (SQUnsignedInteger)b);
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
            StartCall(_closure(clo), -1, nargs, stackbase, false);
            ci->_root = true;
            if (_closure(clo)->Proto()->_bgenerator) {
                // calling a generator function makes the generator and returns it at once
                SQGenerator* gen = SQGenerator::Create(_ss(this), _closure(clo));
                SQObjectPtr g(gen);
                gen->Yield(this, -1);
                outres = g;
                return true;
            }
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
                if (DebugHookActive()) LineHook();
                const SQInstruction _i_ = *ci->_ip++;
                switch (_i_.op) {
                case OP_LOAD:
                    TARGET = LIT(_i_._arg1);
                    continue;
                case OP_LOADINT:
                    TARGET = (SQInteger)_i_._arg1;
                    continue;
                case OP_LOADFLOAT: {
                    SQFloat f;
                    memcpy(&f, &_i_._arg1, sizeof(f));
                    TARGET = f;
                }
                    continue;
                case OP_DLOAD:
                    TARGET = LIT(_i_._arg1);
                    STK(_i_._arg2) = LIT(_i_._arg3);
                    continue;
                case OP_TAILCALL: {
                    SQObjectPtr t = STK(_i_._arg1);
                    // a generator's frame stays until its own return, which kills it
                    if (type(t) == OT_CLOSURE && !_closure(t)->Proto()->_bgenerator &&
                        ci->_etraps == 0 && !ci->_generator) {
                        SQInteger last_top = _top;
                        SQInteger target = ci->_target;
                        for (SQInteger i = 0; i < _i_._arg3; i++)
                            STK(i) = STK(_i_._arg2 + i);
                        CloseOuters(&_stack[_stackbase]);
                        StartCall(_closure(t), target, _i_._arg3, _stackbase, true);
                        while (last_top > _top)
                            _stack[--last_top].Null();
                        continue;
                    }
                }
                    [[fallthrough]];
                case OP_CALL: {
                    SQObjectPtr clo = STK(_i_._arg1);
                    switch (type(clo)) {
                    case OT_CLOSURE:
                        if (_closure(clo)->Proto()->_bgenerator) {
                            SQObjectPtr res;
                            if (!Call(clo, _i_._arg3, _stackbase + _i_._arg2, res, false))
                                throw SQRaise{};
                            if (_i_._arg0 != 0xFF) TARGET = res;
                            continue;
                        }
                        StartCall(_closure(clo), _i_._arg0 == 0xFF ? -1 : _i_._arg0, _i_._arg3,
                                  _stackbase + _i_._arg2, false);
                        continue;
                    case OT_NATIVECLOSURE: {
                        bool suspend;
                        SQObjectPtr ret;
                        CallNative(_nativeclosure(clo), _i_._arg3, _stackbase + _i_._arg2, ret,
                                   suspend);
                        if (suspend) {
                            // the thread stops here; sq_wakeupvm continues with this frame
                            _suspended = true;
                            _suspended_target = _i_._arg0 == 0xFF ? -1 : _i_._arg0;
                            _suspended_rootdepth = rootdepth;
                            outres = ret;
                            return true;
                        }
                        if (_i_._arg0 != 0xFF) TARGET = ret;
                    }
                        continue;
                    case OT_CLASS: {
                        SQObjectPtr inst, ctor;
                        CreateClassInstance(_class(clo), inst, ctor);
                        if (type(ctor) != OT_NULL) {
                            STK(_i_._arg2) = inst;
                            SQObjectPtr tmp;
                            if (!Call(ctor, _i_._arg3, _stackbase + _i_._arg2, tmp, false))
                                throw SQRaise{};
                        }
                        if (_i_._arg0 != 0xFF) TARGET = inst;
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
                            if (_i_._arg0 != 0xFF) TARGET = res;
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
                    if (_i_._arg0 != 0xFF) TARGET = val;
                }
                    continue;
                case OP_DELETE: {
                    SQObjectPtr self = STK(_i_._arg1), key = STK(_i_._arg2), res;
                    DeleteSlot(self, key, res);
                    TARGET = res;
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
                case OP_ADDI: {
                    const SQObjectPtr& o1 = STK(_i_._arg2);
                    SQInteger k = _i_._arg1;
                    if (type(o1) == OT_INTEGER) {
                        TARGET = _i_._arg3 ? WrapSub(_integer(o1), k) : WrapAdd(_integer(o1), k);
                    } else {
                        SQObjectPtr ko(k);
                        ArithOp(_i_._arg3 ? '-' : '+', TARGET, o1, ko);
                    }
                }
                    continue;
                case OP_BITW:
                    BitwiseOp(_i_._arg3, TARGET, STK(_i_._arg2), STK(_i_._arg1));
                    continue;
                case OP_RETURN: {
                    SQObjectPtr retval;
                    if (_i_._arg0 != 0xFF) retval = STK(_i_._arg1);
                    if (DebugHookActive()) CallDebugHook('r');
                    bool root = ci->_root;
                    SQInteger target = ci->_target;
                    SQInstruction* exit = ci->_generator ? ci->_generator->Kill() : nullptr;
                    LeaveFrame();
                    if (root) {
                        outres = std::move(retval);
                        return true;
                    }
                    if (target != -1) STK(target) = std::move(retval);
                    // a generator resumed by a foreach has returned: the loop ends
                    if (exit) ci->_ip = exit;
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
                case OP_JZ:
                    if (sq_isfalse(STK(_i_._arg0))) ci->_ip += _i_._arg1;
                    continue;
                case OP_JNZ:
                    if (!sq_isfalse(STK(_i_._arg0))) ci->_ip += _i_._arg1;
                    continue;
                case OP_JCMP: {
                    const SQObjectPtr &o1 = STK(_i_._arg2), &o2 = STK(_i_._arg0);
                    bool r;
                    if (type(o1) == OT_INTEGER && type(o2) == OT_INTEGER) {
                        SQInteger a = _integer(o1), b = _integer(o2);
                        switch (_i_._arg3) {
                        case CMP_G:
                            r = a > b;
                            break;
                        case CMP_GE:
                            r = a >= b;
                            break;
                        case CMP_L:
                            r = a < b;
                            break;
                        default:
                            r = a <= b;
                            break;
                        }
                    } else {
                        SQObjectPtr res;
                        CmpOp(_i_._arg3, o1, o2, res);
                        r = _integer(res) != 0;
                    }
                    if (!r) ci->_ip += _i_._arg1;
                }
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
                    case 0:
                        TARGET = SQObjectPtr(SQTable::Create(_ss(this), _i_._arg1));
                        continue;
                    case 1: {
                        SQArray* a = SQArray::Create(_ss(this), 0);
                        a->_values.reserve((size_t)_i_._arg1);
                        TARGET = SQObjectPtr(a);
                    }
                        continue;
                    default: {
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
                    }
                case OP_APPENDARRAY: {
                    SQObjectPtr val;
                    switch (_i_._arg2) {
                    case 0:
                        val = STK(_i_._arg1);
                        break;
                    case 1:
                        val = LIT(_i_._arg1);
                        break;
                    case 2:
                        val = (SQInteger)_i_._arg1;
                        break;
                    case 3: {
                        SQFloat f;
                        memcpy(&f, &_i_._arg1, sizeof(f));
                        val = f;
                    } break;
                    default:
                        val = _i_._arg1 != 0;
                        break;
                    }
                    _array(STK(_i_._arg0))->_values.push_back(std::move(val));
                }
                    continue;
                case OP_COMPARITH: {
                    SQInteger selfidx = (_i_._arg1 >> 16) & 0xFFFF;
                    SQObjectPtr val = STK(_i_._arg1 & 0xFFFF), self = STK(selfidx),
                                key = STK(_i_._arg2), res;
                    DerefInc(_i_._arg3, res, self, key, val, false, selfidx);
                    TARGET = res;
                }
                    continue;
                case OP_INC:
                case OP_PINC: {
                    SQObjectPtr incr((SQInteger)(signed char)_i_._arg3);
                    SQObjectPtr self = STK(_i_._arg1), key = STK(_i_._arg2), res;
                    DerefInc('+', res, self, key, incr, _i_.op == OP_PINC, _i_._arg1);
                    TARGET = res;
                }
                    continue;
                case OP_INCL: {
                    SQObjectPtr& a = STK(_i_._arg1);
                    if (type(a) == OT_INTEGER) {
                        a._unVal.nInteger = WrapAdd(_integer(a), (signed char)_i_._arg3);
                    } else {
                        SQObjectPtr incr((SQInteger)(signed char)_i_._arg3);
                        SQObjectPtr res;
                        ArithOp('+', res, a, incr);
                        STK(_i_._arg1) = res;
                    }
                    if (_i_._arg0 != _i_._arg1) TARGET = STK(_i_._arg1);
                }
                    continue;
                case OP_PINCL: {
                    SQObjectPtr old = STK(_i_._arg1);
                    if (type(old) == OT_INTEGER) {
                        STK(_i_._arg1) = WrapAdd(_integer(old), (signed char)_i_._arg3);
                    } else {
                        SQObjectPtr incr((SQInteger)(signed char)_i_._arg3);
                        SQObjectPtr res;
                        ArithOp('+', res, old, incr);
                        STK(_i_._arg1) = res;
                    }
                    TARGET = std::move(old);
                }
                    continue;
                case OP_CMP: {
                    const SQObjectPtr &o1 = STK(_i_._arg2), &o2 = STK(_i_._arg1);
                    if (type(o1) == OT_INTEGER && type(o2) == OT_INTEGER) {
                        SQInteger a = _integer(o1), b = _integer(o2);
                        bool r;
                        switch (_i_._arg3) {
                        case CMP_G:
                            r = a > b;
                            break;
                        case CMP_GE:
                            r = a >= b;
                            break;
                        case CMP_L:
                            r = a < b;
                            break;
                        default:
                            r = a <= b;
                            break;
                        }
                        TARGET = r;
                    } else {
                        SQObjectPtr res;
                        CmpOp(_i_._arg3, o1, o2, res);
                        TARGET = res;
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
                    TARGET = res;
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
                        if (v._islocal)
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
                    if (!ci->_generator)
                        Raise_Error("trying to yield a '%s',only genenerator can be yielded",
                                    sq_typename(ci->_closure));
                    SQObjectPtr retval;
                    if (_i_._arg0 != 0xFF) retval = STK(_i_._arg1);
                    bool root = ci->_root;
                    SQInteger target = ci->_target;
                    ci->_generator->Yield(this, _i_._arg2);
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
                    SQObjectPtr& c = STK(_i_._arg0);
                    SQInteger kb = _i_._arg2;
                    if (type(c) == OT_ARRAY) {
                        SQArray* a = _array(c);
                        SQObjectPtr& it = STK(kb + 2);
                        SQInteger idx = type(it) == OT_NULL ? 0 : _integer(it);
                        if (idx >= a->Size()) {
                            ci->_ip += _i_._arg1;
                            continue;
                        }
                        STK(kb) = idx;
                        STK(kb + 1) = _realval(a->_values[idx]);
                        STK(kb + 2) = idx + 1;
                        continue;
                    }
                    if (type(c) == OT_TABLE) {
                        SQInteger n = _table(c)->Next(false, STK(kb + 2), STK(kb), STK(kb + 1));
                        if (n == -1)
                            ci->_ip += _i_._arg1;
                        else
                            STK(kb + 2) = n;
                        continue;
                    }
                    if (type(c) == OT_GENERATOR) {
                        SQGenerator* g = _generator(c);
                        if (g->_state == SQGenerator::eDead) {
                            ci->_ip += _i_._arg1;
                            continue;
                        }
                        if (g->_state == SQGenerator::eRunning)
                            Raise_Error("cannot iterate %s", sq_typename(c));
                        SQObjectPtr& it = STK(kb + 2);
                        SQInteger idx = type(it) == OT_INTEGER ? _integer(it) + 1 : 0;
                        STK(kb) = idx;
                        STK(kb + 2) = idx;
                        if (!g->Enter(this, kb + 1, ci->_ip + _i_._arg1)) throw SQRaise{};
                        continue;
                    }
                    SQObjectPtr o1 = c, o2 = STK(kb), o3 = STK(kb + 1), o4 = STK(kb + 2);
                    int jump = 0;
                    FOREACH_OP(o1, o2, o3, o4, kb, _i_._arg1, jump);
                    STK(kb) = o2;
                    STK(kb + 1) = o3;
                    STK(kb + 2) = o4;
                    ci->_ip += jump;
                }
                    continue;
                case OP_POSTFOREACH:
                    continue;
                case OP_CLONE: {
                    SQObjectPtr o = STK(_i_._arg1), res;
                    Clone(o, res);
                    TARGET = res;
                }
                    continue;
                case OP_TYPEOF: {
                    SQObjectPtr o = STK(_i_._arg1), res;
                    TypeOf(o, res);
                    TARGET = res;
                }
                    continue;
                case OP_PUSHTRAP:
                    _etraps.push_back(
                        SQExceptionTrap{_stackbase, _top, ci->_ip + _i_._arg1, _i_._arg0});
                    ci->_etraps++;
                    continue;
                case OP_POPTRAP:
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
                    if (_i_._arg0 & 1) attrs = STK(_i_._arg2 - 1);
                    NewSlotA(self, key, val, attrs, (_i_._arg0 & 2) != 0, false);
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
                case OP_CMP3: {
                    SQInteger r;
                    SQObjectPtr a = STK(_i_._arg2), b = STK(_i_._arg1);
                    ObjCmp(a, b, r);
                    TARGET = r;
                }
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
            if (ci->_generator) ci->_generator->Kill();
            LeaveFrame();
        }
        if (resumed) continue;
        _lasterror = currerror;
        return false;
    }
}
