#include "SQString.h"

#include "SQSharedState.h"

#include <new>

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
