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
#define SQ_MEMBER_IDX_MASK 0x00FFFFFF
#define sq_member_idx(o) (_integer(o) & SQ_MEMBER_IDX_MASK)

struct SQClassMember {
    SQObjectPtr val;
    SQObjectPtr attrs;
};

struct SQClass : public SQCollectable {
    static SQClass* Create(SQSharedState* ss, SQClass* base);
    ~SQClass() override;
    void Destroy() override;
    void EnumRefs(void (*f)(SQObject&, void*), void* ud) override;
    void Finalize() override;
    SQObjectType GetType() override { return OT_CLASS; }

    bool NewSlot(SQSharedState* ss, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic);
    bool Get(const SQObjectPtr& key, SQObjectPtr& val, SQMemberSlot* slot = nullptr);
    bool GetConstructor(SQObjectPtr& ctor);
    // The member index of key (flags included), -1 when the class has no such member. Once a
    // class is locked no member changes its index or goes away (only new methods and static
    // members join it), so what a string key finds there is kept in slot (when given): the
    // index, or for a key the class lacks, the number of members it had then. The next lookup of
    // the same key in the same class takes the index from there, and knows the key is still
    // missing while no member was added.
    [[gnu::always_inline]] SQInteger MemberIndex(const SQObject& key, SQMemberSlot* slot) {
        if (slot && slot->_class == _number && _rawval(slot->_key) == _rawval(key) &&
            type(key) == OT_STRING) [[likely]] {
            SQInteger m = slot->_member;
            if (m >= 0) return m;
            if (~m == _members->CountUsed()) return -1;
        }
        return FindMember(key, slot);
    }
    SQInteger FindMember(const SQObject& key, SQMemberSlot* slot);
    bool SetAttributes(const SQObjectPtr& key, const SQObjectPtr& val);
    bool GetAttributes(const SQObjectPtr& key, SQObjectPtr& outval);
    // Locks the class and every base below it (a chain of any length, a step at a time).
    void Lock() {
        for (SQClass* c = this; c && !c->_locked; c = c->_base)
            c->_locked = true;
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
    uint64_t _number = 0; // the class's own, never another's: see SQMemberSlot

private:
    explicit SQClass(SQSharedState* ss) : SQCollectable(ss) {}
    void AddMember(std::vector<SQClassMember>& list, const SQObjectPtr& key, const SQObjectPtr& idx,
                   const SQObjectPtr& val);
};

struct SQInstance : public SQDelegable {
    static SQInstance* Create(SQSharedState* ss, SQClass* theclass);
    ~SQInstance() override;
    void Destroy() override;
    void EnumRefs(void (*f)(SQObject&, void*), void* ud) override;
    void Finalize() override;
    SQObjectType GetType() override { return OT_INSTANCE; }
    bool GetMetaMethod(SQVM* v, int mm, SQObjectPtr& res) override;

    // The member key names, found through the class's member index (kept in slot as
    // MemberIndex keeps it, when a slot is given).
    [[gnu::always_inline]] bool Get(const SQObject& key, SQObjectPtr& val,
                                    SQMemberSlot* slot = nullptr) {
        SQInteger m = _class->MemberIndex(key, slot);
        if (m < 0) return false;
        if (m & SQ_MEMBER_TYPE_FIELD)
            val = _realval(_values[m & SQ_MEMBER_IDX_MASK]);
        else
            val = _class->_methods[m & SQ_MEMBER_IDX_MASK].val;
        return true;
    }
    // The slot of the field key names, found as Get finds it; null when key names no field.
    [[gnu::always_inline]] SQObjectPtr* Field(const SQObject& key, SQMemberSlot* slot = nullptr) {
        SQInteger m = _class->MemberIndex(key, slot);
        return m >= 0 && (m & SQ_MEMBER_TYPE_FIELD) ? &_values[m & SQ_MEMBER_IDX_MASK] : nullptr;
    }
    bool Set(const SQObject& key, const SQObjectPtr& val, SQMemberSlot* slot = nullptr) {
        SQObjectPtr* field = Field(key, slot);
        if (!field) return false;
        *field = val;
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
