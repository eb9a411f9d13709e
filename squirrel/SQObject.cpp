#include "SQClass.h"
#include "SQVM.h"

#include <new>

// ---- reference counting -----------------------------------------------------------------

SQRefCounted::~SQRefCounted() {
    if (_weakref) {
        _weakref->_obj._type = OT_NULL;
        _weakref->_obj._unVal.pRefCounted = nullptr;
    }
}

SQWeakRef* SQRefCounted::GetWeakRef(SQObjectType t) {
    if (!_weakref) {
        _weakref = new SQWeakRef();
        _weakref->_obj._type = t;
        _weakref->_obj._unVal.pRefCounted = this;
    }
    return _weakref;
}

void SQWeakRef::Release() {
    if (ISREFCOUNTED(_obj._type)) _obj._unVal.pRefCounted->_weakref = nullptr;
    delete this;
}

#define SQPTR_CTOR(T, OT)                                                                          \
    SQObjectPtr::SQObjectPtr(T* p) {                                                               \
        _type = OT;                                                                                \
        _unVal.raw = nullptr;                                                                      \
        _unVal.pRefCounted = p;                                                                    \
        _unVal.pRefCounted->_uiRef++;                                                              \
    }
SQPTR_CTOR(SQString, OT_STRING)
SQPTR_CTOR(SQTable, OT_TABLE)
SQPTR_CTOR(SQArray, OT_ARRAY)
SQPTR_CTOR(SQClosure, OT_CLOSURE)
SQPTR_CTOR(SQNativeClosure, OT_NATIVECLOSURE)
SQPTR_CTOR(SQGenerator, OT_GENERATOR)
SQPTR_CTOR(SQUserData, OT_USERDATA)
SQPTR_CTOR(SQFunctionProto, OT_FUNCPROTO)
SQPTR_CTOR(SQClass, OT_CLASS)
SQPTR_CTOR(SQInstance, OT_INSTANCE)
SQPTR_CTOR(SQWeakRef, OT_WEAKREF)
SQPTR_CTOR(SQOuter, OT_OUTER)
SQPTR_CTOR(SQVM, OT_THREAD)

const SQChar* sq_typename(SQObjectType t) {
    switch (_RAW_TYPE(t)) {
    case _RT_NULL:
        return "null";
    case _RT_INTEGER:
        return "integer";
    case _RT_FLOAT:
        return "float";
    case _RT_BOOL:
        return "bool";
    case _RT_STRING:
        return "string";
    case _RT_TABLE:
        return "table";
    case _RT_ARRAY:
        return "array";
    case _RT_GENERATOR:
        return "generator";
    case _RT_CLOSURE:
    case _RT_NATIVECLOSURE:
        return "function";
    case _RT_USERDATA:
    case _RT_USERPOINTER:
        return "userdata";
    case _RT_THREAD:
        return "thread";
    case _RT_FUNCPROTO:
        return "function";
    case _RT_CLASS:
        return "class";
    case _RT_INSTANCE:
        return "instance";
    case _RT_WEAKREF:
        return "weakref";
    case _RT_OUTER:
        return "outer";
    }
    return nullptr;
}

const SQChar* sq_typename(const SQObject& o) {
    return sq_typename(o._type);
}

// ---- collectable objects ----------------------------------------------------------------

SQCollectable::SQCollectable(SQSharedState* ss) : _sharedstate(ss) {
    _serial = ss->_serial++;
    _gcnext = ss->_gc_chain;
    if (_gcnext) _gcnext->_gcprev = this;
    ss->_gc_chain = this;
}

SQCollectable::~SQCollectable() {
    if (_gcprev)
        _gcprev->_gcnext = _gcnext;
    else if (_sharedstate && _sharedstate->_gc_chain == this)
        _sharedstate->_gc_chain = _gcnext;
    if (_gcnext) _gcnext->_gcprev = _gcprev;
}

SQDelegable::~SQDelegable() {
    if (_delegate) {
        SQTable* d = _delegate;
        _delegate = nullptr;
        sq_objrelease(OT_TABLE, SQObjectValue{.pTable = d});
    }
}

