#pragma once
// Base of everything a document shows that is not a layer: textures, render targets, nested
// documents, tile sets, fonts, meshes, physics worlds. A resource owns itself (SelfReference):
// its owner, the document's list, the layers linked to it and counting script instances each
// hold one count, and it is deleted when the last count goes.
#include "mise/binder/BaseSerializable.h"
#include "mise/binder/TMemBinder.h"
#include "mise/model/SelfReference.h"
#include "port/d3d9/D3D9Types.h"
#include "sqrat/ClassType.h"
#include "sqrat/Object.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Mise {

using port::d3d9::HRESULT;

class IPropertyBinder;
class Resource;
using ResourcePtr = std::shared_ptr<Resource>;

namespace SqratEx {
template <class Kind> struct MiseResourceAllocator;
} // namespace SqratEx

class Resource : public BaseSerializable {
public:
    Resource();
    ~Resource() override;
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    // The owner's count goes, as with ReleaseSelf: a resource that others still hold lives on,
    // and one released before is not released again.
    void Release() final { ReleaseSelf(); }
    virtual IPropertyBinder* GetBinder() = 0;

    // Registers the kind's script class in vm: 0, E_INVALIDARG for a null VM, negative when
    // registration fails.
    virtual HRESULT RegisterClass(HSQUIRRELVM vm) = 0;
    // table[name] := a script instance that holds no count. E_FAIL for a table without a VM, an
    // empty name or a failed registration.
    virtual HRESULT SetToTable(const Sqrat::Object& table, const char* name) = 0;
    // table[name, or stName when name is empty] := a script instance that holds one count until
    // the VM lets it go. E_FAIL for a table without a VM or a failed registration.
    virtual HRESULT AddToTable(const Sqrat::Object& table, const char* name) = 0;
    // Pushes an instance that holds no count; 1 when one was pushed.
    virtual int PushInstance(HSQUIRRELVM) { return 0; }
    // An independent copy: one count for the caller, besides the copy's owner count, which its
    // new owner drops with ReleaseSelf.
    virtual ResourcePtr Clone() = 0;
    virtual std::string GetTypeName() = 0;
    // The player's steps, which kinds without a part in them leave alone.
    virtual void PreDraw() {}
    virtual void PostDraw() {}
    virtual void Update(int /*milliseconds*/) {}
    virtual void BeginStage(int) {}
    virtual void EndStage() {}

    // A document's resource passes (MiseData::LoadResources, ReleaseResources,
    // RestoreResources): what the kind does with its content (textures, targets, nested
    // documents, chips) on loading, on a suspension and on the resumption after it. Kinds without
    // such content answer false, which fails the pass while the other resources go on.
    virtual bool LoadContent(const std::string& /*baseDir*/) { return false; }
    virtual bool ReleaseContent() { return false; }
    virtual bool RestoreContent(const std::string& /*baseDir*/) { return false; }

    // A new holder's count; empty once the resource is going away.
    ResourcePtr Self() const { return m_self.Self(); }
    // Drops the owner's count, once.
    void ReleaseSelf() { m_self.ReleaseSelf(); }

    // Script instances that hold a count, alive now.
    int CountingInstances() const { return m_scriptCount; }

    // The resource behind the value at idx when it is an instance of a resource kind's script
    // class (or of a script class extending one); null for any other value.
    static Resource* FromInstance(HSQUIRRELVM vm, SQInteger idx);

    // Every kind stores these under these names.
    template <class Kind> static void RegisterResourceValues(TMemBinder<Kind>& table) {
        table.AddValue("resourceID", &Resource::resourceID);
        table.AddValue("stName", &Resource::stName);
    }

    std::int32_t resourceID = -1;
    std::string stName = "Resource#";

protected:
    // The three bindings for a kind whose script class Kind registers in RegisterClass with
    // SqratEx::MiseResourceAllocator.
    template <class Kind>
    HRESULT SetToTableAs(Kind* self, const Sqrat::Object& table, const char* name);
    template <class Kind>
    HRESULT AddToTableAs(Kind* self, const Sqrat::Object& table, const char* name);
    template <class Kind> int PushInstanceAs(Kind* self, HSQUIRRELVM vm);

