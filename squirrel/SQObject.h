// Values and the reference-counted object base shared by every part of the VM.
#pragma once

#include "squirrel.h"
#include "SQMem.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

struct SQSharedState;
struct SQVM;
struct SQCollectable;

#define type(o) ((o)._type)
#define _integer(o) ((o)._unVal.nInteger)
#define _float(o) ((o)._unVal.fFloat)
#define _string(o) ((o)._unVal.pString)
#define _table(o) ((o)._unVal.pTable)
#define _array(o) ((o)._unVal.pArray)
#define _closure(o) ((o)._unVal.pClosure)
#define _nativeclosure(o) ((o)._unVal.pNativeClosure)
#define _generator(o) ((o)._unVal.pGenerator)
#define _userdata(o) ((o)._unVal.pUserData)
#define _userpointer(o) ((o)._unVal.pUserPointer)
#define _funcproto(o) ((o)._unVal.pFunctionProto)
#define _refcounted(o) ((o)._unVal.pRefCounted)
#define _delegable(o) ((o)._unVal.pDelegable)
#define _thread(o) ((o)._unVal.pThread)
#define _class(o) ((o)._unVal.pClass)
#define _instance(o) ((o)._unVal.pInstance)
#define _weakref(o) ((o)._unVal.pWeakRef)
#define _outer(o) ((o)._unVal.pOuter)
#define _stringval(o) ((o)._unVal.pString->_val)
#define _rawval(o) ((o)._unVal.raw)

#define tofloat(o) ((type(o) == OT_INTEGER) ? (SQFloat)_integer(o) : _float(o))
#define tointeger(o) ((type(o) == OT_FLOAT) ? sq_float_to_int(_float(o)) : _integer(o))

// Float to integer as a 32-bit build would give it, but defined for every input.
inline SQInteger sq_float_to_int(SQFloat f) {
    if (!(f == f)) return 0;
    if (f >= 2147483648.0f) return (SQInteger)0x80000000u;
    if (f < -2147483648.0f) return (SQInteger)0x80000000u;
    return (SQInteger)f;
}

struct SQWeakRef;

// Every heap value. The count is exact: whoever keeps a value holds one reference, and the
// object is destroyed the moment the last one goes.
struct SQRefCounted {
    SQUnsignedInteger _uiRef = 0;
    SQUnsignedInteger _serial = 0; // creation order; hashes reference keys without addresses
    SQWeakRef* _weakref = nullptr;
    SQRefCounted() = default;
    SQRefCounted(const SQRefCounted&) = delete;
    SQRefCounted& operator=(const SQRefCounted&) = delete;
    virtual ~SQRefCounted();
    // Called when the count reaches zero; destroys the object.
    virtual void Release() = 0;
    SQWeakRef* GetWeakRef(SQSharedState* ss, SQObjectType t);
};

inline void sq_objaddref(const SQObject& o) {
    if (ISREFCOUNTED(o._type)) o._unVal.pRefCounted->_uiRef++;
}
inline void sq_objrelease(SQObjectType t, SQObjectValue v) {
    if (ISREFCOUNTED(t) && --v.pRefCounted->_uiRef == 0) v.pRefCounted->Release();
}

// A number's value bits with the rest of the word cleared, built in a register so that the value
// is written with one full-width store: a later full-width read of the value (a copy) is then
// served by that store instead of waiting for two overlapping ones to reach memory.
inline SQObjectValue sq_intvalue(SQInteger n) {
    SQObjectValue v;
    v.raw = nullptr;
    v.nInteger = n;
    return v;
}
inline SQObjectValue sq_floatvalue(SQFloat f) {
    SQObjectValue v;
    v.raw = nullptr;
    v.fFloat = f;
    return v;
}

// An owning value: copying it adds a reference, dropping it releases one.
struct SQObjectPtr : public SQObject {
    SQObjectPtr() {
        _type = OT_NULL;
        _unVal.raw = nullptr;
    }
    SQObjectPtr(const SQObjectPtr& o) {
        _type = o._type;
        _unVal = o._unVal;
        sq_objaddref(*this);
    }
    SQObjectPtr(SQObjectPtr&& o) noexcept {
        _type = o._type;
        _unVal = o._unVal;
        o._type = OT_NULL;
        o._unVal.raw = nullptr;
    }
    SQObjectPtr(const SQObject& o) {
        _type = o._type;
        _unVal = o._unVal;
        sq_objaddref(*this);
    }
    explicit SQObjectPtr(SQInteger n) {
        _type = OT_INTEGER;
        _unVal = sq_intvalue(n);
    }
    explicit SQObjectPtr(SQFloat f) {
        _type = OT_FLOAT;
        _unVal = sq_floatvalue(f);
    }
    explicit SQObjectPtr(bool b) {
        _type = OT_BOOL;
        _unVal = sq_intvalue(b ? 1 : 0);
    }
    explicit SQObjectPtr(SQUserPointer p) {
        _type = OT_USERPOINTER;
        _unVal.pUserPointer = p;
    }
    SQObjectPtr(SQObjectType t, SQRefCounted* p) {
        _type = t;
        _unVal.pRefCounted = p;
        sq_objaddref(*this);
    }
    SQObjectPtr(SQString* p);
    SQObjectPtr(SQTable* p);
    SQObjectPtr(SQArray* p);
    SQObjectPtr(SQClosure* p);
    SQObjectPtr(SQNativeClosure* p);
    SQObjectPtr(SQGenerator* p);
    SQObjectPtr(SQUserData* p);
    SQObjectPtr(SQFunctionProto* p);
    SQObjectPtr(SQClass* p);
    SQObjectPtr(SQInstance* p);
    SQObjectPtr(SQWeakRef* p);
    SQObjectPtr(SQOuter* p);
    SQObjectPtr(SQVM* p);
    ~SQObjectPtr() { sq_objrelease(_type, _unVal); }