bool SQDelegable::SetDelegate(SQTable* mt) {
    // refuse a chain of delegates that loops back to this object
    SQTable* temp = mt;
    if (temp == this) return false;
    while (temp) {
        if (temp->_delegate == this) return false;
        temp = temp->_delegate;
    }
    if (mt) mt->_uiRef++;
    SQTable* old = _delegate;
    _delegate = mt;
    if (old) sq_objrelease(OT_TABLE, SQObjectValue{.pTable = old});
    return true;
}

bool SQDelegable::GetMetaMethod(SQVM* v, int mm, SQObjectPtr& res) {
    if (_delegate) return _delegate->Get(_ss(v)->_metamethods[mm], res);
    return false;
}

// ---- strings ----------------------------------------------------------------------------

SQHash sq_hashstring(const SQChar* s, size_t l) {
    SQHash h = (SQHash)l;
    size_t step = (l >> 5) | 1;
    for (; l >= step; l -= step)
        h = h ^ ((h << 5) + (h >> 2) + (unsigned short)(unsigned char)s[l - 1]);
    return h;
}

SQString* SQString::Create(SQSharedState* ss, const SQChar* s, SQInteger len) {
    if (len < 0) len = (SQInteger)strlen(s);
    return ss->_stringtable->Add(s, len);
}

void SQString::Release() {
    _sharedstate->_stringtable->Remove(this);
}

SQStringTable::SQStringTable(SQSharedState* ss) : _sharedstate(ss) {
    _numofslots = 0;
    _slotused = 0;
    _strings = nullptr;
    Resize(256);
}

SQStringTable::~SQStringTable() {
    // strings still referenced from outside the VM at shutdown are freed with it
    for (SQUnsignedInteger i = 0; i < _numofslots; i++) {
        SQString* p = _strings[i];
        while (p) {
            SQString* next = p->_next;
            p->~SQString();
            ::operator delete(p);
            p = next;
        }
    }
    delete[] _strings;
}

void SQStringTable::Resize(SQInteger size) {
    SQString** old = _strings;
    SQUnsignedInteger oldsize = _numofslots;
    _strings = new SQString*[size];
    for (SQInteger i = 0; i < size; i++)
        _strings[i] = nullptr;
    _numofslots = (SQUnsignedInteger)size;
    for (SQUnsignedInteger i = 0; i < oldsize; i++) {
        SQString* p = old[i];
        while (p) {
            SQString* next = p->_next;
            SQHash h = p->_hash & (_numofslots - 1);
            p->_next = _strings[h];
            _strings[h] = p;
            p = next;
        }
    }
    delete[] old;
}

SQString* SQStringTable::Add(const SQChar* news, SQInteger len) {
    SQHash newhash = sq_hashstring(news, (size_t)len);
    SQHash h = newhash & (_numofslots - 1);
    for (SQString* s = _strings[h]; s; s = s->_next) {
        if (s->_len == len && memcmp(news, s->_val, (size_t)len) == 0) return s;
    }
    void* mem = ::operator new(sizeof(SQString) + (size_t)len);
    SQString* t = new (mem) SQString();
    t->_sharedstate = _sharedstate;
    t->_len = len;
    t->_hash = newhash;
    if (len) memcpy(t->_val, news, (size_t)len);
    t->_val[len] = 0;
    t->_next = _strings[h];
    _strings[h] = t;
    _slotused++;
    if (_slotused > _numofslots) Resize((SQInteger)_numofslots * 2);
    return t;
}

void SQStringTable::Remove(SQString* bs) {
    SQHash h = bs->_hash & (_numofslots - 1);
    SQString* prev = nullptr;
    for (SQString* s = _strings[h]; s; prev = s, s = s->_next) {
        if (s == bs) {
            if (prev)
                prev->_next = s->_next;
            else
                _strings[h] = s->_next;
            _slotused--;
            s->~SQString();
            ::operator delete(s);
            return;
        }
    }
}

// ---- tables -----------------------------------------------------------------------------

static const SQInteger kMinTableSize = 4;

SQTable::SQTable(SQSharedState* ss, SQInteger ninitialsize) : SQDelegable(ss) {
    SQInteger pow2size = kMinTableSize;
    while (ninitialsize > pow2size)
        pow2size <<= 1;
    AllocNodes(pow2size);
    _usednodes = 0;
}

SQTable* SQTable::Create(SQSharedState* ss, SQInteger ninitialsize) {
    return new SQTable(ss, ninitialsize);
}

SQTable::~SQTable() {
    SetDelegate(nullptr);
    delete[] _nodes;
}

