/*
 * Builds classes as a table from member name to index over two arrays, one for field defaults and
 * one for methods and static members, and makes instances that hold their own copy of the field
 * values. A lookup gets a flagged index from the table: the flag picks the array, the low bits the
 * entry. CreateInstance locks the class first, which fixes its set of fields, so fields must be
 * added before the first instance is made. References to classes and member tables are counted by
 * hand and given back in Finalize.
 */
#include "SQClass.h"

#include "SQVM.h"

// ---- classes ----------------------------------------------------------------------------

SQClass* SQClass::Create(SQSharedState* ss, SQClass* base) {
    SQBuildGuard<SQClass> c(new SQClass(ss));
    // Sized up front because GetMetaMethod and NewSlot index this array without a bounds check.
    c.p->_metamethods.resize(MT_LAST);
    c.p->_number = ++ss->_classes;
    SQTable* members;
    if (base) {
        c.p->_base = base;
        base->_uiRef++;
        c.p->_constructoridx = base->_constructoridx;
        c.p->_udsize = base->_udsize;
        // The arrays and the member table are copied together, so inherited indexes stay valid
        // here. What is added to the base later does not reach this class.
        c.p->_defaultvalues = base->_defaultvalues;
        c.p->_methods = base->_methods;
        c.p->_metamethods = base->_metamethods;
        members = base->_members->Clone();
    } else {
        members = SQTable::Create(ss, 0);
    }
    members->_uiRef++;
    c.p->_members = members;
    return c.Done();
}

SQClass::~SQClass() {
    Finalize();
}

void SQClass::Destroy() {
    delete this;
}

// Runs again from the destructor, so it must bear being called twice. Each pointer is cleared
// before its release, so code reached through the release finds null and not a dying object.
void SQClass::Finalize() {
    _attributes.Null();
    _defaultvalues.clear();
    _methods.clear();
    for (auto& m : _metamethods) // no allocation here: a half-built class is finalized too
        m.Null();
    if (_members) {
        SQTable* m = _members;
        _members = nullptr;
        sq_objrelease(OT_TABLE, SQObjectValue{.pTable = m});
    }
    if (_base) {
        SQClass* b = _base;
        _base = nullptr;
        sq_objrelease(OT_CLASS, SQObjectValue{.pClass = b});
    }
}

// The table and the base are passed as local copies, so a callback that changes those two
// arguments does not change the class; the other references are passed in place.
void SQClass::EnumRefs(void (*f)(SQObject&, void*), void* ud) {
    if (_members) {
        SQObject m;
        m._type = OT_TABLE;
        m._unVal.pTable = _members;
        f(m, ud);
    }
    if (_base) {
        SQObject b;
        b._type = OT_CLASS;
        b._unVal.pClass = _base;
        f(b, ud);
    }
    f(_attributes, ud);
    for (auto& m : _defaultvalues) {
        f(m.val, ud);
        f(m.attrs, ud);
    }
    for (auto& m : _methods) {
        f(m.val, ud);
        f(m.attrs, ud);
    }
    for (auto& m : _metamethods)
        f(m, ud);
}

// Method 5 becomes 0x01000005 and field 5 becomes 0x02000005. The index must stay below 0x01000000
// or it would run into the flag bits.
static SQObjectPtr MakeIdx(SQInteger flag, size_t idx) {
    return SQObjectPtr((SQInteger)(flag | (SQInteger)idx));
}

// Appends a member and indexes it; when memory runs out on the way the class stays as it was.
void SQClass::AddMember(std::vector<SQClassMember>& list, const SQObjectPtr& key,
                        const SQObjectPtr& idx, const SQObjectPtr& val) {
    // The caller worked out idx from the list's size before this push, so the new entry lands
    // exactly where idx points.
    list.push_back(SQClassMember{val, SQObjectPtr()});
    try {
        _members->NewSlot(key, idx);
    } catch (...) {
        list.pop_back();
        throw;
    }
}

