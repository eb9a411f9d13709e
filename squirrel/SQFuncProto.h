// A compiled function: code, constants, nested functions and debug information; the fields a
// Squirrel 3.0 function prototype carries, so closure streams map onto it one to one.
#pragma once

#include "SQOpcodes.h"
#include "SQString.h"

enum SQOuterType : SQInteger {
    otLOCAL = 0, // a register of the enclosing function's frame
    otOUTER = 1  // an outer variable of the enclosing closure
};

struct SQOuterVarInfo {
    SQObjectPtr _name;
    SQInteger _src = 0; // register or outer index in the enclosing function, by _type
    SQOuterType _type = otLOCAL;
};

struct SQLocalVarInfo {
    SQObjectPtr _name;
    SQUnsignedInteger _start_op = 0; // live from this instruction
    SQUnsignedInteger _end_op = 0;   // to this one, inclusive
    SQUnsignedInteger _pos = 0;      // register
};

struct SQLineInfo {
    SQInteger _line;
    SQInteger _op; // first instruction of the line
};

// What an instruction last found looking up a member of a class: the class's number (0: nothing
// yet), the string key (held, so that no other string can take its address while the slot names
// it), and what SQClass::MemberIndex keeps for them.
struct SQMemberSlot {
    uint64_t _class = 0;
    SQObjectPtr _key;
    SQInteger _member = 0;
};

struct SQFunctionProto : public SQRefCounted {
    SQSharedState* _sharedstate;
    SQObjectPtr _sourcename;
    SQObjectPtr _name;
    std::vector<SQInstruction> _instructions;
    SQObjectPtrVec _literals;
    SQObjectPtrVec _functions; // nested prototypes
    std::vector<SQOuterVarInfo> _outervalues;
    std::vector<SQLocalVarInfo> _localvarinfos;
    std::vector<SQLineInfo> _lineinfos;
    // registers of the enclosing function holding the default values, for the last parameters;
    // read when a closure of this function is made
    std::vector<SQInteger> _defaultparams;
    SQObjectPtrVec _parameters; // names, `this` first, `vargv` last when _varparams
    SQInteger _stacksize = 0;   // registers of a frame, parameters included
    bool _bgenerator = false;
    bool _varparams = false;
    // one per instruction, made when a frame of this function first looks up a member
    SQMemberSlot* _memberslots = nullptr;

    static SQFunctionProto* Create(SQSharedState* ss);
    ~SQFunctionProto() override { delete[] _memberslots; }
    void Release() override;
    // The line of the instruction before curr (curr is where a frame's ip points).
    SQInteger GetLine(const SQInstruction* curr) const;
    const SQChar* GetLocal(SQVM* v, SQUnsignedInteger stackbase, SQUnsignedInteger nseq,
                           SQUnsignedInteger nop);

private:
    explicit SQFunctionProto(SQSharedState* ss) : _sharedstate(ss) {}
};
