/*
 * Implements how the VM's heap objects are made, counted, weakly referenced, copied and destroyed.
 * Collectable objects join a chain in the shared state on construction and leave it on
 * destruction. For the collector, EnumRefs hands the objects one holds to a callback, and Finalize
 * drops such references while the object itself stays, which breaks cycles. Raw pointer fields
 * such as a delegate, environment or base are counted by hand: the new value is counted and stored
 * before the old one is released, because a release can destroy objects.
 */
#include "SQClass.h"
#include "SQGenerator.h"
#include "SQVM.h"

#include <algorithm>
#include <iterator>
#include <new>

// ---- reference counting -----------------------------------------------------------------

SQRefCounted::~SQRefCounted() {
    // The weak reference can outlive its target, so it is turned into null here and not deleted;
    // its own count decides when it goes. The null type also tells SQWeakRef::Release to leave the
    // dead target alone.
    if (_weakref) {
        _weakref->_obj._type = OT_NULL;
        _weakref->_obj._unVal.pRefCounted = nullptr;
    }
}

// An object has at most one weak reference, made on first request and shared afterwards. The type
// t is recorded at that moment and must be the object's real one. No reference is counted for the
// caller.
SQWeakRef* SQRefCounted::GetWeakRef(SQSharedState* ss, SQObjectType t) {
    if (!_weakref) {
        _weakref = new SQWeakRef();
        _weakref->_serial = ss->_serial++;
        _weakref->_owner = ss;
        _weakref->_next = ss->_weakrefs;
        if (ss->_weakrefs) ss->_weakrefs->_prev = _weakref;
        ss->_weakrefs = _weakref;
        _weakref->_obj._type = t;
        _weakref->_obj._unVal.pRefCounted = this;
    }
    return _weakref;
}

void SQWeakRef::Release() {
    // A living target must forget this weak reference, or its destructor and the next GetWeakRef
    // would use freed memory.
    if (ISREFCOUNTED(_obj._type)) _obj._unVal.pRefCounted->_weakref = nullptr;
    if (_owner) {
        if (_prev)
            _prev->_next = _next;
        else
            _owner->_weakrefs = _next;
        if (_next) _next->_prev = _prev;
    }
    delete this;
}

// Clearing raw first zeroes whatever part of the value the pointer does not fill. The pointer must
// not be null, since the count is raised through it.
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
    // The names are those scripts see, not one per type: closures, native closures and prototypes
    // are all "function", and user pointers share "userdata". A tag not listed gives null.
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
    // Serials come from one counter shared with weak references and prototypes. The object goes in
    // at the head of the chain, so no search is needed.
    _serial = ss->_serial++;
    _gcnext = ss->_gc_chain;
    if (_gcnext) _gcnext->_gcprev = this;
    ss->_gc_chain = this;
}

// Without a predecessor the object is either the head of the chain or not in it, so the head is
// moved on only when it really is this object.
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
        // Cleared before the release, so whatever the release sets off does not find a delegate
        // that is going away.
        _delegate = nullptr;
        sq_objrelease(OT_TABLE, SQObjectValue{.pTable = d});
    }
}

// Returns false and changes nothing when the link would close a loop: if A already delegates to B,
// giving B the delegate A meets A's link to B and is refused. Null removes the delegate.
bool SQDelegable::SetDelegate(SQTable* mt) {
    // refuse a chain of delegates that loops back to this object
    SQTable* temp = mt;
    if (temp == this) return false;
    while (temp) {
        if (temp->_delegate == this) return false;
        temp = temp->_delegate;
    }
    // Counted before the old one is released, so that setting the same table again cannot free it.
    if (mt) mt->_uiRef++;
    SQTable* old = _delegate;
    _delegate = mt;
    if (old) sq_objrelease(OT_TABLE, SQObjectValue{.pTable = old});
    return true;
}

// Asks the delegate alone; the object's own slots are not searched. mm indexes the shared list of
// metamethod names.
bool SQDelegable::GetMetaMethod(SQVM* v, int mm, SQObjectPtr& res) {
    if (_delegate) return _delegate->Get(_ss(v)->_metamethods[mm], res);
    return false;
}

