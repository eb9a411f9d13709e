// Hash table with chained nodes inside one node array. The hashes, the node array sizes, the
// growth and shrink points and where a colliding key lands are those of Squirrel 3.0, so walking
// the node array by index (Next) gives 3.0's iteration order for every key whose hash does not
// depend on an address. Keys that are objects hash by their creation serial instead of their
// address, so no order ever depends on where memory happened to be.
#pragma once

#include "SQObject.h"
#include "SQString.h"

// A key as a table sees it: its hash, and its value with the bytes that a 32-bit build does not
// have cleared, so that equal numbers compare equal however the value was written.
struct SQTableKey {
    SQObjectType type;
    SQHash hash;
    SQObjectValue val;
};

inline SQTableKey sq_tablekey(const SQObject& key) {
    SQTableKey k;
    k.type = type(key);
    if (type(key) == OT_STRING) [[likely]] {
        k.val = key._unVal;
        k.hash = _string(key)->_hash;
        return k;
    }
    switch (type(key)) {
    case OT_INTEGER:
    case OT_BOOL:
        k.val.raw = nullptr;
        k.val.nInteger = _integer(key);
        k.hash = (SQHash)_integer(key);
        break;
    case OT_FLOAT:
        // the float truncated to an integer, as 3.0 hashes it
        k.val.raw = nullptr;
        k.val.fFloat = _float(key);
        k.hash = (SQHash)sq_float_to_int(_float(key));
        break;
    case OT_USERPOINTER:
        k.val = key._unVal;
        k.hash = (SQHash)(uintptr_t)_userpointer(key);
        break;
    default:
        k.val = key._unVal;
        k.hash = (SQHash)_refcounted(key)->_serial;
        break;
    }
    return k;
}

inline SQHash sq_hashobj(const SQObject& key) {
    return sq_tablekey(key).hash;
}

struct SQTable : public SQDelegable {
    static SQTable* Create(SQSharedState* ss, SQInteger ninitialsize);
    ~SQTable() override;
    void Destroy() override;
    void EnumRefs(void (*f)(SQObject&, void*), void* ud) override;
    void Finalize() override;
    SQObjectType GetType() override { return OT_TABLE; }

    SQTable* Clone();
    bool Get(const SQObject& key, SQObjectPtr& val) const {
        if (type(key) == OT_NULL) return false;
        const Node* n = Find(sq_tablekey(key));
        if (!n) return false;
        if (n->valtype == OT_WEAKREF) {
            val = n->val.pWeakRef->_obj;
        } else {
            SQObject o;
            o._type = n->valtype;
            o._unVal = n->val;
            val = o;
        }
        return true;
    }
    void Remove(const SQObject& key);
    // Replaces the value of an existing key; false when the key is absent.
    bool Set(const SQObject& key, const SQObject& val);
    // Inserts or replaces; returns false only for a key that may not be used (null).
    bool NewSlot(const SQObject& key, const SQObject& val);
    // Iteration: returns the next used node index after refpos, or -1 at the end.
    SQInteger Next(bool getweakrefs, const SQObject& refpos, SQObjectPtr& outkey,
                   SQObjectPtr& outval);
    SQInteger CountUsed() const { return _usednodes; }
    void Clear();

private:
    // 32 bytes: the value halves are split from their types so a node holds its key's hash too,
    // and two nodes share a cache line.
    struct Node {
        SQObjectValue key;
        SQObjectValue val;
        SQObjectType keytype; // OT_NULL for a free node
        SQObjectType valtype;
        SQHash hash;
        SQUnsignedInteger next; // index + 1 of the next node of the chain, 0 at its end
    };

    explicit SQTable(SQSharedState* ss, SQInteger ninitialsize);
    static Node* NewNodes(SQInteger nsize);
    static void FreeNodes(Node* nodes, SQInteger nsize);
    void AllocNodes(SQInteger nsize);
    Node* Find(const SQTableKey& k) const {
        Node* n = &_nodes[k.hash & (SQHash)(_numofnodes - 1)];
        for (;;) {
            if (n->key.raw == k.val.raw && n->keytype == k.type) return n;
            if (!n->next) return nullptr;
            n = &_nodes[n->next - 1];
        }
    }
    Node* Slot(SQHash hash);
    // Adds a key that is not in the table and returns its node, whose value is still null.
    Node* Place(const SQTableKey& k);
    bool AdvanceFirstFree();
    void Rehash(bool force);
    void ReleaseNodes(Node* nodes, SQInteger n);

    Node* _nodes;
    SQInteger _firstfree; // index of the node the next colliding key takes
    SQInteger _numofnodes;
    SQInteger _usednodes;
};