    SQObjectPtr& operator=(const SQObjectPtr& o) { return Assign(o); }
    SQObjectPtr& operator=(const SQObject& o) { return Assign(o); }
    SQObjectPtr& operator=(SQObjectPtr&& o) noexcept {
        if (this != &o) {
            SQObjectType t = o._type;
            SQObjectValue v = o._unVal;
            o._type = OT_NULL;
            o._unVal.raw = nullptr;
            Replace(t, v);
        }
        return *this;
    }
    SQObjectPtr& operator=(SQInteger n) { return Replace(OT_INTEGER, sq_intvalue(n)); }
    SQObjectPtr& operator=(SQFloat f) { return Replace(OT_FLOAT, sq_floatvalue(f)); }
    SQObjectPtr& operator=(bool b) { return Replace(OT_BOOL, sq_intvalue(b ? 1 : 0)); }
    void Null() { Replace(OT_NULL, sq_intvalue(0)); }

private:
    SQObjectPtr& Assign(const SQObject& o) {
        sq_objaddref(o);
        return Replace(o._type, o._unVal);
    }
    // Takes a value whose reference (if any) is already counted, then lets go of the old one: the
    // old value's release may run code that reaches this slot, which must hold the new value then.
    SQObjectPtr& Replace(SQObjectType t, SQObjectValue v) {
        SQObjectType oldType = _type;
        SQObjectValue oldVal = _unVal;
        _type = t;
        _unVal = v;
        sq_objrelease(oldType, oldVal);
        return *this;
    }
};

// A non-owning reference; the target sets it to null when it dies.
// Weak references live outside the collectable chain; the shared state keeps them in a list so
// that the ones native code still holds when the VM closes are freed with it.
struct SQWeakRef : public SQRefCounted {
    SQObject _obj;
    SQSharedState* _owner = nullptr;
    SQWeakRef* _prev = nullptr;
    SQWeakRef* _next = nullptr;
    void Release() override;
};

#define _realval(o) (type(o) != OT_WEAKREF ? (SQObject)(o) : _weakref(o)->_obj)

inline bool sq_isfalse(const SQObject& o) {
    if (!(o._type & SQOBJECT_CANBEFALSE)) return false;
    if (o._type == OT_FLOAT) return o._unVal.fFloat == 0.0f;
    return o._unVal.nInteger == 0; // null, false, 0
}

const SQChar* sq_typename(SQObjectType t);
const SQChar* sq_typename(const SQObject& o);

// Heap objects that can take part in reference cycles; the shared state keeps them all in one list
// so that collectgarbage() can find cycles nobody else refers to. They are also the only objects
// that hold references, so letting go of one can free others: they are freed one after another,
// never one inside another (see SQSharedState::FreeQueued).
struct SQCollectable : public SQRefCounted {
    // While the object waits to be freed it is out of the list, _gcnext links it to the next one
    // waiting and _gcprev points to itself.
    SQCollectable* _gcnext = nullptr;
    SQCollectable* _gcprev = nullptr;
    SQSharedState* _sharedstate = nullptr;
    SQInteger _gcrefs = 0; // scratch for the cycle collector
    explicit SQCollectable(SQSharedState* ss);
    ~SQCollectable() override;
    // The count reached zero: frees the object, now or, while another is being freed, after it.
    void Release() final;
    // Frees the object, which nothing refers to; or keeps it, when its release hook took it back.
    virtual void Destroy() = 0;
    bool WaitsToBeFreed() const { return _gcprev == this; }
    // Calls f for every strong reference this object holds.
    virtual void EnumRefs(void (*f)(SQObject&, void*), void* ud) = 0;
    // Drops every reference this object holds (cycle breaking).
    virtual void Finalize() = 0;
    virtual SQObjectType GetType() = 0;
};

// Objects with a delegate table (tables, user data, instances).
struct SQDelegable : public SQCollectable {
    SQTable* _delegate = nullptr;
    explicit SQDelegable(SQSharedState* ss) : SQCollectable(ss) {}
    ~SQDelegable() override;
    bool SetDelegate(SQTable* t);
    virtual bool GetMetaMethod(SQVM* v, int mm, SQObjectPtr& res);
};

typedef std::vector<SQObjectPtr, SQBigAllocator<SQObjectPtr>> SQObjectPtrVec;

// Memory runs out as it did for the 32-bit build: no block could reach 2 GiB there, so a request
// for `count` items of `size32` bytes each (their size in that build) that would fails at once
// with std::bad_alloc, before anything is asked of the system. The VM reports every
// std::bad_alloc as the script error "out of memory".
inline void sq_checkblock(uint64_t count, uint64_t size32) {
    if (count > 0x7FFFFFFFu / size32) throw std::bad_alloc();
}

// Holds an object while it is being built: if an allocation on the way fails, the half-built
// object is released (it must be consistent for Release at every step).
template <class T> struct SQBuildGuard {
    explicit SQBuildGuard(T* obj) : p(obj) {}
    SQBuildGuard(const SQBuildGuard&) = delete;
    SQBuildGuard& operator=(const SQBuildGuard&) = delete;
    ~SQBuildGuard() {
        if (p) p->Release();
    }
    T* Done() {
        T* r = p;
        p = nullptr;
        return r;
    }
    T* p;
};
