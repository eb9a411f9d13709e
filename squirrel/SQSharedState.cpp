#include "SQSharedState.h"

#include "SQClass.h"
#include "SQVM.h"

void sq_base_registerdelegates(SQSharedState* ss);

static const SQChar* const kMetaMethodNames[MT_LAST] = {
    "_add",    "_sub",     "_mul",     "_div",      "_unm",       "_modulo",
    "_set",    "_get",     "_typeof",  "_nexti",    "_cmp",       "_call",
    "_cloned", "_newslot", "_delslot", "_tostring", "_newmember", "_inherited"};

SQSharedState::SQSharedState() {
    _stringtable = new SQStringTable();
}

SQSharedState::~SQSharedState() {
    // Weak references native code kept past the closing are never used again.
    while (SQWeakRef* w = _weakrefs) w->Release();
    delete _stringtable;
}

void SQSharedState::Init(SQVM* root) {
    _root_vm = root;
    _registry = SQObjectPtr(SQTable::Create(this, 0));
    _consts = SQObjectPtr(SQTable::Create(this, 0));
    _metamethodsmap = SQObjectPtr(SQTable::Create(this, MT_LAST));
    for (int i = 0; i < MT_LAST; i++) {
        SQObjectPtr name(Str(kMetaMethodNames[i]));
        _metamethods.push_back(name);
        _table(_metamethodsmap)->NewSlot(name, SQObjectPtr((SQInteger)i));
    }
    _constructoridx = SQObjectPtr(Str("constructor"));
    _outofmemory = SQObjectPtr(Str("out of memory"));
    sq_base_registerdelegates(this);
}

SQInteger SQSharedState::GetMetaMethodIdxByName(const SQObjectPtr& name) {
    if (type(name) != OT_STRING) return -1;
    SQObjectPtr ret;
    if (_table(_metamethodsmap)->Get(name, ret)) return _integer(ret);
    return -1;
}

SQChar* SQSharedState::GetScratchPad(SQInteger size) {
    if (size < 0) size = 0;
    if ((SQInteger)_scratchpad.size() < size) _scratchpad.resize((size_t)size + size / 2 + 16);
    if (_scratchpad.empty()) _scratchpad.resize(16);
    return _scratchpad.data();
}

// ---- freeing ----------------------------------------------------------------------------

static void UnlinkCollectable(SQSharedState* ss, SQCollectable* c) {
    if (c->_gcprev)
        c->_gcprev->_gcnext = c->_gcnext;
    else if (ss->_gc_chain == c)
        ss->_gc_chain = c->_gcnext;
    if (c->_gcnext) c->_gcnext->_gcprev = c->_gcprev;
    c->_gcprev = nullptr;
    c->_gcnext = nullptr;
}

static void LinkCollectable(SQSharedState* ss, SQCollectable* c) {
    c->_gcprev = nullptr;
    c->_gcnext = ss->_gc_chain;
    if (c->_gcnext) c->_gcnext->_gcprev = c;
    ss->_gc_chain = c;
}

// The outermost release frees the object itself, then whatever waits in the queue.
void SQCollectable::Release() {
    SQSharedState* ss = _sharedstate;
    if (ss->_releasing || WaitsToBeFreed()) [[unlikely]] {
        ss->Queue(this);
        return;
    }
    ss->_releasing = true;
    struct Done {
        SQSharedState* ss;
        ~Done() { ss->_releasing = false; }
    } done{ss};
    SQCollectable* const waiting = ss->_releasequeue; // none but after a hook that threw
    Destroy();
    if (ss->_releasequeue != waiting) [[unlikely]]
        ss->FreeQueued(waiting);
}

static void MarkWaiting(SQCollectable* c, SQCollectable** queue) {
    c->_gcprev = c;
    c->_gcnext = *queue;
    *queue = c;
}

void SQSharedState::Queue(SQCollectable* c) {
    // A hook took it back while it waited and has let go of it again: it is freed in its turn.
    if (c->WaitsToBeFreed()) return;
    // It waits outside the collector's list: what it still holds counts as held from outside,
    // so a collection that a hook runs meanwhile frees none of that.
    UnlinkCollectable(this, c);
    MarkWaiting(c, &_releasequeue);
}

bool SQSharedState::DeferHook(SQCollectable* c) {
    if (!_inhook) return false;
    // It waits whole, as a queued object does: a hook may still take it back meanwhile.
    UnlinkCollectable(this, c);
    MarkWaiting(c, &_hookqueue);
    return true;
}

void SQSharedState::FreeQueued(SQCollectable* waiting) {
    for (;;) {
        // What the last object freed let go of was queued in front of the objects already
        // waiting, the last first: turned around, the first it let go of is freed next.
        SQCollectable* turned = waiting;
        for (SQCollectable* q = _releasequeue; q != waiting;) {
            SQCollectable* next = q->_gcnext;
            q->_gcnext = turned;
            turned = q;
            q = next;
        }
        _releasequeue = turned;
        // The next one that no hook took back while it waited.
        SQCollectable* c;
        do {
            c = _releasequeue;
            if (!c) return;
            _releasequeue = c->_gcnext;
            LinkCollectable(this, c);
        } while (c->_uiRef != 0);
        waiting = _releasequeue;
        c->Destroy();
    }
}