void SQTable::Release() {
    delete this;
}

void SQTable::AllocNodes(SQInteger nsize) {
    _nodes = new Node[nsize];
    for (SQInteger i = 0; i < nsize; i++) {
        _nodes[i].next = nullptr;
        _nodes[i].linked = false;
    }
    _numofnodes = nsize;
    _firstfree = &_nodes[_numofnodes - 1];
}

void SQTable::Rehash(bool force) {
    SQInteger oldsize = _numofnodes;
    SQInteger nfound = _usednodes;
    Node* nold = _nodes;
    if (nfound >= oldsize - oldsize / 4)
        AllocNodes(oldsize * 2);
    else if (force)
        AllocNodes(oldsize);
    else
        return;
    _usednodes = 0;
    for (SQInteger i = 0; i < oldsize; i++) {
        Node* old = nold + i;
        if (type(old->key) != OT_NULL) NewSlot(old->key, old->val);
    }
    delete[] nold;
}

SQTable* SQTable::Clone() {
    SQTable* nt = Create(_sharedstate, _numofnodes);
    for (SQInteger i = 0; i < _numofnodes; i++) {
        if (type(_nodes[i].key) != OT_NULL) nt->NewSlot(_nodes[i].key, _nodes[i].val);
    }
    nt->SetDelegate(_delegate);
    return nt;
}

bool SQTable::Get(const SQObjectPtr& key, SQObjectPtr& val) const {
    if (type(key) == OT_NULL) return false;
    Node* n = GetNode(key, sq_hashobj(key));
    if (n) {
        val = _realval(n->val);
        return true;
    }
    return false;
}

bool SQTable::GetStr(const SQChar* key, SQInteger len, SQObjectPtr& val) const {
    SQHash h = sq_hashstring(key, (size_t)len);
    Node* n = &_nodes[h & (_numofnodes - 1)];
    do {
        if (type(n->key) == OT_STRING && _string(n->key)->_len == len &&
            memcmp(_stringval(n->key), key, (size_t)len) == 0) {
            val = _realval(n->val);
            return true;
        }
    } while ((n = n->next));
    return false;
}

SQTable::Node* SQTable::FreePos() {
    // a free node is empty and in no chain; removed nodes stay linked until the next rehash
    for (;;) {
        if (type(_firstfree->key) == OT_NULL && !_firstfree->linked) return _firstfree;
        if (_firstfree == _nodes) return nullptr;
        _firstfree--;
    }
}

bool SQTable::NewSlot(const SQObjectPtr& key, const SQObjectPtr& val) {
    if (type(key) == OT_NULL) return false;
    SQHash hash = sq_hashobj(key);
    Node* n = GetNode(key, hash);
    if (n) {
        n->val = val;
        return true;
    }
    Node* mp = &_nodes[hash & (_numofnodes - 1)];
    if (type(mp->key) != OT_NULL) {
        Node* f = FreePos();
        if (!f) {
            Rehash(true);
            return NewSlot(key, val);
        }
        Node* othern = &_nodes[sq_hashobj(mp->key) & (_numofnodes - 1)];
        if (othern != mp) {
            // the occupant is out of its main position: move it to the free node
            while (othern->next != mp)
                othern = othern->next;
            othern->next = f;
            f->key = std::move(mp->key);
            f->val = std::move(mp->val);
            f->next = mp->next;
            f->linked = true;
            mp->next = nullptr;
        } else {
            f->next = mp->next;
            f->linked = true;
            mp->next = f;
            mp = f;
        }
    }
    mp->key = key;
    mp->val = val;
    mp->linked = true;
    _usednodes++;
    return true;
}

bool SQTable::Set(const SQObjectPtr& key, const SQObjectPtr& val) {
    if (type(key) == OT_NULL) return false;
    Node* n = GetNode(key, sq_hashobj(key));
    if (n) {
        n->val = val;
        return true;
    }
    return false;
}

void SQTable::Remove(const SQObjectPtr& key) {
    if (type(key) == OT_NULL) return;
    Node* n = GetNode(key, sq_hashobj(key));
    if (n) {
        n->val.Null();
        n->key.Null();
        _usednodes--;
    }
}

