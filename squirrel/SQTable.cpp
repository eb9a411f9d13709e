#include "SQTable.h"

#include "SQMem.h"
#include "SQSharedState.h"

#include <cassert>
#include <new>

static const SQInteger kMinTableSize = 4;
// A node is 20 bytes in the 32-bit build.
static const uint64_t kNode32 = 20;

static inline void AddRefValue(SQObjectType t, SQObjectValue v) {
    if (ISREFCOUNTED(t)) v.pRefCounted->_uiRef++;
}

static inline SQObject MakeObject(SQObjectType t, SQObjectValue v) {
    SQObject o;
    o._type = t;
    o._unVal = v;
    return o;
}

SQTable::SQTable(SQSharedState* ss, SQInteger ninitialsize) : SQDelegable(ss) {
    SQInteger pow2size = kMinTableSize;
    while (ninitialsize > pow2size && pow2size < (SQInteger(1) << 30))
        pow2size <<= 1;
    sq_checkblock((uint64_t)pow2size, kNode32);
    AllocNodes(pow2size);
    _usednodes = 0;
}

SQTable* SQTable::Create(SQSharedState* ss, SQInteger ninitialsize) {
    return new SQTable(ss, ninitialsize);
}

SQTable::~SQTable() {
    SetDelegate(nullptr);
    Node* nodes = _nodes;
    SQInteger n = _numofnodes;
    _nodes = nullptr;
    _numofnodes = 0;
    _usednodes = 0;
    ReleaseNodes(nodes, n);
}

void SQTable::Destroy() {
    delete this;
}

SQTable::Node* SQTable::NewNodes(SQInteger nsize) {
    Node* nodes = static_cast<Node*>(sq_bigalloc(sizeof(Node) * (size_t)nsize));
    for (SQInteger i = 0; i < nsize; i++) {
        Node& n = nodes[i];
        n.key.raw = nullptr;
        n.val.raw = nullptr;
        n.keytype = OT_NULL;
        n.valtype = OT_NULL;
        n.hash = 0;
        n.next = 0;
    }
    return nodes;
}

void SQTable::FreeNodes(Node* nodes, SQInteger nsize) {
    sq_bigfree(nodes, sizeof(Node) * (size_t)nsize);
}

void SQTable::AllocNodes(SQInteger nsize) {
    _nodes = NewNodes(nsize);
    _numofnodes = nsize;
    _firstfree = nsize - 1;
}

// Drops the references held by a node array that no longer belongs to the table, then frees it.
// The table is consistent before any release hook or destructor can run.
void SQTable::ReleaseNodes(Node* nodes, SQInteger n) {
    for (SQInteger i = 0; i < n; i++) {
        sq_objrelease(nodes[i].valtype, nodes[i].val);
        sq_objrelease(nodes[i].keytype, nodes[i].key);
    }
    FreeNodes(nodes, n);
}

// Moves _firstfree down to a node that is empty and ends no chain; false when there is none.
bool SQTable::AdvanceFirstFree() {
    for (;;) {
        const Node& f = _nodes[_firstfree];
        if (f.keytype == OT_NULL && f.next == 0) return true;
        if (_firstfree == 0) return false;
        _firstfree--;
    }
}

// The node a new key with this hash goes to: its main position when that is empty; otherwise the
// node at _firstfree, unless the occupant of the main position is out of its own main position
// and above the free node, in which case the occupant moves there and the main position is used.
// The node returned is empty; a chain passing through it is kept.
SQTable::Node* SQTable::Slot(SQHash hash) {
    SQHash mask = (SQHash)(_numofnodes - 1);
    Node* mp = &_nodes[hash & mask];
    if (mp->keytype == OT_NULL) return mp;
    Node* n = &_nodes[_firstfree];
    Node* othern = &_nodes[mp->hash & mask];
    if (mp > n && othern != mp) {
        SQUnsignedInteger mpidx = (SQUnsignedInteger)(mp - _nodes) + 1;
        while (othern->next != mpidx) {
            assert(othern->next != 0);
            othern = &_nodes[othern->next - 1];
        }
        othern->next = (SQUnsignedInteger)_firstfree + 1;
        *n = *mp;
        mp->keytype = OT_NULL;
        mp->valtype = OT_NULL;
        mp->key.raw = nullptr;
        mp->val.raw = nullptr;
        mp->next = 0;
        return mp;
    }
    n->next = mp->next;
    mp->next = (SQUnsignedInteger)_firstfree + 1;
    return n;
}