bool SQClass::NewSlot(SQSharedState* ss, const SQObjectPtr& key, const SQObjectPtr& val,
                      bool bstatic) {
    bool isfunc = type(val) == OT_CLOSURE || type(val) == OT_NATIVECLOSURE;
    bool staticmember = isfunc || bstatic;
    // once instances exist only methods and static members may be added
    if (_locked && !staticmember) return false;
    SQObjectPtr temp;
    // An existing field keeps its index and attributes and gets a new default, even when val is a
    // function or bstatic is set. Instances already made keep the value they copied.
    if (_members->Get(key, temp) && sq_isfield(temp)) {
        _defaultvalues[sq_member_idx(temp)].val = val;
        return true;
    }
    if (staticmember) {
        SQInteger mmidx;
        // A function with a metamethod's name goes to its own array and gets no entry in the
        // member table.
        if (isfunc && (mmidx = ss->GetMetaMethodIdxByName(key)) != -1) {
            _metamethods[mmidx] = val;
            return true;
        }
        SQObjectPtr theval = val;
        // The closure carries a reference to the base of the class it belongs to, so a derived
        // class stores its own clone and leaves the caller's closure unchanged. The base the clone
        // came with is released before the new one is set.
        if (_base && type(val) == OT_CLOSURE) {
            theval = SQObjectPtr(_closure(val)->Clone());
            SQClosure* c = _closure(theval);
            if (c->_base) sq_objrelease(OT_CLASS, SQObjectValue{.pClass = c->_base});
            c->_base = _base;
            _base->_uiRef++;
        }
        if (type(temp) == OT_NULL) {
            size_t idx = _methods.size();
            AddMember(_methods, key, MakeIdx(SQ_MEMBER_TYPE_METHOD, idx), theval);
            // Needed only for a new key: overriding an inherited constructor takes the branch
            // below, which reuses the index already held in _constructoridx.
            if (type(key) == OT_STRING && _rawval(key) == _rawval(ss->_constructoridx))
                _constructoridx = (SQInteger)idx;
        } else {
            _methods[sq_member_idx(temp)].val = theval;
        }
        return true;
    }
    // Reached only while the class is unlocked, so the field count cannot grow past the _values of
    // an existing instance.
    AddMember(_defaultvalues, key, MakeIdx(SQ_MEMBER_TYPE_FIELD, _defaultvalues.size()), val);
    return true;
}

bool SQClass::Get(const SQObjectPtr& key, SQObjectPtr& val, SQMemberSlot* slot) {
    SQInteger m = MemberIndex(key, slot);
    if (m < 0) return false;
    if (m & SQ_MEMBER_TYPE_FIELD)
        val = _realval(_defaultvalues[m & SQ_MEMBER_IDX_MASK].val);
    else
        val = _methods[m & SQ_MEMBER_IDX_MASK].val;
    return true;
}

SQInteger SQClass::FindMember(const SQObject& key, SQMemberSlot* slot) {
    SQObjectPtr idx;
    SQInteger m = _members->Get(key, idx) ? _integer(idx) : -1;
    if (slot && _locked && type(key) == OT_STRING) {
        slot->_class = _number;
        slot->_key = key;
        // A miss is stored as the complement of the member count: with 7 members it is -8, and
        // MemberIndex turns it back into 7. Even a count of 0 gives -1, so a miss is always
        // negative and cannot be taken for an index.
        slot->_member = m >= 0 ? m : ~_members->CountUsed();
    }
    return m;
}

bool SQClass::GetConstructor(SQObjectPtr& ctor) {
    if (_constructoridx != -1) {
        ctor = _methods[_constructoridx].val;
        return true;
    }
    return false;
}

bool SQClass::SetAttributes(const SQObjectPtr& key, const SQObjectPtr& val) {
    SQObjectPtr idx;
    if (_members->Get(key, idx)) {
        if (sq_isfield(idx))
            _defaultvalues[sq_member_idx(idx)].attrs = val;
        else
            _methods[sq_member_idx(idx)].attrs = val;
        return true;
    }
    return false;
}

bool SQClass::GetAttributes(const SQObjectPtr& key, SQObjectPtr& outval) {
    SQObjectPtr idx;
    if (_members->Get(key, idx)) {
        outval = sq_isfield(idx) ? _defaultvalues[sq_member_idx(idx)].attrs
                                 : _methods[sq_member_idx(idx)].attrs;
        return true;
    }
    return false;
}

