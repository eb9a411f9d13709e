// What the binding knows of each bound C++ class: the type tag its script class carries, its base
// and how to convert a pointer up to it, and how the allocator copies a value. The script class
// object itself lives in the VM's registry table under the tag, so each VM has exactly one and
// nothing outlives the VM.
#pragma once

#include "sqrat/Exception.h"

#include <string>

namespace Sqrat {

struct ClassTypeInfo {
    const ClassTypeInfo* base = nullptr;
    void* (*toBase)(void*) = nullptr;             // pointer of this type -> pointer of base
    SQUserPointer (*copy)(const void*) = nullptr; // allocator copy; null when copies are refused
    SQRELEASEHOOK release = nullptr;              // frees what copy made
    std::string name = "instance";
};

template <class T> struct ClassType {
    static ClassTypeInfo& Info() {
        static ClassTypeInfo info;
        return info;
    }
    static SQUserPointer Tag() { return &Info(); }

    // Pushes this VM's class object; false when the class was never registered in it.
    static bool PushClass(HSQUIRRELVM vm) {
        sq_pushregistrytable(vm);
        sq_pushuserpointer(vm, Tag());
        if (SQ_FAILED(sq_rawget(vm, -2))) {
            sq_pop(vm, 1);
            sq_reseterror(vm);
            return false;
        }
        sq_remove(vm, -2);
        return true;
    }

    // An instance of this VM's class object with no C++ object yet; no constructor runs.
    static void PushNewInstance(HSQUIRRELVM vm) {
        if (!PushClass(vm))
            throw Exception(std::string("class ") + Info().name + " is not bound in this VM");
        if (SQ_FAILED(sq_createinstance(vm, -1))) {
            sq_pop(vm, 1);
            throw Exception(LastErrorString(vm));
        }
        sq_remove(vm, -2);
    }

    // Instance sharing the C++ object; the script does not own it.
    static void PushPointer(HSQUIRRELVM vm, T* p) {
        if (!p) {
            sq_pushnull(vm);
            return;
        }
        PushNewInstance(vm);
        sq_setinstanceup(vm, -1, p);
    }

    // Instance owning a copy made by the class's allocator.
    static void PushCopy(HSQUIRRELVM vm, const T& value) {
        const ClassTypeInfo& info = Info();
        if (!info.copy) throw Exception(std::string("cannot copy an instance of ") + info.name);
        PushNewInstance(vm);
        sq_setinstanceup(vm, -1, info.copy(&value));
        sq_setreleasehook(vm, -1, info.release);
    }

    // A script class extending a bound one carries no tag of its own; the nearest bound
    // ancestor says what the instance's pointer is.
    static SQUserPointer BoundAncestorTag(HSQUIRRELVM vm, SQInteger idx) {
        SQInteger top = sq_gettop(vm);
        SQUserPointer tag = nullptr;
        if (SQ_SUCCEEDED(sq_getclass(vm, idx))) {
            while (sq_gettype(vm, -1) == OT_CLASS) {
                HSQOBJECT c;
                sq_getstackobj(vm, -1, &c);
                sq_getobjtypetag(&c, &tag);
                if (tag || SQ_FAILED(sq_getbase(vm, -1))) break;
            }
        }
        sq_settop(vm, top);
        return tag;
    }

    // The C++ object when the value at idx is a constructed instance of this class (or of a
    // class derived from it); null for any other value.
    static T* Find(HSQUIRRELVM vm, SQInteger idx) {
        if (sq_gettype(vm, idx) != OT_INSTANCE) return nullptr;
        try {
            return Get(vm, idx, false);
        } catch (const Exception&) {
            return nullptr;
        }
    }

    // The C++ object of the instance at idx, also when the instance is of a derived class.
    // Null when the slot is null and nullAllowed; throws otherwise.
    static T* Get(HSQUIRRELVM vm, SQInteger idx, bool nullAllowed) {
        if (nullAllowed && sq_gettype(vm, idx) == OT_NULL) return nullptr;
        SQUserPointer up = nullptr;
        if (sq_gettype(vm, idx) != OT_INSTANCE ||
            SQ_FAILED(sq_getinstanceup(vm, idx, &up, Tag()))) {
            sq_reseterror(vm);
            throw Exception(TypeError(vm, idx, Info().name.c_str()));
        }
        if (!up)
            throw Exception(std::string("the ") + Info().name + " instance is not constructed");
        HSQOBJECT o;
        sq_getstackobj(vm, idx, &o);
        SQUserPointer tag = nullptr;
        sq_getobjtypetag(&o, &tag);
        if (tag == nullptr) tag = BoundAncestorTag(vm, idx);
        if (tag == Tag() || tag == nullptr) return static_cast<T*>(up);
        const ClassTypeInfo* info = static_cast<const ClassTypeInfo*>(tag);
        void* p = up;
        while (info && info != &Info()) {
            if (!info->toBase) break;
            p = info->toBase(p);
            info = info->base;
        }
        return static_cast<T*>(p);
    }
};

} // namespace Sqrat
