// Compiled closures as a byte stream: u16 0xFAFA (little-endian), then our own layout of the
// function prototype tree. The reader takes the bytes as untrusted: every count is bounded, every
// operand of every instruction is checked against the function it belongs to, and any damage
// fails the read with an error.
#include "SQVM.h"

#include <cstring>
#include <string>

namespace {

const uint32_t kTagHead = 0x52495153; // "SQIR"
const uint32_t kTagPart = 0x54524150; // "PART"
const uint32_t kTagTail = 0x4C494154; // "TAIL"
const SQInteger kMaxCount = 1 << 20;
const SQInteger kMaxString = 1 << 24;
const int kMaxDepth = 64;
const SQInteger kMaxStack = 260;

struct StreamError {
    const char* msg;
};

class Writer {
public:
    Writer(SQWRITEFUNC f, SQUserPointer up) : _f(f), _up(up) {}
    void Bytes(const void* p, SQInteger n) {
        if (n == 0) return;
        if (_f(_up, (SQUserPointer)p, n) != n) throw StreamError{"io error"};
    }
    void U8(uint8_t v) { Bytes(&v, 1); }
    void U16(uint16_t v) {
        uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
        Bytes(b, 2);
    }
    void U32(uint32_t v) {
        uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
        Bytes(b, 4);
    }
    void I32(SQInteger v) { U32((uint32_t)v); }
    void Object(const SQObjectPtr& o) {
        switch (type(o)) {
        case OT_NULL:
            U8(0);
            break;
        case OT_INTEGER:
            U8(1), I32(_integer(o));
            break;
        case OT_FLOAT: {
            uint32_t bits;
            memcpy(&bits, &_float(o), 4);
            U8(2), U32(bits);
        } break;
        case OT_BOOL:
            U8(3), U8(_integer(o) ? 1 : 0);
            break;
        case OT_STRING:
            U8(4), I32(_string(o)->_len);
            Bytes(_stringval(o), _string(o)->_len);
            break;
        default:
            throw StreamError{"cannot serialize a literal of this type"};
        }
    }
    void Proto(SQFunctionProto* f) {
        U32(kTagPart);
        Object(f->_sourcename);
        Object(f->_name);
        I32((SQInteger)f->_literals.size());
        I32((SQInteger)f->_parameters.size());
        I32((SQInteger)f->_outervalues.size());
        I32((SQInteger)f->_localvarinfos.size());
        I32((SQInteger)f->_lineinfos.size());
        I32((SQInteger)f->_defaultparams.size());
        I32((SQInteger)f->_instructions.size());
        I32((SQInteger)f->_functions.size());
        I32(f->_stacksize);
        U8(f->_bgenerator ? 1 : 0);
        U8(f->_varparams ? 1 : 0);
        for (auto& l : f->_literals)
            Object(l);
        for (auto& p : f->_parameters)
            Object(p);
        for (auto& o : f->_outervalues) {
            U8(o._islocal ? 1 : 0);
            I32(o._src);
            Object(o._name);
        }
        for (auto& l : f->_localvarinfos) {
            Object(l._name);
            U32(l._start_op);
            U32(l._end_op);
            U32(l._pos);
        }
        for (auto& l : f->_lineinfos)
            I32(l._line), I32(l._op);
        for (auto d : f->_defaultparams)
            I32(d);
        for (auto& i : f->_instructions) {
            I32(i._arg1);
            U8(i.op), U8(i._arg0), U8(i._arg2), U8(i._arg3);
        }
        for (auto& fn : f->_functions)
            Proto(_funcproto(fn));
    }

private:
    SQWRITEFUNC _f;
    SQUserPointer _up;
};

class Reader {
public:
    Reader(SQVM* v, SQREADFUNC f, SQUserPointer up) : _v(v), _f(f), _up(up) {}
    void Bytes(void* p, SQInteger n) {
        if (n == 0) return;
        if (_f(_up, p, n) != n) throw StreamError{"io error, truncated closure stream"};
    }
    uint8_t U8() {
        uint8_t b;
        Bytes(&b, 1);
        return b;
    }
    uint16_t U16() {
        uint8_t b[2];
        Bytes(b, 2);
        return (uint16_t)(b[0] | (b[1] << 8));
    }
    uint32_t U32() {
        uint8_t b[4];
        Bytes(b, 4);
        return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) |
               ((uint32_t)b[3] << 24);
    }
    SQInteger I32() { return (SQInteger)U32(); }
    SQInteger Count() {
        SQInteger n = I32();
        if (n < 0 || n > kMaxCount) throw StreamError{"invalid count in closure stream"};
        return n;
    }
    SQObjectPtr Object() {
        switch (U8()) {
        case 0:
            return SQObjectPtr();
        case 1:
            return SQObjectPtr(I32());
        case 2: {
            uint32_t bits = U32();
            SQFloat f;
            memcpy(&f, &bits, 4);
            return SQObjectPtr(f);
        }
        case 3:
            return SQObjectPtr(U8() != 0);
        case 4: {
            SQInteger len = I32();
            if (len < 0 || len > kMaxString) throw StreamError{"invalid string in closure stream"};
            std::string s((size_t)len, '\0');
            Bytes(s.data(), len);
            return SQObjectPtr(_ss(_v)->Str(s.data(), len));
        }
        default:
            throw StreamError{"invalid literal in closure stream"};
        }
    }
    SQObjectPtr String() {
        SQObjectPtr o = Object();
        if (type(o) != OT_STRING) throw StreamError{"string expected in closure stream"};
        return o;
    }
    SQObjectPtr StringOrNull() {
        SQObjectPtr o = Object();
        if (type(o) != OT_STRING && type(o) != OT_NULL)
            throw StreamError{"string expected in closure stream"};
        return o;
    }
    // parentstack/parentouters: limits for the outer and default-value slots, which live in
    // the enclosing function.
    SQObjectPtr Proto(int depth, SQInteger parentstack, SQInteger parentouters) {
        if (depth > kMaxDepth) throw StreamError{"closure stream nested too deeply"};
        if (U32() != kTagPart) throw StreamError{"invalid closure stream"};
        SQObjectPtr po(SQFunctionProto::Create(_ss(_v)));
        SQFunctionProto* f = _funcproto(po);
        f->_sourcename = StringOrNull();
        f->_name = StringOrNull();
        SQInteger nliterals = Count(), nparams = Count(), nouters = Count(), nlocals = Count(),
                  nlines = Count(), ndefaults = Count(), ninstr = Count(), nfuncs = Count();
        f->_stacksize = I32();
        f->_bgenerator = U8() != 0;
        f->_varparams = U8() != 0;
        if (f->_stacksize < 1 || f->_stacksize > kMaxStack || nparams < 1 ||
            nparams > f->_stacksize || ninstr < 1 || ndefaults >= nparams ||
            (f->_varparams && nparams < 2) || (parentstack < 0 && nouters > 0))
            throw StreamError{"invalid function in closure stream"};
        for (SQInteger i = 0; i < nliterals; i++)
            f->_literals.push_back(Object());
        for (SQInteger i = 0; i < nparams; i++)
            f->_parameters.push_back(String());
        for (SQInteger i = 0; i < nouters; i++) {
            SQOuterVarInfo o;
            o._islocal = U8() != 0;
            o._src = I32();
            o._name = String();
            if (o._src < 0 || o._src >= (o._islocal ? parentstack : parentouters))
                throw StreamError{"invalid outer variable in closure stream"};
            f->_outervalues.push_back(o);
        }
        for (SQInteger i = 0; i < nlocals; i++) {
            SQLocalVarInfo l;
            l._name = String();
            l._start_op = U32();
            l._end_op = U32();
            l._pos = U32();
            if (l._pos >= (SQUnsignedInteger)f->_stacksize)
                throw StreamError{"invalid local variable in closure stream"};
            f->_localvarinfos.push_back(l);
        }
        for (SQInteger i = 0; i < nlines; i++) {
            SQLineInfo li;
            li._line = I32();
            li._op = I32();
            f->_lineinfos.push_back(li);
        }
        for (SQInteger i = 0; i < ndefaults; i++) {
            SQInteger d = I32();
            if (d < 0 || d >= parentstack) throw StreamError{"invalid default parameter"};
            f->_defaultparams.push_back(d);
        }
        for (SQInteger i = 0; i < ninstr; i++) {
            SQInstruction in;
            in._arg1 = I32();
            in.op = U8();
            in._arg0 = U8();
            in._arg2 = U8();
            in._arg3 = U8();
            f->_instructions.push_back(in);
        }
        for (SQInteger i = 0; i < nfuncs; i++)
            f->_functions.push_back(Proto(depth + 1, f->_stacksize, nouters));
        Validate(f);
        return po;
    }

private:
    [[noreturn]] void Bad() { throw StreamError{"invalid instruction in closure stream"}; }
    void Reg(SQFunctionProto* f, SQInteger r) {
        if (r < 0 || r >= f->_stacksize) Bad();
    }
    void RegOrNone(SQFunctionProto* f, SQInteger r) {
        if (r != 0xFF) Reg(f, r);
    }
    void Lit(SQFunctionProto* f, SQInteger l) {
        if (l < 0 || l >= (SQInteger)f->_literals.size()) Bad();
    }
    void Jump(SQFunctionProto* f, SQInteger pc, SQInteger off) {
        SQInteger target = pc + 1 + (SQInteger)off;
        if (target < 0 || target >= (SQInteger)f->_instructions.size()) Bad();
    }
    void Validate(SQFunctionProto* f) {
        SQInteger n = (SQInteger)f->_instructions.size();
        if (f->_instructions[n - 1].op != OP_RETURN) Bad();
        SQInteger nouters = (SQInteger)f->_outervalues.size();
        SQInteger nfuncs = (SQInteger)f->_functions.size();
        for (SQInteger pc = 0; pc < n; pc++) {
            const SQInstruction& i = f->_instructions[pc];
            SQInteger a0 = i._arg0, a1 = i._arg1, a2 = i._arg2, a3 = i._arg3;
            switch (i.op) {
            case OP_LOAD:
                Reg(f, a0), Lit(f, a1);
                break;
            case OP_LOADINT:
            case OP_LOADFLOAT:
            case OP_LOADBOOL:
                Reg(f, a0);
                break;
            case OP_DLOAD:
                Reg(f, a0), Lit(f, a1), Reg(f, a2), Lit(f, a3);
                break;
            case OP_TAILCALL:
            case OP_CALL:
                RegOrNone(f, a0), Reg(f, a1), Reg(f, a2);
                if (a3 < 1 || a2 + a3 > f->_stacksize) Bad();
                break;
            case OP_PREPCALL:
                Reg(f, a0), Reg(f, a1), Reg(f, a2), Reg(f, a3);
                break;
            case OP_PREPCALLK:
                Reg(f, a0), Lit(f, a1), Reg(f, a2), Reg(f, a3);
                break;
            case OP_GETK:
                Reg(f, a0), Lit(f, a1), Reg(f, a2);
                break;
            case OP_MOVE:
            case OP_NEG:
            case OP_NOT:
            case OP_BWNOT:
            case OP_RESUME:
            case OP_CLONE:
            case OP_TYPEOF:
            case OP_INCL:
            case OP_PINCL:
                Reg(f, a0), Reg(f, a1);
                break;
            case OP_NEWSLOT:
            case OP_SET:
                RegOrNone(f, a0), Reg(f, a1), Reg(f, a2), Reg(f, a3);
                break;
            case OP_DELETE:
            case OP_GET:
            case OP_ADD:
            case OP_SUB:
            case OP_MUL:
            case OP_DIV:
            case OP_MOD:
            case OP_EXISTS:
            case OP_INSTANCEOF:
            case OP_CMP3:
            case OP_INC:
            case OP_PINC:
                Reg(f, a0), Reg(f, a1), Reg(f, a2);
                break;
            case OP_EQ:
            case OP_NE:
                Reg(f, a0), Reg(f, a2);
                if (a3)
                    Lit(f, a1);
                else
                    Reg(f, a1);
                break;
            case OP_BITW:
                Reg(f, a0), Reg(f, a1), Reg(f, a2);
                if (a3 > BW_USHIFTR) Bad();
                break;
            case OP_CMP:
                Reg(f, a0), Reg(f, a1), Reg(f, a2);
                if (a3 > CMP_LE) Bad();
                break;
            case OP_JCMP:
                Reg(f, a0), Reg(f, a2), Jump(f, pc, a1);
                if (a3 > CMP_LE) Bad();
                break;
            case OP_RETURN:
                if (a0 != 0xFF) Reg(f, a1);
                break;
            case OP_LOADNULLS:
                Reg(f, a0);
                if (a1 < 1 || a0 + a1 > f->_stacksize) Bad();
                break;
            case OP_LOADROOT:
            case OP_GETBASE:
                Reg(f, a0);
                break;
            case OP_DMOVE:
                Reg(f, a0), Reg(f, a1), Reg(f, a2), Reg(f, a3);
                break;
            case OP_JMP:
            case OP_POSTFOREACH:
                Jump(f, pc, a1);
                break;
            case OP_JZ:
            case OP_JNZ:
            case OP_PUSHTRAP:
                Reg(f, a0), Jump(f, pc, a1);
                break;
            case OP_AND:
            case OP_OR:
                Reg(f, a0), Reg(f, a2), Jump(f, pc, a1);
                break;
            case OP_SETOUTER:
                RegOrNone(f, a0), Reg(f, a2);
                if (a1 < 0 || a1 >= nouters) Bad();
                break;
            case OP_GETOUTER:
                Reg(f, a0);
                if (a1 < 0 || a1 >= nouters) Bad();
                break;
            case OP_NEWOBJ:
                Reg(f, a0);
                if (a3 == 2) {
                    if (a1 != -1) Reg(f, a1);
                    RegOrNone(f, a2);
                } else if (a3 > 2 || a1 < 0) {
                    Bad();
                }
                break;
            case OP_APPENDARRAY:
                Reg(f, a0);
                if (a2 == 0)
                    Reg(f, a1);
                else if (a2 == 1)
                    Lit(f, a1);
                else if (a2 > 4)
                    Bad();
                break;
            case OP_COMPARITH:
                Reg(f, a0), Reg(f, (a1 >> 16) & 0xFFFF), Reg(f, a1 & 0xFFFF), Reg(f, a2);
                if (a1 < 0 || (a3 != '+' && a3 != '-' && a3 != '*' && a3 != '/' && a3 != '%'))
                    Bad();
                break;
            case OP_CLOSURE:
                Reg(f, a0);
                if (a1 < 0 || a1 >= nfuncs) Bad();
                break;
            case OP_YIELD:
                if (a0 != 0xFF) Reg(f, a1);
                Reg(f, a2);
                break;
            case OP_FOREACH:
                Reg(f, a0), Jump(f, pc, a1);
                if (a2 + 2 >= f->_stacksize) Bad();
                break;
            case OP_POPTRAP:
                if (a0 < 1) Bad();
                break;
            case OP_THROW:
                Reg(f, a0);
                break;
            case OP_NEWSLOTA:
                Reg(f, a1), Reg(f, a2), Reg(f, a3);
                if ((a0 & 1) && a2 < 1) Bad();
                if (a0 > 3) Bad();
                break;
            case OP_CLOSE:
                if (a1 < 0 || a1 > f->_stacksize) Bad();
                break;
            case OP_ADDI:
                Reg(f, a0), Reg(f, a2);
                break;
            default:
                Bad();
            }
        }
    }

