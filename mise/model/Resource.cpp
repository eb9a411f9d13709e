#include "mise/model/Resource.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace Mise {

Resource::Resource() = default;

Resource::~Resource() = default;

void Resource::AddScriptCount() {
    if (m_scriptCount++ == 0) m_scriptHold = Self();
}

void Resource::DropScriptCount() {
    if (m_scriptCount <= 0 || !m_scriptHold) {
        // A hook without a count of its own: nothing is dropped, so nothing is freed twice.
        std::fputs("Mise::Resourceの参照カウンタ操作に失敗\n", stderr);
        return;
    }
    if (--m_scriptCount == 0) {
        // The last count may be this one: the resource can be gone once it is dropped.
        ResourcePtr last = std::move(m_scriptHold);
    }
}

bool Resource::StoreInstance(const Sqrat::Object& table, const char* name,
                             void (*push)(HSQUIRRELVM, void*), void* data) {
    HSQUIRRELVM vm = table.GetVM();
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, table.GetObject());
    sq_pushstring(vm, name, -1);
    try {
        push(vm, data);
    } catch (const Sqrat::Exception&) {
        sq_settop(vm, top);
        return false;
    }
    const bool stored = SQ_SUCCEEDED(sq_newslot(vm, -3, SQFalse));
    if (!stored) sq_reseterror(vm);
    // A counting instance that could not be stored goes with the stack, and its hook with it.
    sq_settop(vm, top);
    return stored;
}

namespace {
struct ScriptClasses {
    std::mutex lock;
    std::map<SQUserPointer, Resource* (*)(void*)> toResource;
};
ScriptClasses& KnownScriptClasses() {
    static ScriptClasses classes;
    return classes;
}
} // namespace

void Resource::NoteScriptClass(SQUserPointer tag, Resource* (*toResource)(void*)) {
    ScriptClasses& classes = KnownScriptClasses();
    std::lock_guard<std::mutex> hold(classes.lock);
    classes.toResource.emplace(tag, toResource);
}

Resource* Resource::FromInstance(HSQUIRRELVM vm, SQInteger idx) {
    if (!vm || sq_gettype(vm, idx) != OT_INSTANCE) return nullptr;
    HSQOBJECT object;
    sq_getstackobj(vm, idx, &object);
    SQUserPointer tag = nullptr;
    sq_getobjtypetag(&object, &tag);
    if (!tag) tag = Sqrat::ClassType<Resource>::BoundAncestorTag(vm, idx);
    Resource* (*toResource)(void*) = nullptr;
    {
        ScriptClasses& classes = KnownScriptClasses();
        std::lock_guard<std::mutex> hold(classes.lock);
        auto known = classes.toResource.find(tag);
        if (known == classes.toResource.end()) return nullptr;
        toResource = known->second;
    }
    SQUserPointer native = nullptr;
    if (SQ_FAILED(sq_getinstanceup(vm, idx, &native, nullptr))) {
        sq_reseterror(vm);
        return nullptr;
    }
    return native ? toResource(native) : nullptr;
}

void Resource::CopyResourceValues(Resource& to) const {
    to.resourceID = resourceID;
    to.stName = stName;
}

} // namespace Mise