SQInteger SQTable::Next(bool getweakrefs, const SQObjectPtr& refpos, SQObjectPtr& outkey,
                        SQObjectPtr& outval) {
    SQInteger idx = type(refpos) == OT_NULL ? 0 : tointeger(refpos);
    for (; idx < _numofnodes; idx++) {
        Node& n = _nodes[idx];
        if (type(n.key) != OT_NULL) {
            outkey = n.key;
            outval = getweakrefs ? (SQObject)n.val : _realval(n.val);
            return idx + 1;
        }
    }
    return -1;
}

void SQTable::Clear() {
    for (SQInteger i = 0; i < _numofnodes; i++) {
        _nodes[i].key.Null();
        _nodes[i].val.Null();
    }
    // start afresh at the minimum size
    delete[] _nodes;
    AllocNodes(kMinTableSize);
    _usednodes = 0;
}

void SQTable::EnumRefs(void (*f)(SQObject&, void*), void* ud) {
    if (_delegate) {
        SQObject d;
        d._type = OT_TABLE;
        d._unVal.pTable = _delegate;
        f(d, ud);
    }
    for (SQInteger i = 0; i < _numofnodes; i++) {
        f(_nodes[i].key, ud);
        f(_nodes[i].val, ud);
    }
}

void SQTable::Finalize() {
    SetDelegate(nullptr);
    for (SQInteger i = 0; i < _numofnodes; i++) {
        _nodes[i].key.Null();
        _nodes[i].val.Null();
        _nodes[i].next = nullptr;
        _nodes[i].linked = false;
    }
    _firstfree = &_nodes[_numofnodes - 1];
    _usednodes = 0;
}

// ---- arrays -----------------------------------------------------------------------------

SQArray* SQArray::Create(SQSharedState* ss, SQInteger nsize) {
    SQArray* a = new SQArray(ss);
    a->_values.resize((size_t)nsize);
    return a;
}

void SQArray::Release() {
    delete this;
}

void SQArray::EnumRefs(void (*f)(SQObject&, void*), void* ud) {
    for (auto& o : _values)
        f(o, ud);
}

void SQArray::Finalize() {
    _values.clear();
}

SQInteger SQArray::Next(const SQObjectPtr& refpos, SQObjectPtr& outkey, SQObjectPtr& outval) {
    SQInteger idx = type(refpos) == OT_NULL ? 0 : tointeger(refpos);
    if (idx >= 0 && (size_t)idx < _values.size()) {
        outkey = SQObjectPtr(idx);
        outval = _realval(_values[idx]);
        return idx + 1;
    }
    return -1;
}

SQArray* SQArray::Clone() {
    SQArray* a = Create(_sharedstate, 0);
    a->_values = _values;
    return a;
}

// ---- user data --------------------------------------------------------------------------

SQUserData* SQUserData::Create(SQSharedState* ss, SQInteger size) {
    void* mem = ::operator new(HeaderSize() + (size_t)size);
    SQUserData* ud = new (mem) SQUserData(ss);
    ud->_size = size;
    return ud;
}

SQUserData::~SQUserData() {
    SetDelegate(nullptr);
}

void SQUserData::Release() {
    if (_hook) {
        // the hook runs while the object is still whole
        SQRELEASEHOOK hook = _hook;
        _hook = nullptr;
        hook(Data(), _size);
    }
    this->~SQUserData();
    ::operator delete(this);
}

void SQUserData::EnumRefs(void (*f)(SQObject&, void*), void* ud) {
    if (_delegate) {
        SQObject d;
        d._type = OT_TABLE;
        d._unVal.pTable = _delegate;
        f(d, ud);
    }
}

void SQUserData::Finalize() {
    SetDelegate(nullptr);
}

// ---- functions --------------------------------------------------------------------------

SQFunctionProto* SQFunctionProto::Create(SQSharedState* ss) {
    SQFunctionProto* p = new SQFunctionProto(ss);
    p->_serial = ss->_serial++;
    return p;
}

void SQFunctionProto::Release() {
    delete this;
}

SQInteger SQFunctionProto::GetLine(const SQInstruction* curr) const {
    SQInteger op = (SQInteger)(curr - _instructions.data());
    SQInteger line = _lineinfos.empty() ? 0 : _lineinfos[0]._line;
    for (const SQLineInfo& li : _lineinfos) {
        if (li._op > op) break;
        line = li._line;
    }
    return line;
}

