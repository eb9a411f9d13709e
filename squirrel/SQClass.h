// Classes and their instances.
#pragma once

#include "SQClosure.h"
#include "SQTable.h"
#include "SQVM.h"

struct SQVM;

// Member index flags kept in the class's member table.
#define SQ_MEMBER_TYPE_METHOD 0x01000000
#define SQ_MEMBER_TYPE_FIELD 0x02000000
#define sq_ismethod(o) (_integer(o) & SQ_MEMBER_TYPE_METHOD)
#define sq_isfield(o) (_integer(o) & SQ_MEMBER_TYPE_FIELD)
#define sq_member_idx(o) (_integer(o) & 0x00FFFFFF)

struct SQClassMember {
    SQObjectPtr val;
    SQObjectPtr attrs;
};

struct SQClass : public SQCollectable {
    static SQClass* Create(SQSharedState* ss, SQClass* base);
    ~SQClass() override;
    void Release() override;
    void EnumRefs(void (*f)(SQObject&, void*), void* ud) override;
    void Finalize() override;
    SQObjectType GetType() override { return OT_CLASS; }

    bool NewSlot(SQSharedState* ss, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic);
    bool Get(const SQObjectPtr& key, SQObjectPtr& val);
    bool GetConstructor(SQObjectPtr& ctor);
    bool SetAttributes(const SQObjectPtr& key, const SQObjectPtr& val);
    bool GetAttributes(const SQObjectPtr& key, SQObjectPtr& outval);
    void Lock() {
        _locked = true;
        if (_base) _base->Lock();
    }
    SQInstance* CreateInstance();
    SQInteger Next(const SQObjectPtr& refpos, SQObjectPtr& outkey, SQObjectPtr& outval);
    bool GetMetaMethod(int mm, SQObjectPtr& res) {
        if (type(_metamethods[mm]) != OT_NULL) {
            res = _metamethods[mm];
            return true;
        }
        return false;
    }

    SQTable* _members = nullptr;
    SQClass* _base = nullptr;
    std::vector<SQClassMember> _defaultvalues;
    std::vector<SQClassMember> _methods;
    SQObjectPtrVec _metamethods;
    SQObjectPtr _attributes;
    SQUserPointer _typetag = nullptr;
    SQRELEASEHOOK _hook = nullptr;
    bool _locked = false;
    SQInteger _constructoridx = -1;
    SQInteger _udsize = 0;

private:
    explicit SQClass(SQSharedState* ss) : SQCollectable(ss) {}
    void AddMember(std::vector<SQClassMember>& list, const SQObjectPtr& key, const SQObjectPtr& idx,
                   const SQObjectPtr& val);
};

struct SQInstance : public SQDelegable {
    static SQInstance* Create(SQSharedState* ss, SQClass* theclass);
    ~SQInstance() override;
    void Release() override;
    void EnumRefs(void (*f)(SQObject&, void*), void* ud) override;
    void Finalize() override;
    SQObjectType GetType() override { return OT_INSTANCE; }
    bool GetMetaMethod(SQVM* v, int mm, SQObjectPtr& res) override;

    bool Get(const SQObject& key, SQObjectPtr& val) {
        if (!_class->_members->Get(key, val)) return false;
        if (sq_isfield(val))
            val = _realval(_values[sq_member_idx(val)]);
        else
            val = _class->_methods[sq_member_idx(val)].val;
        return true;
    }
    // The slot of the field `key` names; null when it names none.
    SQObjectPtr* Field(const SQObject& key) {
        SQObjectPtr idx;
        if (_class->_members->Get(key, idx) && sq_isfield(idx)) return &_values[sq_member_idx(idx)];
        return nullptr;
    }
    bool Set(const SQObject& key, const SQObjectPtr& val) {
        SQObjectPtr* slot = Field(key);
        if (!slot) return false;
        *slot = val;
        return true;
    }
    bool InstanceOf(SQClass* trg);
    SQInstance* Clone(SQSharedState* ss);

    SQClass* _class = nullptr;
    SQUserPointer _userpointer = nullptr;
    SQRELEASEHOOK _hook = nullptr;
    SQInteger _memsize = 0;
    bool _ownsmemory = false;
    SQObjectPtrVec _values;

private:
    explicit SQInstance(SQSharedState* ss) : SQDelegable(ss) {}
};