void SQSharedState::RunReleaseHook(SQRELEASEHOOK hook, SQUserPointer p, SQInteger size) {
    struct Resume {
        SQSharedState* ss;
        SQCollectable* queue;
        bool releasing;
        ~Resume() {
            // Only a hook that threw leaves objects of its own waiting: they go first. Then the
            // hooked objects it let go of, in front of what waited before it: the object whose
            // hook this was lets go of its own members after them, and the release that freed
            // it turns both around, so they are freed in the order they were let go, next.
            SQCollectable** tail = &ss->_releasequeue;
            while (*tail)
                tail = &(*tail)->_gcnext;
            *tail = ss->_hookqueue;
            while (*tail)
                tail = &(*tail)->_gcnext;
            *tail = queue;
            ss->_hookqueue = nullptr;
            ss->_inhook = false;
            ss->_releasing = releasing;
        }
    } resume{this, _releasequeue, _releasing};
    _releasequeue = nullptr;
    _releasing = false;
    _inhook = true;
    hook(p, size);
}

// ---- cycles -----------------------------------------------------------------------------

static bool IsCollectable(SQObjectType t) {
    switch (t) {
    case OT_TABLE:
    case OT_ARRAY:
    case OT_USERDATA:
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
    case OT_GENERATOR:
    case OT_THREAD:
    case OT_CLASS:
    case OT_INSTANCE:
    case OT_OUTER:
        return true;
    default:
        return false;
    }
}

// The objects that only reference each other: their counts are explained entirely by references
// from other collectable objects that are not reachable themselves.
static std::vector<SQCollectable*> FindUnreachable(SQCollectable* chain) {
    std::vector<SQCollectable*> all;
    for (SQCollectable* c = chain; c; c = c->_gcnext)
        all.push_back(c);
    for (SQCollectable* c : all)
        c->_gcrefs = (SQInteger)c->_uiRef;
    for (SQCollectable* c : all) {
        c->EnumRefs(
            [](SQObject& o, void*) {
                if (IsCollectable(o._type))
                    static_cast<SQCollectable*>(o._unVal.pRefCounted)->_gcrefs--;
            },
            nullptr);
    }
    std::vector<SQCollectable*> stack;
    for (SQCollectable* c : all) {
        if (c->_gcrefs > 0) {
            c->_gcrefs = -1;
            stack.push_back(c);
        }
    }
    while (!stack.empty()) {
        SQCollectable* c = stack.back();
        stack.pop_back();
        c->EnumRefs(
            [](SQObject& o, void* ud) {
                if (!IsCollectable(o._type)) return;
                SQCollectable* t = static_cast<SQCollectable*>(o._unVal.pRefCounted);
                if (t->_gcrefs != -1) {
                    t->_gcrefs = -1;
                    static_cast<std::vector<SQCollectable*>*>(ud)->push_back(t);
                }
            },
            &stack);
    }
    std::vector<SQCollectable*> garbage;
    for (SQCollectable* c : all)
        if (c->_gcrefs != -1) garbage.push_back(c);
    return garbage;
}

// Breaks the unreachable cycles and frees them.
SQInteger SQSharedState::CollectGarbage(SQVM*) {
    if (_collecting) return 0;
    // looked for before anything changes: running out of memory here leaves collection possible
    std::vector<SQCollectable*> garbage = FindUnreachable(_gc_chain);
    _collecting = true;
    for (SQCollectable* c : garbage)
        c->_uiRef++;
    for (SQCollectable* c : garbage)
        c->Finalize();
    SQInteger n = (SQInteger)garbage.size();
    for (SQCollectable* c : garbage) {
        if (--c->_uiRef == 0) c->Release();
    }
    _collecting = false;
    return n;
}

SQObjectPtr SQSharedState::ResurrectUnreachable() {
    if (_collecting) return SQObjectPtr();
    std::vector<SQCollectable*> garbage = FindUnreachable(_gc_chain);
    if (garbage.empty()) return SQObjectPtr();
    SQObjectPtr res(SQArray::Create(this, 0));
    for (SQCollectable* c : garbage) {
        if (c->GetType() != OT_OUTER)
            _array(res)->_values.push_back(SQObjectPtr(c->GetType(), c));
    }
    return res;
}

void SQSharedState::Shutdown() {
    _registry.Null();
    _consts.Null();
    _metamethodsmap.Null();
    _metamethods.clear();
    _constructoridx.Null();
    _outofmemory.Null();
    _table_default_delegate.Null();
    _array_default_delegate.Null();
    _string_default_delegate.Null();
    _number_default_delegate.Null();
    _generator_default_delegate.Null();
    _closure_default_delegate.Null();
    _thread_default_delegate.Null();
    _class_default_delegate.Null();
    _instance_default_delegate.Null();
    _weakref_default_delegate.Null();
    // whatever is left only lives through cycles or leaked references: break it all
    std::vector<SQCollectable*> all;
    for (SQCollectable* c = _gc_chain; c; c = c->_gcnext)
        all.push_back(c);
    for (SQCollectable* c : all)
        c->_uiRef++;
    for (SQCollectable* c : all)
        c->Finalize();
    for (SQCollectable* c : all) {
        if (--c->_uiRef == 0) c->Release();
    }
    // Handles kept outside the VM past its closing are never used again: free what they hold.
    // The root thread goes last, with sq_close's own reference.
    SQCollectable* root = _root_vm;
    for (SQCollectable* c = _gc_chain; c;) {
        if (c == root) {
            c = c->_gcnext;
            continue;
        }
        // The outside references are gone with their holders' handles: nothing may keep it.
        c->_uiRef = 0;
        c->Release();
        c = _gc_chain;
    }
}