    SQVM* _v;
    SQREADFUNC _f;
    SQUserPointer _up;
};

} // namespace

SQRESULT sq_writeclosure(HSQUIRRELVM v, SQWRITEFUNC w, SQUserPointer up) {
    SQObjectPtr& o = stack_get(v, -1);
    if (type(o) != OT_CLOSURE) return sq_throwerror(v, "the closure is not a closure");
    SQClosure* c = _closure(o);
    if (!c->_outervalues.empty() || !c->_defaultparams.empty())
        return sq_throwerror(v, "a closure with free valiables bound it cannot be serialized");
    try {
        Writer wr(w, up);
        wr.U16(SQ_BYTECODE_STREAM_TAG);
        wr.U32(kTagHead);
        wr.U32((uint32_t)sizeof(SQChar));
        wr.U32((uint32_t)sizeof(SQInteger));
        wr.U32((uint32_t)sizeof(SQFloat));
        wr.Proto(c->Proto());
        wr.U32(kTagTail);
    } catch (const StreamError& e) {
        return sq_throwerror(v, e.msg);
    }
    return SQ_OK;
}

SQRESULT sq_readclosure(HSQUIRRELVM v, SQREADFUNC r, SQUserPointer up) {
    try {
        Reader rd(v, r, up);
        if (rd.U16() != SQ_BYTECODE_STREAM_TAG) return sq_throwerror(v, "invalid stream");
        if (rd.U32() != kTagHead) return sq_throwerror(v, "invalid stream");
        if (rd.U32() != sizeof(SQChar)) return sq_throwerror(v, "invalid stream");
        if (rd.U32() != sizeof(SQInteger)) return sq_throwerror(v, "invalid stream");
        if (rd.U32() != sizeof(SQFloat)) return sq_throwerror(v, "invalid stream");
        SQObjectPtr proto = rd.Proto(0, -1, 0);
        if (rd.U32() != kTagTail) return sq_throwerror(v, "invalid stream");
        sq_pushobject(v, SQObjectPtr(SQClosure::Create(_ss(v), _funcproto(proto))));
    } catch (const StreamError& e) {
        return sq_throwerror(v, e.msg);
    }
    return SQ_OK;
}
