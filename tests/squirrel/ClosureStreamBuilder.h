// Builds Squirrel 3.0 closure streams byte by byte from the documented layout (32-bit integers and
// floats), independently of the VM's own writer, so tests can hand the loader exactly what the
// 3.0 compiler writes, or any damaged variant of it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sqstream {

// Squirrel 3.0.4's opcode numbers.
enum Op : uint8_t {
    LINE = 0x00,
    LOAD = 0x01,
    LOADINT = 0x02,
    LOADFLOAT = 0x03,
    DLOAD = 0x04,
    TAILCALL = 0x05,
    CALL = 0x06,
    PREPCALL = 0x07,
    PREPCALLK = 0x08,
    GETK = 0x09,
    MOVE = 0x0A,
    NEWSLOT = 0x0B,
    DELETE = 0x0C,
    SET = 0x0D,
    GET = 0x0E,
    EQ = 0x0F,
    NE = 0x10,
    ADD = 0x11,
    SUB = 0x12,
    MUL = 0x13,
    DIV = 0x14,
    MOD = 0x15,
    BITW = 0x16,
    RETURN = 0x17,
    LOADNULLS = 0x18,
    LOADROOT = 0x19,
    LOADBOOL = 0x1A,
    DMOVE = 0x1B,
    JMP = 0x1C,
    JCMP = 0x1D,
    JZ = 0x1E,
    SETOUTER = 0x1F,
    GETOUTER = 0x20,
    NEWOBJ = 0x21,
    APPENDARRAY = 0x22,
    COMPARITH = 0x23,
    INC = 0x24,
    INCL = 0x25,
    PINC = 0x26,
    PINCL = 0x27,
    CMP = 0x28,
    EXISTS = 0x29,
    INSTANCEOF = 0x2A,
    AND = 0x2B,
    OR = 0x2C,
    NEG = 0x2D,
    NOT = 0x2E,
    BWNOT = 0x2F,
    CLOSURE = 0x30,
    YIELD = 0x31,
    RESUME = 0x32,
    FOREACH = 0x33,
    POSTFOREACH = 0x34,
    CLONE = 0x35,
    TYPEOF = 0x36,
    PUSHTRAP = 0x37,
    POPTRAP = 0x38,
    THROW = 0x39,
    NEWSLOTA = 0x3A,
    GETBASE = 0x3B,
    CLOSE = 0x3C,
};

// Sub-codes of BITW, CMP/JCMP, NEWOBJ, APPENDARRAY and NEWSLOTA.
enum : uint8_t { BW_AND = 0, BW_OR = 2, BW_XOR = 3, BW_SHIFTL = 4, BW_SHIFTR = 5, BW_USHIFTR = 6 };
enum : uint8_t { CMP_G = 0, CMP_GE = 2, CMP_L = 3, CMP_LE = 4, CMP_3W = 5 };
enum : uint8_t { NOT_TABLE = 0, NOT_ARRAY = 1, NOT_CLASS = 2 };
enum : uint8_t { AAT_STACK = 0, AAT_LITERAL = 1, AAT_INT = 2, AAT_FLOAT = 3, AAT_BOOL = 4 };
enum : uint8_t { NS_ATTRIBUTES = 1, NS_STATIC = 2 };
const uint8_t NONE = 0xFF;

// Object type tags.
const uint32_t T_NULL = 0x01000001;
const uint32_t T_INTEGER = 0x05000002;
const uint32_t T_FLOAT = 0x05000004;
const uint32_t T_BOOL = 0x01000008;
const uint32_t T_STRING = 0x08000010;

struct Value {
    uint32_t type = T_NULL;
    int32_t i = 0;
    float f = 0;
    std::string s;
    int32_t len = -1; // the length written for a string, when it should differ from its size
};
inline Value Null() {
    return Value{};
}
inline Value Int(int32_t i) {
    Value v;
    v.type = T_INTEGER;
    v.i = i;
    return v;
}
inline Value Float(float f) {
    Value v;
    v.type = T_FLOAT;
    v.f = f;
    return v;
}
inline Value Str(const std::string& s) {
    Value v;
    v.type = T_STRING;
    v.s = s;
    return v;
}
inline int32_t FloatBits(float f) {
    int32_t b;
    memcpy(&b, &f, 4);
    return b;
}

