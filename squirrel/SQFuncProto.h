// A compiled function: code, constants, nested functions and debug information.
#pragma once

#include "SQOpcodes.h"
#include "SQString.h"

struct SQOuterVarInfo {
    SQObjectPtr _name;
    SQInteger _src; // slot in the enclosing frame, or outer index there
    bool _islocal;  // captured from the enclosing frame's locals
};

struct SQLocalVarInfo {
    SQObjectPtr _name;
    SQUnsignedInteger _start_op;
    SQUnsignedInteger _end_op;
    SQUnsignedInteger _pos;
};

struct SQLineInfo {
    SQInteger _line;
    SQInteger _op;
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
    std::vector<SQInteger> _defaultparams; // slots holding default values at closure creation
    SQObjectPtrVec _parameters;            // names, `this` first
    SQInteger _stacksize = 0;
    bool _bgenerator = false;
    bool _varparams = false;
    bool _debuginfo = false; // compiled with debug info: the debug hook sees its lines

    static SQFunctionProto* Create(SQSharedState* ss);
    void Release() override;
    SQInteger GetLine(const SQInstruction* ip) const;
    const SQChar* GetLocal(SQVM* v, SQUnsignedInteger stackbase, SQUnsignedInteger nseq,
                           SQUnsignedInteger nop);

private:
    explicit SQFunctionProto(SQSharedState* ss) : _sharedstate(ss) {}
};