// ---- arrays -----------------------------------------------------------------------------

// A value is 8 bytes in the 32-bit build.
static const uint64_t kValue32 = 8;

SQArray* SQArray::Create(SQSharedState* ss, SQInteger nsize) {
    // Checked before anything is made. A negative nsize becomes a huge count in the cast.
    sq_checkblock((uint64_t)nsize, kValue32);
    // The resize below can throw, so a guard holds the new array until Done hands it out.
    SQBuildGuard<SQArray> a(new SQArray(ss));
    a.p->_values.resize((size_t)nsize);
    return a.Done();
}

void SQArray::Resize(SQInteger size, const SQObjectPtr& fill) {
    sq_checkblock((uint64_t)size, kValue32);
    _values.resize((size_t)size, fill);
}

void SQArray::Destroy() {
    delete this;
}

void SQArray::EnumRefs(void (*f)(SQObject&, void*), void* ud) {
    for (auto& o : _values)
        f(o, ud);
}

void SQArray::Finalize() {
    _values.clear();
}

// Takes a position and returns the next one, or -1 at the end with the outputs untouched. With two
// elements, null gives key 0 and returns 1, 1 gives key 1 and returns 2, and 2 returns -1. The
// bound is tested on each call, so an array that shrinks meanwhile just ends the walk.
SQInteger SQArray::Next(const SQObjectPtr& refpos, SQObjectPtr& outkey, SQObjectPtr& outval) {
    SQInteger idx = type(refpos) == OT_NULL ? 0 : tointeger(refpos);
    if (idx >= 0 && (size_t)idx < _values.size()) {
        outkey = SQObjectPtr(idx);
        outval = _realval(_values[idx]);
        return idx + 1;
    }
    return -1;
}

// A shallow copy: the vector is new, but the tables, arrays and other objects in it are shared.
SQArray* SQArray::Clone() {
    SQBuildGuard<SQArray> a(Create(_sharedstate, 0));
    a.p->_values = _values;
    return a.Done();
}

// ---- user data --------------------------------------------------------------------------

SQUserData* SQUserData::Create(SQSharedState* ss, SQInteger size) {
    sq_checkblock((uint64_t)size, 1);
    // Header and payload share one block, which is why Destroy calls the destructor and operator
    // delete separately. The payload is not cleared.
    void* mem = ::operator new(HeaderSize() + (size_t)size);
    SQUserData* ud = new (mem) SQUserData(ss);
    ud->_size = size;
    return ud;
}

SQUserData::~SQUserData() {
    SetDelegate(nullptr);
}

void SQUserData::Destroy() {
    if (_hook) {
        // When the hook is deferred the object must stay untouched, as it is still to be passed to
        // the hook.
        if (_sharedstate->DeferHook(this)) return; // another hook runs: after it
        // the hook runs while the object is still whole, and holds it meanwhile: what the hook
        // does may reach it (through a weak reference) and let go of it again
        SQRELEASEHOOK hook = _hook;
        // Cleared before the call so that the hook runs once, even if it keeps the object alive
        // and Destroy comes again later.
        _hook = nullptr;
        // The count is 0 on arrival. Holding it at 1 stops a reference taken and dropped by the
        // hook from destroying the object a second time; if the hook stores one, the decrement
        // below leaves 1 and the object lives on.
        _uiRef++;
        _sharedstate->RunReleaseHook(hook, Data(), _size);
        if (--_uiRef > 0) return; // the hook kept it alive
    }
    this->~SQUserData();
    ::operator delete(this);
}

