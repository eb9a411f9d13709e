// Reference-counted handle on any VM value.
#pragma once

#include "sqrat/Exception.h"

namespace Sqrat {

class Object {
public:
    Object() : vm_(nullptr) { sq_resetobject(&obj_); }
    Object(HSQOBJECT o, HSQUIRRELVM vm) : vm_(vm), obj_(o) { AddRef(); }
    Object(const Object& o) : vm_(o.vm_), obj_(o.obj_) { AddRef(); }
    Object(Object&& o) noexcept : vm_(o.vm_), obj_(o.obj_) { sq_resetobject(&o.obj_); }
    Object& operator=(const Object& o) {
        if (this != &o) {
            HSQOBJECT old = obj_;
            HSQUIRRELVM oldVm = vm_;
            vm_ = o.vm_;
            obj_ = o.obj_;
            AddRef();
            if (oldVm && ISREFCOUNTED(old._type)) sq_release(oldVm, &old);
        }
        return *this;
    }
    Object& operator=(Object&& o) noexcept {
        if (this != &o) {
            Release();
            vm_ = o.vm_;
            obj_ = o.obj_;
            sq_resetobject(&o.obj_);
        }
        return *this;
    }
    virtual ~Object() { Release(); }

    // Value at a stack slot of the VM.
    static Object FromStack(HSQUIRRELVM vm, SQInteger idx) {
        HSQOBJECT o;
        sq_getstackobj(vm, idx, &o);
        return Object(o, vm);
    }

    HSQUIRRELVM& GetVM() { return vm_; }
    HSQUIRRELVM GetVM() const { return vm_; }
    HSQOBJECT& GetObject() { return obj_; }
    const HSQOBJECT& GetObject() const { return obj_; }
    SQObjectType GetType() const { return obj_._type; }
    bool IsNull() const { return obj_._type == OT_NULL; }

    void Release() {
        if (vm_ && ISREFCOUNTED(obj_._type)) sq_release(vm_, &obj_);
        sq_resetobject(&obj_);
    }

    SQInteger GetSize() const {
        if (!vm_) return 0;
        sq_pushobject(vm_, obj_);
        SQInteger n = sq_getsize(vm_, -1);
        sq_pop(vm_, 1);
        return n < 0 ? 0 : n;
    }

    // Slot of a table, class or instance (delegates and metamethods apply); null when missing.
    Object GetSlot(const SQChar* key) const {
        if (!vm_) return Object();
        sq_pushobject(vm_, obj_);
        sq_pushstring(vm_, key, -1);
        if (SQ_FAILED(sq_get(vm_, -2))) {
            sq_pop(vm_, 1);
            sq_reseterror(vm_);
            return Object();
        }
        Object r = FromStack(vm_, -1);
        sq_pop(vm_, 2);
        return r;
    }

    bool HasKey(const SQChar* key) const {
        if (!vm_) return false;
        sq_pushobject(vm_, obj_);
        sq_pushstring(vm_, key, -1);
        bool found = SQ_SUCCEEDED(sq_get(vm_, -2));
        sq_pop(vm_, found ? 2 : 1);
        if (!found) sq_reseterror(vm_);
        return found;
    }

    // Converted copy of the value; throws Exception on a type mismatch.
    template <class T> T Cast() const;

protected:
    void AddRef() {
        if (vm_ && ISREFCOUNTED(obj_._type)) sq_addref(vm_, &obj_);
    }

    // Holds the value on top of vm's stack instead of the current one, and pops it.
    void TakeTop(HSQUIRRELVM vm) {
        Release();
        vm_ = vm;
        sq_getstackobj(vm, -1, &obj_);
        AddRef();
        sq_pop(vm, 1);
    }

    HSQUIRRELVM vm_;
    HSQOBJECT obj_;
};

// Whether a and b are one VM: the same, or threads of it. Values of one may be pushed on the
// other's stack; entry points of documents run on a thread of the VM their objects live in.
inline bool SameVM(HSQUIRRELVM a, HSQUIRRELVM b) {
    if (a == b) return true;
    if (!a || !b) return false;
    HSQOBJECT ra, rb;
    sq_pushregistrytable(a);
    sq_getstackobj(a, -1, &ra);
    sq_pop(a, 1);
    sq_pushregistrytable(b);
    sq_getstackobj(b, -1, &rb);
    sq_pop(b, 1);
    return ra._type == OT_TABLE && rb._type == OT_TABLE && ra._unVal.pTable == rb._unVal.pTable;
}

} // namespace Sqrat
