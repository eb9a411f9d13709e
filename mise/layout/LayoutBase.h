#pragma once
// What every layout class L shares: its binder, its record as its stored form, its own class in
// QueryInterface, deletion through Release, and BindScript, which gives the owner layer a script
// instance of L's class (registered by L::RegisterClass) before L binds what is its own. When the
// layout goes, scripts that kept it, and the owner's alias properties it set, no longer reach it.
#include "mise/binder/Binder.h"
#include "mise/binder/InstanceList.h"
#include "mise/layout/LayoutScript.h"
#include "mise/model/LayerLayout.h"

namespace Mise {

template <class L> class LayoutBase : public LayerLayout {
public:
    ~LayoutBase() override { DetachLayoutScripts(*this, m_instances, m_aliasedAlpha); }
    LayoutBase(const LayoutBase&) = delete;
    LayoutBase& operator=(const LayoutBase&) = delete;

    IPropertyBinder* GetBinder() override { return &L::StaticBinder(); }
    bool Save(IFileIO* io) override {
        bool written = false;
        return L::StaticBinder().SaveRecord(Self(), io, &written) && written;
    }
    bool Load(IFileIO* io, int version) override {
        return io && version == RecordVersion && L::StaticBinder().LoadRecord(Self(), io);
    }
    bool QueryInterface(const std::type_info& type, void** out) override {
        return QueryOwnThenBase<L, BaseSerializable>(Self(), type, out);
    }
    void Release() override { delete this; }
    // E_FAIL without an owner, its script instance or L's class, E_INVALIDARG without a VM;
    // otherwise what L binds of its own.
    HRESULT BindScript() override {
        std::shared_ptr<Layer> owner;
        HSQUIRRELVM vm = nullptr;
        if (const HRESULT found = OwnerScriptVM(*this, owner, vm); found != 0) return found;
        if (L::RegisterClass(vm) != 0) return port::d3d9::E_FAIL;
        SetLayoutInstance(*owner, m_instances.Make(vm, Self()));
        return BindOwner(*owner);
    }

protected:
    LayoutBase() = default;

    // The layout's own part of BindScript, once the owner holds its instance.
    virtual HRESULT BindOwner(Layer&) { return 0; }
    // The owner's alias properties, whose alpha reaches alpha from now on; the caller points the
    // others it serves.
    AliasPtr& AliasOwner(Layer& owner, float& alpha) {
        m_aliasedAlpha = &alpha;
        return PointLayerAlpha(owner, alpha);
    }

private:
    L* Self() { return static_cast<L*>(this); }

    SqratEx::InstanceList m_instances;
    // While the owner's alpha alias still reaches this, the aliases are the layout's.
    const float* m_aliasedAlpha = nullptr;
};

} // namespace Mise
