// The register machine's instruction set. Registers are slots relative to the frame's stack base;
// slot 0 is `this`. arg1 is 32 bits wide, the other operands one byte each.
#pragma once

#include "squirrel.h"

enum SQOpcode : unsigned char {
    OP_LOAD,      // a0 <- literal a1
    OP_LOADINT,   // a0 <- integer a1
    OP_LOADFLOAT, // a0 <- float with the bits of a1
    OP_DLOAD,     // a0 <- literal a1; a2 <- literal a3
    OP_TAILCALL,  // as OP_CALL, reusing the frame
    OP_CALL,      // a0 <- call a1 with a3 arguments starting at a2 (a0 0xFF: discard)
    OP_PREPCALL,  // a3 <- a2; a0 <- a2[a1]
    OP_PREPCALLK, // a3 <- a2; a0 <- a2[literal a1]
    OP_GETK,      // a0 <- a2[literal a1]
    OP_MOVE,      // a0 <- a1
    OP_NEWSLOT,   // a1[a2] <- a3; a0 <- a3 unless 0xFF
    OP_DELETE,    // a0 <- delete a1[a2]
    OP_SET,       // a1[a2] = a3; a0 <- a3 unless 0xFF
    OP_GET,       // a0 <- a1[a2]
    OP_EQ,        // a0 <- a2 == (a3 ? literal a1 : a1)
    OP_NE,        // a0 <- a2 != (a3 ? literal a1 : a1)
    OP_ADD,       // a0 <- a2 + a1
    OP_SUB,
    OP_MUL,
    OP_DIV,
    OP_MOD,
    OP_BITW,        // a0 <- a2 (bitwise op a3) a1
    OP_RETURN,      // return a1 (a0 0xFF: return null)
    OP_LOADNULLS,   // a0 .. a0+a1-1 <- null
    OP_LOADROOT,    // a0 <- root table
    OP_LOADBOOL,    // a0 <- a1 != 0
    OP_DMOVE,       // a0 <- a1; a2 <- a3
    OP_JMP,         // ip += a1
    OP_JZ,          // if a0 is false: ip += a1
    OP_JNZ,         // if a0 is true: ip += a1
    OP_SETOUTER,    // outer a1 <- a2; a0 <- a2 unless 0xFF
    OP_GETOUTER,    // a0 <- outer a1
    OP_NEWOBJ,      // a0 <- new table (a3 0, a1 size), array (a3 1, a1 size), class (a3 2, base a1,
                    // attrs a2)
    OP_APPENDARRAY, // a0.append(a2 0: reg a1, 1: literal a1, 2: integer a1, 3: float bits a1, 4:
                    // bool a1)
    OP_COMPARITH,   // a0 <- ((a1>>16)[a2] op(a3)= (a1 & 0xFFFF))
    OP_INC,         // a0 <- (a1[a2] += (signed char)a3)
    OP_INCL,        // a0 <- (a1 += (signed char)a3)
    OP_PINC,        // a0 <- a1[a2]; a1[a2] += (signed char)a3
    OP_PINCL,       // a0 <- a1; a1 += (signed char)a3
    OP_CMP,         // a0 <- a2 (comparison a3) a1
    OP_EXISTS,      // a0 <- a2 in a1
    OP_INSTANCEOF,  // a0 <- a2 instanceof a1
    OP_AND,         // if a2 is false: a0 <- a2, ip += a1
    OP_OR,          // if a2 is true: a0 <- a2, ip += a1
    OP_NEG,         // a0 <- -a1
    OP_NOT,         // a0 <- !a1
    OP_BWNOT,       // a0 <- ~a1
    OP_CLOSURE,     // a0 <- new closure of nested function a1
    OP_YIELD,       // yield a1 (a0 0xFF: yield null); the resumed value goes to a2
    OP_RESUME,      // a0 <- resume a1
    OP_FOREACH,     // iterate a0 into a2 (key), a2+1 (value), a2+2 (iterator); at the end ip += a1
    OP_POSTFOREACH, // a generator being iterated has finished: ip += a1
    OP_CLONE,       // a0 <- clone a1
    OP_TYPEOF,      // a0 <- typeof a1
    OP_PUSHTRAP,    // install a handler at ip + a1
    OP_POPTRAP,     // remove a0 handlers
    OP_THROW,       // throw a0
    OP_NEWSLOTA, // class member a1[a2] <- a3 with attributes in a2-1 (a0 bit 0) and static (bit 1)
    OP_GETBASE,  // a0 <- base class of the running method's class
    OP_CLOSE,    // close the outer variables of slots a1 and above
    OP_CMP3,     // a0 <- a2 <=> a1
    OP_ADDI,     // a0 <- a2 + integer a1 (a3 1: subtract)
    OP_JCMP,     // if !(a2 (comparison a3) a0): ip += a1
    OP_COUNT
};

enum SQBitwiseOp : unsigned char { BW_AND, BW_OR, BW_XOR, BW_SHIFTL, BW_SHIFTR, BW_USHIFTR };
enum SQCmpOp : unsigned char { CMP_G, CMP_GE, CMP_L, CMP_LE };

struct SQInstruction {
    SQInstruction() = default;
    SQInstruction(unsigned char op, SQInt32 a0 = 0, SQInt32 a1 = 0, SQInt32 a2 = 0, SQInt32 a3 = 0)
        : _arg1(a1), op(op), _arg0((unsigned char)a0), _arg2((unsigned char)a2),
          _arg3((unsigned char)a3) {}
    SQInt32 _arg1 = 0;
    unsigned char op = 0;
    unsigned char _arg0 = 0;
    unsigned char _arg2 = 0;
    unsigned char _arg3 = 0;
};
