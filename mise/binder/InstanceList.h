#pragma once
// The script instances an object handed out when scripts never own it (layers, layouts,
// players): the object cuts them loose when it goes, so a script that kept one gets an error
// instead of reaching freed memory.
#include "sqrat/sqrat.h"

#include <vector>

namespace Mise::SqratEx {

class InstanceList {
public:
    // A new instance of T's script class in vm pointing at object, remembered here.
    template <class T> Sqrat::Object Make(HSQUIRRELVM vm, T* object) {
        const SQInteger top = sq_gettop(vm);
        Sqrat::ClassType<T>::PushPointer(vm, object);
        Sqrat::Object made = Sqrat::Object::FromStack(vm, -1);
        sq_settop(vm, top);
        m_instances.push_back(made);
        return made;
    }
    // Every instance made here points at nothing from now on.
    void DetachAll();

private:
    std::vector<Sqrat::Object> m_instances;
};

} // namespace Mise::SqratEx
