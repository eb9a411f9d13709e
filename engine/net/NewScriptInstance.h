// Engine objects that native code makes for scripts: a script instance of T made the way a script
// makes one (through the class's constructor and pooled allocator), so it is an ordinary instance
// of its class, and the object behind it.
#pragma once

#include "sqrat/ClassType.h"
#include "sqrat/Object.h"

#include <memory>

namespace Tarn {

// Without the class in this VM the object is made natively and `instance` is left empty.
template <class T> std::shared_ptr<T> NewScriptInstance(HSQUIRRELVM vm, Sqrat::Object& instance) {
    const SQInteger top = sq_gettop(vm);
    std::shared_ptr<T> object;
    if (Sqrat::ClassType<T>::PushClass(vm)) {
        sq_pushroottable(vm);
        if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQFalse))) {
            SQUserPointer up = nullptr;
            if (SQ_SUCCEEDED(sq_getinstanceup(vm, -1, &up, Sqrat::ClassType<T>::Tag())) && up) {
                // The shared owner may be kept by a base class.
                object = std::static_pointer_cast<T>(static_cast<T*>(up)->shared_from_this());
                instance = Sqrat::Object::FromStack(vm, -1);
            }
        }
        sq_reseterror(vm);
    }
    sq_settop(vm, top);
    if (!object) {
        object = std::make_shared<T>(vm);
        instance = Sqrat::Object();
    }
    return object;
}

} // namespace Tarn
