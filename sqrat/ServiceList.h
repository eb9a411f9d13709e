// Native services registered with a VM: a singly linked list of (object, type) nodes whose head
// is the foreign pointer of the VM's root thread. Natives run on any thread of the VM, so each
// lookup goes through the root; the root is remembered in the registry table, which every thread
// of a VM shares.
#pragma once

#include "squirrel/include/squirrel.h"

#include <typeinfo>

namespace Sqrat {

struct ServiceNode {
    ServiceNode* next = nullptr;
    void* object = nullptr;
    const std::type_info* type = nullptr;
};

namespace detail {
inline const char kServiceRootKey = 0;
} // namespace detail

// The root thread of vm's VM, or null when no service was ever registered with it.
inline HSQUIRRELVM ServiceRoot(HSQUIRRELVM vm) {
    if (!vm) return nullptr;
    SQInteger top = sq_gettop(vm);
    HSQUIRRELVM root = nullptr;
    sq_pushregistrytable(vm);
    sq_pushuserpointer(vm, const_cast<char*>(&detail::kServiceRootKey));
    if (SQ_SUCCEEDED(sq_rawget(vm, -2))) {
        SQUserPointer p = nullptr;
        if (SQ_SUCCEEDED(sq_getuserpointer(vm, -1, &p))) root = static_cast<HSQUIRRELVM>(p);
    } else {
        sq_reseterror(vm);
    }
    sq_settop(vm, top);
    return root;
}

inline ServiceNode* ServiceListHead(HSQUIRRELVM vm) {
    HSQUIRRELVM root = ServiceRoot(vm);
    return root ? static_cast<ServiceNode*>(sq_getforeignptr(root)) : nullptr;
}

// First object registered under exactly this type (compared by identity), or null.
inline void* FindService(HSQUIRRELVM vm, const std::type_info& type) {
    for (ServiceNode* n = ServiceListHead(vm); n; n = n->next)
        if (n->type == &type) return n->object;
    return nullptr;
}

// Appends the node at the tail. The first registration names the VM it is given as the root, so
// it must come from the VM sq_open returned (as every boot-time registration does).
inline void AppendService(HSQUIRRELVM vm, ServiceNode* node) {
    if (!vm || !node) return;
    node->next = nullptr;
    HSQUIRRELVM root = ServiceRoot(vm);
    if (!root) {
        root = vm;
        SQInteger top = sq_gettop(vm);
        sq_pushregistrytable(vm);
        sq_pushuserpointer(vm, const_cast<char*>(&detail::kServiceRootKey));
        sq_pushuserpointer(vm, root);
        sq_rawset(vm, -3);
        sq_settop(vm, top);
    }
    auto* head = static_cast<ServiceNode*>(sq_getforeignptr(root));
    if (!head) {
        sq_setforeignptr(root, node);
        return;
    }
    while (head->next)
        head = head->next;
    head->next = node;
}

// Unlinks the node registered for this object under this type; false when there is none.
inline bool RemoveService(HSQUIRRELVM vm, const void* object, const std::type_info& type) {
    HSQUIRRELVM root = ServiceRoot(vm);
    if (!root) return false;
    auto* prev = static_cast<ServiceNode*>(nullptr);
    for (auto* n = static_cast<ServiceNode*>(sq_getforeignptr(root)); n; prev = n, n = n->next) {
        if (n->object != object || n->type != &type) continue;
        if (prev)
            prev->next = n->next;
        else
            sq_setforeignptr(root, n->next);
        n->next = nullptr;
        return true;
    }
    return false;
}

} // namespace Sqrat