    // A member of a base class taken as a member of Kind, for Kind's script class: bound as the
    // base's member it would look for instances of the base's class and refuse Kind's.
    template <class Kind, class V, class C> static V Kind::*ScriptMember(V C::*member) {
        return member;
    }

    // The kinds' Clone: the copy's stored values.
    void CopyResourceValues(Resource& to) const;

private:
    template <class Kind> friend struct SqratEx::MiseResourceAllocator;
    // A counting instance was made; the first one holds the count of all of them.
    void AddScriptCount();
    // A counting instance was let go by the VM; the last one drops the count.
    void DropScriptCount();
    // Every instance of a kind is made through SetToTableAs, AddToTableAs or PushInstanceAs,
    // which note the kind's class here for FromInstance.
    template <class Kind> static void NoteScriptClass() {
        static const bool noted =
            (NoteScriptClass(Sqrat::ClassType<Kind>::Tag(),
                             [](void* p) -> Resource* { return static_cast<Kind*>(p); }),
             true);
        (void)noted;
    }
    static void NoteScriptClass(SQUserPointer tag, Resource* (*toResource)(void*));
    // table[name] := what push leaves on the stack; false when it cannot be set.
    static bool StoreInstance(const Sqrat::Object& table, const char* name,
                              void (*push)(HSQUIRRELVM, void*), void* data);

    SelfReference<Resource> m_self{this};
    ResourcePtr m_scriptHold;
    int m_scriptCount = 0;
};

namespace SqratEx {

// Allocator of the resource kinds' script classes: scripts cannot construct resources, they
// receive them. A copy handed to a script is the same resource with one more count, which the
// instance's release hook drops again.
template <class Kind> struct MiseResourceAllocator {
    static Kind* Copy(const Kind& value) {
        Kind* resource = const_cast<Kind*>(&value);
        static_cast<Resource*>(resource)->AddScriptCount();
        return resource;
    }
    static SQInteger Delete(SQUserPointer p, SQInteger) {
        if (p) static_cast<Resource*>(static_cast<Kind*>(p))->DropScriptCount();
        return 0;
    }
};

} // namespace SqratEx

template <class Kind>
HRESULT Resource::SetToTableAs(Kind* self, const Sqrat::Object& table, const char* name) {
    if (!table.GetVM() || table.IsNull() || !name || !*name) return port::d3d9::E_FAIL;
    if (RegisterClass(table.GetVM()) < 0) return port::d3d9::E_FAIL;
    NoteScriptClass<Kind>();
    auto push = [](HSQUIRRELVM vm, void* p) {
        Sqrat::ClassType<Kind>::PushPointer(vm, static_cast<Kind*>(p));
    };
    return StoreInstance(table, name, push, self) ? 0 : port::d3d9::E_FAIL;
}

template <class Kind>
HRESULT Resource::AddToTableAs(Kind* self, const Sqrat::Object& table, const char* name) {
    if (!table.GetVM() || table.IsNull()) return port::d3d9::E_FAIL;
    if (RegisterClass(table.GetVM()) < 0) return port::d3d9::E_FAIL;
    NoteScriptClass<Kind>();
    auto push = [](HSQUIRRELVM vm, void* p) {
        Sqrat::ClassType<Kind>::PushCopy(vm, *static_cast<Kind*>(p));
    };
    const char* key = name && *name ? name : stName.c_str();
    return StoreInstance(table, key, push, self) ? 0 : port::d3d9::E_FAIL;
}

template <class Kind> int Resource::PushInstanceAs(Kind* self, HSQUIRRELVM vm) {
    if (!vm) return 0;
    RegisterClass(vm);
    NoteScriptClass<Kind>();
    const SQInteger top = sq_gettop(vm);
    try {
        Sqrat::ClassType<Kind>::PushPointer(vm, self);
    } catch (const Sqrat::Exception&) {
        sq_settop(vm, top);
        return 0;
    }
    return 1;
}

} // namespace Mise
