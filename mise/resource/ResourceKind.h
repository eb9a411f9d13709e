#pragma once
// What every resource kind with a script class of its own shares: its binder, its own class in
// QueryInterface before Base's, and the script bindings of its instances as Kind. A kind whose
// scripts see it as its base (a bitmap font is an image to them) derives from the base instead.
#include "mise/binder/Binder.h"
#include "mise/model/Resource.h"

namespace Mise {

template <class Kind, class Base = Resource> class ResourceKind : public Base {
public:
    IPropertyBinder* GetBinder() override { return &Kind::StaticBinder(); }
    bool QueryInterface(const std::type_info& type, void** out) override {
        return QueryOwnThenBase<Kind, Base>(AsKind(), type, out);
    }
    HRESULT SetToTable(const Sqrat::Object& table, const char* name) override {
        return this->SetToTableAs(AsKind(), table, name);
    }
    HRESULT AddToTable(const Sqrat::Object& table, const char* name) override {
        return this->AddToTableAs(AsKind(), table, name);
    }
    int PushInstance(HSQUIRRELVM vm) override { return this->PushInstanceAs(AsKind(), vm); }

private:
    Kind* AsKind() { return static_cast<Kind*>(this); }
};

} // namespace Mise
