// Compiled closures as Squirrel 3.0 closure streams (1-byte characters, 32-bit integers and
// floats, little-endian): what the standard 3.0 compiler writes loads here, and what we write loads
// there.
//
//   u16 0xFAFA
//   u32 'SQIR'  u32 sizeof(SQChar)  u32 sizeof(SQInteger)  u32 sizeof(SQFloat)
//   function
//   u32 'TAIL'
// function:
//   'PART' object sourcename, object name
//   'PART' i32 count of literals, parameters, outer values, local infos, line infos,
//          default parameters, instructions, functions
//   'PART' literals (objects)   'PART' parameter names (objects)
//   'PART' outer values: u32 type (0 local, 1 outer), object source (integer), object name
//   'PART' local infos: object name, u32 register, u32 first op, u32 last op
//   'PART' line infos: i32 line, i32 op     'PART' default parameters: i32 register
//   'PART' instructions: i32 arg1, u8 op, u8 arg0, u8 arg2, u8 arg3
//   'PART' nested functions, then i32 stack size, u8 generator, i32 varparams
// object: u32 type tag (OT_*), then i32 length and bytes (string), i32 (integer), 4-byte float
// bits (float), nothing (null).
//
// The reader takes the bytes as untrusted: counts and lengths are capped and nothing is allocated
// before its bytes have arrived, nesting is bounded, and every operand of every instruction is
// checked against the function it belongs to, so a closure that loads cannot reach outside its
// registers, literals, nested functions, outer variables or code.
#include "SQVM.h"

#include <cstring>
#include <string>