void SQUserData::EnumRefs(void (*f)(SQObject&, void*), void* ud) {
    if (_delegate) {
        // A temporary without a count of its own: the callback sees the delegate, but writing to d
        // does not change _delegate.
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
    // A prototype is reference counted but not collectable, so it gets a serial and joins no
    // chain.
    SQFunctionProto* p = new SQFunctionProto(ss);
    p->_serial = ss->_serial++;
    return p;
}

void SQFunctionProto::Release() {
    delete this;
}

SQInteger SQFunctionProto::GetLine(const SQInstruction* curr) const {
    // `curr` is where the frame goes on (its return address, or the instruction after the one
    // that raised), so the line is the one of the instruction before it. Squirrel 3.0 searched
    // for curr itself and stopped at whichever neighbour its probes met first, so an error raised
    // by the last instruction of a line could name the next line.
    if (_lineinfos.empty()) return 0;
    const SQInteger op = (SQInteger)(curr - _instructions.data()) - 1;
    auto after =
        std::upper_bound(_lineinfos.begin(), _lineinfos.end(), op,
                         [](SQInteger at, const SQLineInfo& info) { return at < info._op; });
    return after == _lineinfos.begin() ? _lineinfos.front()._line : std::prev(after)->_line;
}

// Finds the local numbered nseq, from 0, among those live at instruction nop. On success it pushes
// the value and returns the name, which the prototype owns; otherwise it returns null and pushes
// nothing.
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
                // Only live variables count down: with a and c live and b not, nseq 1 passes a,
                // skips b and lands on c.
                nseq--;
            }
        }
    }
    return res;
}

SQOuter* SQOuter::Create(SQSharedState* ss, SQObjectPtr* outer) {
    SQOuter* o = new SQOuter(ss);
    // Points at the variable itself, not a copy, so that storage must stay in place for as long as
    // _valptr refers to it.
    o->_valptr = outer;
    return o;
}

void SQOuter::Destroy() {
    delete this;
}

void SQOuter::EnumRefs(void (*f)(SQObject&, void*), void* ud) {
    f(_value, ud);
}

SQClosure* SQClosure::Create(SQSharedState* ss, SQFunctionProto* func) {
    SQBuildGuard<SQClosure> c(new SQClosure(ss));
    c.p->_function = SQObjectPtr(func);
    // Outer and default values are only given their slots here; whoever makes the closure fills
    // them in.
    c.p->_outervalues.resize(func->_outervalues.size());
    c.p->_defaultparams.resize(func->_defaultparams.size());
    return c.Done();
}

SQClosure::~SQClosure() {
    SetEnv(nullptr);
    if (_base) {
        SQClass* b = _base;
        _base = nullptr;
        sq_objrelease(OT_CLASS, SQObjectValue{.pClass = b});
    }
}

// Null clears the environment. Counting first makes it harmless to set the one already held.
void SQClosure::SetEnv(SQWeakRef* env) {
    if (env) env->_uiRef++;
    SQWeakRef* old = _env;
    _env = env;
    if (old) sq_objrelease(OT_WEAKREF, SQObjectValue{.pWeakRef = old});
}

void SQClosure::Destroy() {
    delete this;
}

// The prototype and the weakly held environment are not reported.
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
    // Slots are set to null and not removed, so their number still matches the prototype.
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

// The copy shares the prototype and environment, and refers to the same outers as this closure.
SQClosure* SQClosure::Clone() {
    SQBuildGuard<SQClosure> c(Create(_sharedstate, Proto()));
    c.p->SetEnv(_env);
    if (_base) {
        // _base is a raw pointer, so its count is raised by hand to match the release in the
        // destructor.
        c.p->_base = _base;
        ((SQRefCounted*)_base)->_uiRef++;
    }
    c.p->_outervalues = _outervalues;
    c.p->_defaultparams = _defaultparams;
    return c.Done();
}

SQNativeClosure* SQNativeClosure::Create(SQSharedState* ss, SQFUNCTION func, SQInteger nouters) {
    sq_checkblock((uint64_t)nouters, kValue32);
    SQBuildGuard<SQNativeClosure> c(new SQNativeClosure(ss));
    c.p->_function = func;
    c.p->_outervalues.resize((size_t)nouters);
    return c.Done();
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

void SQNativeClosure::Destroy() {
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
    // Created without outer slots because the assignment below sizes the vector as well as filling
    // it.
    SQBuildGuard<SQNativeClosure> c(Create(_sharedstate, _function, 0));
    c.p->_outervalues = _outervalues;
    c.p->_typecheck = _typecheck;
    c.p->_nparamscheck = _nparamscheck;
    c.p->_name = _name;
    c.p->SetEnv(_env);
    return c.Done();
}
