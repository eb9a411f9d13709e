// Interned immutable byte strings: equal contents are one object, so string equality is identity.
#pragma once

#include "SQObject.h"

struct SQString : public SQRefCounted {
    SQSharedState* _sharedstate;
    SQString* _next; // bucket chain of the string table
    SQInteger _len;
    SQHash _hash;
    SQChar _val[1];

    static SQString* Create(SQSharedState* ss, const SQChar* s, SQInteger len = -1);
    void Release() override;

private:
    SQString() = default;
    friend struct SQStringTable;
};

SQHash sq_hashstring(const SQChar* s, size_t len);

struct SQStringTable {
    explicit SQStringTable(SQSharedState* ss);
    ~SQStringTable();
    SQString* Add(const SQChar* s, SQInteger len);
    void Remove(SQString* s);

private:
    void Resize(SQInteger size);
    SQSharedState* _sharedstate;
    SQString** _strings;
    SQUnsignedInteger _numofslots;
    SQUnsignedInteger _slotused;
};