namespace {

// Turns a compiled function and the functions nested in it into a byte stream, and rebuilds them
// from one, through callbacks the caller supplies. Writing is a single recursive walk over the
// prototype tree. Reading has two stages: the tree is built from the bytes with just its form
// checked, then a second walk checks operands against the function they belong to, and after that
// a closure is made and pushed. Writer and reader must agree field for field, so a change to one
// needs the same change in the other. Errors travel as exceptions, which the two public functions
// turn into error results.
const uint32_t kTagHead = ('S' << 24) | ('Q' << 16) | ('I' << 8) | 'R';
const uint32_t kTagPart = ('P' << 24) | ('A' << 16) | ('R' << 8) | 'T';
const uint32_t kTagTail = ('T' << 24) | ('A' << 16) | ('I' << 8) | 'L';
const SQInteger kMaxCount = 1 << 20;
const SQInteger kMaxString = 1 << 24;
// The root is depth 0 and the test is depth > 64, so 64 levels of nesting below the root load and
// the 65th does not. The compiler stops at 50 nested functions; raising its limit above this one
// would let it produce closures that can be written but not read back.
const int kMaxDepth = 64;

const char* const kReadFailed =
    "io error, read function failure, the origin stream could be corrupted/trucated";
const char* const kBadTag = "invalid or corrupted closure stream";
const char* const kBadFunction = "invalid function in closure stream";
const char* const kBadInstruction = "invalid instruction in closure stream";

struct StreamError {
    std::string msg;
};

[[noreturn]] void Fail(const char* msg) {
    throw StreamError{msg};
}

class Writer {
public:
    Writer(SQWRITEFUNC f, SQUserPointer up) : _f(f), _up(up) {}
    // A zero length returns before the callback runs, so an empty string is written as a type tag
    // and a length of 0 with no third call. A callback that takes fewer than n bytes counts as
    // failed; nothing is retried, and the bytes sent before stay with the receiver.
    void Bytes(const void* p, SQInteger n) {
        if (n == 0) return;
        if (_f(_up, (SQUserPointer)p, n) != n) Fail("io error (write function failure)");
    }
    void U8(uint8_t v) { Bytes(&v, 1); }
    // Shifting gives the same byte order on any host: 0x01020304 goes out as 04 03 02 01.
    void U32(uint32_t v) {
        uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
        Bytes(b, 4);
    }
    void I32(SQInteger v) { U32((uint32_t)v); }
    // Handles the types that a literal, a name or an outer's source can have in this format.
    // Another type, a table for instance, ends the write with an error after part of the stream
    // has already gone out.
    void Object(const SQObjectPtr& o) {
        switch (type(o)) {
        case OT_NULL:
            U32(OT_NULL);
            break;
        case OT_INTEGER:
            U32(OT_INTEGER), I32(_integer(o));
            break;
        case OT_FLOAT: {
            uint32_t bits;
            // Copies the bit pattern instead of converting the value, so negative zero and NaN
            // come back as they were.
            memcpy(&bits, &_float(o), 4);
            U32(OT_FLOAT), U32(bits);
        } break;
        case OT_STRING:
            U32(OT_STRING), I32(_string(o)->_len);
            Bytes(_stringval(o), _string(o)->_len);
            break;
        default:
            throw StreamError{std::string("cannot serialize a ") + sq_typename(o)};
        }
    }
    // Writes the eight counts before the tables they size, since the reader has no other way to
    // know where a table ends. Nested functions go out before the stack size and flags of the
    // function that holds them, so those last fields follow the whole subtree.
    void Proto(SQFunctionProto* f) {
        U32(kTagPart);
        Object(f->_sourcename);
        Object(f->_name);
        U32(kTagPart);
        I32((SQInteger)f->_literals.size());
        I32((SQInteger)f->_parameters.size());
        I32((SQInteger)f->_outervalues.size());
        I32((SQInteger)f->_localvarinfos.size());
        I32((SQInteger)f->_lineinfos.size());
        I32((SQInteger)f->_defaultparams.size());
        I32((SQInteger)f->_instructions.size());
        I32((SQInteger)f->_functions.size());
        U32(kTagPart);
        for (auto& l : f->_literals)
            Object(l);
        U32(kTagPart);
        for (auto& p : f->_parameters)
            Object(p);
        U32(kTagPart);
        for (auto& o : f->_outervalues) {
            U32((uint32_t)o._type);
            // The source index is stored as a tagged object, 8 bytes with its type, unlike the
            // plain u32 in front of it; the reader insists on the tag.
            Object(SQObjectPtr(o._src));
            Object(o._name);
        }
        U32(kTagPart);
        for (auto& l : f->_localvarinfos) {
            Object(l._name);
            U32((uint32_t)l._pos);
            U32((uint32_t)l._start_op);
            U32((uint32_t)l._end_op);
        }
        U32(kTagPart);
        for (auto& l : f->_lineinfos)
            I32(l._line), I32(l._op);
        U32(kTagPart);
        for (auto d : f->_defaultparams)
            I32(d);
        U32(kTagPart);
        for (auto& i : f->_instructions) {
            I32(i._arg1);
            U8(i._op), U8(i._arg0), U8(i._arg2), U8(i._arg3);
        }
        U32(kTagPart);
        for (auto& fn : f->_functions)
            Proto(_funcproto(fn));
        I32(f->_stacksize);
        U8(f->_bgenerator ? 1 : 0);
        I32(f->_varparams ? 1 : 0);
    }

private:
    SQWRITEFUNC _f;
    SQUserPointer _up;
};

// Checks form as it goes: tags, caps, object types and flag values. Whether a register or literal
// index fits its function is not decided here, so a function from Proto must pass through
// Validator before a closure is made of it.
class Reader {
public:
    Reader(SQVM* v, SQREADFUNC f, SQUserPointer up) : _v(v), _f(f), _up(up) {}
    void Bytes(void* p, SQInteger n) {
        if (n == 0) return;
        // A short read throws, so the callers below never use a buffer that was only partly
        // filled.
        if (_f(_up, p, n) != n) Fail(kReadFailed);
    }
    uint8_t U8() {
        uint8_t b;
        Bytes(&b, 1);
        return b;
    }
    uint32_t U32() {
        uint8_t b[4];
        Bytes(b, 4);
        return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) |
               ((uint32_t)b[3] << 24);
    }
    SQInteger I32() { return (SQInteger)U32(); }
    void Tag(uint32_t tag) {
        if (U32() != tag) Fail(kBadTag);
    }
    SQInteger Count() {
        SQInteger n = I32();
        if (n < 0 || n > kMaxCount) Fail(kBadFunction);
        return n;
    }
    SQObjectPtr Object() {
        // Kept as a raw integer until a case matches, because a stream can hold values that are no
        // SQObjectType at all.
        uint32_t t = U32();
        switch (t) {
        case OT_NULL:
            return SQObjectPtr();
        case OT_INTEGER:
            return SQObjectPtr(I32());
        case OT_FLOAT: {
            uint32_t bits = U32();
            SQFloat f;
            memcpy(&f, &bits, 4);
            return SQObjectPtr(f);
        }
        case OT_STRING: {
            SQInteger len = I32();
            if (len < 0 || len > kMaxString) Fail(kBadFunction);
            // read as it arrives: a length the stream cannot back costs no memory
            std::string s;
            while ((SQInteger)s.size() < len) {
                size_t at = s.size();
                // Reads in pieces of at most 65,536 bytes: a length of 150,000 takes reads of
                // 65,536, 65,536 and 18,928.
                size_t chunk = std::min<size_t>((size_t)len - at, 1 << 16);
                s.resize(at + chunk);
                Bytes(&s[at], (SQInteger)chunk);
            }
            return SQObjectPtr(_ss(_v)->Str(s.data(), len));
        }
        default: {
            // only the raw part names a type, and only it fits the enumeration
            const SQChar* name = sq_typename((SQObjectType)_RAW_TYPE(t));
            throw StreamError{std::string("cannot serialize a ") + (name ? name : "(null)")};
        }
        }
    }
    SQObjectPtr Name() {
        SQObjectPtr o = Object();
        if (type(o) != OT_STRING) Fail(kBadFunction);
        return o;
    }
    // Used for source and function names: a function expression such as a lambda is compiled
    // without a name, so null is valid here but not for a parameter or a local.
    SQObjectPtr StringOrNull() {
        SQObjectPtr o = Object();
        if (type(o) != OT_STRING && type(o) != OT_NULL) Fail(kBadFunction);
        return o;
    }
    SQObjectPtr Proto(int depth) {
        if (depth > kMaxDepth) Fail("closure stream nested too deeply");
        Tag(kTagPart);
        // po holds the new function from here on, so an exception further down releases what has
        // been built.
        SQObjectPtr po(SQFunctionProto::Create(_ss(_v)));
        SQFunctionProto* f = _funcproto(po);
        f->_sourcename = StringOrNull();
        f->_name = StringOrNull();
        Tag(kTagPart);
        // Declarators are initialised from left to right, so the order of these names is the order
        // of the counts in the stream and must not be rearranged.
        SQInteger nliterals = Count(), nparams = Count(), nouters = Count(), nlocals = Count(),
                  nlines = Count(), ndefaults = Count(), ninstr = Count(), nfuncs = Count();
        Tag(kTagPart);
        for (SQInteger i = 0; i < nliterals; i++)
            f->_literals.push_back(Object());
        Tag(kTagPart);
        for (SQInteger i = 0; i < nparams; i++)
            f->_parameters.push_back(Name());
        Tag(kTagPart);
        for (SQInteger i = 0; i < nouters; i++) {
            SQOuterVarInfo o;
            uint32_t t = U32();
            if (t != otLOCAL && t != otOUTER) Fail(kBadFunction);
            o._type = (SQOuterType)t;
            SQObjectPtr src = Object();
            if (type(src) != OT_INTEGER) Fail(kBadFunction);
            o._src = _integer(src);
            o._name = Name();
            f->_outervalues.push_back(std::move(o));
        }
        Tag(kTagPart);
        for (SQInteger i = 0; i < nlocals; i++) {
            SQLocalVarInfo l;
            l._name = Name();
            l._pos = U32();
            l._start_op = U32();
            l._end_op = U32();
            f->_localvarinfos.push_back(std::move(l));
        }
        Tag(kTagPart);
        for (SQInteger i = 0; i < nlines; i++) {
            SQLineInfo li;
            li._line = I32();
            li._op = I32();
            f->_lineinfos.push_back(li);
        }
        Tag(kTagPart);
        for (SQInteger i = 0; i < ndefaults; i++)
            f->_defaultparams.push_back(I32());
        Tag(kTagPart);
        for (SQInteger i = 0; i < ninstr; i++) {
            SQInstruction in;
            in._arg1 = (SQInt32)I32();
            in._op = U8();
            in._arg0 = U8();
            in._arg2 = U8();
            in._arg3 = U8();
            f->_instructions.push_back(in);
        }
        Tag(kTagPart);
        for (SQInteger i = 0; i < nfuncs; i++)
            f->_functions.push_back(Proto(depth + 1));
        f->_stacksize = I32();
        uint8_t gen = U8();
        SQInteger varparams = I32();
        if (gen > 1 || varparams < 0 || varparams > 1) Fail(kBadFunction);
        f->_bgenerator = gen != 0;
        f->_varparams = varparams != 0;
        return po;
    }

private:
    SQVM* _v;
    SQREADFUNC _f;
    SQUserPointer _up;
};