SQInstance* SQClass::CreateInstance() {
    if (!_locked) Lock();
    return SQInstance::Create(_sharedstate, this);
}

// Walks the member table and returns its position for the next call, or -1 at the end, when outval
// is left as it was.
SQInteger SQClass::Next(const SQObjectPtr& refpos, SQObjectPtr& outkey, SQObjectPtr& outval) {
    SQObjectPtr oval;
    SQInteger idx = _members->Next(false, refpos, outkey, oval);
    if (idx != -1) {
        if (sq_ismethod(oval))
            outval = _methods[sq_member_idx(oval)].val;
        else
            outval = _realval(_defaultvalues[sq_member_idx(oval)].val);
    }
    return idx;
}

// ---- instances --------------------------------------------------------------------------

SQInstance* SQInstance::Create(SQSharedState* ss, SQClass* theclass) {
    SQBuildGuard<SQInstance> inst(new SQInstance(ss));
    inst.p->_class = theclass;
    theclass->_uiRef++;
    inst.p->_values.reserve(theclass->_defaultvalues.size());
    // Pushed in the order of _defaultvalues, so a field's index in the class is also its index in
    // _values.
    for (auto& m : theclass->_defaultvalues)
        inst.p->_values.push_back(m.val);
    inst.p->_memsize = theclass->_udsize;
    // With a size of 0 the instance gets no block: _userpointer stays null and _ownsmemory false.
    if (theclass->_udsize > 0) {
        sq_checkblock((uint64_t)theclass->_udsize, 1);
        inst.p->_userpointer = ::operator new((size_t)theclass->_udsize);
        memset(inst.p->_userpointer, 0, (size_t)theclass->_udsize);
        inst.p->_ownsmemory = true;
    }
    // only a whole instance is ever handed to the release hook
    inst.p->_hook = theclass->_hook;
    return inst.Done();
}

SQInstance::~SQInstance() {
    Finalize();
    // The block is freed here and not in Finalize, because Destroy may still pass it to the
    // release hook after the values and the class are gone.
    if (_ownsmemory) ::operator delete(_userpointer);
}

void SQInstance::Destroy() {
    if (_hook) {
        if (_sharedstate->DeferHook(this)) return; // another hook runs: after it
        // The hook is cleared first so that it runs once. The extra reference keeps a release
        // inside the hook from bringing the count to zero and entering Destroy again. If the hook
        // stores the instance, the count goes 0, 1, 2 and back to 1, and the object lives on; its
        // next Destroy deletes it without a hook.
        SQRELEASEHOOK hook = _hook;
        _hook = nullptr;
        _uiRef++;
        _sharedstate->RunReleaseHook(hook, _userpointer, 0);
        if (--_uiRef > 0) return; // the hook kept it alive
    }
    delete this;
}

void SQInstance::Finalize() {
    _values.clear();
    if (_class) {
        SQClass* c = _class;
        _class = nullptr;
        sq_objrelease(OT_CLASS, SQObjectValue{.pClass = c});
    }
}

void SQInstance::EnumRefs(void (*f)(SQObject&, void*), void* ud) {
    if (_class) {
        SQObject c;
        c._type = OT_CLASS;
        c._unVal.pClass = _class;
        f(c, ud);
    }
    for (auto& v : _values)
        f(v, ud);
}

bool SQInstance::GetMetaMethod(SQVM*, int mm, SQObjectPtr& res) {
    return _class && _class->GetMetaMethod(mm, res);
}

// Walks up from the instance's own class, which counts as a match; an instance already finalized
// has no class and gives false.
bool SQInstance::InstanceOf(SQClass* trg) {
    for (SQClass* parent = _class; parent; parent = parent->_base)
        if (parent == trg) return true;
    return false;
}

SQInstance* SQInstance::Clone(SQSharedState* ss) {
    SQObjectPtrVec values = _values; // copied first: a made instance is never given up
    // Create fills in the class defaults, which the copied values then replace. The user block is
    // not copied: the clone gets a new zeroed one if the class asks for it.
    SQInstance* n = Create(ss, _class);
    n->_values = std::move(values);
    return n;
}