SQTable::Node* SQTable::Place(const SQTableKey& k) {
    const Node& ff = _nodes[_firstfree];
    if ((ff.keytype != OT_NULL || ff.next) &&
        _nodes[k.hash & (SQHash)(_numofnodes - 1)].keytype != OT_NULL) {
        // no free node: only after a rebuild failed for want of memory
        Rehash(true);
    }
    Node* mp = Slot(k.hash);
    mp->keytype = k.type;
    mp->key = k.val;
    mp->hash = k.hash;
    AddRefValue(k.type, k.val);
    if (AdvanceFirstFree()) {
        _usednodes++;
        return mp;
    }
    // no free node left: the array is rebuilt with the new key (still without a value) in it
    try {
        Rehash(true);
    } catch (const std::bad_alloc&) {
        // the key leaves its node as a removal would; the table stays whole
        mp->keytype = OT_NULL;
        mp->key.raw = nullptr;
        sq_objrelease(k.type, k.val);
        throw;
    }
    Node* placed = Find(k);
    assert(placed);
    return placed;
}

void SQTable::Rehash(bool force) {
    SQInteger oldsize = _numofnodes;
    SQInteger nelems = _usednodes;
    SQInteger newsize;
    if (nelems >= oldsize - oldsize / 4) {
        sq_checkblock((uint64_t)oldsize * 2, kNode32);
        newsize = oldsize * 2;
    } else if (nelems <= oldsize / 4 && oldsize > kMinTableSize)
        newsize = oldsize / 2;
    else if (force)
        newsize = oldsize;
    else
        return;
    Node* nold = _nodes;
    AllocNodes(newsize);
    _usednodes = 0;
    // the old nodes go in by their index; references move with them untouched
    for (SQInteger i = 0; i < oldsize; i++) {
        const Node& old = nold[i];
        if (old.keytype == OT_NULL) continue;
        Node* mp = Slot(old.hash);
        mp->keytype = old.keytype;
        mp->key = old.key;
        mp->hash = old.hash;
        mp->valtype = old.valtype;
        mp->val = old.val;
        _usednodes++;
        // fewer keys than nodes: a free node always remains
        bool free = AdvanceFirstFree();
        assert(free);
        (void)free;
    }
    FreeNodes(nold, oldsize);
}

SQTable* SQTable::Clone() {
    SQBuildGuard<SQTable> guard(Create(_sharedstate, _numofnodes));
    SQTable* nt = guard.p;
    // the keys go in by node index into an array of the same size, which need not give the same
    // layout; weak references are copied as such
    for (SQInteger i = 0; i < _numofnodes; i++) {
        const Node& src = _nodes[i];
        if (src.keytype == OT_NULL) continue;
        SQTableKey k;
        k.type = src.keytype;
        k.val = src.key;
        k.hash = src.hash;
        Node* n = nt->Place(k);
        AddRefValue(src.valtype, src.val);
        n->valtype = src.valtype;
        n->val = src.val;
    }
    nt->SetDelegate(_delegate);
    return guard.Done();
}

// Stores a value in a node, then lets go of the one it replaces.
static inline void StoreValue(SQObjectType& slottype, SQObjectValue& slot, const SQObject& val) {
    SQObjectType oldtype = slottype;
    SQObjectValue old = slot;
    AddRefValue(val._type, val._unVal);
    slottype = val._type;
    slot = val._unVal;
    sq_objrelease(oldtype, old);
}

bool SQTable::NewSlot(const SQObject& key, const SQObject& val) {
    if (type(key) == OT_NULL) return false;
    SQTableKey k = sq_tablekey(key);
    Node* n = Find(k);
    if (!n) n = Place(k);
    StoreValue(n->valtype, n->val, val);
    return true;
}