// Checks a function read from a stream, and the functions nested in it, against everything its
// code and its closures will touch. parent is the enclosing function (nullptr for the root).
class Validator {
public:
    // Works from the outside in: the limits taken from parent have been checked before its nested
    // functions are visited.
    void Function(SQFunctionProto* f, SQFunctionProto* parent) {
        SQInteger nparams = (SQInteger)f->_parameters.size();
        SQInteger nouters = (SQInteger)f->_outervalues.size();
        // Parameter 0 is `this`, so there is at least one; a vararg function also has `vargv`,
        // hence two; and `this` cannot have a default, so there are fewer defaults than
        // parameters. f(a, b = 1) has 3 parameters and 1 default. An empty body is refused here
        // because Code reads the last instruction.
        if (f->_stacksize < 1 || f->_stacksize > SQ_MAX_FUNC_STACKSIZE || nparams < 1 ||
            nparams > f->_stacksize || (f->_varparams && nparams < 2) ||
            (SQInteger)f->_defaultparams.size() >= nparams || f->_instructions.empty())
            Fail(kBadFunction);
        // a root closure is made with no outer variables to hold
        if (!parent && nouters > 0) Fail(kBadFunction);
        for (const SQOuterVarInfo& o : f->_outervalues) {
            // parent is not null in this loop: a root with outers was refused just above. A local
            // source is a register of the enclosing frame; an outer source is an index into the
            // enclosing function's own outer variables.
            SQInteger limit = o._type == otLOCAL ? parent->_stacksize
                                                 : (SQInteger)parent->_outervalues.size();
            if (o._src < 0 || o._src >= limit) Fail(kBadFunction);
        }
        for (SQInteger d : f->_defaultparams)
            if (d < 0 || (parent && d >= parent->_stacksize)) Fail(kBadFunction);
        for (const SQLocalVarInfo& l : f->_localvarinfos)
            if (l._pos >= (SQUnsignedInteger)f->_stacksize) Fail(kBadFunction);
        Code(f);
        for (auto& fn : f->_functions)
            Function(_funcproto(fn), f);
    }

private:
    [[noreturn]] static void Bad() { Fail(kBadInstruction); }
    static void Reg(const SQFunctionProto* f, SQInteger r) {
        if (r < 0 || r >= f->_stacksize) Bad();
    }
    // 0xFF in a byte operand means that no register is wanted, for instance when the result of a
    // store is dropped.
    static void RegOrNone(const SQFunctionProto* f, SQInteger r) {
        if (r != 0xFF) Reg(f, r);
    }
    // registers first .. first+n-1
    static void Regs(const SQFunctionProto* f, SQInteger first, SQInteger n) {
        if (first < 0 || n < 0 || first + n > f->_stacksize) Bad();
    }
    static void Lit(const SQFunctionProto* f, SQInteger l) {
        if (l < 0 || l >= (SQInteger)f->_literals.size()) Bad();
    }
    // a jump of off from the instruction at pc (offsets count from the next instruction)
    static void Jump(const SQFunctionProto* f, SQInteger pc, int64_t off) {
        // Computed in 64 bits, so a large offset cannot wrap. At pc 10 an offset of -11 gives 0,
        // the first instruction; -12 gives -1 and is refused, and so is a target just past the
        // last instruction.
        int64_t target = (int64_t)pc + 1 + off;
        if (target < 0 || target >= (int64_t)f->_instructions.size()) Bad();
    }
    static void CmpCode(SQInteger c) {
        if (c != CMP_G && c != CMP_GE && c != CMP_L && c != CMP_LE && c != CMP_3W) Bad();
    }
    // Looks at the instructions one by one in stored order, without following jumps, so what it
    // checks holds on whatever path reaches them. An opcode with no case is refused: a new one
    // needs its case here, or functions using it will not load.
    static void Code(const SQFunctionProto* f) {
        SQInteger n = (SQInteger)f->_instructions.size();
        // every path ends in a return: no instruction runs past the end
        if (f->_instructions[n - 1]._op != OP_RETURN) Bad();
        SQInteger nouters = (SQInteger)f->_outervalues.size();
        SQInteger nfuncs = (SQInteger)f->_functions.size();
        for (SQInteger pc = 0; pc < n; pc++) {
            const SQInstruction& i = f->_instructions[pc];
            SQInteger a0 = i._arg0, a1 = i._arg1, a2 = i._arg2, a3 = i._arg3;
            switch (i._op) {
            case OP_LINE:
                break;
            case OP_LOAD:
                Reg(f, a0), Lit(f, a1);
                break;
            case OP_LOADINT:
            case OP_LOADFLOAT:
            case OP_LOADBOOL:
            case OP_LOADROOT:
            case OP_GETBASE:
                Reg(f, a0);
                break;
            case OP_DLOAD:
                Reg(f, a0), Lit(f, a1), Reg(f, a2), Lit(f, a3);
                break;
            case OP_TAILCALL:
            case OP_CALL:
                RegOrNone(f, a0), Reg(f, a1);
                if (a3 < 1) Bad(); // `this` at least
                Regs(f, a2, a3);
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
            case OP_PINCL:
                Reg(f, a0), Reg(f, a1);
                break;
            case OP_INCL:
                Reg(f, a1);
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
            case OP_INC:
            case OP_PINC:
                Reg(f, a0), Reg(f, a1), Reg(f, a2);
                break;
            case OP_EQ:
            case OP_NE:
                Reg(f, a0), Reg(f, a2);
                // a3 decides how a1 is read: nonzero makes it a literal index, zero a register.
                if (a3)
                    Lit(f, a1);
                else
                    Reg(f, a1);
                break;
            case OP_BITW:
                Reg(f, a0), Reg(f, a1), Reg(f, a2);
                if (a3 != BW_AND && a3 != BW_OR && a3 != BW_XOR && a3 != BW_SHIFTL &&
                    a3 != BW_SHIFTR && a3 != BW_USHIFTR)
                    Bad();
                break;
            case OP_CMP:
                Reg(f, a0), Reg(f, a1), Reg(f, a2), CmpCode(a3);
                break;
            case OP_JCMP:
                Reg(f, a0), Reg(f, a2), Jump(f, pc, a1), CmpCode(a3);
                break;
            case OP_RETURN:
                if (a0 != 0xFF) Reg(f, a1);
                break;
            case OP_LOADNULLS:
                Regs(f, a0, a1);
                break;
            case OP_DMOVE:
                Reg(f, a0), Reg(f, a1), Reg(f, a2), Reg(f, a3);
                break;
            case OP_JMP:
                Jump(f, pc, a1);
                break;
            case OP_JZ:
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
                if (a3 == NOT_CLASS) {
                    // -1 means no base class, and 0xFF in a2 no attributes. For a table or array
                    // a1 is a size, not a register.
                    if (a1 != -1) Reg(f, a1);
                    RegOrNone(f, a2);
                } else if (a3 != NOT_TABLE && a3 != NOT_ARRAY) {
                    Bad();
                }
                break;
            case OP_APPENDARRAY:
                Reg(f, a0);
                // a2 says what a1 is: a register, a literal index, or the raw bits of a number or
                // bool, where there is nothing to look up.
                if (a2 == AAT_STACK)
                    Reg(f, a1);
                else if (a2 == AAT_LITERAL)
                    Lit(f, a1);
                else if (a2 != AAT_INT && a2 != AAT_FLOAT && a2 != AAT_BOOL)
                    Bad();
                break;
            case OP_COMPARITH: {
                // Two registers share a1: object 3 and value 5 are packed as 0x00030005. The cast
                // to unsigned keeps the shift from copying a sign bit into the upper half.
                uint32_t packed = (uint32_t)i._arg1;
                Reg(f, a0), Reg(f, packed >> 16), Reg(f, packed & 0xFFFF), Reg(f, a2);
                if (a3 != '+' && a3 != '-' && a3 != '*' && a3 != '/' && a3 != '%') Bad();
            } break;
            case OP_CLOSURE:
                Reg(f, a0);
                if (a1 < 0 || a1 >= nfuncs) Bad();
                break;
            case OP_YIELD:
                if (a0 != 0xFF) Reg(f, a1);
                // a2 is a count of registers to keep, not an index, so a value equal to the frame
                // size is allowed.
                if (a2 > f->_stacksize) Bad();
                break;
            case OP_FOREACH:
                Reg(f, a0), Regs(f, a2, 3), Jump(f, pc, a1);
                // going on skips the OP_POSTFOREACH that follows
                if (pc + 2 >= n) Bad();
                break;
            case OP_POSTFOREACH:
                // a1 is a copy of the offset in the OP_FOREACH just before, which was measured
                // from one instruction earlier, hence the -1. With OP_FOREACH at 10 leaving for
                // 20, both hold 9, and 11 + 1 + 9 - 1 is 20.
                Reg(f, a0), Jump(f, pc, (int64_t)a1 - 1);
                break;
            case OP_POPTRAP: // how many handlers are active is known only when it runs
                break;
            case OP_THROW:
                Reg(f, a0);
                break;
            case OP_NEWSLOTA:
                Reg(f, a1), Reg(f, a2), Reg(f, a3);
                if (a0 & ~(NEW_SLOT_ATTRIBUTES_FLAG | NEW_SLOT_STATIC_FLAG)) Bad();
                // Attributes sit in the register just below the key. A key in register 0 gives -1,
                // which Reg refuses.
                if (a0 & NEW_SLOT_ATTRIBUTES_FLAG) Reg(f, a2 - 1);
                break;
            case OP_CLOSE:
                // a1 is the first register to close, so one past the end is allowed and closes
                // nothing.
                if (a1 < 0 || a1 > f->_stacksize) Bad();
                break;
            default:
                Bad();
            }
        }
    }
};

} // namespace

