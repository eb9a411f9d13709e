#include "SQTable.h"

#include "SQSharedState.h"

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