struct Ins {
    uint8_t op;
    uint8_t a0 = 0;
    int32_t a1 = 0;
    uint8_t a2 = 0;
    uint8_t a3 = 0;
};

struct Outer {
    uint32_t type; // 0: register of the enclosing frame, 1: outer of the enclosing closure
    Value src;
    Value name;
};

struct Local {
    Value name;
    uint32_t pos, start, end;
};

struct Function {
    Value source = Str("hand");
    Value name = Str("main");
    std::vector<Value> literals;
    std::vector<Value> params = {Str("this")};
    std::vector<Outer> outers;
    std::vector<Local> locals;
    std::vector<std::pair<int32_t, int32_t>> lines; // line, op
    std::vector<int32_t> defaults;
    std::vector<Ins> code;
    std::vector<Function> functions;
    int32_t stacksize = 2;
    uint8_t generator = 0;
    int32_t varparams = 0;
    // the eight counts as written, when they should differ from the contents
    std::vector<int32_t> counts;
};

// The root function of a compiled script: `this` and `vargv`.
inline Function Main(int32_t stacksize) {
    Function f;
    f.params = {Str("this"), Str("vargv")};
    f.varparams = 1;
    f.stacksize = stacksize;
    return f;
}

class Builder {
public:
    std::vector<uint8_t> bytes;

    void U8(uint8_t v) { bytes.push_back(v); }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; i++)
            bytes.push_back((uint8_t)(v >> (8 * i)));
    }
    void I32(int32_t v) { U32((uint32_t)v); }
    void Tag(const char* t) { // written as the 3.0 writer does: a little-endian 'ABCD' constant
        U32(((uint32_t)t[0] << 24) | ((uint32_t)t[1] << 16) | ((uint32_t)t[2] << 8) |
            (uint32_t)t[3]);
    }
    void Object(const Value& v) {
        U32(v.type);
        switch (v.type) {
        case T_INTEGER:
            I32(v.i);
            break;
        case T_FLOAT:
            I32(FloatBits(v.f));
            break;
        case T_STRING:
            I32(v.len != -1 ? v.len : (int32_t)v.s.size());
            bytes.insert(bytes.end(), v.s.begin(), v.s.end());
            break;
        case T_BOOL:
            U8(v.i ? 1 : 0);
            break;
        default:
            break;
        }
    }
    void Proto(const Function& f) {
        Tag("PART");
        Object(f.source);
        Object(f.name);
        Tag("PART");
        std::vector<int32_t> counts = f.counts;
        if (counts.empty())
            counts = {(int32_t)f.literals.size(), (int32_t)f.params.size(),
                      (int32_t)f.outers.size(),   (int32_t)f.locals.size(),
                      (int32_t)f.lines.size(),    (int32_t)f.defaults.size(),
                      (int32_t)f.code.size(),     (int32_t)f.functions.size()};
        for (int32_t c : counts)
            I32(c);
        Tag("PART");
        for (auto& l : f.literals)
            Object(l);
        Tag("PART");
        for (auto& p : f.params)
            Object(p);
        Tag("PART");
        for (auto& o : f.outers) {
            U32(o.type);
            Object(o.src);
            Object(o.name);
        }
        Tag("PART");
        for (auto& l : f.locals) {
            Object(l.name);
            U32(l.pos);
            U32(l.start);
            U32(l.end);
        }
        Tag("PART");
        for (auto& l : f.lines) {
            I32(l.first);
            I32(l.second);
        }
        Tag("PART");
        for (auto d : f.defaults)
            I32(d);
        Tag("PART");
        for (auto& i : f.code) {
            I32(i.a1);
            U8(i.op);
            U8(i.a0);
            U8(i.a2);
            U8(i.a3);
        }
        Tag("PART");
        for (auto& fn : f.functions)
            Proto(fn);
        I32(f.stacksize);
        U8(f.generator);
        I32(f.varparams);
    }
};

// The whole stream of a closure whose function is root.
inline std::vector<uint8_t> Build(const Function& root) {
    Builder b;
    b.U8(0xFA);
    b.U8(0xFA);
    b.Tag("SQIR");
    b.U32(1); // sizeof(SQChar)
    b.U32(4); // sizeof(SQInteger)
    b.U32(4); // sizeof(SQFloat)
    b.Proto(root);
    b.Tag("TAIL");
    return b.bytes;
}

} // namespace sqstream