// The closure stays on the stack. One with outer variables is refused because they belong to
// frames the stream does not describe, and the reading side rejects a root that has them.
SQRESULT sq_writeclosure(HSQUIRRELVM v, SQWRITEFUNC w, SQUserPointer up) {
    SQObjectPtr& o = stack_get(v, -1);
    if (type(o) != OT_CLOSURE) return sq_throwerror(v, "the closure is not a closure");
    SQClosure* c = _closure(o);
    if (!c->Proto()->_outervalues.empty())
        return sq_throwerror(v, "a closure with free valiables bound it cannot be serialized");
    unsigned char tag[2] = {SQ_BYTECODE_STREAM_TAG & 0xFF, SQ_BYTECODE_STREAM_TAG >> 8};
    if (w(up, tag, 2) != 2) return sq_throwerror(v, "io error");
    try {
        Writer wr(w, up);
        wr.U32(kTagHead);
        // The reader compares these three sizes with its own, so a build with other widths refuses
        // the stream and does not misread it.
        wr.U32((uint32_t)sizeof(SQChar));
        wr.U32((uint32_t)sizeof(SQInteger));
        wr.U32((uint32_t)sizeof(SQFloat));
        wr.Proto(c->Proto());
        wr.U32(kTagTail);
    } catch (const StreamError& e) {
        return sq_throwerror(v, e.msg.c_str());
    }
    return SQ_OK;
}

SQRESULT sq_readclosure(HSQUIRRELVM v, SQREADFUNC r, SQUserPointer up) {
    unsigned char tag[2];
    if (r(up, tag, 2) != 2) return sq_throwerror(v, "io error");
    if ((tag[0] | (tag[1] << 8)) != SQ_BYTECODE_STREAM_TAG)
        return sq_throwerror(v, "invalid stream");
    try {
        Reader rd(v, r, up);
        rd.Tag(kTagHead);
        rd.Tag((uint32_t)sizeof(SQChar));
        rd.Tag((uint32_t)sizeof(SQInteger));
        rd.Tag((uint32_t)sizeof(SQFloat));
        SQObjectPtr proto = rd.Proto(0);
        rd.Tag(kTagTail);
        // Runs after the tail tag was found and before the closure exists, so a function that
        // fails the checks is dropped without having been callable.
        Validator().Function(_funcproto(proto), nullptr);
        sq_pushobject(v, SQObjectPtr(SQClosure::Create(_ss(v), _funcproto(proto))));
    } catch (const StreamError& e) {
        return sq_throwerror(v, e.msg.c_str());
    }
    return SQ_OK;
}
