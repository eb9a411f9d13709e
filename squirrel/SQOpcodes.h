// The register machine's instruction set: Squirrel 3.0's, number for number and operand for
// operand, so that compiled closures travel both ways. Registers are slots relative to the frame's
// stack base; slot 0 is `this`. arg1 is 32 bits wide (a jump offset counts from the next
// instruction), the other operands one byte each; 0xFF in a target operand means "no register".
#pragma once

#include "squirrel.h"

// Function frames are at most this many registers: register operands are bytes, 0xFF is "none".
#define SQ_MAX_FUNC_STACKSIZE 0xFF

enum SQOpcode : unsigned char {
    OP_LINE = 0x00,        // the debug hook sees line a1 ('l'); emitted only with debug info
    OP_LOAD = 0x01,        // a0 <- literal a1
    OP_LOADINT = 0x02,     // a0 <- integer a1
    OP_LOADFLOAT = 0x03,   // a0 <- float with the bits of a1
    OP_DLOAD = 0x04,       // a0 <- literal a1; a2 <- literal a3
    OP_TAILCALL = 0x05,    // as OP_CALL, replacing the running frame
    OP_CALL = 0x06,        // a0 <- call a1 with a3 arguments starting at a2 (a0 0xFF: discard)
    OP_PREPCALL = 0x07,    // a3 <- a2; a0 <- a2[a1]
    OP_PREPCALLK = 0x08,   // a3 <- a2; a0 <- a2[literal a1]
    OP_GETK = 0x09,        // a0 <- a2[literal a1]
    OP_MOVE = 0x0A,        // a0 <- a1
    OP_NEWSLOT = 0x0B,     // a1[a2] <- a3; a0 <- a3 unless 0xFF
    OP_DELETE = 0x0C,      // a0 <- delete a1[a2]
    OP_SET = 0x0D,         // a1[a2] = a3; a0 <- a3 unless 0xFF
    OP_GET = 0x0E,         // a0 <- a1[a2]
    OP_EQ = 0x0F,          // a0 <- a2 == (a3 ? literal a1 : a1)
    OP_NE = 0x10,          // a0 <- a2 != (a3 ? literal a1 : a1)
    OP_ADD = 0x11,         // a0 <- a2 + a1
    OP_SUB = 0x12,         // a0 <- a2 - a1
    OP_MUL = 0x13,         // a0 <- a2 * a1
    OP_DIV = 0x14,         // a0 <- a2 / a1
    OP_MOD = 0x15,         // a0 <- a2 % a1
    OP_BITW = 0x16,        // a0 <- a2 (SQBitwiseOp a3) a1
    OP_RETURN = 0x17,      // return a1 (a0 0xFF: return null)
    OP_LOADNULLS = 0x18,   // a0 .. a0+a1-1 <- null
    OP_LOADROOT = 0x19,    // a0 <- root table
    OP_LOADBOOL = 0x1A,    // a0 <- a1 != 0
    OP_DMOVE = 0x1B,       // a0 <- a1; a2 <- a3
    OP_JMP = 0x1C,         // ip += a1
    OP_JCMP = 0x1D,        // unless a2 (SQCmpOp a3) a0: ip += a1
    OP_JZ = 0x1E,          // if a0 is false: ip += a1
    OP_SETOUTER = 0x1F,    // outer a1 <- a2; a0 <- a2 unless 0xFF
    OP_GETOUTER = 0x20,    // a0 <- outer a1
    OP_NEWOBJ = 0x21,      // a0 <- new SQNewObjectType a3: table/array sized a1, or class with
                           // base a1 (-1: none) and attributes a2 (0xFF: none)
    OP_APPENDARRAY = 0x22, // a0.append(value a1 of SQAppendArrayType a2)
    OP_COMPARITH = 0x23,   // a0 <- ((a1>>16)[a2] (a3: '+' '-' '*' '/' '%')= (a1 & 0xFFFF))
    OP_INC = 0x24,         // a0 <- (a1[a2] += (signed char)a3)
    OP_INCL = 0x25,        // a1 += (signed char)a3
    OP_PINC = 0x26,        // a0 <- a1[a2]; a1[a2] += (signed char)a3
    OP_PINCL = 0x27,       // a0 <- a1; a1 += (signed char)a3
    OP_CMP = 0x28,         // a0 <- a2 (SQCmpOp a3) a1
    OP_EXISTS = 0x29,      // a0 <- a2 in a1
    OP_INSTANCEOF = 0x2A,  // a0 <- a2 instanceof a1
    OP_AND = 0x2B,         // if a2 is false: a0 <- a2, ip += a1
    OP_OR = 0x2C,          // if a2 is true: a0 <- a2, ip += a1
    OP_NEG = 0x2D,         // a0 <- -a1
    OP_NOT = 0x2E,         // a0 <- !a1
    OP_BWNOT = 0x2F,       // a0 <- ~a1
    OP_CLOSURE = 0x30,     // a0 <- new closure of nested function a1
    OP_YIELD = 0x31,       // suspend keeping registers below a2; hand a1 (a0 0xFF: null) to resume
    OP_RESUME = 0x32,      // a0 <- resume a1
    OP_FOREACH = 0x33,     // next of a0 into a2 (key), a2+1 (value), a2+2 (iterator); at the end
                           // ip += a1, otherwise the next instruction (OP_POSTFOREACH) is skipped
    OP_POSTFOREACH = 0x34, // a0 is a generator that has finished: ip += a1 - 1
    OP_CLONE = 0x35,       // a0 <- clone a1
    OP_TYPEOF = 0x36,      // a0 <- typeof a1
    OP_PUSHTRAP = 0x37,    // install a handler at ip + a1 that receives the error in a0
    OP_POPTRAP = 0x38,     // remove a0 handlers
    OP_THROW = 0x39,       // throw a0
    OP_NEWSLOTA = 0x3A,    // class member a1[a2] <- a3, SQNewSlotFlags a0 (attributes in a2-1)
    OP_GETBASE = 0x3B,     // a0 <- base class of the running method's class
    OP_CLOSE = 0x3C,       // close the outer variables of registers a1 and above
    OP_COUNT
};

