// State shared by a VM and every thread created from it.
#pragma once

#include "SQArray.h"
#include "SQTable.h"
#include "SQUserData.h"

enum SQMetaMethod {
    MT_ADD,
    MT_SUB,
    MT_MUL,
    MT_DIV,
    MT_UNM,
    MT_MODULO,
    MT_SET,
    MT_GET,
    MT_TYPEOF,
    MT_NEXTI,
    MT_CMP,
    MT_CALL,
    MT_CLONED,
    MT_NEWSLOT,
    MT_DELSLOT,
    MT_TOSTRING,
    MT_NEWMEMBER,
    MT_INHERITED,
    MT_LAST
};

struct SQSharedState {
    SQSharedState();
    ~SQSharedState();
    void Init(SQVM* root);
    void Shutdown();

    SQString* Str(const SQChar* s, SQInteger len = -1) { return SQString::Create(this, s, len); }
    SQChar* GetScratchPad(SQInteger size);
    SQInteger CollectGarbage(SQVM* vm);
    // The objects collectgarbage() would free, in an array that keeps them alive (null if none).
    SQObjectPtr ResurrectUnreachable();
    SQInteger GetMetaMethodIdxByName(const SQObjectPtr& name);

    // Freeing objects (SQCollectable::Release): what an object held and lets go of as it is
    // freed waits in a queue and is freed by the outermost release, in the order it was let go
    // (depth first, as destructors calling each other would free it), so a chain of any length
    // costs no native stack per link. Each object is whole until its turn: a release hook never
    // runs while another object is half destroyed, nor while another hook runs.

    // Runs a release hook as the code that lets go of objects from outside would: what the hook
    // lets go of is freed before it returns, apart from the objects already waiting and the
    // objects with release hooks of their own. Those wait for it to return (DeferHook), so no
    // hook ever runs inside another, however long a chain of hooks letting go of the next is.
    void RunReleaseHook(SQRELEASEHOOK hook, SQUserPointer p, SQInteger size);
    // While a hook runs: c, whose hook is to run next, waits until that hook has returned, and
    // true. Otherwise false: its hook may run now.
    bool DeferHook(SQCollectable* c);
    // Puts c in the queue, unless it is there already.
    void Queue(SQCollectable* c);
    // Frees what the object just freed let go of (queued in front of `waiting`), then everything
    // else queued, and what those let go of, until the queue is empty.
    void FreeQueued(SQCollectable* waiting);

    // Where the members every value of type t shares are kept (bools share the numbers'); null
    // for the types that have none.
    SQObjectPtr* DefaultDelegate(SQObjectType t) {
        switch (t) {
        case OT_TABLE:
            return &_table_default_delegate;
        case OT_ARRAY:
            return &_array_default_delegate;
        case OT_STRING:
            return &_string_default_delegate;
        case OT_INTEGER:
        case OT_FLOAT:
        case OT_BOOL:
            return &_number_default_delegate;
        case OT_GENERATOR:
            return &_generator_default_delegate;
        case OT_CLOSURE:
        case OT_NATIVECLOSURE:
            return &_closure_default_delegate;
        case OT_THREAD:
            return &_thread_default_delegate;
        case OT_CLASS:
            return &_class_default_delegate;
        case OT_INSTANCE:
            return &_instance_default_delegate;
        case OT_WEAKREF:
            return &_weakref_default_delegate;
        default:
            return nullptr;
        }
    }

    SQStringTable* _stringtable;
    SQCollectable* _gc_chain = nullptr;
    // Objects whose count reached zero while another was being freed, the next to free first.
    SQCollectable* _releasequeue = nullptr;
    bool _releasing = false; // an object is being freed: others reaching zero wait in the queue
    bool _inhook = false;    // a release hook runs: hooked objects let go wait in _hookqueue
    // The hooked objects the running hook let go of, the last first; they join the release
    // queue when it returns.
    SQCollectable* _hookqueue = nullptr;
    // Native calls and executions nested on the native stack, across every thread.
    SQInteger _nnativecalls = 0;
    bool _errorhandling = false; // an error handler runs, in one of the threads
    // Every live weak reference (SQWeakRef).
    SQWeakRef* _weakrefs = nullptr;
    SQUnsignedInteger _serial = 1;
    // numbers classes for the member slots: 64 bits never come round again, as serials can
    uint64_t _classes = 0;
    SQObjectPtr _registry;
    SQObjectPtr _consts;
    SQObjectPtr _metamethodsmap;
    SQObjectPtrVec _metamethods;
    SQObjectPtr _constructoridx;
    SQObjectPtr _outofmemory; // the error of a failed allocation, made while memory was there
    SQObjectPtr _table_default_delegate;
    SQObjectPtr _array_default_delegate;
    SQObjectPtr _string_default_delegate;
    SQObjectPtr _number_default_delegate;
    SQObjectPtr _generator_default_delegate;
    SQObjectPtr _closure_default_delegate;
    SQObjectPtr _thread_default_delegate;
    SQObjectPtr _class_default_delegate;
    SQObjectPtr _instance_default_delegate;
    SQObjectPtr _weakref_default_delegate;
    SQCOMPILERERROR _compilererrorhandler = nullptr;
    SQPRINTFUNCTION _printfunc = nullptr;
    SQPRINTFUNCTION _errorfunc = nullptr;
    bool _debuginfo = false;
    bool _notifyallexceptions = false;
    bool _collecting = false;
    SQVM* _root_vm = nullptr;
    std::vector<SQChar> _scratchpad;
};

#define _ss(v) ((v)->_sharedstate)
