#include "SQString.h"

#include "SQMem.h"
#include "SQSharedState.h"

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// 3.0's string hash: seeded with the length, it mixes in the characters from the first on, one
// per step; a string longer than 32 bytes steps by more than one, so only its leading part is
// mixed in. Characters are signed bytes widened to 16 bits, as the 32-bit build sees them.
SQHash sq_hashstring(const SQChar* s, size_t l) {
    SQHash h = (SQHash)l;
    size_t step = (l >> 5) | 1;
    for (; l >= step; l -= step)
        h = h ^ ((h << 5) + (h >> 2) + (unsigned short)(signed char)*s++);
    return h;
}

SQString* SQString::Create(SQSharedState* ss, const SQChar* s, SQInteger len) {
    if (len < 0) len = (SQInteger)strlen(s);
    return ss->_stringtable->Add(s, len);
}

void SQString::Release() {
    SQStringTable::Of(this)->Remove(this);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static const size_t kTextOffset = offsetof(SQString, _val);
#pragma GCC diagnostic pop

static size_t StringSize(SQInteger len) {
    return kTextOffset + (size_t)len + 1;
}

// ---- string memory ----------------------------------------------------------------------

static const size_t kSlabSize = size_t(64) << 10;
static const size_t kArenaSize = size_t(2) << 20; // slabs come 32 at a time, in one huge page
static const SQUnsignedInteger kSlabsPerArena = kArenaSize / kSlabSize;
static const size_t kMaxSlabString = 256;

struct SQStringTable::Slab {
    SQStringTable* table;
    Slab* prev; // neighbours in the list of its class's slabs with room, or of the spare slabs
    Slab* next;
    void* freelist; // freed strings, each holding the next
    char* bump;     // start of the never used part
    char* end;
    size_t objsize;
    SQUnsignedInteger live;
    SQUnsignedInteger arenaspare; // in an arena's first slab: how many of its slabs are spare
    bool listed;                  // in its class's list
};

const size_t SQStringTable::kSlabHeader = (sizeof(SQStringTable::Slab) + 15) & ~size_t(15);

struct LargeHeader {
    SQStringTable* table;
    void* unused; // keeps the string 16-byte aligned
};

SQStringTable::Slab* SQStringTable::SlabOf(const SQString* s) {
    return reinterpret_cast<Slab*>((uintptr_t)s & ~(uintptr_t)(kSlabSize - 1));
}

SQStringTable::Slab* SQStringTable::ArenaOf(Slab* slab) {
    return reinterpret_cast<Slab*>((uintptr_t)slab & ~(uintptr_t)(kArenaSize - 1));
}

SQStringTable* SQStringTable::Of(const SQString* s) {
    if (StringSize(s->_len) > kMaxSlabString)
        return reinterpret_cast<const LargeHeader*>(s)[-1].table;
    return SlabOf(s)->table;
}

void SQStringTable::Unlink(Slab*& head, Slab* slab) {
    if (slab->prev)
        slab->prev->next = slab->next;
    else
        head = slab->next;
    if (slab->next) slab->next->prev = slab->prev;
    slab->prev = slab->next = nullptr;
}

void SQStringTable::PushFront(Slab*& head, Slab* slab) {
    slab->prev = nullptr;
    slab->next = head;
    if (head) head->prev = slab;
    head = slab;
}

// The arena is 2 MiB aligned (sq_bigalloc aligns blocks of that size), so every slab in it is
// aligned to its own size.
void SQStringTable::NewArena() {
    char* arena = static_cast<char*>(sq_bigalloc(kArenaSize));
    for (SQUnsignedInteger i = 0; i < kSlabsPerArena; i++) {
        Slab* slab = reinterpret_cast<Slab*>(arena + i * kSlabSize);
        slab->table = this;
        slab->arenaspare = kSlabsPerArena;
        PushFront(_spare, slab);
        POISON((char*)slab + kSlabHeader, kSlabSize - kSlabHeader);
    }
    _nspare += kSlabsPerArena;
}

void SQStringTable::ReleaseArena(Slab* arena) {
    for (SQUnsignedInteger i = 0; i < kSlabsPerArena; i++)
        Unlink(_spare, reinterpret_cast<Slab*>((char*)arena + i * kSlabSize));
    _nspare -= kSlabsPerArena;
    UNPOISON(arena, kArenaSize);
    sq_bigfree(arena, kArenaSize);
}

SQStringTable::Slab* SQStringTable::NewSlab(size_t objsize) {
    if (!_spare) NewArena();
    Slab* slab = _spare;
    Unlink(_spare, slab);
    _nspare--;
    ArenaOf(slab)->arenaspare--;
    slab->freelist = nullptr;
    slab->bump = (char*)slab + kSlabHeader;
    slab->end = (char*)slab + kSlabSize;
    slab->objsize = objsize;
    slab->live = 0;
    slab->listed = false;
    return slab;
}

// A slab whose last string went becomes spare; an arena whose slabs are all spare is given back
// while an arena's worth of spare slabs remains.
void SQStringTable::DropSlab(Slab* slab) {
    if (slab->listed) Unlink(_partial[slab->objsize >> 4], slab);
    slab->listed = false;
    POISON((char*)slab + kSlabHeader, kSlabSize - kSlabHeader);
    PushFront(_spare, slab);
    _nspare++;
    Slab* arena = ArenaOf(slab);
    if (++arena->arenaspare == kSlabsPerArena && _nspare >= 2 * kSlabsPerArena) ReleaseArena(arena);
}

void* SQStringTable::AllocString(size_t size) {
    if (size > kMaxSlabString) {
        char* block = static_cast<char*>(::operator new(sizeof(LargeHeader) + size));
        reinterpret_cast<LargeHeader*>(block)->table = this;
        return block + sizeof(LargeHeader);
    }
    size_t cls = (size + 15) >> 4;
    Slab* slab = _partial[cls];
    if (!slab) {
        slab = NewSlab(cls << 4);
        slab->listed = true;
        PushFront(_partial[cls], slab);
    }
    void* p;
    if (slab->freelist) {
        p = slab->freelist;
        UNPOISON(p, slab->objsize);
        slab->freelist = *static_cast<void**>(p);
    } else {
        p = slab->bump;
        UNPOISON(p, slab->objsize);
        slab->bump += slab->objsize;
    }
    slab->live++;
    if (!slab->freelist && (size_t)(slab->end - slab->bump) < slab->objsize) {
        // full: out of the list until a string of it goes
        Unlink(_partial[cls], slab);
        slab->listed = false;
    }
    return p;
}

void SQStringTable::FreeString(SQString* s) {
    size_t size = StringSize(s->_len);
    s->~SQString();
    if (size > kMaxSlabString) {
        ::operator delete(reinterpret_cast<char*>(s) - sizeof(LargeHeader));
        return;
    }
    Slab* slab = SlabOf(s);
    void* p = s;
    *static_cast<void**>(p) = slab->freelist;
    slab->freelist = p;
    POISON(p, slab->objsize);
    if (!slab->listed) {
        PushFront(_partial[slab->objsize >> 4], slab);
        slab->listed = true;
    }
    if (--slab->live == 0) DropSlab(slab);
}

// ---- the table of interned strings --------------------------------------------------------

static const SQUnsignedInteger kMinStringSlots = 256;

SQStringTable::SQStringTable() {
    _numofslots = 0;
    _slotused = 0;
    _tags = nullptr;
    _strs = nullptr;
    Resize(kMinStringSlots);
}

SQStringTable::~SQStringTable() {
    // strings still referenced from outside the VM at shutdown are freed with it
    for (SQUnsignedInteger i = 0; i < _numofslots; i++)
        if (_tags[i]) FreeString(_strs[i]);
    sq_bigfree(_tags, sizeof(SQHash) * _numofslots);
    sq_bigfree(_strs, sizeof(SQString*) * _numofslots);
    while (_spare)
        ReleaseArena(ArenaOf(_spare));
}

void SQStringTable::Resize(SQUnsignedInteger size) {
    SQHash* oldtags = _tags;
    SQString** oldstrs = _strs;
    SQUnsignedInteger oldsize = _numofslots;
    SQHash* tags = static_cast<SQHash*>(sq_bigalloc(sizeof(SQHash) * size));
    try {
        _strs = static_cast<SQString**>(sq_bigalloc(sizeof(SQString*) * size));
    } catch (const std::bad_alloc&) {
        sq_bigfree(tags, sizeof(SQHash) * size);
        throw;
    }
    _tags = tags;
    memset(_tags, 0, sizeof(SQHash) * size);
    _numofslots = size;
    _shift = 64;
    for (SQUnsignedInteger n = size; n > 1; n >>= 1)
        _shift--;
    SQUnsignedInteger mask = size - 1;
    for (SQUnsignedInteger i = 0; i < oldsize; i++) {
        if (!oldtags[i]) continue;
        SQUnsignedInteger j = Home(oldtags[i]);
        while (_tags[j])
            j = (j + 1) & mask;
        _tags[j] = oldtags[i];
        _strs[j] = oldstrs[i];
    }
    sq_bigfree(oldtags, sizeof(SQHash) * oldsize);
    sq_bigfree(oldstrs, sizeof(SQString*) * oldsize);
}

SQString* SQStringTable::Add(const SQChar* news, SQInteger len) {
    SQHash newhash = sq_hashstring(news, (size_t)len);
    SQHash tag = Tag(newhash);
    SQUnsignedInteger mask = _numofslots - 1;
    SQUnsignedInteger i = Home(tag);
    for (; _tags[i]; i = (i + 1) & mask) {
        if (_tags[i] != tag) continue;
        SQString* s = _strs[i];
        if (s->_len == len && memcmp(news, s->_val, (size_t)len) == 0) return s;
    }
    sq_checkblock((uint64_t)StringSize(len), 1);
    // at most half full keeps the probe runs short; growing first leaves the table as it was if
    // memory runs out
    if ((_slotused + 1) * 2 > _numofslots) {
        Resize(_numofslots * 2);
        mask = _numofslots - 1;
        for (i = Home(tag); _tags[i]; i = (i + 1) & mask) {
        }
    }
    SQString* t = new (AllocString(StringSize(len))) SQString;
    t->_len = len;
    t->_hash = newhash;
    if (len) memcpy(t->_val, news, (size_t)len);
    t->_val[len] = 0;
    _tags[i] = tag;
    _strs[i] = t;
    _slotused++;
    return t;
}

void SQStringTable::Remove(SQString* bs) {
    SQUnsignedInteger mask = _numofslots - 1;
    SQUnsignedInteger i = Home(Tag(bs->_hash));
    while (!(_tags[i] && _strs[i] == bs)) {
        if (!_tags[i]) return; // not interned here
        i = (i + 1) & mask;
    }
    // close the gap: a later slot of the run moves back unless its home lies in (i, j]
    for (SQUnsignedInteger j = (i + 1) & mask; _tags[j]; j = (j + 1) & mask) {
        SQUnsignedInteger home = Home(_tags[j]);
        bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays) continue;
        _tags[i] = _tags[j];
        _strs[i] = _strs[j];
        i = j;
    }
    _tags[i] = 0;
    _slotused--;
    FreeString(bs);
}
