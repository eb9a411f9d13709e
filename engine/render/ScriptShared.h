#pragma once
// Shared ownership between native code and script instances for the renderer's script classes.
// Each script instance of T counts as one owner: the object lives while any instance or any
// native shared pointer holds it, so a script variable never reaches freed memory and a drawer
// held by a slot never outlives its object. Game thread only.
#include "sqrat/ClassType.h"

#include <exception>
#include <memory>

namespace Tarn::Renderer {

template <class T> class ScriptShared : public std::enable_shared_from_this<T> {
public:
    // Pushes an instance of T's script class that shares ownership of `object` (null pushes
    // null). The class must be bound in the VM.
    static void Push(HSQUIRRELVM vm, const std::shared_ptr<T>& object) {
        if (!object) {
            sq_pushnull(vm);
            return;
        }
        Sqrat::ClassType<T>::PushPointer(vm, object.get());
        Attach(vm, -1, object);
    }

    // The script constructor: a new T made from the VM, taking no script arguments.
    static SQInteger Construct(HSQUIRRELVM vm) {
        if (sq_gettop(vm) != 1) return sq_throwerror(vm, "wrong number of parameters");
        std::shared_ptr<T> object;
        try {
            object = std::make_shared<T>(vm);
        } catch (const std::exception&) {
            return sq_throwerror(vm, "bad allocation");
        }
        if (SQ_FAILED(sq_setinstanceup(vm, 1, object.get()))) return SQ_ERROR;
        Attach(vm, 1, object);
        return 0;
    }

    // The object of the instance at idx when it is an instance of T's class (or of a script
    // class derived from it); null otherwise.
    static T* Get(HSQUIRRELVM vm, SQInteger idx) {
        if (sq_gettype(vm, idx) != OT_INSTANCE) return nullptr;
        try {
            return Sqrat::ClassType<T>::Get(vm, idx, false);
        } catch (const Sqrat::Exception&) {
            return nullptr;
        }
    }

    int ScriptReferences() const { return scriptRefs_; }

private:
    static void Attach(HSQUIRRELVM vm, SQInteger idx, const std::shared_ptr<T>& object) {
        sq_setreleasehook(vm, idx, &Release);
        ScriptShared& self = *object;
        if (self.scriptRefs_++ == 0) self.scriptOwner_ = object;
    }

    static SQInteger Release(SQUserPointer p, SQInteger) {
        ScriptShared* self = static_cast<T*>(p);
        if (self && --self->scriptRefs_ == 0) {
            // Moved out first: dropping it may destroy the object.
            auto owner = std::move(self->scriptOwner_);
        }
        return 1;
    }

    int scriptRefs_ = 0;
    std::shared_ptr<T> scriptOwner_;
};

} // namespace Tarn::Renderer