enum SQBitwiseOp : unsigned char {
    BW_AND = 0,
    BW_OR = 2,
    BW_XOR = 3,
    BW_SHIFTL = 4,
    BW_SHIFTR = 5,
    BW_USHIFTR = 6
};

enum SQCmpOp : unsigned char {
    CMP_G = 0,
    CMP_GE = 2,
    CMP_L = 3,
    CMP_LE = 4,
    CMP_3W = 5 // the three-way compare of `<=>`: an integer below, equal to or above zero
};

enum SQNewObjectType : unsigned char { NOT_TABLE = 0, NOT_ARRAY = 1, NOT_CLASS = 2 };

enum SQAppendArrayType : unsigned char {
    AAT_STACK = 0,
    AAT_LITERAL = 1,
    AAT_INT = 2,
    AAT_FLOAT = 3,
    AAT_BOOL = 4
};

enum SQNewSlotFlags : unsigned char { NEW_SLOT_ATTRIBUTES_FLAG = 0x01, NEW_SLOT_STATIC_FLAG = 0x02 };

struct SQInstruction {
    SQInstruction() = default;
    SQInstruction(unsigned char op, SQInt32 a0 = 0, SQInt32 a1 = 0, SQInt32 a2 = 0, SQInt32 a3 = 0)
        : _arg1(a1), _op(op), _arg0((unsigned char)a0), _arg2((unsigned char)a2),
          _arg3((unsigned char)a3) {}
    SQInt32 _arg1 = 0;
    unsigned char _op = 0;
    unsigned char _arg0 = 0;
    unsigned char _arg2 = 0;
    unsigned char _arg3 = 0;
};
static_assert(sizeof(SQInstruction) == 8, "instructions are stored as 8-byte records");