const SQChar* SQFunctionProto::GetLocal(SQVM* vm, SQUnsignedInteger stackbase,
                                        SQUnsignedInteger nseq, SQUnsignedInteger nop) {
    SQInteger nvars = (SQInteger)_localvarinfos.size();
    const SQChar* res = nullptr;
    if (nvars >= (SQInteger)nseq) {
        for (SQInteger i = 0; i < nvars; i++) {
            if (_localvarinfos[i]._start_op <= nop && _localvarinfos[i]._end_op >= nop) {
                if (nseq == 0) {
                    vm->Push(vm->_stack[stackbase + _localvarinfos[i]._pos]);
                    res = _stringval(_localvarinfos[i]._name);
                    break;
                }
                nseq--;
            }
        }
    }
    return res;
}

SQOuter* SQOuter::Create(SQSharedState* ss, SQObjectPtr* outer) {
    SQOuter* o = new SQOuter(ss);
    o->_valptr = outer;
    o->_idx = 0;
    return o;
}

void SQOuter::Release() {
    delete this;
}

void SQOuter::EnumRefs(void (*f)(SQObject&, void*), void* ud) {
    f(_value, ud);
}

SQClosure* SQClosure::Create(SQSharedState* ss, SQFunctionProto* func) {
    SQClosure* c = new SQClosure(ss);
    c->_function = SQObjectPtr(func);
    c->_outervalues.resize(func->_outervalues.size());
    c->_defaultparams.resize(func->_defaultparams.size());
    return c;
}

SQClosure::~SQClosure() {
    SetEnv(nullptr);
    if (_base) {
        SQClass* b = _base;
        _base = nullptr;
        sq_objrelease(OT_CLASS, SQObjectValue{.pClass = b});
    }
}

void SQClosure::SetEnv(SQWeakRef* env) {
    if (env) env->_uiRef++;
    SQWeakRef* old = _env;
    _env = env;
    if (old) sq_objrelease(OT_WEAKREF, SQObjectValue{.pWeakRef = old});
}

void SQClosure::Release() {
    delete this;
}

void SQClosure::EnumRefs(void (*f)(SQObject&, void*), void* ud) {
    for (auto& o : _outervalues)
        f(o, ud);
    for (auto& o : _defaultparams)
        f(o, ud);
    if (_base) {
        SQObject b;
        b._type = OT_CLASS;
        b._unVal.pClass = _base;
        f(b, ud);
    }
}

void SQClosure::Finalize() {
    for (auto& o : _outervalues)
        o.Null();
    for (auto& o : _defaultparams)
        o.Null();
    if (_base) {
        SQClass* b = _base;
        _base = nullptr;
        sq_objrelease(OT_CLASS, SQObjectValue{.pClass = b});
    }
}

SQClosure* SQClosure::Clone() {
    SQClosure* c = Create(_sharedstate, Proto());
    c->SetEnv(_env);
    c->_outervalues = _outervalues;
    c->_defaultparams = _defaultparams;
    if (_base) {
        c->_base = _base;
        ((SQRefCounted*)_base)->_uiRef++;
    }
    return c;
}

SQNativeClosure* SQNativeClosure::Create(SQSharedState* ss, SQFUNCTION func, SQInteger nouters) {
    SQNativeClosure* c = new SQNativeClosure(ss);
    c->_function = func;
    c->_outervalues.resize((size_t)nouters);
    return c;
}

SQNativeClosure::~SQNativeClosure() {
    SetEnv(nullptr);
}

void SQNativeClosure::SetEnv(SQWeakRef* env) {
    if (env) env->_uiRef++;
    SQWeakRef* old = _env;
    _env = env;
    if (old) sq_objrelease(OT_WEAKREF, SQObjectValue{.pWeakRef = old});
}

void SQNativeClosure::Release() {
    delete this;
}

void SQNativeClosure::EnumRefs(void (*f)(SQObject&, void*), void* ud) {
    for (auto& o : _outervalues)
        f(o, ud);
}

void SQNativeClosure::Finalize() {
    for (auto& o : _outervalues)
        o.Null();
}

SQNativeClosure* SQNativeClosure::Clone() {
    SQNativeClosure* c = Create(_sharedstate, _function, 0);
    c->_outervalues = _outervalues;
    c->_typecheck = _typecheck;
    c->_nparamscheck = _nparamscheck;
    c->_name = _name;
    c->SetEnv(_env);
    return c;
}
