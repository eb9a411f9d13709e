// Callable values and the outer-variable cells they share.
#pragma once

#include "SQFuncProto.h"

struct SQClass;

// A captured local. While its frame runs it points into the VM stack (whose slots never move);
// when the frame ends the value moves into the cell, so every closure that captured it keeps
// sharing one variable.
struct SQOuter : public SQCollectable {
    SQObjectPtr* _valptr;
    SQObjectPtr _value; // the value once closed
    SQOuter* _next = nullptr;
    static SQOuter* Create(SQSharedState* ss, SQObjectPtr* outer);
    void Destroy() override;
    void EnumRefs(void (*f)(SQObject&, void*), void* ud) override;
    void Finalize() override { _value.Null(); }
    SQObjectType GetType() override { return OT_OUTER; }

private:
    explicit SQOuter(SQSharedState* ss) : SQCollectable(ss) {}
};

struct SQClosure : public SQCollectable {
    SQObjectPtr _function; // SQFunctionProto
    SQObjectPtrVec _outervalues;
    SQObjectPtrVec _defaultparams;
    SQWeakRef* _env = nullptr; // bound `this`, held weakly
    SQClass* _base = nullptr;  // class that owns this method, for `base`
    static SQClosure* Create(SQSharedState* ss, SQFunctionProto* func);
    ~SQClosure() override;
    void Destroy() override;
    void EnumRefs(void (*f)(SQObject&, void*), void* ud) override;
    void Finalize() override;
    SQObjectType GetType() override { return OT_CLOSURE; }
    SQClosure* Clone();
    SQFunctionProto* Proto() const { return _funcproto(_function); }
    void SetEnv(SQWeakRef* env);

private:
    explicit SQClosure(SQSharedState* ss) : SQCollectable(ss) {}
};

struct SQNativeClosure : public SQCollectable {
    SQFUNCTION _function = nullptr;
    SQObjectPtrVec _outervalues;
    std::vector<SQInteger> _typecheck;
    SQInteger _nparamscheck = 0;
    SQObjectPtr _name;
    SQWeakRef* _env = nullptr;
    static SQNativeClosure* Create(SQSharedState* ss, SQFUNCTION func, SQInteger nouters);
    ~SQNativeClosure() override;
    void Destroy() override;
    void EnumRefs(void (*f)(SQObject&, void*), void* ud) override;
    void Finalize() override;
    SQObjectType GetType() override { return OT_NATIVECLOSURE; }
    SQNativeClosure* Clone();
    void SetEnv(SQWeakRef* env);

private:
    explicit SQNativeClosure(SQSharedState* ss) : SQCollectable(ss) {}
};