bool SQTable::Set(const SQObject& key, const SQObject& val) {
    if (type(key) == OT_NULL) return false;
    Node* n = Find(sq_tablekey(key));
    if (!n) return false;
    StoreValue(n->valtype, n->val, val);
    return true;
}

void SQTable::Remove(const SQObject& key) {
    if (type(key) == OT_NULL) return;
    Node* n = Find(sq_tablekey(key));
    if (!n) return;
    // the node stays in its chain; it is reused only by a key whose main position it is, or
    // when the array is rebuilt
    SQObjectType keytype = n->keytype, valtype = n->valtype;
    SQObjectValue oldkey = n->key, oldval = n->val;
    n->keytype = OT_NULL;
    n->valtype = OT_NULL;
    n->key.raw = nullptr;
    n->val.raw = nullptr;
    _usednodes--;
    try {
        Rehash(false);
    } catch (const std::bad_alloc&) {
        // the key is gone; the array merely keeps its size
    }
    // last, as a release hook may do anything, even to this table
    sq_objrelease(valtype, oldval);
    sq_objrelease(keytype, oldkey);
}

SQInteger SQTable::Next(bool getweakrefs, const SQObject& refpos, SQObjectPtr& outkey,
                        SQObjectPtr& outval) {
    // the position is an unsigned node index; anything else starts from the beginning
    SQUnsignedInteger idx = 0;
    if (type(refpos) == OT_INTEGER)
        idx = (SQUnsignedInteger)_integer(refpos);
    else if (type(refpos) == OT_FLOAT)
        idx = (SQUnsignedInteger)sq_float_to_int(_float(refpos));
    for (; idx < (SQUnsignedInteger)_numofnodes; idx++) {
        const Node& n = _nodes[idx];
        if (n.keytype == OT_NULL) continue;
        // both are held before either output lets go of what it had
        SQObjectPtr k(MakeObject(n.keytype, n.key));
        SQObjectPtr v(!getweakrefs && n.valtype == OT_WEAKREF ? n.val.pWeakRef->_obj
                                                              : MakeObject(n.valtype, n.val));
        outkey = std::move(k);
        outval = std::move(v);
        return (SQInteger)idx + 1;
    }
    return -1;
}

void SQTable::Clear() {
    // an empty table is rebuilt as 3.0 rebuilds it: at half its size, down to the minimum
    Node* old = _nodes;
    SQInteger oldsize = _numofnodes;
    AllocNodes(oldsize > kMinTableSize ? oldsize / 2 : oldsize);
    _usednodes = 0;
    ReleaseNodes(old, oldsize);
}

void SQTable::EnumRefs(void (*f)(SQObject&, void*), void* ud) {
    if (_delegate) {
        SQObject d = MakeObject(OT_TABLE, SQObjectValue{.pTable = _delegate});
        f(d, ud);
    }
    for (SQInteger i = 0; i < _numofnodes; i++) {
        Node& n = _nodes[i];
        if (n.keytype == OT_NULL) continue;
        SQObject k = MakeObject(n.keytype, n.key);
        SQObject v = MakeObject(n.valtype, n.val);
        f(k, ud);
        f(v, ud);
    }
}

void SQTable::Finalize() {
    SetDelegate(nullptr);
    Node* old = _nodes;
    SQInteger oldsize = _numofnodes;
    try {
        AllocNodes(kMinTableSize);
    } catch (const std::bad_alloc&) {
        // no memory for a fresh array: empty this one in place
        for (SQInteger i = 0; i < oldsize; i++) {
            Node& n = old[i];
            SQObjectType keytype = n.keytype, valtype = n.valtype;
            SQObjectValue k = n.key, v = n.val;
            n = Node{{nullptr}, {nullptr}, OT_NULL, OT_NULL, 0, 0};
            sq_objrelease(valtype, v);
            sq_objrelease(keytype, k);
        }
        _firstfree = oldsize - 1;
        _usednodes = 0;
        return;
    }
    _usednodes = 0;
    ReleaseNodes(old, oldsize);
}
