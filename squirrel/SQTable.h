// Hash table with chained nodes inside one node array (as in Lua). Iteration walks the node array,
// so its order depends only on the keys' hashes and the order of insertion, never on addresses.
#pragma once

#include "SQObject.h"
#include "SQString.h"

inline SQHash sq_hashobj(const SQObject& key) {
    switch (type(key)) {
    case OT_STRING:
        return _string(key)->_hash;
    case OT_FLOAT: {
        SQHash h;
        std::memcpy(&h, &key._unVal.fFloat, sizeof(h));
        return h;
    }
    case OT_INTEGER:
    case OT_BOOL:
        return (SQHash)_integer(key);
    case OT_USERPOINTER:
        return (SQHash)(uintptr_t)_userpointer(key);
    default:
        return _refcounted(key)->_serial;
    }
}

struct SQTable : public SQDelegable {
    struct Node {
        SQObjectPtr val;
        SQObjectPtr key;
        Node* next;
        bool linked; // part of a chain (possibly emptied by a removal)
    };

    static SQTable* Create(SQSharedState* ss, SQInteger ninitialsize);
    ~SQTable() override;
    void Release() override;
    void EnumRefs(void (*f)(SQObject&, void*), void* ud) override;
    void Finalize() override;
    SQObjectType GetType() override { return OT_TABLE; }

    SQTable* Clone();
    bool Get(const SQObjectPtr& key, SQObjectPtr& val) const;
    // Looks up a string key by its bytes without creating a string.
    bool GetStr(const SQChar* key, SQInteger len, SQObjectPtr& val) const;
    void Remove(const SQObjectPtr& key);
    bool Set(const SQObjectPtr& key, const SQObjectPtr& val);
    // Inserts or replaces; returns false only for a key that may not be used (null).
    bool NewSlot(const SQObjectPtr& key, const SQObjectPtr& val);
    // Iteration: returns the next used node index after refpos, or -1 at the end.
    SQInteger Next(bool getweakrefs, const SQObjectPtr& refpos, SQObjectPtr& outkey,
                   SQObjectPtr& outval);
    SQInteger CountUsed() const { return _usednodes; }
    void Clear();

    Node* GetNode(const SQObject& key, SQHash hash) const {
        Node* n = &_nodes[hash & (_numofnodes - 1)];
        do {
            if (_rawval(n->key) == _rawval(key) && type(n->key) == type(key)) return n;
        } while ((n = n->next));
        return nullptr;
    }

private:
    explicit SQTable(SQSharedState* ss, SQInteger ninitialsize);
    void AllocNodes(SQInteger nsize);
    Node* FreePos();
    void Rehash(bool force);
    Node* _firstfree;
    Node* _nodes;
    SQInteger _numofnodes;
    SQInteger _usednodes;
};
