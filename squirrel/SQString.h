// Interned immutable byte strings: equal contents are one object, so string equality is identity.
#pragma once

#include "SQObject.h"

struct SQStringTable;

// The text follows the fields directly. The table a string belongs to is found from its address
// (see SQStringTable::Of), so the object carries no pointer back to it.
struct SQString : public SQRefCounted {
    SQInteger _len;
    SQHash _hash;
    SQChar _val[1]; // _len bytes and a terminating zero

    static SQString* Create(SQSharedState* ss, const SQChar* s, SQInteger len = -1);
    void Release() override;

private:
    SQString() = default;
    friend struct SQStringTable;
};

SQHash sq_hashstring(const SQChar* s, size_t len);

// The interned strings of a shared state, and their memory.
// Lookup: open addressing with linear probing over two parallel arrays, the strings and a tag of
// each one's hash (never 0, which marks a free slot). A probe reads only tags, four bytes a slot,
// and looks at no string whose tag differs. Similar strings have near hashes, so the tag is
// scattered before it picks the first slot.
// Memory: short strings live in slabs of one size class each, aligned to their size so a string
// finds its slab (and through it its table) from its address. Slabs come in arenas of 32; an
// arena goes back when all its slabs are empty and another spare arena's worth remains. Longer
// strings get a block of their own with the table in front.
struct SQStringTable {
    SQStringTable();
    ~SQStringTable();
    SQStringTable(const SQStringTable&) = delete;
    SQStringTable& operator=(const SQStringTable&) = delete;
    SQString* Add(const SQChar* s, SQInteger len);
    // Forgets an unreferenced string and frees it.
    void Remove(SQString* s);
    static SQStringTable* Of(const SQString* s);

private:
    struct Slab;
    static const size_t kSlabHeader;
    static Slab* SlabOf(const SQString* s);
    static Slab* ArenaOf(Slab* slab);
    static const int kClasses = 17; // slab size classes in steps of 16 bytes, up to 256

    void Resize(SQUnsignedInteger size);
    static SQHash Tag(SQHash hash) { return hash | 1; }
    SQUnsignedInteger Home(SQHash tag) const {
        return (SQUnsignedInteger)(((uint64_t)tag * 0x9E3779B97F4A7C15ull) >> _shift);
    }
    void* AllocString(size_t size);
    void FreeString(SQString* s);
    static void Unlink(Slab*& head, Slab* slab);
    static void PushFront(Slab*& head, Slab* slab);
    void NewArena();
    void ReleaseArena(Slab* arena);
    Slab* NewSlab(size_t objsize);
    void DropSlab(Slab* slab);

    SQHash* _tags;
    SQString** _strs;
    SQUnsignedInteger _numofslots;
    SQUnsignedInteger _slotused;
    unsigned _shift = 64;          // 64 - log2(_numofslots)
    Slab* _partial[kClasses] = {}; // per class, the slabs with room
    Slab* _spare = nullptr;        // slabs without strings
    SQUnsignedInteger _nspare = 0;
};
